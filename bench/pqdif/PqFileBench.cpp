// The PQ temporary file of a value-log conversion: LoadData of a Kite
// "tmpPq.p" of 28 days (4032 ten-minute values per channel) on 4 cards,
// 4000 channels (2000 quantities, each an average and a THD-type channel of
// the parameter file) against 8000.
// Goal: doubling the channels costs at most 2.2 x the time (no look-up that
// grows with the channel count per value or per channel); printed as
// ratio_8000_vs_4000, the median over interleaved rounds of both sizes, each
// LoadData timed in processor time from a trimmed heap with the file in the
// page cache.  The peak resident memory that LoadData adds (Linux
// clear_refs 5 resets the peak before each run) is printed per size with its
// ratio (proportional to the data: about 2) and its bytes per value.  The
// configuration sets and periodic files come from the fixture writers
// (bench/pq/bench_data.py); the parameter file is read before the timed part.
#include "pq2pqdif/src/cpp/PqconfigKite.h"
#include "src/pqdif/OrvPQFile.h"
#include "src/pqdif/orvparamfile.h"

#include "bench/Main.h"
#include "bench/Median.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

using HarlVontar::isChannelKite;
using HarlVontar::TOrvKiteParamFilePQ;
using HarlVontar::TOrvTemporaryPQFile;

namespace {

constexpr int kCards = 4;
constexpr int kDays = 28;

std::string Base()
{
    const char* base = std::getenv("TMPDIR");
    static const std::string folder =
        std::string(base && *base ? base : "/tmp") + "/pqfile-bench-" + std::to_string(::getpid());
    return folder;
}

void Run(const std::string& command)
{
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
}

std::string Script()
{
    return std::string(CORVANE_PYTHON) + " " CORVANE_SOURCE_DIR "/bench/pq/bench_data.py ";
}

// The extent in 16-bit words of the ten-minute records of card 0.
uint32_t TenMinuteWords(const TPqConfig& cfg)
{
    uint32_t end = 0;
    const OffsetMap& map = cfg.Get10MinOffsetMap();
    for (const TPqChannel* c : cfg.GetChannels())
        if (c->GetPqCard() == 0 && map.GetOffset(c) >= 0)
            end = std::max<uint32_t>(end, static_cast<uint32_t>(map.GetOffset(c)) + 2);
    return (end + 1) / 2;
}

// A folder with the configuration set of `quantities` quantities and its
// periodic file.
const std::string& Folder(int quantities)
{
    const int cards = kCards;
    static std::map<int, std::string> made;
    auto it = made.find(quantities);
    if (it == made.end()) {
        const std::string folder = Base() + "/quantities-" + std::to_string(quantities);
        Run("mkdir -p " + folder + " && " + Script() + "set " + folder + " " + std::to_string(quantities) +
            " " + std::to_string(cards) + " rms");
        uint32_t words = 0;
        {
            TPqConfigKite cfg(1, folder, "");
            uint8_t net = 0;
            cfg.ReadParameters(net, nullptr);
            words = TenMinuteWords(cfg);
        }
        Run(Script() + "periodic " + folder + " " + std::to_string(kDays) + " " + std::to_string(cards) +
            " " + std::to_string(words) + " 0 0 0");
        it = made.emplace(quantities, folder).first;
    }
    return it->second;
}

// Per channel count, the processor seconds of LoadData in each round, the
// largest resident memory it added over what the process held before it,
// and the values it kept; the ratio of the two sizes in each round.
std::map<int, std::vector<double>> g_seconds;
std::map<int, long> g_addedKB;
std::map<int, double> g_values;
std::vector<double> g_ratios;

void ResetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// VmHWM (the peak since the last reset) or VmRSS.
long StatusKB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, n, field) == 0)
            return std::atol(line.c_str() + n);
    return 0;
}

double ProcessorSeconds()
{
    struct timespec t;
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// One LoadData of the file of `quantities` quantities: the parameter file is
// read before, the heap trimmed and the peak reset; the call is timed in
// processor time and its file released after the timing.  Returns the
// channel count (0 when no data set came).
int LoadOnce(int quantities, bool kept)
{
    const std::string& folder = Folder(quantities);
    TOrvKiteParamFilePQ param(1, folder, "");
    const std::string file = TOrvKiteParamFilePQ::PeriodicFilePath(folder);
    const int channels = static_cast<int>(param.GetChannelIdentifiers().size());
    ::malloc_trim(0);
    const long before = StatusKB("VmRSS:");
    ResetPeak();
    const double start = ProcessorSeconds();
    TOrvTemporaryPQFile<isChannelKite> pq(file, -1, 1000000, param.GetPqConfig(),
                                          &param.GetChannelIdentifiers());
    const bool loaded = pq.LoadData(param.GetPqConfig());
    const double seconds = ProcessorSeconds() - start;
    const long added = StatusKB("VmHWM:") - before;
    if (!loaded)
        return 0;
    if (kept) {
        g_seconds[channels].push_back(seconds);
        g_addedKB[channels] = std::max(g_addedKB[channels], added);
        size_t values = 0;
        for (const auto& [number, id] : param.GetChannelIdentifiers())
            if (pq.HasChannel(static_cast<uint16_t>(number)))
                values += pq.GetChannelValues(static_cast<uint32_t>(number)).size();
        g_values[channels] = double(values);
    }
    return channels;
}

// The file's bytes read once, so that every timed run finds them cached.
void ReadThrough(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    while (in.read(buffer.data(), std::streamsize(buffer.size())) || in.gcount() > 0) {
    }
}

// Rounds of both sizes, the order alternating (4000, 8000, then 8000,
// 4000, ...), after one untimed load of each: a change of the machine's load
// falls on both sides of a round's ratio, and each size starts from the
// same trimmed heap.
void BM_LoadData(benchmark::State& state)
{
    const int sizes[2] = {2000, 4000};
    for (int quantities : sizes)
        ReadThrough(TOrvKiteParamFilePQ::PeriodicFilePath(Folder(quantities)));
    int channels[2] = {0, 0};
    for (int k = 0; k < 2; ++k)
        channels[k] = LoadOnce(sizes[k], false);
    if (channels[0] == 0 || channels[1] == 0) {
        state.SkipWithError("no data set");
        return;
    }
    int round = 0;
    for (auto _ : state) {
        double t[2] = {0, 0};
        for (int i = 0; i < 2; ++i) {
            const int k = round % 2 ? 1 - i : i;
            LoadOnce(sizes[k], true);
            t[k] = g_seconds[channels[k]].back();
        }
        g_ratios.push_back(t[1] / t[0]);
        ++round;
    }
    for (int k = 0; k < 2; ++k) {
        const std::string c = std::to_string(channels[k]);
        state.counters["seconds/" + c] = Median(g_seconds[channels[k]]);
        state.counters["added_peak_MB/" + c] = double(g_addedKB[channels[k]]) / 1024.0;
        state.counters["values/" + c] = g_values[channels[k]];
    }
    state.counters["ratio_8000_vs_4000"] = Median(g_ratios);
}
// Five rounds: one round of both sizes takes about 6 s of processor time.
BENCHMARK(BM_LoadData)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    if (!RunBenchmarks(argc, argv))
        return 1;
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    if (!g_ratios.empty())
        std::printf("LoadData 8000 / 4000 channels: ratio_8000_vs_4000 = %.2f (goal <= 2.2; median of %zu "
                    "interleaved rounds in processor time, spread %.2f .. %.2f); 4000 %.3f s, 8000 %.3f s\n",
                    Median(g_ratios), g_ratios.size(), *std::min_element(g_ratios.begin(), g_ratios.end()),
                    *std::max_element(g_ratios.begin(), g_ratios.end()), Median(g_seconds[4000]),
                    Median(g_seconds[8000]));
    if (g_addedKB[4000] > 0 && g_values[4000] > 0 && g_values[8000] > 0)
        std::printf(
            "LoadData peak memory 8000 / 4000 channels: memory_8000_vs_4000 = %.2f (goal: proportional "
            "to the values, %.2f); 4000 %.0f MB (%.1f B per value), 8000 %.0f MB (%.1f B per value)\n",
            double(g_addedKB[8000]) / double(g_addedKB[4000]), g_values[8000] / g_values[4000],
            double(g_addedKB[4000]) / 1024.0, double(g_addedKB[4000]) * 1024.0 / g_values[4000],
            double(g_addedKB[8000]) / 1024.0, double(g_addedKB[8000]) * 1024.0 / g_values[8000]);
    std::printf("peak resident set size: %ld KB\n", usage.ru_maxrss);
    Run("rm -rf " + Base());
    return 0;
}
