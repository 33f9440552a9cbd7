// The waveform temporary file of a Wren record conversion: every channel of
// a 64-channel x 384,000-row file (width 2, 49 MB) through
// TOrvWrenTemporaryWaveformFile::GetChannelValues, against a plain
// sequential read of the same file in 1 MB blocks touching every byte.
// Goal: reader >= 0.5 x the plain read (speed; ratio_vs_plain_read), with
// large pages allowed and with them refused to the process
// (PR_SET_THP_DISABLE), both measured in one run, the rounds interleaved.
// The rounds without large pages run each in a fresh process of this
// program that refuses them from its start, so that no memory of the
// other rounds is reused; each such process reads the record once before
// the timed round (its first read, with fresh memory, is printed too).
// The environment variable CORVANE_BENCH_NO_LARGE_PAGES=1 refuses them
// for the whole run (to profile the reader without them).
// Besides, the floor of any reader of this interface: the values of every
// channel made from its samples already in memory and added as the reader's
// are, against the same plain read.
// The file comes from the fixture writer (tools/wren_record_fixtures.py).
#include "src/pqdif/orvwaveformfile.h"

#include <benchmark/benchmark.h>

#include "bench/Median.h"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kChannels = 64;
constexpr int kRows = 384000;

std::string Base()
{
    if (const char* given = std::getenv("WAVEFORM_BENCH_FOLDER"))
        return given;
    const char* base = std::getenv("TMPDIR");
    static const std::string folder =
        std::string(base && *base ? base : "/tmp") + "/waveform-bench-" + std::to_string(::getpid());
    return folder;
}

const std::string& File()
{
    static const std::string path = [] {
        const std::string p = Base() + "/record.tmp";
        if (std::getenv("WAVEFORM_BENCH_FOLDER") != nullptr)
            return p;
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

// Every channel's samples, read once by the reader, for the floor below.
const std::vector<std::vector<int16_t>>& KeptSamples()
{
    static const std::vector<std::vector<int16_t>> kept = [] {
        HarlVontar::TOrvWrenTemporaryWaveformFile rec(File());
        std::vector<std::vector<int16_t>> out(rec.GetNbrOfChannels());
        for (uint32_t c = 0; c < rec.GetNbrOfChannels(); ++c)
            if (!rec.GetChannelSamples(c, out[c]))
                std::exit(1);
        return out;
    }();
    return kept;
}

// What the interface costs whatever the reader does: every channel's values
// made from samples already in memory and added as ReadChannels adds them
// (the file neither read nor transposed).
long long FloorOfTheInterface()
{
    long long sum = 0;
    for (const std::vector<int16_t>& samples : KeptSamples()) {
        const HarlVontar::ValueSerie_t v(samples.begin(), samples.end());
        for (double x : v)
            sum += static_cast<int32_t>(x);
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

// Large pages for the process from here on: the system's setting, or refused.
void LargePages(bool allowed)
{
    static const bool never = [] {
        const char* e = std::getenv("CORVANE_BENCH_NO_LARGE_PAGES");
        return e != nullptr && *e != '\0' && *e != '0';
    }();
    ::prctl(PR_SET_THP_DISABLE, allowed && !never ? 0 : 1, 0, 0, 0);
}

std::string SystemSetting()
{
    std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string line;
    std::getline(in, line);
    return line.empty() ? "unknown" : line;
}

struct Mode {
    const char* name;
    bool allowed;
    std::vector<double> ratios;
    std::vector<double> faults;
    std::vector<double> floors; // the plain read / FloorOfTheInterface
};

std::string Spread(const std::vector<double>& v)
{
    if (v.empty())
        return "none";
    char text[64];
    std::snprintf(text, sizeof text, "%.2f .. %.2f", *std::min_element(v.begin(), v.end()),
                  *std::max_element(v.begin(), v.end()));
    return text;
}

// One round in a fresh process without large pages: its first read, then
// the plain read and the reader, timed, then the floor.  Prints "<first>
// <ratio> <faults> <floor ratio>".
int RefusedRound()
{
    ::prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
    const double firstPlain = Seconds(PlainRead);
    long before = MinorFaults();
    const double first = Seconds(ReadChannels);
    const double plain = Seconds(PlainRead);
    before = MinorFaults();
    const double reader = Seconds(ReadChannels);
    const long faults = MinorFaults() - before;
    KeptSamples();
    Seconds(FloorOfTheInterface);
    const double floor = Seconds(FloorOfTheInterface);
    std::printf("%f %f %ld %f\n", firstPlain / first, plain / reader, faults, plain / floor);
    return 0;
}

bool RunRefusedRound(const char* self, Mode& m, std::vector<double>& first)
{
    const std::string command = "WAVEFORM_BENCH_FOLDER=" + Base() + " WAVEFORM_BENCH_ROUND=1 " + self;
    std::FILE* child = ::popen(command.c_str(), "r");
    if (child == nullptr)
        return false;
    double f = 0, ratio = 0, faults = 0, floor = 0;
    const bool read = std::fscanf(child, "%lf %lf %lf %lf", &f, &ratio, &faults, &floor) == 4;
    if (::pclose(child) != 0 || !read)
        return false;
    first.push_back(f);
    m.ratios.push_back(ratio);
    m.faults.push_back(faults);
    m.floors.push_back(floor);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (std::getenv("WAVEFORM_BENCH_ROUND") != nullptr)
        return RefusedRound();
    benchmark::Initialize(&argc, argv);
    LargePages(true);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Interleaved: the plain read, then the reader, with large pages
    // allowed in this process, then a round in a fresh process that refuses
    // them; each ratio in processor time.
    Mode modes[2] = {{"allowed", true, {}, {}, {}}, {"refused", false, {}, {}, {}}};
    std::vector<double> firstRefused;
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    const std::string self = length > 0 ? std::string(path, static_cast<size_t>(length)) : argv[0];
    constexpr int kRounds = 7;
    for (int i = 0; i < kRounds; ++i) {
        LargePages(true);
        const double plain = Seconds(PlainRead);
        const long before = MinorFaults();
        const double reader = Seconds(ReadChannels);
        modes[0].faults.push_back(static_cast<double>(MinorFaults() - before));
        modes[0].ratios.push_back(plain / reader);
        KeptSamples();
        modes[0].floors.push_back(plain / Seconds(FloorOfTheInterface));
        if (!RunRefusedRound(self.c_str(), modes[1], firstRefused)) {
            std::fprintf(stderr, "the round without large pages failed\n");
            return 1;
        }
    }
    std::printf("transparent large pages of the system: %s\n", SystemSetting().c_str());
    for (const Mode& m : modes)
        std::printf("waveform reader / plain sequential read, large pages %s: ratio_vs_plain_read = %.2f "
                    "(goal >= 0.5; median of %d, spread %s); page faults per read %.0f\n",
                    m.name, Median(m.ratios), kRounds, Spread(m.ratios).c_str(), Median(m.faults));
    std::printf("    first read of a process, large pages refused: %.2f (spread %s)\n", Median(firstRefused),
                Spread(firstRefused).c_str());
    // No reader that returns every channel's values can pass this.
    for (const Mode& m : modes)
        std::printf("    the interface's floor (every channel's values from samples in memory, added), large "
                    "pages %s: %.2f of the plain read (spread %s)\n",
                    m.name, Median(m.floors), Spread(m.floors).c_str());
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("peak resident set size: %ld KB\n", usage.ru_maxrss);
    std::system(("rm -rf " + Base()).c_str());
    return 0;
}
