// The advance of the Kite channels of calculation types 7, 16 and 17 at
// 12 kHz (five rows) over 10^6 rows of 64 words, against a sequential copy
// of the same file in blocks of the same size.  The goal: the advance runs
// at least half as fast as the copy; the ratio is printed at the end.
#include "src/cpp/DfrRecord.h"

#include "OrvCommon/CFile.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kWords = 64;
constexpr uint32_t kRowSize = 2 * kWords;
constexpr uint64_t kRows = 1000000;

struct Files {
    std::string folder;
    std::string input;
    std::string output;
    Files()
    {
        char pattern[] = "/tmp/corvane-shift-XXXXXX";
        folder = ::mkdtemp(pattern);
        input = folder + "/samples.bin";
        output = folder + "/out.bin";
        std::vector<uint8_t> row(kRowSize);
        FILE* f = std::fopen(input.c_str(), "wb");
        for (uint64_t j = 0; j < kRows; ++j) {
            for (uint32_t b = 0; b < kRowSize; ++b)
                row[b] = static_cast<uint8_t>(j * 7 + b);
            std::fwrite(row.data(), 1, row.size(), f);
        }
        std::fclose(f);
    }
    ~Files()
    {
        ::unlink(input.c_str());
        ::unlink(output.c_str());
        ::rmdir(folder.c_str());
    }
};

Files& TheFiles()
{
    static Files files;
    return files;
}

void Advance(benchmark::State& state)
{
    const std::vector<uint32_t> words = {3, 17, 40, 63};
    for (auto _ : state) {
        CFile in, out;
        in.Open(TheFiles().input.c_str(), true, true);
        out.Open(TheFiles().output.c_str(), false, true);
        benchmark::DoNotOptimize(ShiftSampleRows(in, out, kRowSize, kRows, 4, words));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRows * kRowSize));
}

void SequentialCopy(benchmark::State& state)
{
    std::vector<uint8_t> buffer(1 << 20);
    for (auto _ : state) {
        CFile in, out;
        in.Open(TheFiles().input.c_str(), true, true);
        out.Open(TheFiles().output.c_str(), false, true);
        int n;
        while ((n = in.Read(buffer.data(), static_cast<int>(buffer.size()), true)) > 0)
            out.Write(buffer.data(), n);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRows * kRowSize));
}

BENCHMARK(Advance)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(SequentialCopy)->Unit(benchmark::kMillisecond)->MinTime(1.0);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median")
                continue;
            const double t = r.GetAdjustedRealTime();
            if (r.benchmark_name().find("Advance") != std::string::npos)
                advance = t;
            else if (r.benchmark_name().find("SequentialCopy") != std::string::npos)
                copy = t;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double advance = 0, copy = 0;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (reporter.advance > 0)
        std::printf("advance speed / sequential copy speed: %.2f (goal: at least 0.5)\n",
                    reporter.copy / reporter.advance);
    return 0;
}
