// The periodic step of the PQ transfer on a month of a Kite download:
// 300 quantities (RMS and harmonic ranks 2..50 of three voltage and three
// current inputs), 31 days of 144 ten-minute blocks, options 0 (the three
// PQDIF files "Record.pqd", "Histogram.pqd", "IEC6100036.Pqd").  Wall and
// processor time of the step and the peak resident set size; the share of
// the IEC 61000-3-6 report (its builder and its file) in the step, timed
// from the step's own progress messages (goal <= 20 %, counter iec_share).
// The download comes from the fixture writer (tools/pq_fixtures.py kite).
#include "src/cpp/pq/Pq_to_Pqdif.h"

#include "OrvCommon/Exceptions.h"
#include "src/cpp/shell/MainWindowServices.h"

#include <benchmark/benchmark.h>

#include "bench/Main.h"

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kDays = 31;

using Clock = std::chrono::steady_clock;

// The link thread as the transfer sees it; each progress message is timed.
class TTimedLink : public IPqLinkThread {
public:
    void DisplayMessage(uint16_t, const std::string& text) override
    {
        messages.emplace_back(text, Clock::now());
    }
    void LogException(const EAException& e, bool) override
    {
        std::fprintf(stderr, "transfer reported: %s\n", e.Message.c_str());
        failed = true;
    }
    uint16_t GetOrvNumber() override { return 1; }
    int GetOrvType() override { return ORV_TYPE_KITE; }
    TDiskSpace* GetDiskSpace() override { return nullptr; }

    // Seconds from the first message starting with `from` to the first
    // starting with `to` after it; -1 when either is missing.
    double Between(const std::string& from, const std::string& to) const
    {
        size_t i = 0;
        while (i < messages.size() && messages[i].first.rfind(from, 0) != 0)
            ++i;
        for (size_t j = i + 1; j < messages.size(); ++j)
            if (messages[j].first.rfind(to, 0) == 0)
                return std::chrono::duration<double>(messages[j].second - messages[i].second).count();
        return -1.0;
    }

    std::vector<std::pair<std::string, Clock::time_point>> messages;
    bool failed = false;
};

std::string Base()
{
    const char* base = std::getenv("TMPDIR");
    static const std::string folder =
        std::string(base && *base ? base : "/tmp") + "/periodic-step-bench-" + std::to_string(::getpid());
    return folder;
}

// The Kite download description: one circuit, 3 voltage and 3 current
// inputs, on each an RMS and the harmonic ranks 2..50.
std::string Description()
{
    std::ostringstream os;
    os << R"({"seed": 5, "set": {"net_frequency": 50, "time_offset": 0, "circuits": [{"id": 30000, )"
       << R"("name": "Feeder A", "number": 1, "members": [)";
    std::ostringstream channels, quantities;
    int qid = 40000;
    bool first = true;
    for (int input = 0; input < 6; ++input) {
        const bool current = input >= 3;
        const int phase = input % 3 + 1;
        const int terminal = input * 16;
        os << (input ? ", " : "") << 10000 + input;
        channels << (input ? ", " : "") << R"({"id": )" << 10000 + input << R"(, "name": ")"
                 << (current ? "IL" : "UL") << phase << R"(", "terminal": )" << terminal << R"(, "code_b": )"
                 << (current ? 2 : 1) << R"(, "phase": )" << phase << R"(, "unit": )" << (current ? 5 : 29)
                 << R"(, "scale": 0.5, "f56": 2.0})";
        for (int rank = 1; rank <= 50; ++rank, ++qid) {
            os << ", " << qid;
            quantities << (first ? "" : ", ") << R"({"id": )" << qid << R"(, "name": "Q)" << qid
                       << R"(", "type": )" << (rank == 1 ? 4000 : 4012) << R"(, "card": 5600, "phase": )"
                       << phase << R"(, "value_c": )" << qid - 40000 << R"(, "inputs": [)" << terminal << "]"
                       << (current ? R"(, "code_b": 2, "unit": 5)" : "") << R"(, "gain": 0.01, "full": 2.0)";
            if (rank > 1)
                quantities << R"(, "ints": [)" << rank << "]";
            quantities << "}";
            first = false;
        }
    }
    os << "]}], \"channels\": [" << channels.str() << "], \"quantities\": [" << quantities.str() << "], "
       << R"("descriptions": {"4000": [], "4012": [["IntParam", 1, "HarmonicRank"]]}}, "days": [)";
    std::string blocks;
    for (int b = 0; b < 144; ++b)
        blocks += (b ? "," : "") + std::to_string(b);
    for (int d = 0; d < kDays; ++d)
        os << (d ? ", " : "") << R"({"time": )" << 946771200 + 86400 * d << R"(, "blocks": [)" << blocks
           << "]}";
    os << R"(], "words": {"minMax": 0, "maxQuantity": 7, "harmonicInPercent": 1}})";
    return os.str();
}

const std::string& Folder()
{
    static const std::string folder = [] {
        const std::string f = Base() + "/download";
        const std::string json = Base() + "/download.json";
        if (std::system(("mkdir -p " + f).c_str()) != 0)
            std::exit(1);
        std::ofstream(json) << Description();
        const std::string command = std::string(CORVANE_PYTHON) + " " CORVANE_SOURCE_DIR +
                                    "/tools/pq_fixtures.py kite " + f + " \"$(cat " + json + ")\" >/dev/null";
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "failed: %s\n", command.c_str());
            std::exit(1);
        }
        ::setenv("CORVANE_PQ_PROGRAM_DIR", (f + "/Config").c_str(), 1);
        return f;
    }();
    return folder;
}

double g_share = 0;

void BM_PeriodicStep(benchmark::State& state)
{
    const std::string& folder = Folder();
    HarlVontar::vtq_Device_t device;
    device.DeviceName = "Kite 1";
    device.EquipmentGuid = HarlVontar::KiteEquipmentGuid;
    device.VendorGuid = HarlVontar::VendorGuid;
    double processor = 0, share = 0;
    for (auto _ : state) {
        TTimedLink link;
        TMpInfo mp;
        mp.FromConfiguration = true;
        const std::clock_t start = std::clock();
        TPQDifTransfert t(&link, folder, &device, 50, 0, 36526.0, 36526.0 + kDays + 2, &mp, ORV_TYPE_KITE);
        if (!t.GetOrvParameters(ORV_TYPE_KITE)) {
            state.SkipWithError("no parameters");
            break;
        }
        const double last = t.ProcessPeriodicFile(0);
        processor = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
        if (link.failed || last <= 0.0) {
            state.SkipWithError("a PQDIF file failed");
            break;
        }
        const double step = link.Between("Process Periodic File", "Periodic file processed");
        const double iec = link.Between("IEC610003/6 pqdif file Generation", "Periodic file processed");
        share = step > 0 ? iec / step : 0;
    }
    g_share = share;
    state.counters["processor_s"] = processor;
    state.counters["iec_share"] = share;
}
// One run whatever the command line asks: the step takes about 20 s of
// processor time.
BENCHMARK(BM_PeriodicStep)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(1);

} // namespace

int main(int argc, char** argv)
{
    if (!RunBenchmarks(argc, argv))
        return 1;
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("IEC 61000-3-6 report share of the periodic step: iec_share = %.3f (goal <= 0.20)\n",
                g_share);
    std::printf("peak resident set size: %ld KB\n", usage.ru_maxrss);
    std::system(("rm -rf " + Base()).c_str());
    return 0;
}
