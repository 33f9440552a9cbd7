// Building the record-directory export list of 10,000 entries in arbitrary
// order, each scan starting at the front (a Lark directory, or a Wren one
// asked with Origin 3), against an insertion scan of the same entries that
// walks the list from the front to each entry's place.
#include "src/cpp/DfrDirectory.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr int kEntries = 10000;

std::vector<OrvDirExportEntry> Entries()
{
    std::mt19937 rng(17);
    std::vector<OrvDirExportEntry> v(kEntries);
    for (int i = 0; i < kEntries; ++i) {
        OrvDirExportEntry& e = v[static_cast<size_t>(i)];
        std::memset(&e, 0, sizeof e);
        e.RecordNumber = static_cast<uint32_t>(i + 1);
        e.Time[0] = static_cast<uint8_t>(90 + rng() % 40);
        for (int k = 1; k < DFR_TIME_SIZE; ++k)
            e.Time[k] = static_cast<uint8_t>(rng() % 60);
    }
    return v;
}

std::vector<uint32_t> Ours(const std::vector<OrvDirExportEntry>& in)
{
    TDfrDirectory d(11, 2, nullptr, nullptr);
    for (const OrvDirExportEntry& e : in)
        d.InsertExportEntry(e, 0);
    std::vector<uint32_t> order;
    for (const OrvDirExportEntry& e : d.GetExportList())
        order.push_back(e.RecordNumber);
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
    for (const OrvDirExportEntry& e : list)
        order.push_back(e.RecordNumber);
    return order;
}

void BM_ExportList(benchmark::State& state)
{
    const std::vector<OrvDirExportEntry> in = Entries();
    for (auto _ : state)
        benchmark::DoNotOptimize(Ours(in));
}
BENCHMARK(BM_ExportList)->Unit(benchmark::kMillisecond);

void BM_ExportList_InsertionScan(benchmark::State& state)
{
    const std::vector<OrvDirExportEntry> in = Entries();
    for (auto _ : state)
        benchmark::DoNotOptimize(Scan(in));
}
BENCHMARK(BM_ExportList_InsertionScan)->Unit(benchmark::kMillisecond);

// The ratio of the two, and whether they agree on the order.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median")
                continue;
            const std::string name = r.benchmark_name();
            (name.find("InsertionScan") != std::string::npos ? m_Scan : m_Ours) = r.GetAdjustedRealTime();
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const std::vector<OrvDirExportEntry> in = Entries();
        std::printf(
            "export list of %d entries: %.2f ms, %.1fx faster than the insertion scan; same order: %s\n",
            kEntries, m_Ours, m_Ours > 0 ? m_Scan / m_Ours : 0.0, Ours(in) == Scan(in) ? "yes" : "NO");
    }

private:
    double m_Ours = 0, m_Scan = 0;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
