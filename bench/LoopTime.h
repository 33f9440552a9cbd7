#pragma once
// Wall seconds per iteration of a Google Benchmark loop, kept by name for the
// goal lines a benchmark prints after its run (the last, largest run of a
// benchmark function is the one kept).

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <string>

inline std::map<std::string, double>& LoopSeconds()
{
    static std::map<std::string, double> kept;
    return kept;
}

// Times the loop of `state` around body(); keeps the time of one iteration
// under `name`.
template <class Body>
void TimedLoop(benchmark::State& state, const std::string& name, Body body)
{
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        body();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (state.iterations() > 0)
        LoopSeconds()[name] = s / static_cast<double>(state.iterations());
}
