// Reading a whole Kite configuration set through Quillset's exports -- every
// physical analog (with its hardware part), physical digital, calculated
// analog and calculated digital channel, and every PQ calculated quantity,
// after the system file's PQ file-use flag -- against a Python struct reader
// of the same fields (tools/kite_config_read.py), run in the same process run
// on the same files, at 1/16, 1/4 and the most the formats hold (384, 768,
// 512 and 400 channels, 4000 quantities).
//
// Each read opens the set, reads every item and closes the set.  The table
// gives each size's read on its own (ns_per_item).  The goal figures come
// from rounds after it, all sets warm: every round reads each set in turn,
// about the same number of items of each (the order turning from round to
// round), and every tenth round also runs the Python reader on each set
// right after Quillset's turn (one untimed read, then timed whole-set reads
// inside the interpreter, so that its start-up is not counted).  Printed per
// size, as medians over the rounds of figures taken within one round:
// ratio (the Python read over Quillset's; goal >= 20) and per item vs max
// (ns per item over the largest set's; flat is <= 1.5), with the files' own
// cost at each opening (a name's status and a read of each file, timed on
// their own).  Both readers hash the names they read; a difference stops
// the benchmark.
#include "quillset/OrvKite.h"
#include "quillset/OrvKiteConfigRecords.h"

#include "bench/Median.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct SetSize {
    int analog, digital, calcAnalog, calcDigital, quantities;
    int Items() const { return analog + digital + calcAnalog + calcDigital + quantities; }
};

const SetSize kSizes[] = {
    {24, 48, 32, 25, 250},
    {96, 192, 128, 100, 1000},
    {384, 768, 512, 400, 4000},
};

std::string Run(const std::string& command)
{
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr)
        throw std::runtime_error("cannot run " + command);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    if (::pclose(p) != 0)
        throw std::runtime_error("failed: " + command);
    return out;
}

// The number after "key": in a one-line JSON object.
double Number(const std::string& json, const char* key)
{
    const size_t at = json.find(std::string("\"") + key + "\":");
    if (at == std::string::npos)
        throw std::runtime_error(std::string("no ") + key + " in " + json);
    return std::strtod(json.c_str() + at + std::strlen(key) + 3, nullptr);
}

// The values of "key": [...] in a one-line JSON object.
std::vector<double> Values(const std::string& json, const char* key)
{
    std::vector<double> values;
    const size_t at = json.find(std::string("\"") + key + "\": [");
    if (at == std::string::npos)
        return values;
    for (const char* p = json.c_str() + at + std::strlen(key) + 5; *p && *p != ']';) {
        char* end = nullptr;
        values.push_back(std::strtod(p, &end));
        if (end == p)
            break;
        p = end;
        while (*p == ',' || *p == ' ')
            ++p;
    }
    return values;
}

// Whole-set reads of the Python reader, in seconds: one untimed read first
// (the interpreter's warming up, as the C++ side's checking read), then
// reads timed reads.
std::vector<double> PythonSeconds(const std::string& folder, int reads)
{
    std::vector<double> seconds =
        Values(Run(std::string(CORVANE_PYTHON) + " " + CORVANE_SOURCE_DIR + "/tools/kite_config_read.py " +
                   folder + " " + std::to_string(reads + 1)),
               "seconds");
    if (static_cast<int>(seconds.size()) != reads + 1)
        throw std::runtime_error("the Python reader gave no times");
    seconds.erase(seconds.begin());
    return seconds;
}

struct Fixture {
    std::string folder;
    long pythonItems = 0;
    unsigned long pythonCrc = 0;
};

Fixture g_Fixtures[3];

const Fixture& SetOf(int index)
{
    Fixture& f = g_Fixtures[index];
    if (!f.folder.empty())
        return f;
    char tmpl[] = "/tmp/quillset-bench-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr)
        throw std::runtime_error("no temporary folder");
    f.folder = tmpl;
    const SetSize& s = kSizes[index];
    const std::string py = CORVANE_PYTHON;
    const std::string root = CORVANE_SOURCE_DIR;
    Run(py + " " + root + "/bench/quillset/bench_data.py " + f.folder + " " + std::to_string(s.analog) + " " +
        std::to_string(s.digital) + " " + std::to_string(s.calcAnalog) + " " + std::to_string(s.calcDigital) +
        " " + std::to_string(s.quantities));
    const std::string json = Run(py + " " + root + "/tools/kite_config_read.py " + f.folder + " 1");
    f.pythonItems = static_cast<long>(Number(json, "items"));
    f.pythonCrc = static_cast<unsigned long>(Number(json, "names_crc"));
    return f;
}

void RemoveFixtures()
{
    for (Fixture& f : g_Fixtures) {
        if (f.folder.empty())
            continue;
        for (const char* name : {"cfgsystem.bin", "cfghardware.bin", "cfgchannels.bin", "cfgpq.bin"})
            std::remove((f.folder + "/" + name).c_str());
        ::rmdir(f.folder.c_str());
        f.folder.clear();
    }
}

// The names' hash, taken on the checking read only; the timed reads touch
// each name's first byte.
bool g_bHashNames = true;

unsigned long AddName(unsigned long crc, const char* name)
{
    if (!g_bHashNames)
        return crc + static_cast<unsigned char>(name[0]);
    crc = ::crc32(crc, reinterpret_cast<const Bytef*>(name), static_cast<uInt>(std::strlen(name)));
    return ::crc32(crc, reinterpret_cast<const Bytef*>("\n"), 1);
}

// One whole-set read; the names' hash, or throws on a failed call.
unsigned long ReadSet(const std::string& folder, const SetSize& s, long* items)
{
    if (_OrvKiteOpenOrvConfig(folder.c_str(), 1) != 0)
        throw std::runtime_error("the set does not open");
    uint8_t used = 0;
    if (_OrvKiteIsConfigFileUsed(7, &used) != 0 || !used)
        throw std::runtime_error("the set uses no PQ file");
    unsigned long crc = 0;
    long n = 0;
    OrvKiteChannelInfo_t channel;
    const struct {
        uint32_t base;
        int count;
    } ranges[] = {{10000, s.analog}, {11000, s.digital}, {12000, s.calcAnalog}, {13000, s.calcDigital}};
    for (const auto& r : ranges) {
        for (int i = 0; i < r.count; ++i) {
            if (_OrvKiteConfigGetChannelInfo(r.base + static_cast<uint32_t>(i), &channel) == 0)
                throw std::runtime_error("channel " + std::to_string(r.base + i) + " not read");
            crc = AddName(crc, channel.szName);
            ++n;
        }
    }
    OrvKitePqCalcQtyInfo_t quantity;
    for (int i = 0; i < s.quantities; ++i) {
        if (_OrvKiteConfigGetPqCalculatedQuantityInfo(40000 + static_cast<uint32_t>(i), &quantity) == 0)
            throw std::runtime_error("quantity " + std::to_string(40000 + i) + " not read");
        crc = AddName(crc, quantity.szName);
        ++n;
    }
    _OrvKiteCloseOrvConfig();
    *items = n;
    return crc;
}

// The least the system asks for the set's files as they are read at each
// opening (the name's status, then the file's bytes through a descriptor
// kept open), in seconds per set: the part of a whole-set read that no
// reader of the files can leave out.
double FileFloorSeconds(int index, int reads)
{
    const char* const names[] = {"cfgsystem.bin", "cfghardware.bin", "cfgchannels.bin", "cfgpq.bin"};
    const std::string& folder = SetOf(index).folder;
    std::vector<std::string> paths;
    std::vector<int> fds;
    for (const char* name : names) {
        paths.push_back(folder + "/" + name);
        fds.push_back(::open(paths.back().c_str(), O_RDONLY | O_CLOEXEC));
        if (fds.back() < 0)
            throw std::runtime_error("cannot open " + paths.back());
    }
    // One buffer for all calls, its pages touched before any is timed.
    static std::vector<char> buffer(4 << 20, 1);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < reads; ++i) {
        for (size_t k = 0; k < fds.size(); ++k) {
            struct stat st;
            if (::stat(paths[k].c_str(), &st) != 0 || st.st_size > static_cast<off_t>(buffer.size()) ||
                ::pread(fds[k], buffer.data(), static_cast<size_t>(st.st_size), 0) != st.st_size)
                throw std::runtime_error("cannot read " + paths[k]);
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (int fd : fds)
        ::close(fd);
    return seconds / reads;
}

// Seconds per whole-set read of set index, over reads reads one after the
// other (the names are not hashed).
double SecondsPerRead(int index, int reads)
{
    const Fixture& f = SetOf(index);
    long items = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < reads; ++i)
        benchmark::DoNotOptimize(ReadSet(f.folder, kSizes[index], &items));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / reads;
}

enum { MAX_SET = 2, ROUNDS = 61, PYTHON_EVERY = 10 };
// Reads of each set in one turn of a round: about the same number of items
// for every size, a millisecond or two.
const int kTurnReads[3] = {48, 12, 3};
// Timed Python reads of each set in a Python round (after one untimed read).
const int kPythonReads[3] = {15, 7, 5};

void WholeSetRead(benchmark::State& state)
{
    const int index = static_cast<int>(state.range(0));
    const SetSize& s = kSizes[index];
    long items = 0;
    try {
        const Fixture& f = SetOf(index);
        if (ReadSet(f.folder, s, &items) != f.pythonCrc || items != f.pythonItems) {
            state.SkipWithError("Quillset and the Python reader read different items");
            return;
        }
        g_bHashNames = false;
        for (auto _ : state)
            benchmark::DoNotOptimize(ReadSet(f.folder, s, &items));
        g_bHashNames = true;
    } catch (const std::exception& e) {
        g_bHashNames = true;
        state.SkipWithError(e.what());
        return;
    }
    state.counters["items"] = static_cast<double>(items);
    state.counters["ns_per_item"] =
        benchmark::Counter(static_cast<double>(items),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Arguments: 0 = 1/16, 1 = 1/4, 2 = the formats' maximum.  The goal figures
// come from the interleaved rounds after these runs.
BENCHMARK(WholeSetRead)->Arg(0)->Iterations(1500)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(WholeSetRead)->Arg(1)->Iterations(400)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(WholeSetRead)->Arg(2)->Iterations(100)->Unit(benchmark::kMicrosecond)->UseRealTime();

// What the rounds measured, per set.
struct Measured {
    std::vector<double> perRead;     // Quillset, seconds per whole-set read, per round
    std::vector<double> itemRatio;   // ns per item over the largest set's, same round
    std::vector<double> python;      // Python's median read, per Python round
    std::vector<double> pythonRatio; // that over Quillset's read in the same round
    std::vector<double> floor;       // the files' least cost, seconds per set
};

// Every round reads each set in turn (an untimed read, then kTurnReads
// timed reads), the order of the sets turning from round to round, so that a slow stretch of the machine
// falls on every size alike; each figure is a median over the rounds of a
// ratio taken within one round.  Every PYTHON_EVERY-th round also runs the
// Python reader on each set right after Quillset's turn on it.  All sets are
// read a few times first, so that files, buffers and caches are warm.
void MeasureRounds(Measured (&m)[3])
{
    g_bHashNames = false;
    for (int index = 0; index < 3; ++index) {
        SecondsPerRead(index, kTurnReads[index]);
        PythonSeconds(SetOf(index).folder, 1);
    }
    for (int round = 0; round < ROUNDS; ++round) {
        double perRead[3];
        for (int k = 0; k < 3; ++k) {
            const int index = round % 2 ? (round / 2 + k) % 3 : (round / 2 + 3 - k) % 3;
            // One untimed read first: opening another folder's set lets go
            // of what the library kept of the previous one.
            SecondsPerRead(index, 1);
            perRead[index] = SecondsPerRead(index, kTurnReads[index]);
            if (round % PYTHON_EVERY == 0) {
                const double python = Median(PythonSeconds(SetOf(index).folder, kPythonReads[index]));
                m[index].python.push_back(python);
                m[index].pythonRatio.push_back(python / perRead[index]);
            }
        }
        const double maxPerItem = perRead[MAX_SET] / kSizes[MAX_SET].Items();
        for (int index = 0; index < 3; ++index) {
            m[index].perRead.push_back(perRead[index]);
            m[index].itemRatio.push_back(perRead[index] / kSizes[index].Items() / maxPerItem);
        }
    }
    for (int index = 0; index < 3; ++index)
        for (int i = 0; i < 9; ++i)
            m[index].floor.push_back(FileFloorSeconds(index, kTurnReads[index]));
    g_bHashNames = true;
}

void PrintSummary()
{
    Measured m[3];
    try {
        MeasureRounds(m);
    } catch (const std::exception& e) {
        std::printf("\nWhole-set read: %s\n", e.what());
        return;
    }
    const char* const names[3] = {"1/16", "1/4", "max"};
    std::printf(
        "\nWhole-set read, medians of %d interleaved rounds (goal: ratio >= 20, per item vs max <= 1.5):\n",
        ROUNDS);
    for (int i = 0; i < 3; ++i) {
        const double perRead = Median(m[i].perRead);
        std::printf("  %-4s %5d items: Quillset %8.1f us (%6.1f ns/item), Python %8.3f ms: ratio %5.1f; "
                    "per item vs max %.2f (quartiles %.2f .. %.2f); the files' stat and read %.1f us\n",
                    names[i], kSizes[i].Items(), perRead * 1e6, perRead * 1e9 / kSizes[i].Items(),
                    Median(m[i].python) * 1e3, Median(m[i].pythonRatio), Median(m[i].itemRatio),
                    Quantile(m[i].itemRatio, 0.25), Quantile(m[i].itemRatio, 0.75), Median(m[i].floor) * 1e6);
    }
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    PrintSummary();
    benchmark::Shutdown();
    RemoveFixtures();
    return 0;
}
