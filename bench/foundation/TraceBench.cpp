// Cost of one trace statement: rejected by the filter (no formatting at all)
// and accepted (formatted and handed to the debug-output channel, which the
// unset CORVANE_DEBUG_OUTPUT discards).
#include "com/util/Trace.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

void RejectedStatement(benchmark::State& state)
{
    ::unsetenv("CORVANE_DEBUG_OUTPUT");
    com::util::logging::DebuggerTraceSetup trace("!EWXI");
    int i = 0;
    for (auto _ : state) {
        CORVANE_TRACE('d') << "offset " << ++i << " value " << 3.5;
    }
}
BENCHMARK(RejectedStatement);

void AcceptedStatement(benchmark::State& state)
{
    ::unsetenv("CORVANE_DEBUG_OUTPUT");
    com::util::logging::DebuggerTraceSetup trace("!EWXI");
    int i = 0;
    for (auto _ : state) {
        CORVANE_TRACE('E') << "offset " << ++i << " value " << 3.5;
    }
}
BENCHMARK(AcceptedStatement);

} // namespace

BENCHMARK_MAIN();
