// Reading a whole Kite configuration set through Quillset's exports -- every
// physical analog (with its hardware part), physical digital, calculated
// analog and calculated digital channel, and every PQ calculated quantity --
// against a Python struct reader of the same fields (tools/kite_config_read.py),
// run in the same process run on the same files, at 1/16, 1/4 and the most
// the formats hold (384, 768, 512 and 400 channels, 4000 quantities).
//
// Each iteration opens the set, reads every item and closes the set.
// Counters: ns_per_item (flat from the smallest to the largest set is the
// goal) and ratio_vs_python, the Python reader's median time of a whole-set
// read (five reads right after the timed loop) over Quillset's (goal >= 20).  Both readers hash the names
// they read; a difference stops the benchmark.
#include "quillset/OrvKite.h"
#include "quillset/OrvKiteConfigRecords.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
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

double MedianSeconds(const std::string& json)
{
    const size_t at = json.find("\"seconds\": [");
    std::vector<double> values;
    for (const char* p = json.c_str() + at + 12; *p && *p != ']';) {
        char* end = nullptr;
        values.push_back(std::strtod(p, &end));
        p = end;
        while (*p == ',' || *p == ' ')
            ++p;
    }
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// The median time of a whole-set read of the Python reader, of reads reads.
double PythonSeconds(const std::string& folder, int reads)
{
    return MedianSeconds(Run(std::string(CORVANE_PYTHON) + " " + CORVANE_SOURCE_DIR +
                             "/tools/kite_config_read.py " + folder + " " + std::to_string(reads)));
}

struct Fixture {
    std::string folder;
    long pythonItems = 0;
    unsigned long pythonCrc = 0;
};

const Fixture& SetOf(int index)
{
    static Fixture fixtures[3];
    Fixture& f = fixtures[index];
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

void WholeSetRead(benchmark::State& state)
{
    const int index = static_cast<int>(state.range(0));
    const SetSize& s = kSizes[index];
    const Fixture& f = SetOf(index);
    long items = 0;
    double seconds = 0;
    try {
        if (ReadSet(f.folder, s, &items) != f.pythonCrc || items != f.pythonItems) {
            state.SkipWithError("Quillset and the Python reader read different items");
            return;
        }
        g_bHashNames = false;
        const auto start = std::chrono::steady_clock::now();
        for (auto _ : state)
            benchmark::DoNotOptimize(ReadSet(f.folder, s, &items));
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        g_bHashNames = true;
    } catch (const std::exception& e) {
        g_bHashNames = true;
        state.SkipWithError(e.what());
        return;
    }
    // The Python reader right after, on the same files: its median read.
    const double python = PythonSeconds(f.folder, 5);
    const double perRead = seconds / static_cast<double>(state.iterations());
    state.counters["items"] = static_cast<double>(items);
    state.counters["ns_per_item"] = perRead * 1e9 / static_cast<double>(items);
    state.counters["python_ms"] = python * 1e3;
    state.counters["ratio_vs_python"] = python / perRead;
}

// Arguments: 0 = 1/16, 1 = 1/4, 2 = the formats' maximum.
BENCHMARK(WholeSetRead)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
