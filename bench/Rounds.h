#pragma once
// Two sizes of one task timed against each other in interleaved rounds: each
// round times both, the order alternating from round to round, so that a
// slow stretch of the machine falls on both sizes alike.  The goal line
// gives the median of the rounds' ratios (larger over smaller) with their
// range, and each size's median time.

#include "bench/Median.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <vector>

// The processor seconds of the whole process so far.
inline double ProcessorSeconds()
{
    struct timespec t;
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct RoundTimes {
    std::vector<double> seconds[2]; // per size, per round
    std::vector<double> ratios;     // size 1 over size 0, per round
};

// Runs `rounds` rounds of time(0) and time(1) (each returns the seconds of
// one run of that size, timed as the caller chooses).
template <class Time>
RoundTimes InterleavedRounds(int rounds, Time time)
{
    RoundTimes out;
    for (int r = 0; r < rounds; ++r) {
        double t[2] = {0, 0};
        for (int i = 0; i < 2; ++i) {
            const int k = r % 2 ? 1 - i : i;
            t[k] = time(k);
            out.seconds[k].push_back(t[k]);
        }
        out.ratios.push_back(t[1] / t[0]);
    }
    return out;
}

// "<what>: <median> (goal <goal>; median of N interleaved rounds in processor
// time, spread <least> .. <most>); <size 0> <s> s, <size 1> <s> s".
inline void PrintRounds(const char* what, const char* goal, const char* const sizes[2], const RoundTimes& t)
{
    if (t.ratios.empty())
        return;
    std::printf(
        "%s: %.2f (goal %s; median of %zu interleaved rounds in processor time, spread %.2f .. %.2f); "
        "%s %.3f s, %s %.3f s\n",
        what, Median(t.ratios), goal, t.ratios.size(), *std::min_element(t.ratios.begin(), t.ratios.end()),
        *std::max_element(t.ratios.begin(), t.ratios.end()), sizes[0], Median(t.seconds[0]), sizes[1],
        Median(t.seconds[1]));
}
