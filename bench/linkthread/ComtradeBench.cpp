// The COMTRADE data file of a large Wren record (256 words a row: 248 analog
// channels and 8 words of 16 digital channels each), each against its peer
// in the same run:
//   - binary WriteDat of 10^6 rows against a plain read/write copy of the
//     record's rows, in interleaved rounds timed in processor time (goal:
//     the median ratio_vs_copy at least 0.9);
//   - ASCII WriteDat against a naive fprintf loop that writes the same text
//     from the same rows (goal: ratio_vs_fprintf at least 3); the two files
//     are compared once before the runs and the program stops when they
//     differ;
//   - TOrvcomFile writes of 1 KB blocks against plain write(2) of the same
//     blocks, in interleaved rounds timed in processor time (goal: the
//     median ratio_vs_write at least 0.9).
// A ratio is the peer's time divided by ours (above 1: ours is faster), both
// in the thread's processor time.
// Files go to CORVANE_BENCH_DIR, else /dev/shm when it exists, else /tmp.
#include "src/cpp/records/Comtrade.h"

#include "OrvCommon/CFile.h"
#include "OrvCommon/OrvcomFile.h"

#include "bench/Median.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kWords = 256;
constexpr uint32_t kAnalog = 248;
constexpr uint32_t kDigitalWords = kWords - kAnalog;
constexpr uint32_t kDigital = kDigitalWords * 16;
constexpr uint32_t kRowSize = 2 * kWords;
constexpr uint32_t kRows = 1000000;
constexpr uint32_t kAsciiRows = 100000;
constexpr uint32_t kRate = 4000000; // mHz
constexpr int kBlock = 1024;
constexpr int kBlocks = 32 * 1024; // 32 MiB a pass

// Processor seconds of the calling thread, the measure of every run here:
// reading and writing memory files is all processor work, and what other
// programs run meanwhile does not count.
double ThreadSeconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

[[noreturn]] void Fail(const std::string& what)
{
    std::fprintf(stderr, "ComtradeBench: %s\n", what.c_str());
    std::exit(2);
}

// ------------------------------------------------------------ the record

// The value of analog channel k in row i, and whether it is a "no value".
uint16_t AnalogWord(uint32_t i, uint32_t k)
{
    if ((i + 3 * k) % 997 == 0)
        return 0x8000;
    const int v = static_cast<int>((i * 37u + k * 1013u) % 60001u) - 30000;
    return static_cast<uint16_t>(v);
}

uint16_t DigitalWord(uint32_t i, uint32_t d)
{
    if ((i + d) % 509 == 0)
        return 128;
    uint32_t x = (i + 1) * 2654435761u ^ (d + 7) * 40503u;
    x ^= x >> 15;
    return static_cast<uint16_t>(x);
}

void PutF(uint8_t* p, float v)
{
    std::memcpy(p, &v, 4);
}
void Put32(uint8_t* p, int32_t v)
{
    std::memcpy(p, &v, 4);
}

struct Fixture {
    std::string folder;
    std::string record;
    explicit Fixture(uint32_t rows)
    {
        const char* base = std::getenv("CORVANE_BENCH_DIR");
        struct stat st {};
        std::string root = base && *base ? base : (::stat("/dev/shm", &st) == 0 ? "/dev/shm" : "/tmp");
        std::string pattern = root + "/corvane-comtrade-XXXXXX";
        std::vector<char> p(pattern.begin(), pattern.end());
        p.push_back(0);
        if (!::mkdtemp(p.data()))
            Fail("no temporary folder in " + root);
        folder = p.data();
        record = folder + "/record.bin";
        FILE* f = std::fopen(record.c_str(), "wb");
        if (!f)
            Fail("cannot create " + record);
        std::vector<uint8_t> row(kRowSize);
        for (uint32_t i = 0; i < rows; ++i) {
            for (uint32_t k = 0; k < kAnalog; ++k) {
                const uint16_t w = AnalogWord(i, k);
                row[2 * k] = static_cast<uint8_t>(w >> 8); // big-endian samples
                row[2 * k + 1] = static_cast<uint8_t>(w);
            }
            for (uint32_t d = 0; d < kDigitalWords; ++d) {
                const uint16_t w = DigitalWord(i, d);
                row[2 * (kAnalog + d)] = static_cast<uint8_t>(w);
                row[2 * (kAnalog + d) + 1] = static_cast<uint8_t>(w >> 8);
            }
            if (std::fwrite(row.data(), 1, row.size(), f) != row.size())
                Fail("cannot write " + record);
        }
        std::fclose(f);
    }
    ~Fixture()
    {
        const std::string cmd = "rm -rf '" + folder + "'";
        if (std::system(cmd.c_str()) != 0)
            std::fprintf(stderr, "ComtradeBench: %s left behind\n", folder.c_str());
    }
    std::string Path(const char* name) const { return folder + "/" + name; }
};

Fixture& Binary()
{
    static Fixture f(kRows);
    return f;
}
Fixture& Ascii()
{
    static Fixture f(kAsciiRows);
    return f;
}

// The writer over the fixture's channels: a kind-1 item per analog word, a
// kind-2 item per digital bit.
void Setup(TConsolidInfo& c, uint32_t rows)
{
    OrvIdentityRecord id{};
    id.OrvNumber = 17;
    id.OrvType = ORV_TYPE_WREN;
    id.Marker = 0xFF;
    std::memcpy(id.DeviceName, "Bench station", 13);
    c.SetIdentity(id);
    c.SetWordCount(kWords);
    for (uint32_t k = 0; k < kAnalog; ++k) {
        std::vector<uint8_t> item(129, 0);
        item[0] = 1;
        std::snprintf(reinterpret_cast<char*>(&item[8]), 16, "A%u", k + 1);
        std::memcpy(&item[24], "V", 1);
        PutF(&item[32], 16.0f);
        Put32(&item[60], static_cast<int32_t>(k));
        Put32(&item[68], 2);
        Put32(&item[72], 2);
        if (!c.AddChannel(item.data()))
            Fail("analog channel refused");
    }
    for (uint32_t j = 0; j < kDigital; ++j) {
        std::vector<uint8_t> item(129, 0);
        item[0] = 2;
        item[2] = static_cast<uint8_t>(j % 16);
        std::snprintf(reinterpret_cast<char*>(&item[6]), 16, "D%u", j + 1);
        Put32(&item[26], static_cast<int32_t>(kAnalog + j / 16));
        if (!c.AddChannel(item.data()))
            Fail("digital channel refused");
    }
    OrvRecordHeader h{};
    h.SamplingRate = kRate;
    h.PreTrigger = 400;
    h.Samples = rows;
    h.WordsPerRow = kWords;
    h.BytesPerWord = 2;
    const uint8_t t[9] = {112, 3, 4, 5, 6, 7, 12, 34, 0};
    std::memcpy(h.Time, t, 9);
    c.SetRecordHeader(h);
}

double RunWriteDat(const Fixture& f, uint32_t rows, bool ascii, const std::string& out)
{
    TConsolidInfo c(50);
    Setup(c, rows);
    CFile in;
    in.Open(f.record.c_str(), true, true);
    const double start = ThreadSeconds();
    const bool whole = c.WriteDat(in, out, ascii);
    const double s = ThreadSeconds() - start;
    if (!whole)
        Fail("WriteDat stopped early");
    return s;
}

// ------------------------------------------------------------ the peers

double PlainCopy(const std::string& from, const std::string& to)
{
    const double start = ThreadSeconds();
    const int in = ::open(from.c_str(), O_RDONLY);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0)
        Fail("copy cannot open its files");
    std::vector<char> buffer(1 << 20);
    ssize_t n;
    while ((n = ::read(in, buffer.data(), buffer.size())) > 0)
        if (::write(out, buffer.data(), static_cast<size_t>(n)) != n)
            Fail("copy write failed");
    ::close(in);
    ::close(out);
    return ThreadSeconds() - start;
}

// The ASCII data file written field by field with fprintf, decoding the
// rows from their layout: analog words big-endian, 0x8000 no value;
// digital words little-endian, active low, 128 reading as 0 except for
// channels of bit 0.
double NaiveAscii(const std::string& from, const std::string& to, uint32_t rows)
{
    const double start = ThreadSeconds();
    FILE* in = std::fopen(from.c_str(), "rb");
    FILE* out = std::fopen(to.c_str(), "wb");
    if (!in || !out)
        Fail("fprintf loop cannot open its files");
    std::vector<uint8_t> row(kRowSize);
    const double step = 1000000000.0 / kRate;
    for (uint32_t i = 0; i < rows; ++i) {
        if (std::fread(row.data(), 1, kRowSize, in) != kRowSize)
            Fail("fprintf loop: short record");
        std::fprintf(out, "%10u,%10.0f", i + 1, i * step);
        for (uint32_t k = 0; k < kAnalog; ++k) {
            const int16_t v = static_cast<int16_t>(row[2 * k] << 8 | row[2 * k + 1]);
            if (v == -32768)
                std::fprintf(out, ",99999");
            else
                std::fprintf(out, ",%6d", v);
        }
        for (uint32_t j = 0; j < kDigital; ++j) {
            const uint32_t at = 2 * (kAnalog + j / 16);
            const unsigned v = row[at] | row[at + 1] << 8;
            const unsigned bit = j % 16;
            const unsigned tested = bit < 8 ? bit + 8 : bit - 8;
            const int on = (bit != 0 && v == 128) ? 0 : ((v >> tested) & 1) == 0;
            std::fprintf(out, ",%d", on);
        }
        std::fprintf(out, "\r\n");
    }
    std::fputc(0x1A, out);
    std::fclose(in);
    std::fclose(out);
    return ThreadSeconds() - start;
}

double PlainBlocks(const std::string& to, const std::vector<char>& block)
{
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0)
        Fail("cannot create " + to);
    const double start = ThreadSeconds();
    for (int b = 0; b < kBlocks; ++b)
        if (::write(out, block.data(), block.size()) != static_cast<ssize_t>(block.size()))
            Fail("write failed");
    const double s = ThreadSeconds() - start;
    ::close(out);
    return s;
}

double OrvcomBlocks(const std::string& folder, const std::string& to, const std::vector<char>& block)
{
    TDiskSpace space;
    space.CheckFreeSpace(folder.c_str());
    TOrvcomFile f(&space);
    f.Open(to.c_str(), false, true);
    const double start = ThreadSeconds();
    for (int b = 0; b < kBlocks; ++b)
        f.Write(block.data(), static_cast<int>(block.size()));
    const double s = ThreadSeconds() - start;
    f.Close();
    return s;
}

std::string ReadAll(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        Fail("cannot read " + path);
    std::string s;
    char buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    std::fclose(f);
    return s;
}

// ------------------------------------------------------------ benchmarks

// The ratios of the runs, by counter name, for the goal lines after them.
std::map<std::string, double> g_ratios;

// Each iteration is one round: the plain copy and the binary WriteDat, the
// order alternating from round to round, each in the thread's processor
// time; the goal line gives the median of the rounds' ratios with their
// range.
std::vector<double> g_copyRatios;

void BM_WriteDatBinary(benchmark::State& state)
{
    Fixture& f = Binary();
    // One untimed run of each, so that both output files exist once.
    PlainCopy(f.record, f.Path("copy.bin"));
    RunWriteDat(f, kRows, false, f.Path("binary.dat"));
    double copy = 0, ours = 0;
    int round = 0;
    for (auto _ : state) {
        double c, o;
        if (round++ % 2 == 0) {
            c = PlainCopy(f.record, f.Path("copy.bin"));
            o = RunWriteDat(f, kRows, false, f.Path("binary.dat"));
        } else {
            o = RunWriteDat(f, kRows, false, f.Path("binary.dat"));
            c = PlainCopy(f.record, f.Path("copy.bin"));
        }
        state.SetIterationTime(o);
        copy += c;
        ours += o;
        g_copyRatios.push_back(c / o);
    }
    state.counters["copy_ms"] = 1000 * copy / static_cast<double>(state.iterations());
    state.counters["ratio_vs_copy"] = Median(g_copyRatios);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kRows * kRowSize);
}
BENCHMARK(BM_WriteDatBinary)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(6);

void BM_WriteDatAscii(benchmark::State& state)
{
    Fixture& f = Ascii();
    double naive = 0, ours = 0;
    for (auto _ : state) {
        const double n = NaiveAscii(f.record, f.Path("naive.dat"), kAsciiRows);
        const double o = RunWriteDat(f, kAsciiRows, true, f.Path("ascii.dat"));
        state.SetIterationTime(o);
        naive += n;
        ours += o;
    }
    state.counters["fprintf_ms"] = 1000 * naive / static_cast<double>(state.iterations());
    state.counters["ratio_vs_fprintf"] = naive / ours;
    g_ratios["ratio_vs_fprintf"] = naive / ours;
}
BENCHMARK(BM_WriteDatAscii)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// Each iteration is one round: a pass of plain write(2) and one of
// TOrvcomFile, the order alternating from round to round; the goal line
// gives the median of the rounds' ratios with their range.
std::vector<double> g_writeRatios;

void BM_OrvcomFileWrite1K(benchmark::State& state)
{
    Fixture& f = Ascii();
    const std::vector<char> block(kBlock, 'x');
    // One untimed pass of each, so that both files' pages exist once.
    PlainBlocks(f.Path("plain.bin"), block);
    OrvcomBlocks(f.folder, f.Path("orvcom.bin"), block);
    double plain = 0, ours = 0;
    int round = 0;
    for (auto _ : state) {
        double p, o;
        if (round++ % 2 == 0) {
            p = PlainBlocks(f.Path("plain.bin"), block);
            o = OrvcomBlocks(f.folder, f.Path("orvcom.bin"), block);
        } else {
            o = OrvcomBlocks(f.folder, f.Path("orvcom.bin"), block);
            p = PlainBlocks(f.Path("plain.bin"), block);
        }
        state.SetIterationTime(o);
        plain += p;
        ours += o;
        g_writeRatios.push_back(p / o);
    }
    state.counters["write_ms"] = 1000 * plain / static_cast<double>(state.iterations());
    state.counters["ratio_vs_write"] = Median(g_writeRatios);
}
BENCHMARK(BM_OrvcomFileWrite1K)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(16);

// The ASCII file of WriteDat and that of the fprintf loop must be the same
// bytes, or the comparison means nothing.
void CheckAsciiIdentical()
{
    Fixture& f = Ascii();
    NaiveAscii(f.record, f.Path("naive.dat"), kAsciiRows);
    RunWriteDat(f, kAsciiRows, true, f.Path("ascii.dat"));
    const std::string a = ReadAll(f.Path("ascii.dat"));
    const std::string b = ReadAll(f.Path("naive.dat"));
    if (a != b) {
        size_t at = 0;
        while (at < a.size() && at < b.size() && a[at] == b[at])
            ++at;
        Fail("the ASCII data file differs from the fprintf loop's at byte " + std::to_string(at) + " (" +
             std::to_string(a.size()) + " against " + std::to_string(b.size()) + " bytes)");
    }
    std::printf("ASCII data file identical to the fprintf loop's: %zu bytes\n", a.size());
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    CheckAsciiIdentical();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!g_copyRatios.empty())
        std::printf(
            "binary WriteDat / plain copy of the rows: ratio_vs_copy = %.2f (goal >= 0.9; median of %zu "
            "interleaved rounds in processor time, range %.2f .. %.2f)\n",
            Median(g_copyRatios), g_copyRatios.size(),
            *std::min_element(g_copyRatios.begin(), g_copyRatios.end()),
            *std::max_element(g_copyRatios.begin(), g_copyRatios.end()));
    if (g_ratios.count("ratio_vs_fprintf"))
        std::printf("ASCII WriteDat / fprintf loop: ratio_vs_fprintf = %.2f (goal >= 3)\n",
                    g_ratios["ratio_vs_fprintf"]);
    if (!g_writeRatios.empty())
        std::printf(
            "TOrvcomFile writes of 1 KB blocks / write(2): ratio_vs_write = %.2f (goal >= 0.9; median of "
            "%zu interleaved rounds in processor time, range %.2f .. %.2f)\n",
            Median(g_writeRatios), g_writeRatios.size(),
            *std::min_element(g_writeRatios.begin(), g_writeRatios.end()),
            *std::max_element(g_writeRatios.begin(), g_writeRatios.end()));
    return 0;
}
