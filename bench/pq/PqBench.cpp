// The PQ readers and the Kite PQ configuration.
//
// Readers: ReadData of TRecordingData, TStatisticData and TCPFData on a Kite
// periodic file of 4 cards of 1000 channels, 8 and 31 days, against a
// baseline loop that walks the same blocks with precomputed per-card
// (channel, offset) vectors.  Goals: ten-minute reader <= 1.5 x the
// baseline, and time linear in days (31-day time / 8-day time near 31 / 8).
// Every run starts from a trimmed heap: a run after another one would
// otherwise reuse the pages the first one faulted in and look twice as fast.
// The per-block traces cost, with the program's filter attached (their
// letters rejected), under 2 % of the reader's processor time.
//
// Configuration: TPqConfigKite::ReadParameters through the real Quillset and
// Gaugebook for 1000 and 4000 quantities on 6 cards.  Goals: 4000 <= 5 x
// 1000 (linear), and at most 2 library calls per channel (the library's
// exports are counted here by interposing them).
//
// Prints the ratios and the peak resident set size after the runs.
#include "pq2pqdif/src/cpp/PqPeriod.h"
#include "pq2pqdif/src/cpp/PqconfigKite.h"

#include "com/util/Trace.h"
#include "quillset/OrvKite.h"
#include "quillset/OrvKiteConfigRecords.h"

#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

std::atomic<long> g_libraryCalls{0};

} // namespace

// Every export the configuration calls, counted and handed on to the library.
#define COUNTED_EXPORT(ret, name, params, args)                                                              \
    extern "C" ret name params                                                                               \
    {                                                                                                        \
        ++g_libraryCalls;                                                                                    \
        typedef ret(*Real) params;                                                                           \
        static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, #name));                                  \
        return real args;                                                                                    \
    }

COUNTED_EXPORT(int, _OrvKiteConfigEnumCircuit,
               (uint32_t * cursor, uint16_t filter, OrvKiteCircuitInfo_t* info, int32_t size),
               (cursor, filter, info, size))
COUNTED_EXPORT(int, _OrvKiteConfigGetChannelInfo, (uint32_t id, OrvKiteChannelInfo_t* info), (id, info))
COUNTED_EXPORT(int, _OrvKiteConfigGetPqCalculatedQuantityInfo, (uint32_t id, OrvKitePqCalcQtyInfo_t* info),
               (id, info))
COUNTED_EXPORT(int, _OrvKiteConfigGetSensorsOnChannel, (uint32_t id, uint32_t* ids, int32_t size),
               (id, ids, size))
COUNTED_EXPORT(int, _OrvKiteConfigGetTerminalBlockName, (uint16_t code, char* buffer, int32_t size),
               (code, buffer, size))
COUNTED_EXPORT(int, _OrvKiteGetDeviceType, (uint32_t id, int32_t* index), (id, index))
COUNTED_EXPORT(int, _OrvKiteGetCardNumberForPqStarter, (uint32_t id, int32_t* card), (id, card))
COUNTED_EXPORT(int, _OrvKiteGetCalcTypeForPqStarter, (uint32_t id, int16_t* type), (id, type))

namespace {

std::string Base()
{
    const char* base = std::getenv("TMPDIR");
    static const std::string folder =
        std::string(base && *base ? base : "/tmp") + "/pq-bench-" + std::to_string(::getpid());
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

// A folder with a configuration set of n quantities on `cards` cards.
const std::string& SetFolder(int n, int cards, const char* mix)
{
    static std::map<std::string, std::string> made;
    const std::string key = std::to_string(n) + "-" + std::to_string(cards) + mix;
    auto it = made.find(key);
    if (it == made.end()) {
        const std::string folder = Base() + "/set-" + key;
        Run("mkdir -p " + folder + " && " + Script() + "set " + folder + " " + std::to_string(n) + " " +
            std::to_string(cards) + " " + mix);
        it = made.emplace(key, folder).first;
    }
    return it->second;
}

// The extent in 16-bit words of the records of a map on card 0.
uint32_t Extent(const TPqConfig& cfg, const OffsetMap& map, uint32_t record)
{
    uint32_t end = 0;
    for (const TPqChannel* c : cfg.GetChannels())
        if (c->GetPqCard() == 0 && map.GetOffset(c) >= 0)
            end = std::max<uint32_t>(end, static_cast<uint32_t>(map.GetOffset(c)) + record);
    return (end + 1) / 2;
}

constexpr int kReaderCards = 4;
constexpr int kReaderQuantities = 4000;

// The periodic file of `days` days for the reader configuration.
const std::string& PeriodicFolder(int days)
{
    static std::map<int, std::string> made;
    auto it = made.find(days);
    if (it == made.end()) {
        const std::string& set = SetFolder(kReaderQuantities, kReaderCards, "rms");
        const std::string folder = Base() + "/periodic-" + std::to_string(days);
        uint32_t ten = 0, stat = 0, histo = 0;
        {
            TPqConfigKite cfg(1, set, "");
            uint8_t net = 0;
            cfg.ReadParameters(net, nullptr);
            ten = Extent(cfg, cfg.Get10MinOffsetMap(), 2);
            stat = Extent(cfg, cfg.GetStatOffsetMap(), 8);
            histo = Extent(cfg, cfg.GetHistoOffsetMap(), 134);
        }
        Run("mkdir -p " + folder + " && ln -sfn " + set + "/Config " + folder + "/Config && " + Script() +
            "periodic " + folder + " " + std::to_string(days) + " " + std::to_string(kReaderCards) + " " +
            std::to_string(ten) + " " + std::to_string(stat) + " " + std::to_string(histo));
        it = made.emplace(days, folder).first;
    }
    return it->second;
}

// Mean wall seconds per iteration of each benchmark, by name.
std::map<std::string, double> g_seconds;

template <class F>
void Measure(benchmark::State& state, const std::string& name, F&& body)
{
    double total = 0;
    long n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ::malloc_trim(0);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        body();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ++n;
    }
    g_seconds[name] = n ? total / n : 0;
}

void BM_KiteConfiguration(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const std::string& folder = SetFolder(n, 6, "harmonics");
    size_t channels = 0;
    long calls = 0, callsAfterOpen = 0;
    Measure(state, "config/" + std::to_string(n), [&] {
        const long start = g_libraryCalls;
        TPqConfigKite cfg(1, folder, "");
        cfg.OpenConfig();
        const long opened = g_libraryCalls;
        uint8_t net = 0;
        cfg.ReadParameters(net, nullptr);
        channels = cfg.GetChannels().size();
        calls = g_libraryCalls - start;
        callsAfterOpen = g_libraryCalls - opened;
    });
    state.counters["channels"] = double(channels);
    state.counters["calls/channel"] = channels ? double(calls) / channels : 0;
    state.counters["calls/channel after open"] = channels ? double(callsAfterOpen) / channels : 0;
}
BENCHMARK(BM_KiteConfiguration)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The configuration of the reader files, read once.
TPqConfigKite& ReaderConfig()
{
    static TPqConfigKite* cfg = [] {
        PeriodicFolder(8);
        PeriodicFolder(31);
        TPqConfigKite* c = new TPqConfigKite(1, SetFolder(kReaderQuantities, kReaderCards, "rms"), "");
        uint8_t net = 0;
        c->ReadParameters(net, nullptr);
        return c;
    }();
    return *cfg;
}

void BM_TenMinuteReader(benchmark::State& state)
{
    const int days = static_cast<int>(state.range(0));
    TPqConfigKite& cfg = ReaderConfig();
    const std::string file = PeriodicFolder(days) + "/tmpPq.p";
    size_t values = 0;
    Measure(state, "ten/" + std::to_string(days), [&] {
        TRecordingData data(file, -1, 1000000, 0, &cfg);
        data.ReadData();
        values = 0;
        for (const auto& v : data.values)
            values += v.second.size();
    });
    state.counters["values"] = double(values);
}
BENCHMARK(BM_TenMinuteReader)->Arg(8)->Arg(31)->Unit(benchmark::kMillisecond)->Iterations(1);

// Processor seconds of one 8-day read from a trimmed heap.
double ReaderSeconds()
{
    TPqConfigKite& cfg = ReaderConfig();
    ::malloc_trim(0);
    const std::clock_t start = std::clock();
    {
        TRecordingData data(PeriodicFolder(8) + "/tmpPq.p", -1, 1000000, 0, &cfg);
        data.ReadData();
        benchmark::DoNotOptimize(data.values.size());
    }
    return static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
}

double g_traceRatio = 0;

// The reader without any trace stream, then with the program's filter
// ("!EWXI": the per-block L and d lines rejected), interleaved.
void BM_TenMinuteTraceCost(benchmark::State& state)
{
    ReaderConfig();
    for (auto _ : state) {
        const double plain = ReaderSeconds();
        std::ofstream sink("/dev/null");
        com::util::logging::ofilterstream filter(&sink, "!EWXI");
        com::util::logging::TraceStream().AddStream(&filter);
        const double traced = ReaderSeconds();
        com::util::logging::TraceStream().Remove(&filter);
        g_traceRatio = traced / plain;
        state.counters["traced_vs_untraced"] = g_traceRatio;
    }
}
BENCHMARK(BM_TenMinuteTraceCost)->Unit(benchmark::kMillisecond)->Iterations(1);

// The peer: the same blocks walked with the per-card (channel, offset)
// vectors computed before the loop, every value stored.
void BM_TenMinuteBaseline(benchmark::State& state)
{
    const int days = static_cast<int>(state.range(0));
    TPqConfigKite& cfg = ReaderConfig();
    const Convert& c = *cfg.GetConverter();
    std::map<uint8_t, std::vector<std::pair<const TPqChannel*, uint32_t>>> members;
    for (const TPqChannel* ch : cfg.GetChannels())
        if (ch->HasTenMinData() && cfg.Get10MinOffsetMap().GetOffset(ch) >= 0)
            members[ch->GetPqCard()].emplace_back(ch, cfg.Get10MinOffsetMap().GetOffset(ch));
    const std::string file = PeriodicFolder(days) + "/tmpPq.p";
    size_t values = 0;
    Measure(state, "baseline/" + std::to_string(days), [&] {
        std::map<const TPqChannel*, std::vector<TValueInfo>> out;
        std::ifstream in(file, std::ios::binary);
        in.seekg(28);
        std::vector<uint8_t> head(56), card(16);
        while (in.read(reinterpret_cast<char*>(head.data()), 56)) {
            const DayDataHeader day = cfg.DecodeDayHeader(head.data(), 56);
            const double date = 25569.0 + day.time / 86400.0;
            for (unsigned k = 0; k < day.nbCards; ++k) {
                in.read(reinterpret_cast<char*>(card.data()), 16);
                const CardHeader ch = cfg.DecodeCardHeader(card.data(), 16);
                const std::streampos end = in.tellg() + std::streamoff(ch.dataLength);
                CardDataHeader cdh;
                in.read(reinterpret_cast<char*>(&cdh), sizeof cdh);
                const uint32_t bytes = c.ToLong(cdh.blockSize) * 2 - 32;
                std::vector<int16_t> buffer(bytes / 2);
                const auto& list = members[ch.cardNumber];
                for (unsigned b = 0; b < c.ToUShort(cdh.nbBlocks); ++b) {
                    SHORT_BLOCK_HEADER bh;
                    in.read(reinterpret_cast<char*>(&bh), sizeof bh);
                    in.read(reinterpret_cast<char*>(buffer.data()), bytes);
                    const double t = date * 86400.0 + c.ToUShort(bh.index10Min) * 600.0 + 600.0;
                    const uint32_t flags = c.ToLong(bh.flags);
                    for (const auto& m : list)
                        out[m.first].push_back(
                            TValueInfo{m.first->GetBlockValue(buffer.data(), bytes, m.second),
                                       uint8_t(m.first->TestFlagMask(flags) ? 2 : 0), t});
                }
                in.seekg(end);
            }
        }
        values = 0;
        for (const auto& v : out)
            values += v.second.size();
    });
    state.counters["values"] = double(values);
}
BENCHMARK(BM_TenMinuteBaseline)->Arg(8)->Arg(31)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_StatisticAndHistogramReaders(benchmark::State& state)
{
    TPqConfigKite& cfg = ReaderConfig();
    const std::string file = PeriodicFolder(31) + "/tmpPq.p";
    size_t pairs = 0, histograms = 0;
    Measure(state, "stat+histo/31", [&] {
        TStatisticData stat(file, -1, 1000000, 0, &cfg);
        stat.ReadData();
        TCPFData histo(file, -1, 1000000, 0, &cfg);
        histo.ReadData();
        pairs = histograms = 0;
        for (const auto& v : stat.values)
            pairs += v.second.size();
        for (const auto& v : histo.values)
            histograms += v.second.size();
    });
    state.counters["pairs"] = double(pairs);
    state.counters["histograms"] = double(histograms);
}
BENCHMARK(BM_StatisticAndHistogramReaders)->Unit(benchmark::kMillisecond)->Iterations(2);

double Ratio(const std::string& a, const std::string& b)
{
    const double d = g_seconds[b];
    return d > 0 ? g_seconds[a] / d : 0;
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    struct rusage usage;
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("ten-minute reader / baseline, 31 days: %.2f (goal <= 1.5)\n",
                Ratio("ten/31", "baseline/31"));
    std::printf("ten-minute reader 31 days / 8 days: %.2f (linear: %.2f)\n", Ratio("ten/31", "ten/8"),
                31.0 / 8);
    std::printf("ten-minute reader with filtered traces / without: %.3f (goal <= 1.02)\n", g_traceRatio);
    std::printf("configuration 4000 / 1000 quantities: %.2f (goal <= 5)\n",
                Ratio("config/4000", "config/1000"));
    std::printf("peak resident set size: %ld KB\n", usage.ru_maxrss);
    Run("rm -rf " + Base());
    return 0;
}
