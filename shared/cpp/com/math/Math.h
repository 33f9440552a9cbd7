// Numeric helpers shared by the PQ units.
//
// Usage:
//   // classes: lower bounds with their sample counts, ascending
//   double p95 = com::math::Percentile(classes, 0.95,
//       [](const Class& c) { return c.value; }, [](const Class& c) { return c.count; }, 3.4028235e38f);
#pragma once

#include "com/util/Assert.h"

#include <cstddef>
#include <cstdint>

namespace com::math {

// The k-quantile (0 <= k <= 1) of a distribution given as a sequence of
// classes in ascending order: each item's value is the lower bound of its
// class (the next item's value its upper bound) and its count the samples in
// the class.  The target share of samples is reached by linear interpolation
// inside the class in which it falls; a target met exactly at a class end
// gives that end.  invalid: the answer when no bound exists (no samples, or
// the target falls in the last class, which has no upper bound); -invalid
// when the class of the target is the open lowest one, or for k = 0 without
// any sample.  One item: its value, whatever k.
template <class Seq, class ValueOf, class CountOf>
double Percentile(const Seq& a, double k, ValueOf valueOf, CountOf countOf, float invalid)
{
    if (a.empty())
        ::com::lang::AssertionFailed("!a.empty()", __FILE__, __LINE__);
    if (!((k >= 0) && (k <= 1)))
        ::com::lang::AssertionFailed("(k>=0)&&(k<=1)", __FILE__, __LINE__);
    const size_t n = a.size();
    if (n == 1)
        return valueOf(a[0]);
    if (k == 0) {
        for (size_t i = 0; i < n; ++i) {
            if (countOf(a[i]) != 0)
                return valueOf(a[i]);
        }
        return -invalid;
    }
    uint32_t total = 0;
    for (size_t i = 0; i < n; ++i)
        total += static_cast<uint32_t>(countOf(a[i]));
    if (total == 0)
        return invalid;
    const double target = static_cast<double>(total) * k;
    double cum = 0.0;
    size_t i = 0;
    while (cum < target && i < n) {
        cum += static_cast<double>(static_cast<uint32_t>(countOf(a[i])));
        ++i;
    }
    if (i >= n)
        return invalid;
    if (cum == target)
        return valueOf(a[i]);
    const size_t j = i - 1;
    const float lo = static_cast<float>(valueOf(a[j]));
    if (lo == -invalid)
        return lo;
    const float width = static_cast<float>(valueOf(a[i])) - lo;
    const double count = static_cast<double>(static_cast<uint32_t>(countOf(a[j])));
    return lo + (count + target - cum) / count * width;
}

} // namespace com::math
