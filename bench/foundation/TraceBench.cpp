// Cost of one trace statement: rejected by the filter (no formatting at all)
// and accepted (formatted and handed to the debug-output channel, which the
// unset CORVANE_DEBUG_OUTPUT discards), against the peer of a rejected
// statement: a plain test of a level mask.
//
// Goals: rejected <= 20 ns and <= 20x the plain check; accepted <= 2 us.
#include "bench/Main.h"
#include "bench/LoopTime.h"
#include "com/util/Trace.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

std::atomic<uint64_t> g_plainMask{uint64_t(1) << ('E' & 63)};

void PlainLevelCheck(benchmark::State& state)
{
    int i = 0;
    TimedLoop(state, "plain", [&] {
        const char level = 'd';
        if ((g_plainMask.load(std::memory_order_relaxed) >> (level & 63)) & 1u) {
            ++i;
        }
        benchmark::DoNotOptimize(i);
    });
}
BENCHMARK(PlainLevelCheck);

void RejectedStatement(benchmark::State& state)
{
    ::unsetenv("CORVANE_DEBUG_OUTPUT");
    com::util::logging::DebuggerTraceSetup trace("!EWXI");
    int i = 0;
    TimedLoop(state, "rejected", [&] {
        CORVANE_TRACE('d') << "offset " << ++i << " value " << 3.5;
        benchmark::DoNotOptimize(i);
    });
}
BENCHMARK(RejectedStatement);

void AcceptedStatement(benchmark::State& state)
{
    ::unsetenv("CORVANE_DEBUG_OUTPUT");
    com::util::logging::DebuggerTraceSetup trace("!EWXI");
    int i = 0;
    TimedLoop(state, "accepted", [&] { CORVANE_TRACE('E') << "offset " << ++i << " value " << 3.5; });
}
BENCHMARK(AcceptedStatement);

} // namespace

int main(int argc, char** argv)
{
    if (!RunBenchmarks(argc, argv))
        return 1;
    const double plain = LoopSeconds()["plain"], rejected = LoopSeconds()["rejected"];
    std::printf("rejected statement: %.1f ns (goal <= 20 ns), %.1f x the plain check (goal <= 20)\n",
                rejected * 1e9, plain > 0 ? rejected / plain : 0.0);
    std::printf("accepted statement: %.0f ns (goal <= 2000 ns)\n", LoopSeconds()["accepted"] * 1e9);
    return 0;
}
