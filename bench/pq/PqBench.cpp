// The PQ readers and the Kite PQ configuration.
//
// Readers: ReadData of TRecordingData, TStatisticData and TCPFData on a Kite
// periodic file of 4 cards of 1000 channels, 8 and 31 days, each against a
// baseline loop that walks the same blocks or areas with precomputed
// per-card (channel, offset) vectors and output lists sized for the file.
// Goals: each reader <= 1.5 x its baseline, and time linear in days (31-day
// time / 8-day time near 31 / 8).  Each reader and its baseline run in turn
// in every repetition, and each printed ratio is the median of the
// repetitions' ratios.
// Every reader and baseline run starts from a trimmed heap: a run after
// another one would otherwise reuse the pages the first one faulted in and
// look twice as fast.  The per-block traces cost, with the program's filter attached (their
// letters rejected), under 2 % of the reader's processor time (the median
// ratio of 200 pairs of 1-day reads, warm heap).
//
// Configuration: TPqConfigKite::ReadParameters through the real Quillset and
// Gaugebook for 1000 and 4000 quantities on 6 cards.  Goals: 4000 <= 5 x
// 1000 (linear), and at most 2 library calls per channel (the library's
// exports are counted here by interposing them).
//
// Prints the ratios and each reader's peak resident set size (the peak is
// reset before each run).
#include "pq2pqdif/src/cpp/PqPeriod.h"
#include "pq2pqdif/src/cpp/PqconfigKite.h"

#include "com/util/Trace.h"
#include "quillset/OrvKite.h"
#include "quillset/OrvKiteConfigRecords.h"

#include "bench/Main.h"
#include "bench/Median.h"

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

// Per benchmark name, the mean wall seconds of each repetition's iterations
// and the largest peak resident set size of an iteration.
std::map<std::string, std::vector<double>> g_seconds;
std::map<std::string, long> g_peakKB, g_lastPeakKB;

// The peak resident set size is reset before each iteration (Linux
// clear_refs 5), so each benchmark shows its own peak; where the reset is
// refused the process peak is shown.
void ResetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

long PeakKB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmHWM:") == 0)
            return std::atol(line.c_str() + 6);
    struct rusage usage;
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// One timed run from a trimmed heap outside a benchmark's own timing: its
// wall seconds go to the name's list, its peak to the name's peak.
template <class F>
size_t Timed(const std::string& name, F&& body)
{
    ::malloc_trim(0);
    ResetPeak();
    const auto start = std::chrono::steady_clock::now();
    const size_t result = body();
    g_seconds[name].push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    g_lastPeakKB[name] = PeakKB();
    g_peakKB[name] = std::max(g_peakKB[name], g_lastPeakKB[name]);
    return result;
}

// One configuration read of n quantities; the library calls it made, all
// and after the opening, go to the counters.
size_t ReadConfiguration(int n, long& calls, long& callsAfterOpen)
{
    const std::string& folder = SetFolder(n, 6, "harmonics");
    const long start = g_libraryCalls;
    TPqConfigKite cfg(1, folder, "");
    cfg.OpenConfig();
    const long opened = g_libraryCalls;
    uint8_t net = 0;
    cfg.ReadParameters(net, nullptr);
    calls = g_libraryCalls - start;
    callsAfterOpen = g_libraryCalls - opened;
    return cfg.GetChannels().size();
}

// 1000 and 4000 quantities read in turn, so that a change of the machine's
// load falls on both sides of the ratio; each repetition keeps the mean of
// its iterations per size.
void BM_KiteConfiguration(benchmark::State& state)
{
    const int sizes[] = {1000, 4000};
    double total[2] = {0, 0};
    long n = 0;
    for (int size : sizes)
        SetFolder(size, 6, "harmonics");
    for (auto _ : state) {
        for (int k = 0; k < 2; ++k) {
            long calls = 0, callsAfterOpen = 0;
            size_t channels = 0;
            ::malloc_trim(0);
            const auto start = std::chrono::steady_clock::now();
            channels = ReadConfiguration(sizes[k], calls, callsAfterOpen);
            total[k] += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const std::string d = std::to_string(sizes[k]);
            state.counters["channels/" + d] = double(channels);
            state.counters["calls/channel/" + d] = channels ? double(calls) / channels : 0;
            state.counters["calls/channel after open/" + d] =
                channels ? double(callsAfterOpen) / channels : 0;
        }
        ++n;
    }
    for (int k = 0; k < 2 && n > 0; ++k) {
        g_seconds["config/" + std::to_string(sizes[k])].push_back(total[k] / n);
        state.counters["ms/" + std::to_string(sizes[k])] = total[k] / n * 1e3;
    }
}
BENCHMARK(BM_KiteConfiguration)->Unit(benchmark::kMillisecond)->Iterations(8);

// The configuration of the reader files, read once.
TPqConfigKite& ReaderConfig()
{
    static TPqConfigKite* cfg = [] {
        PeriodicFolder(1);
        PeriodicFolder(8);
        PeriodicFolder(31);
        TPqConfigKite* c = new TPqConfigKite(1, SetFolder(kReaderQuantities, kReaderCards, "rms"), "");
        uint8_t net = 0;
        c->ReadParameters(net, nullptr);
        return c;
    }();
    return *cfg;
}

double ProcessorSeconds()
{
    struct timespec t;
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

// Processor seconds of one 1-day read.  The heap is not trimmed before it:
// the pages a read faults in are most of its processor time on a first
// read, and their cost varies with the machine's load far more than the
// loop's own.
double ReaderSeconds()
{
    TPqConfigKite& cfg = ReaderConfig();
    const std::string file = PeriodicFolder(1) + "/tmpPq.p";
    const double start = ProcessorSeconds();
    {
        TRecordingData data(file, -1, 1000000, 0, &cfg);
        data.ReadData();
        benchmark::DoNotOptimize(data.values.size());
    }
    return ProcessorSeconds() - start;
}

std::vector<double> g_traceRatios;

// The 1-day reader without any trace stream and with the program's filter
// ("!EWXI": the per-block L and d lines rejected), in pairs of reads one
// right after the other (which one first alternates), after two reads that
// warm the heap; the figure is the median of the pairs' ratios, so that a
// change of the machine's load falls on both reads of a pair.
void BM_TenMinuteTraceCost(benchmark::State& state)
{
    ReaderConfig();
    constexpr int kPairs = 200;
    for (auto _ : state) {
        std::ofstream sink("/dev/null");
        com::util::logging::ofilterstream filter(&sink, "!EWXI");
        ReaderSeconds();
        ReaderSeconds();
        for (int k = 0; k < kPairs; ++k) {
            double seconds[2] = {0, 0}; // plain, traced
            for (int i = 0; i < 2; ++i) {
                const bool withFilter = (i == 0) == (k % 2 == 1);
                if (withFilter)
                    com::util::logging::TraceStream().AddStream(&filter);
                seconds[withFilter] = ReaderSeconds();
                if (withFilter)
                    com::util::logging::TraceStream().Remove(&filter);
            }
            if (seconds[0] > 0)
                g_traceRatios.push_back(seconds[1] / seconds[0]);
        }
        state.counters["traced_vs_untraced"] = Median(g_traceRatios);
    }
}
BENCHMARK(BM_TenMinuteTraceCost)->Unit(benchmark::kMillisecond)->Iterations(1);

// The cards of the periodic file in order: body(date, card number, card data
// header, stream at the card's blocks); the stream is then moved to the
// card's end.
template <class Body>
void WalkCards(const TPqConfig& cfg, const std::string& file, Body&& body)
{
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
            body(date, ch.cardNumber, cdh, in);
            in.seekg(end);
        }
    }
}

// Per card, its channels with an offset in the map and each one's output
// list, made and sized for `expected` entries before the loop.
template <class List>
struct PeerMember {
    const TPqChannel* channel;
    uint32_t offset;
    List* list;
};
template <class List>
std::map<uint8_t, std::vector<PeerMember<List>>> PeerMembers(const TPqConfig& cfg, const OffsetMap& map,
                                                             std::map<const TPqChannel*, List>& out,
                                                             bool tenMinute, size_t expected)
{
    std::map<uint8_t, std::vector<PeerMember<List>>> members;
    for (const TPqChannel* ch : cfg.GetChannels())
        if ((!tenMinute || ch->HasTenMinData()) && map.GetOffset(ch) >= 0) {
            List& list = out[ch];
            list.reserve(expected);
            members[ch->GetPqCard()].push_back(
                PeerMember<List>{ch, static_cast<uint32_t>(map.GetOffset(ch)), &list});
        }
    return members;
}

// One read of the ten-minute reader, its values counted.
size_t ReadTenMinute(int days)
{
    TRecordingData data(PeriodicFolder(days) + "/tmpPq.p", -1, 1000000, 0, &ReaderConfig());
    data.ReadData();
    size_t values = 0;
    for (const auto& v : data.values)
        values += v.second.size();
    return values;
}

// The peer: the same blocks walked with the per-card (channel, offset)
// vectors computed before the loop, every value stored.
size_t ReadTenMinutePeer(int days)
{
    TPqConfigKite& cfg = ReaderConfig();
    const Convert& c = *cfg.GetConverter();
    std::map<const TPqChannel*, std::vector<TValueInfo>> out;
    auto members = PeerMembers(cfg, cfg.Get10MinOffsetMap(), out, true, size_t(days) * 144);
    WalkCards(cfg, PeriodicFolder(days) + "/tmpPq.p",
              [&](double date, uint8_t cardNumber, const CardDataHeader& cdh, std::istream& in) {
                  const uint32_t bytes = c.ToLong(cdh.blockSize) * 2 - 32;
                  std::vector<int16_t> buffer(bytes / 2);
                  const auto& list = members[cardNumber];
                  for (unsigned b = 0; b < c.ToUShort(cdh.nbBlocks); ++b) {
                      SHORT_BLOCK_HEADER bh;
                      in.read(reinterpret_cast<char*>(&bh), sizeof bh);
                      in.read(reinterpret_cast<char*>(buffer.data()), bytes);
                      const double t = date * 86400.0 + c.ToUShort(bh.index10Min) * 600.0 + 600.0;
                      const uint32_t flags = c.ToLong(bh.flags);
                      for (const auto& m : list)
                          m.list->push_back(
                              TValueInfo{m.channel->GetBlockValue(buffer.data(), bytes, m.offset),
                                         uint8_t(m.channel->TestFlagMask(flags) ? 2 : 0), t});
                  }
              });
    size_t values = 0;
    for (const auto& v : out)
        values += v.second.size();
    // Released lowest address first, as the reader does: the reverse order
    // would shrink the heap once per list.
    std::vector<std::vector<TValueInfo>*> lists;
    for (auto& v : out)
        lists.push_back(&v.second);
    std::sort(lists.begin(), lists.end(),
              [](const std::vector<TValueInfo>* a, const std::vector<TValueInfo>* b) {
                  return std::less<const TValueInfo*>()(a->data(), b->data());
              });
    for (std::vector<TValueInfo>* list : lists)
        std::vector<TValueInfo>().swap(*list);
    return values;
}

// The ten-minute reader on 8 and 31 days and its peer on 31 days, in turn
// in each repetition, so that a change of the machine's load falls on both
// sides of each ratio.
void BM_TenMinuteReaderAndBaseline(benchmark::State& state)
{
    ReaderConfig();
    for (auto _ : state) {
        const size_t eight = Timed("ten/8", [] { return ReadTenMinute(8); });
        const size_t values = Timed("ten/31", [] { return ReadTenMinute(31); });
        const size_t peer = Timed("baseline/31", [] { return ReadTenMinutePeer(31); });
        state.counters["values/8"] = double(eight);
        state.counters["values/31"] = double(values);
        state.counters["reader_ms/8"] = g_seconds["ten/8"].back() * 1e3;
        state.counters["reader_ms/31"] = g_seconds["ten/31"].back() * 1e3;
        state.counters["baseline_ms/31"] = g_seconds["baseline/31"].back() * 1e3;
        if (values != peer)
            state.SkipWithError("the reader and its peer disagree on the values");
    }
    state.counters["reader_peak_MB/31"] = g_lastPeakKB["ten/31"] / 1024.0;
    state.counters["baseline_peak_MB/31"] = g_lastPeakKB["baseline/31"] / 1024.0;
}
BENCHMARK(BM_TenMinuteReaderAndBaseline)->Unit(benchmark::kMillisecond)->Iterations(1);

// Reads the 31-day file with one of the pair readers; the number of items
// (statistic pairs or histograms) it gave.
template <class Reader>
size_t ReadItems()
{
    Reader reader(PeriodicFolder(31) + "/tmpPq.p", -1, 1000000, 0, &ReaderConfig());
    reader.ReadData();
    size_t items = 0;
    for (const auto& v : reader.values)
        items += v.second.size();
    return items;
}

size_t ReadStatistics()
{
    return ReadItems<TStatisticData>();
}
size_t ReadHistograms()
{
    return ReadItems<TCPFData>();
}

// The area of a card from `skip` bytes after its blocks' start: `words`
// 16-bit words, the completion tag last; false when the tag is missing.
bool ReadPeerArea(std::istream& in, uint64_t skip, uint64_t words, std::vector<int16_t>& area)
{
    in.seekg(std::streamoff(skip), std::ios::cur);
    area.resize(words);
    in.read(reinterpret_cast<char*>(area.data()), std::streamsize(words * 2));
    return words > 1 && in && uint16_t(area[words - 1]) == 0x5555;
}

// The peers of the statistic and histogram readers: the same areas decoded
// with the per-card (channel, offset) vectors and output lists (sized for
// the file's days) made before the loop.
size_t ReadStatisticsPeer()
{
    TPqConfigKite& cfg = ReaderConfig();
    const Convert& c = *cfg.GetConverter();
    typedef std::vector<std::pair<TValueInfo, TValueInfo>> Pairs;
    std::map<const TPqChannel*, Pairs> out;
    auto members = PeerMembers(cfg, cfg.GetStatOffsetMap(), out, false, 31);
    std::vector<int16_t> area;
    WalkCards(cfg, PeriodicFolder(31) + "/tmpPq.p",
              [&](double date, uint8_t cardNumber, const CardDataHeader& h, std::istream& in) {
                  const uint64_t skip = uint64_t(c.ToUShort(h.nbBlocks)) * c.ToLong(h.blockSize) * 2;
                  const uint64_t n = uint64_t(c.ToLong(h.sizeA)) + c.ToLong(h.sizeB) + c.ToLong(h.sizeC) +
                                     c.ToLong(h.sizeD) + 1;
                  if (!ReadPeerArea(in, skip, n, area))
                      return;
                  for (const auto& m : members[cardNumber]) {
                      TValueInfo first, second;
                      if (m.channel->GetStatistic(area.data(), uint32_t(n), m.offset, first, second, date))
                          m.list->push_back(std::make_pair(second, first));
                  }
              });
    size_t pairs = 0;
    for (const auto& v : out)
        pairs += v.second.size();
    return pairs;
}

size_t ReadHistogramsPeer()
{
    TPqConfigKite& cfg = ReaderConfig();
    const Convert& c = *cfg.GetConverter();
    std::map<const TPqChannel*, THistoDay_t> out;
    auto members = PeerMembers(cfg, cfg.GetHistoOffsetMap(), out, false, 31);
    std::vector<int16_t> area;
    WalkCards(cfg, PeriodicFolder(31) + "/tmpPq.p",
              [&](double date, uint8_t cardNumber, const CardDataHeader& h, std::istream& in) {
                  const uint64_t skip = uint64_t(c.ToUShort(h.nbBlocks)) * c.ToLong(h.blockSize) * 2 +
                                        uint64_t(c.ToLong(h.sizeA)) * 2;
                  const uint64_t n = uint64_t(c.ToLong(h.sizeB)) + c.ToLong(h.sizeC) + c.ToLong(h.sizeD) + 1;
                  if (!ReadPeerArea(in, skip, n, area))
                      return;
                  for (const auto& m : members[cardNumber]) {
                      THisto histo;
                      if (m.channel->GetHistogram(histo, area.data(), uint32_t(n), m.offset, date))
                          m.list->push_back(std::move(histo));
                  }
              });
    size_t histograms = 0;
    for (const auto& v : out)
        histograms += v.second.size();
    return histograms;
}

// The statistic and histogram readers and their peers on 31 days, in turn.
void BM_StatisticAndHistogramReaders(benchmark::State& state)
{
    ReaderConfig();
    for (auto _ : state) {
        const size_t pairs = Timed("stat/31", ReadStatistics);
        const size_t peerPairs = Timed("stat-baseline/31", ReadStatisticsPeer);
        const size_t histograms = Timed("histo/31", ReadHistograms);
        const size_t peerHistograms = Timed("histo-baseline/31", ReadHistogramsPeer);
        state.counters["pairs"] = double(pairs);
        state.counters["histograms"] = double(histograms);
        state.counters["stat_ms"] = g_seconds["stat/31"].back() * 1e3;
        state.counters["stat_baseline_ms"] = g_seconds["stat-baseline/31"].back() * 1e3;
        state.counters["histo_ms"] = g_seconds["histo/31"].back() * 1e3;
        state.counters["histo_baseline_ms"] = g_seconds["histo-baseline/31"].back() * 1e3;
        if (pairs != peerPairs || histograms != peerHistograms)
            state.SkipWithError("the readers and their peers disagree");
    }
}
BENCHMARK(BM_StatisticAndHistogramReaders)->Unit(benchmark::kMillisecond)->Iterations(1);

double Seconds(const std::string& name)
{
    return Median(g_seconds[name]);
}

// The median of the ratios of runs measured side by side (the i-th of a
// with the i-th of b).
double PairedRatio(const std::string& a, const std::string& b)
{
    const std::vector<double>& x = g_seconds[a];
    const std::vector<double>& y = g_seconds[b];
    std::vector<double> ratios;
    for (size_t i = 0; i < x.size() && i < y.size(); ++i)
        if (y[i] > 0)
            ratios.push_back(x[i] / y[i]);
    return Median(ratios);
}

void PrintRatio(const char* what, double ratio, const std::string& a, const std::string& b, const char* goal)
{
    std::printf("%s: %.2f (%s; medians %.0f ms / %.0f ms)\n", what, ratio, goal, Seconds(a) * 1e3,
                Seconds(b) * 1e3);
}

} // namespace

int main(int argc, char** argv)
{
    if (!RunBenchmarks(argc, argv))
        return 1;
    // Each ratio: the median of the repetitions' side-by-side ratios.
    PrintRatio("ten-minute reader / baseline, 31 days", PairedRatio("ten/31", "baseline/31"), "ten/31",
               "baseline/31", "goal <= 1.5");
    PrintRatio("statistic reader / baseline, 31 days", PairedRatio("stat/31", "stat-baseline/31"), "stat/31",
               "stat-baseline/31", "goal <= 1.5");
    PrintRatio("histogram reader / baseline, 31 days", PairedRatio("histo/31", "histo-baseline/31"),
               "histo/31", "histo-baseline/31", "goal <= 1.5");
    PrintRatio("ten-minute reader 31 days / 8 days", PairedRatio("ten/31", "ten/8"), "ten/31", "ten/8",
               "linear: 3.88");
    std::printf(
        "ten-minute reader with filtered traces / without: %.3f (goal <= 1.02; median of %zu pairs of "
        "1-day reads in processor time, quartiles %.3f .. %.3f)\n",
        Median(g_traceRatios), g_traceRatios.size(), Quantile(g_traceRatios, 0.25),
        Quantile(g_traceRatios, 0.75));
    PrintRatio("configuration 4000 / 1000 quantities", PairedRatio("config/4000", "config/1000"),
               "config/4000", "config/1000", "goal <= 5");
    std::printf(
        "peak resident set size, 31 days: ten-minute reader %ld KB, baseline %ld KB, statistic reader "
        "%ld KB, histogram reader %ld KB\n",
        g_peakKB["ten/31"], g_peakKB["baseline/31"], g_peakKB["stat/31"], g_peakKB["histo/31"]);
    Run("rm -rf " + Base());
    return 0;
}
