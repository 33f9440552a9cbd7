// Reading a Wren PQ event file through TPQEvents::ReadEvents and describing
// every event with GetEventInfo, for 50k and 100k records: DSI start/end
// pairs, trigger start/stop pairs and record information, a fifth of the
// records ends or stops whose start never came.  Prints the time ratio of
// the two sizes (goal: 100k <= 2.5 x the time of 50k): the median over
// rounds that read both sizes, in turns (the order alternating), each read
// in processor time from a trimmed heap, so that neither the machine's load
// nor the memory left by the other size falls on one side only.
#include "pq2pqdif/src/cpp/PqConfigWren.h"
#include "pq2pqdif/src/cpp/PqEvents.h"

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

// 2000-01-02 00:00.
constexpr uint32_t kDay = 946771200;

void Be16(std::string& out, size_t at, uint16_t v)
{
    out[at] = char(v >> 8);
    out[at + 1] = char(v);
}

void Be32(std::string& out, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[at + size_t(i)] = char(v >> (24 - 8 * i));
}

void BeFloat(std::string& out, size_t at, float f)
{
    uint32_t v;
    std::memcpy(&v, &f, 4);
    Be32(out, at, v);
}

// One record of the event file's layout: sensor id as in the card file
// (little-endian), type, number, time, milliseconds, then the kind's fields.
std::string Record(uint16_t type, uint32_t number, uint32_t time)
{
    std::string r(32, '\0');
    const uint16_t sensor = 0x1001; // the fixture card's circuit-1 voltage
    r[0] = char(sensor & 0xFF);
    r[1] = char(sensor >> 8);
    Be16(r, 2, type);
    Be32(r, 4, number);
    Be32(r, 8, time);
    Be16(r, 14, uint16_t(number % 1000));
    if (type >= 100 && type <= 105) {
        BeFloat(r, 16, 0.5f);
        BeFloat(r, 20, 0.81f);
        BeFloat(r, 24, 4.0f);
    } else if (type == 210) {
        Be32(r, 16, number + 7);
        r[22] = 1;
    } else {
        BeFloat(r, 16, 2.0f);
    }
    return r;
}

std::string Folder(int records)
{
    const char* base = std::getenv("TMPDIR");
    return std::string(base && *base ? base : "/tmp") + "/pq-events-bench-" + std::to_string(::getpid()) +
           "-" + std::to_string(records);
}

// The card files from the fixture writer, then the event file of n records.
void WriteFolder(const std::string& folder, int n)
{
    const std::string mk = "mkdir -p '" + folder + "' && " + CORVANE_PYTHON + " " + CORVANE_SOURCE_DIR +
                           "/tools/pq_fixtures.py events '" + folder + "' '{\"days\":[]}'";
    if (std::system(mk.c_str()) != 0)
        std::fprintf(stderr, "fixture writer failed\n");
    std::string body;
    uint32_t number = 1;
    uint32_t t = kDay + 3600;
    for (int i = 0; body.size() < size_t(n) * 32; ++i, ++t) {
        switch (i % 10) {
        case 0: // DSI pair with its record information
            body += Record(100, number, t) + Record(210, number, t) + Record(101, number, t + 1);
            break;
        case 1: // trigger pair
            body += Record(1, number, t) + Record(3, number, t + 2);
            break;
        case 2: // unmatched ends and stops
            body += Record(101, number, t) + Record(3, number + 500000, t);
            break;
        default: body += Record(102, number, t) + Record(103, number, t + 3); break;
        }
        ++number;
    }
    body.resize(size_t(n) * 32);
    std::string file(28, '\0');
    file[0] = char(1234 & 0xFF);
    file[1] = char(1234 >> 8);
    file[2] = 2;
    std::string day(12, '\0');
    day[2] = file[0];
    day[3] = file[1];
    std::memcpy(&day[4], &kDay, 4);
    day[8] = 1;
    std::string card(12, '\0');
    const uint32_t length = uint32_t(body.size());
    std::memcpy(&card[4], &length, 4);
    std::ofstream(folder + "/tmppq.e", std::ios::binary) << file << day << card << body;
}

// The processor seconds of one read and description of the events.
double ReadAndDescribe(const std::string& folder, TPqConfigWren& cfg)
{
    const double start = ProcessorSeconds();
    TPQEvents reader(0, 0.0, 1e9, ORV_TYPE_WREN);
    bool flag = false;
    reader.ReadEvents(folder + "/tmppq.e", 0, cfg, &flag);
    TPQEventsLists& lists = reader.GetLists();
    const int count = lists.GetEventCount();
    double sum = 0;
    for (int i = 0; i < count; ++i) {
        HarlVontar::vtq_Event_t e;
        lists.GetEventInfo(e, i);
        sum += e.StartDate;
    }
    benchmark::DoNotOptimize(sum);
    return ProcessorSeconds() - start;
}

struct Setup {
    std::string folder;
    std::unique_ptr<TPqConfigWren> cfg;
    explicit Setup(int n) : folder(Folder(n))
    {
        WriteFolder(folder, n);
        cfg = std::make_unique<TPqConfigWren>(folder + "/");
        TLogEvent event(75);
        uint8_t net = 0, harmonics = 0;
        double last = 0;
        cfg->ReadConfigurations(folder + "/", event, net, harmonics, last);
    }
    ~Setup()
    {
        const std::string rm = "rm -rf '" + folder + "'";
        if (std::system(rm.c_str()) != 0) {
        }
    }
};

void BM_ReadEvents(benchmark::State& state)
{
    Setup s(static_cast<int>(state.range(0)));
    for (auto _ : state)
        ReadAndDescribe(s.folder, *s.cfg);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadEvents)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // The ratio: both sizes read in each round, the order alternating.
    Setup small(50000), large(100000);
    Setup* setups[2] = {&small, &large};
    const char* const names[2] = {"50k", "100k"};
    PrintRounds("events 100k / 50k", "<= 2.5", names, InterleavedRounds(9, [&](int k) {
                    ::malloc_trim(0);
                    return ReadAndDescribe(setups[k]->folder, *setups[k]->cfg);
                }));
    return 0;
}
