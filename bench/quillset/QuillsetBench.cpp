// Reading a whole Kite configuration set through Quillset's exports -- every
// physical analog (with its hardware part), physical digital, calculated
// analog and calculated digital channel, and every PQ calculated quantity,
// after the system file's PQ file-use flag -- against a Python struct reader
// of the same fields (tools/kite_config_read.py), run in the same process run
// on the same files, at 1/16, 1/4 and the most the formats hold (384, 768,
// 512 and 400 channels, 4000 quantities).
//
// Each iteration opens the set, reads every item and closes the set.  Each
// repetition runs a fixed number of iterations, then the Python reader on the
// same files (one untimed read, then five timed whole-set reads inside the
// interpreter, so that its start-up is not counted), and, for the two smaller
// sets, a short run of the largest set, so that both comparisons are
// interleaved.  Counters: ns_per_item, python_ms (the repetition's median
// Python read), ratio_vs_python (python_ms over Quillset's read; goal >= 20)
// and per_item_vs_max (ns_per_item over the largest set's, measured in the
// same repetition; flat is <= 1.5) and file_floor_us (the system calls the
// set's files need at each opening, a name's status and a read of the file,
// timed on their own).  After the runs a summary gives the same figures from
// the medians of all repetitions.  Both readers hash the names
// they read; a difference stops the benchmark.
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

// Seconds per whole-set read of set index over reads reads.
double TimeReads(int index, int reads)
{
    const Fixture& f = SetOf(index);
    long items = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < reads; ++i)
        benchmark::DoNotOptimize(ReadSet(f.folder, kSizes[index], &items));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / reads;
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
    std::vector<char> buffer(4 << 20);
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

// What every repetition measured, per set, for the summary.
struct Measured {
    std::vector<double> perRead;   // Quillset, seconds per whole-set read
    std::vector<double> python;    // Python, seconds per whole-set read
    std::vector<double> itemRatio; // ns per item over the largest set's
    std::vector<double> floor;     // the files' least cost, seconds per set
};
Measured g_Measured[3];

enum { MAX_SET = 2, MAX_SET_READS = 40, PYTHON_READS = 5 };

void WholeSetRead(benchmark::State& state)
{
    const int index = static_cast<int>(state.range(0));
    const SetSize& s = kSizes[index];
    long items = 0;
    double seconds = 0;
    double maxPerRead = 0;
    double floor = 0;
    std::vector<double> python;
    try {
        const Fixture& f = SetOf(index);
        if (ReadSet(f.folder, s, &items) != f.pythonCrc || items != f.pythonItems) {
            state.SkipWithError("Quillset and the Python reader read different items");
            return;
        }
        g_bHashNames = false;
        const auto start = std::chrono::steady_clock::now();
        for (auto _ : state)
            benchmark::DoNotOptimize(ReadSet(f.folder, s, &items));
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The Python reader right after, on the same files.
        python = PythonSeconds(f.folder, PYTHON_READS);
        if (index != MAX_SET)
            maxPerRead = TimeReads(MAX_SET, MAX_SET_READS);
        floor = FileFloorSeconds(index, index == MAX_SET ? 100 : 500);
        g_bHashNames = true;
    } catch (const std::exception& e) {
        g_bHashNames = true;
        state.SkipWithError(e.what());
        return;
    }
    const double perRead = seconds / static_cast<double>(state.iterations());
    const double nsPerItem = perRead * 1e9 / static_cast<double>(items);
    const double itemRatio =
        index == MAX_SET ? 1.0
                         : nsPerItem / (maxPerRead * 1e9 / static_cast<double>(kSizes[MAX_SET].Items()));
    const double pythonMedian = Median(python);
    Measured& m = g_Measured[index];
    m.perRead.push_back(perRead);
    m.python.insert(m.python.end(), python.begin(), python.end());
    m.itemRatio.push_back(itemRatio);
    m.floor.push_back(floor);
    state.counters["items"] = static_cast<double>(items);
    state.counters["ns_per_item"] = nsPerItem;
    state.counters["python_ms"] = pythonMedian * 1e3;
    state.counters["ratio_vs_python"] = pythonMedian / perRead;
    state.counters["per_item_vs_max"] = itemRatio;
    state.counters["file_floor_us"] = floor * 1e6;
}

// Arguments: 0 = 1/16, 1 = 1/4, 2 = the formats' maximum; a fixed number of
// iterations per repetition, each size about a fifth of a second.
BENCHMARK(WholeSetRead)->Arg(0)->Iterations(3000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(WholeSetRead)->Arg(1)->Iterations(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(WholeSetRead)->Arg(2)->Iterations(300)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The figures of every set from the medians of all its repetitions.
void PrintSummary()
{
    const char* const names[3] = {"1/16", "1/4", "max"};
    const double maxPerItem = Median(g_Measured[MAX_SET].perRead) / kSizes[MAX_SET].Items();
    std::printf(
        "\nWhole-set read, medians of all repetitions (goal: ratio >= 20, per item vs max <= 1.5):\n");
    for (int i = 0; i < 3; ++i) {
        const Measured& m = g_Measured[i];
        if (m.perRead.empty())
            continue;
        const double perRead = Median(m.perRead);
        const double perItem = perRead / kSizes[i].Items();
        const double python = Median(m.python);
        std::printf("  %-4s %5d items: Quillset %8.1f us (%6.1f ns/item), Python %8.3f ms: ratio %5.1f; "
                    "per item vs max %.2f (interleaved median %.2f); the files' stat and read %.1f us\n",
                    names[i], kSizes[i].Items(), perRead * 1e6, perItem * 1e9, python * 1e3, python / perRead,
                    maxPerItem > 0 ? perItem / maxPerItem : 0.0, Median(m.itemRatio), Median(m.floor) * 1e6);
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
