// The waveform temporary file of a Wren record conversion: every channel of
// a 64-channel x 384,000-row file (width 2, 49 MB) through
// TOrvWrenTemporaryWaveformFile::GetChannelValues, against a plain
// sequential read of the same file in 1 MB blocks touching every byte.
// Goal: reader >= 0.5 x the plain read (speed; counter ratio_vs_plain_read).
// The file comes from the fixture writer (tools/wren_record_fixtures.py).
#include "src/pqdif/orvwaveformfile.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

constexpr int kChannels = 64;
constexpr int kRows = 384000;

std::string Base()
{
    const char* base = std::getenv("TMPDIR");
    static const std::string folder =
        std::string(base && *base ? base : "/tmp") + "/waveform-bench-" + std::to_string(::getpid());
    return folder;
}

const std::string& File()
{
    static const std::string path = [] {
        const std::string p = Base() + "/record.tmp";
        const std::string command = "mkdir -p " + Base() + " && " + CORVANE_PYTHON + " " CORVANE_SOURCE_DIR +
                                    "/tools/wren_record_fixtures.py " + p +
                                    " '{\"channels\": " + std::to_string(kChannels) +
                                    ", \"ramp_rows\": " + std::to_string(kRows) + "}'";
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "failed: %s\n", command.c_str());
            std::exit(1);
        }
        return p;
    }();
    return path;
}

long MinorFaults()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Every channel through the reader; the sum of all samples.
long long ReadChannels()
{
    HarlVontar::TOrvWrenTemporaryWaveformFile rec(File());
    long long sum = 0;
    for (uint32_t c = 0; c < rec.GetNbrOfChannels(); ++c) {
        const HarlVontar::ValueSerie_t v = rec.GetChannelValues(c);
        for (double x : v)
            sum += static_cast<int32_t>(x); // samples are 16-bit: a packed conversion
    }
    return sum;
}

// The whole file read in order, every byte added.
long long PlainRead()
{
    std::FILE* f = std::fopen(File().c_str(), "rb");
    if (f == nullptr)
        std::exit(1);
    std::vector<unsigned char> block(1 << 20);
    long long sum = 0;
    size_t n;
    while ((n = std::fread(block.data(), 1, block.size(), f)) > 0)
        for (size_t i = 0; i < n; ++i)
            sum += block[i];
    std::fclose(f);
    return sum;
}

double Seconds(long long (*f)())
{
    const std::clock_t start = std::clock();
    benchmark::DoNotOptimize(f());
    return static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
}

void BM_WaveformReader(benchmark::State& state)
{
    File();
    const long before = MinorFaults();
    for (auto _ : state)
        benchmark::DoNotOptimize(ReadChannels());
    state.counters["samples"] = double(kChannels) * kRows;
    state.counters["page_faults"] = double(MinorFaults() - before) / double(state.iterations());
}
BENCHMARK(BM_WaveformReader)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_PlainSequentialRead(benchmark::State& state)
{
    File();
    for (auto _ : state)
        benchmark::DoNotOptimize(PlainRead());
}
BENCHMARK(BM_PlainSequentialRead)->Unit(benchmark::kMillisecond)->Iterations(2);

double g_ratio = 0;

// Both in one iteration, interleaved, processor time of the best of two.
void BM_WaveformReaderVsPlainRead(benchmark::State& state)
{
    File();
    for (auto _ : state) {
        double reader = 1e300, plain = 1e300;
        for (int i = 0; i < 2; ++i) {
            plain = std::min(plain, Seconds(PlainRead));
            reader = std::min(reader, Seconds(ReadChannels));
        }
        g_ratio = plain / reader;
        state.counters["ratio_vs_plain_read"] = g_ratio;
    }
}
BENCHMARK(BM_WaveformReaderVsPlainRead)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("waveform reader speed / plain sequential read: ratio_vs_plain_read = %.2f (goal >= 0.5)\n",
                g_ratio);
    std::printf("peak resident set size: %ld KB\n", usage.ru_maxrss);
    std::system(("rm -rf " + Base()).c_str());
    return 0;
}
