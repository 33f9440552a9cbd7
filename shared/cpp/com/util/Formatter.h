// The placeholder formatter: fills a pattern with numbered arguments.
//
// Usage:
//   com::util::text::TFormatter f;
//   f << format_manip<int>(NonZeroFormat(0), 5) << format_manip<int>(NonZeroFormat(0), 0);
//   f.Format("[%0%h ][%1%m]")   -> "5h "
// Pattern: "%n%" inserts argument n; "%#n%" inserts nothing but counts
// argument n; "%%", "%[", "%]" are the characters themselves; "[...]" is an
// optional group, kept only when an argument inside it (at any depth) is set.
// Groups nest.  A malformed pattern (unknown character after '%', missing
// closing '%', index out of range, '[' without ']', ']' without '[') throws
// TFormatter::bad_format.
#pragma once

#include "com/util/Format.h"

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace com::util::text {

class TFormatter {
public:
    class bad_format : public std::invalid_argument {
    public:
        bad_format() : std::invalid_argument("bad format") {}
    };

    struct TResult {
        std::string text;
        bool set = false;
    };

    TFormatter() = default;

    // Appends an argument (its text and whether it is set).
    TFormatter& Add(const std::string& text, bool set);
    std::string Format(const std::string& pattern) const;

private:
    std::vector<std::pair<std::string, bool>> m_args;
};

TFormatter& operator<<(TFormatter& formatter, const format_manip<int>& argument);

} // namespace com::util::text
