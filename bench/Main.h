#pragma once
// The start of every benchmark program's main function.

#include <benchmark/benchmark.h>

// Runs the benchmarks that the command line selects (Google Benchmark's own
// options); false, after saying so, for an argument the library does not know.
inline bool RunBenchmarks(int& argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return false;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return true;
}
