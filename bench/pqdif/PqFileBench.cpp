// The PQ temporary file of a value-log conversion: LoadData of a Kite
// "tmpPq.p" of 28 days (4032 ten-minute values per channel) on 4 cards,
// 4000 channels (2000 quantities, each an average and a THD-type channel of
// the parameter file) against 8000.
// Goal: doubling the channels costs at most 2.2 x the time (no look-up that
// grows with the channel count per value or per channel); printed as
// ratio_8000_vs_4000.  The peak resident memory that LoadData adds (Linux
// clear_refs 5 resets the peak before each run) is printed per size with its
// ratio (proportional to the data: about 2) and its bytes per value.  The configuration sets and periodic files come from
// the fixture writers (bench/pq/bench_data.py); the parameter file is read
// before the timed part, each timed run starts from a trimmed heap.
#include "pq2pqdif/src/cpp/PqconfigKite.h"
#include "src/pqdif/OrvPQFile.h"
#include "src/pqdif/orvparamfile.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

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

// Least processor seconds of LoadData over the repetitions, by channel
// count (processor time: the shared machine's load does not stretch it).
std::map<int, double> g_seconds;
// Largest resident memory that LoadData added over what the process held
// before it, and the values it kept, by channel count.
std::map<int, long> g_addedKB;
std::map<int, double> g_values;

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

void BM_LoadData(benchmark::State& state)
{
    const std::string& folder = Folder(static_cast<int>(state.range(0)));
    TOrvKiteParamFilePQ param(1, folder, "");
    const std::string file = TOrvKiteParamFilePQ::PeriodicFilePath(folder);
    size_t sets = 0, values = 0;
    double best = 1e300;
    long added = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ::malloc_trim(0);
        const long before = StatusKB("VmRSS:");
        ResetPeak();
        state.ResumeTiming();
        const std::clock_t start = std::clock();
        TOrvTemporaryPQFile<isChannelKite> pq(file, -1, 1000000, param.GetPqConfig(),
                                              &param.GetChannelIdentifiers());
        if (!pq.LoadData(param.GetPqConfig()))
            state.SkipWithError("no data set");
        best = std::min(best, static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC);
        added = std::max(added, StatusKB("VmHWM:") - before);
        sets = pq.GetDataSetCount();
        values = 0;
        for (const auto& [number, id] : param.GetChannelIdentifiers())
            if (pq.HasChannel(static_cast<uint16_t>(number)))
                values += pq.GetChannelValues(static_cast<uint32_t>(number)).size();
    }
    const int channels = static_cast<int>(param.GetChannelIdentifiers().size());
    double& kept = g_seconds[channels];
    kept = kept > 0 ? std::min(kept, best) : best;
    g_addedKB[channels] = std::max(g_addedKB[channels], added);
    g_values[channels] = double(values);
    state.counters["added_peak_MB"] = double(added) / 1024.0;
    state.counters["identifiers"] = double(param.GetChannelIdentifiers().size());
    state.counters["data_sets"] = double(sets);
    state.counters["values"] = double(values);
    if (channels == 8000 && g_seconds[4000] > 0)
        state.counters["ratio_8000_vs_4000"] = g_seconds[8000] / g_seconds[4000];
}
// Two repetitions whatever the command line asks: one run of both sizes
// takes about 20 s of processor time.
BENCHMARK(BM_LoadData)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(2);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    if (g_seconds[4000] > 0)
        std::printf("LoadData 8000 / 4000 channels: ratio_8000_vs_4000 = %.2f (goal <= 2.2); 4000 %.3f s, "
                    "8000 %.3f s (processor time, best run)\n",
                    g_seconds[8000] / g_seconds[4000], g_seconds[4000], g_seconds[8000]);
    if (g_addedKB[4000] > 0 && g_values[4000] > 0 && g_values[8000] > 0)
        std::printf("LoadData peak memory 8000 / 4000 channels: memory_8000_vs_4000 = %.2f (goal: proportional "
                    "to the values, %.2f); 4000 %.0f MB (%.1f B per value), 8000 %.0f MB (%.1f B per value)\n",
                    double(g_addedKB[8000]) / double(g_addedKB[4000]), g_values[8000] / g_values[4000],
                    double(g_addedKB[4000]) / 1024.0, double(g_addedKB[4000]) * 1024.0 / g_values[4000],
                    double(g_addedKB[8000]) / 1024.0, double(g_addedKB[8000]) * 1024.0 / g_values[8000]);
    std::printf("peak resident set size: %ld KB\n", usage.ru_maxrss);
    Run("rm -rf " + Base());
    return 0;
}
