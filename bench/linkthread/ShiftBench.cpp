// The advance of the Kite channels of calculation types 7, 16 and 17 at
// 12 kHz (five rows) over 10^6 rows of 64 words, against a sequential copy
// of the same file in blocks of 1 MiB.  The goal: the advance runs
// at least half as fast as the copy (the counter ratio_vs_copy).
#include "src/cpp/records/DfrRecord.h"

#include "OrvCommon/CFile.h"

#include <benchmark/benchmark.h>

#include "bench/Main.h"

#include <unistd.h>

#include <chrono>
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

// Seconds for the advance of the words of the shifted channels at 12 kHz.
double Advance()
{
    const std::vector<uint32_t> words = {3, 17, 40, 63};
    CFile in, out;
    in.Open(TheFiles().input.c_str(), true, true);
    out.Open(TheFiles().output.c_str(), false, true);
    const auto start = std::chrono::steady_clock::now();
    const uint64_t rows =
        ShiftSampleRows(in, out, kRowSize, kRows, TDfrRecord::GetShiftForRate(12000000), words);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (rows != kRows) {
        std::fprintf(stderr, "ShiftBench: %llu rows written of %llu\n", static_cast<unsigned long long>(rows),
                     static_cast<unsigned long long>(kRows));
        std::exit(2);
    }
    return s;
}

// Seconds for a sequential copy of the same file in blocks of 1 MiB.
double SequentialCopy()
{
    std::vector<uint8_t> buffer(1 << 20);
    CFile in, out;
    in.Open(TheFiles().input.c_str(), true, true);
    out.Open(TheFiles().output.c_str(), false, true);
    const auto start = std::chrono::steady_clock::now();
    int n;
    while ((n = in.Read(buffer.data(), static_cast<int>(buffer.size()), true)) > 0)
        out.Write(buffer.data(), n);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The ratio of the run, for the goal line.
double g_ratio = 0;

void BM_Advance(benchmark::State& state)
{
    double copy = 0, advance = 0;
    for (auto _ : state) {
        const double c = SequentialCopy();
        const double a = Advance();
        state.SetIterationTime(a);
        copy += c;
        advance += a;
    }
    state.counters["copy_ms"] = 1000 * copy / static_cast<double>(state.iterations());
    // Goal: at least 0.5 (the copy's time over the advance's).
    state.counters["ratio_vs_copy"] = copy / advance;
    g_ratio = copy / advance;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRows * kRowSize));
}
BENCHMARK(BM_Advance)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);

} // namespace

int main(int argc, char** argv)
{
    if (!RunBenchmarks(argc, argv))
        return 1;
    if (g_ratio > 0)
        std::printf("advance of the 12 kHz channels / sequential copy: ratio_vs_copy = %.2f (goal >= 0.5)\n",
                    g_ratio);
    return 0;
}
