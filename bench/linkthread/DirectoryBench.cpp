// Building the record-directory export list of 10,000 entries in arbitrary
// order, each scan starting at the front (a Lark directory, or a Wren one
// asked with Origin 3), against an insertion scan of the same entries that
// walks the list from the front to each entry's place.  A quarter of the
// entries repeat the time of an earlier one, so that the order of equal
// times is compared too; the program stops when the two orders differ.
// Goals: under 50 ms, and ratio_vs_scan (the scan's time divided by ours)
// at least 10.
#include "src/cpp/records/DfrDirectory.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr int kEntries = 10000;

using Clock = std::chrono::steady_clock;

std::vector<OrvDirExportEntry> Entries()
{
    std::mt19937 rng(17);
    std::vector<OrvDirExportEntry> v(kEntries);
    for (int i = 0; i < kEntries; ++i) {
        OrvDirExportEntry& e = v[static_cast<size_t>(i)];
        std::memset(&e, 0, sizeof e);
        e.RecordNumber = static_cast<uint32_t>(i + 1);
        if (i > 0 && rng() % 4 == 0) {
            std::memcpy(e.Time, v[rng() % static_cast<unsigned>(i)].Time, DFR_TIME_SIZE);
            continue;
        }
        e.Time[0] = static_cast<uint8_t>(90 + rng() % 40);
        for (int k = 1; k < DFR_TIME_SIZE; ++k)
            e.Time[k] = static_cast<uint8_t>(rng() % 60);
    }
    return v;
}

std::vector<uint32_t> Ours(const std::vector<OrvDirExportEntry>& in)
{
    TDfrDirectory d(11, 2, nullptr, nullptr);
    d.InsertExportEntries(in);
    std::vector<uint32_t> order;
    order.reserve(in.size());
    for (const OrvDirExportEntry& e : d.GetExportList())
        order.push_back(uint32_t{e.RecordNumber});
    return order;
}

std::vector<uint32_t> Scan(const std::vector<OrvDirExportEntry>& in)
{
    std::vector<OrvDirExportEntry> list;
    for (const OrvDirExportEntry& e : in) {
        size_t at = 0;
        while (at < list.size() && TDfrDirectory::CompareTimes(e.Time, list[at].Time) < 0)
            ++at;
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), e);
    }
    std::vector<uint32_t> order;
    order.reserve(in.size());
    for (const OrvDirExportEntry& e : list)
        order.push_back(uint32_t{e.RecordNumber});
    return order;
}

// Our mean milliseconds and the ratio of the run, for the goal line.
double g_ms = 0, g_ratio = 0;

void BM_ExportList(benchmark::State& state)
{
    const std::vector<OrvDirExportEntry> in = Entries();
    double ours = 0, scan = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        benchmark::DoNotOptimize(Scan(in));
        const double s = std::chrono::duration<double>(Clock::now() - start).count();
        start = Clock::now();
        benchmark::DoNotOptimize(Ours(in));
        const double o = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(o);
        ours += o;
        scan += s;
    }
    state.counters["scan_ms"] = 1000 * scan / static_cast<double>(state.iterations());
    state.counters["ratio_vs_scan"] = scan / ours;
    g_ms = 1000 * ours / static_cast<double>(state.iterations());
    g_ratio = scan / ours;
}
BENCHMARK(BM_ExportList)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    const std::vector<OrvDirExportEntry> in = Entries();
    if (Ours(in) != Scan(in)) {
        std::fprintf(stderr, "DirectoryBench: the export list differs from the insertion scan's order\n");
        return 2;
    }
    std::printf("export list of %d entries: same order as the insertion scan\n", kEntries);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_ratio > 0)
        std::printf(
            "export list of %d entries: %.2f ms (goal < 50 ms), insertion scan / ours: ratio_vs_scan = "
            "%.1f (goal >= 10)\n",
            kEntries, g_ms, g_ratio);
    return 0;
}
