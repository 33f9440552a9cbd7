// Reading a Kite PQ event file through TPQEvents::ReadEvents on a Kite PQ
// configuration (its set from the fixture writer, read through Quillset and
// Gaugebook), then KeepMeasurementPoints, GetEventCount, GetEventInfo of
// every event and GetEventFeatures, for 100k and 200k records: STD and DSI
// start/end pairs on three circuits and one record-information record in 40.
// Prints the time ratio of the two sizes (goal: 200k <= 2.5 x the time of
// 100k): the median over rounds that read both sizes, in turns (the order
// alternating), each read in processor time from a trimmed heap, so that
// neither the machine's load nor the memory left by the other size falls on
// one side only.
#include "pq2pqdif/src/cpp/PqEvents.h"
#include "pq2pqdif/src/cpp/PqconfigKite.h"
#include "pq2pqdif/src/cpp/MPInfo.h"

#include "OrvCommon/EventLog.h"
#include "quillset/OrvKite.h"

#include "bench/Rounds.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// 2000-01-02 00:00; days of the file.
constexpr uint32_t kDay = 946771200;
constexpr int kDays = 4;
// Sensors of the writer's default set: quantities U1 RMS (circuit 1) and
// B U1 RMS (circuit 2), inputs UL1 (circuit 1) and UL1 C (circuit 3).
constexpr uint16_t kSensorU1Rms = 20010, kSensorBRms = 20014, kSensorUL1 = 20000, kSensorULC = 20004;

// 16-bit fields little-endian, 32-bit fields as two little-endian words, the
// more significant first.
void U16(std::string& r, size_t at, uint16_t v)
{
    r[at] = char(v & 0xFF);
    r[at + 1] = char(v >> 8);
}

void U32(std::string& r, size_t at, uint32_t v)
{
    U16(r, at, uint16_t(v >> 16));
    U16(r, at + 2, uint16_t(v));
}

void F32(std::string& r, size_t at, float f)
{
    uint32_t v;
    std::memcpy(&v, &f, 4);
    U32(r, at, v);
}

std::string Record(uint16_t type, uint16_t sensor, uint32_t number, uint32_t time)
{
    std::string r(32, '\0');
    U16(r, 0, sensor);
    U16(r, 2, type);
    U32(r, 4, number);
    U32(r, 8, time);
    U16(r, 14, uint16_t(number % 1000));
    if (type <= 3) {
        U16(r, 12, 1);
        F32(r, 16, 230.0f);
        F32(r, 20, 250.0f);
        U16(r, 28, 80);
    } else if (type == 210) {
        U32(r, 4, time + 1); // end seconds
        U32(r, 16, number);
        U16(r, 22, 1006);
    } else {
        U16(r, 12, sensor);
        if (type == 101)
            U32(r, 16, 2);
        else
            F32(r, 16, 0.81f);
        F32(r, 20, 0.25f);
        F32(r, 24, 40000.0f);
    }
    return r;
}

std::string Folder(int records)
{
    const char* base = std::getenv("TMPDIR");
    return std::string(base && *base ? base : "/tmp") + "/pq-kite-events-bench-" +
           std::to_string(::getpid()) + "-" + std::to_string(records);
}

// The configuration set from the fixture writer, then the event file of n
// records in kDays day blocks of one card each.
void WriteFolder(const std::string& folder, int n)
{
    const std::string mk = "mkdir -p '" + folder + "' && " + CORVANE_PYTHON + " " + CORVANE_SOURCE_DIR +
                           "/tools/pq_fixtures.py kite-events '" + folder + "' '{\"days\":[]}'";
    if (std::system(mk.c_str()) != 0)
        std::fprintf(stderr, "fixture writer failed\n");
    std::string file(28, '\0');
    U16(file, 0, 1234);
    file[2] = 3;
    const int perDay = n / kDays;
    uint32_t number = 1;
    for (int d = 0; d < kDays; ++d) {
        const uint32_t day = kDay + uint32_t(d) * 86400;
        std::string body;
        uint32_t t = day + 60;
        for (int i = 0; body.size() < size_t(perDay) * 32; ++i, t += 2, ++number) {
            if (i % 20 == 19) {
                body += Record(210, 0, number, t);
                continue;
            }
            switch (i % 4) {
            case 0:
                body += Record(1, kSensorU1Rms, number, t) + Record(3, kSensorU1Rms, number, t + 1);
                break;
            case 1:
                body += Record(100, kSensorUL1, number, t) + Record(101, kSensorUL1, number, t + 1);
                break;
            case 2: body += Record(3, kSensorBRms, number, t + 1) + Record(1, kSensorBRms, number, t); break;
            default:
                body += Record(100, kSensorULC, number, t) + Record(101, kSensorULC, number, t + 1);
                break;
            }
        }
        body.resize(size_t(perDay) * 32);
        std::string header(56, '\0');
        U16(header, 12, 1234);
        std::memcpy(&header[40], &day, 4);
        header[44] = 1;
        std::memset(&header[48], 0xFF, 4);
        std::string card(16, '\0');
        const uint32_t board = 5600, length = uint32_t(body.size());
        std::memcpy(&card[0], &board, 4);
        std::memcpy(&card[4], &length, 4);
        file += header + card + body;
    }
    std::ofstream(folder + "/tmppq.e", std::ios::binary) << file;
}

// The processor seconds of one read and description of the events.
double ReadAndDescribe(const std::string& folder, TPqConfigKite& cfg)
{
    const double start = ProcessorSeconds();
    TPQEvents reader(0, 0.0, 1e9, ORV_TYPE_KITE);
    bool flag = false;
    reader.ReadEvents(folder + "/tmppq.e", 0, cfg, &flag);
    TPQEventsLists& lists = reader.GetLists();
    std::vector<HarlVontar::vtq_MeasurementPoint_t> points(2);
    points[0].Name = "Circuit 1";
    points[1].Name = "Circuit 2";
    lists.KeepMeasurementPoints(2, points.data());
    const int count = lists.GetEventCount();
    double sum = 0;
    for (int i = 0; i < count; ++i) {
        HarlVontar::vtq_Event_t e;
        lists.GetEventInfo(e, i);
        sum += e.StartDate + double(e.Text.size());
    }
    TMpInfo mp;
    mp.BuildFromConfiguration(cfg.GetCircuits());
    std::vector<EventFeature> features(static_cast<size_t>(count));
    std::vector<int32_t> indexes(static_cast<size_t>(count));
    lists.GetEventFeatures(features.data(), mp, indexes.data(), count);
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(features.data());
    return ProcessorSeconds() - start;
}

// A folder of n records and, while `configured`, its configuration read
// (one configuration at a time: the library keeps one set open).
struct Setup {
    std::string folder;
    std::unique_ptr<TPqConfigKite> cfg;
    explicit Setup(int n, bool configured = true) : folder(Folder(n))
    {
        WriteFolder(folder, n);
        if (configured)
            Configure();
    }
    void Configure()
    {
        cfg = std::make_unique<TPqConfigKite>(1, folder, "");
        uint8_t net = 0;
        cfg->ReadParameters(net, nullptr);
    }
    ~Setup()
    {
        cfg.reset();
        const std::string rm = "rm -rf '" + folder + "'";
        if (std::system(rm.c_str()) != 0) {
        }
    }
};

void BM_ReadKiteEvents(benchmark::State& state)
{
    Setup s(static_cast<int>(state.range(0)));
    for (auto _ : state)
        ReadAndDescribe(s.folder, *s.cfg);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadKiteEvents)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // The ratio: both sizes read in each round, the order alternating.
    Setup small(100000, false), large(200000, false);
    Setup* setups[2] = {&small, &large};
    const char* const names[2] = {"100k", "200k"};
    PrintRounds("Kite events 200k / 100k", "<= 2.5", names, InterleavedRounds(9, [&](int k) {
                    setups[k]->Configure();
                    ::malloc_trim(0);
                    const double t = ReadAndDescribe(setups[k]->folder, *setups[k]->cfg);
                    setups[k]->cfg.reset();
                    return t;
                }));
    return 0;
}
