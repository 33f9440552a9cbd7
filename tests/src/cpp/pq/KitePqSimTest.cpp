// The Kite PQ download over the real link thread, connection manager and MMS
// session against tools/sim_kite.py serving the files of the fixture writer
// (tools/pq_fixtures.py kite and kite-events): the PQ configuration set, the
// PQ directory, the periodic and event days; then corvane_pqprobe on the data
// folder reads what the writer's JSON says.  The PQDIF export is a recording
// fake that leaves the files.
#include "ControlFixture.h"

#include "src/cpp/pq/PQDataMgr.h"
#include "src/cpp/records/RecordRequests.h"

#include "platform/vcl/DateTime.h"
#include "tests/shared/cpp/OrvCommon/TestSupport.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <fstream>

using namespace control_test;

namespace {

constexpr double kDate1970 = 25569.0;

// The export that notes what it was asked and keeps the files as they are.
class KeepingExport : public IPqExport {
public:
    KeepingExport(std::vector<std::string>& calls, double last) : m_Calls(calls), m_Last(last) {}
    bool GetOrvParameters(int type) override
    {
        m_Calls.push_back("parameters " + std::to_string(type));
        return true;
    }
    double ProcessEventFile() override
    {
        m_Calls.push_back("events");
        return m_Last;
    }
    double ProcessPeriodicFile(int) override
    {
        m_Calls.push_back("periodic");
        return m_Last;
    }
    bool IsPqParsingErrorSet() override { return false; }
    void SetPqParsingError(bool) override {}

private:
    std::vector<std::string>& m_Calls;
    double m_Last;
};

class KitePqSimTest : public ControlTest {
protected:
    void SetUp() override
    {
        ControlTest::SetUp();
        today = std::floor(static_cast<double>(Sysutils::Now()));
        SetPqClock([this] { return today + 0.5; });
        // Made and used on the link thread; read once the order has ended.
        SetPqExportFactory(
            [this](const TPqExportRequest&) { return std::make_unique<KeepingExport>(exportCalls, 0.0); });
        SetPqConversion([](const TPqConversionRequest&) {});
        RegisterPqExecutors();
        RegisterRecordExecutors();
        fixture = dir + "/fixture";
        ::mkdir(fixture.c_str(), 0700);
    }
    void TearDown() override
    {
        SetRequestExecutor(REQ_GET_DIRECTORY, nullptr);
        SetRequestExecutor(REQ_GET_DFR_RECORD, nullptr);
        SetPqExportFactory(nullptr);
        SetPqConversion(nullptr);
        SetPqClock(nullptr);
        ControlTest::TearDown();
        port.reset();
    }
    uint32_t Day(int offset) const
    {
        return static_cast<uint32_t>(std::llround(today + offset - kDate1970)) * 86400u;
    }
    std::string DateText(int offset) const
    {
        unsigned short y, m, d;
        Sysutils::DecodeDate(System::TDateTime(today + offset), y, m, d);
        char text[32];
        std::snprintf(text, sizeof text, "%04u-%02u-%02u", y, m, d);
        return text;
    }
    // "@N" in the text: the seconds N after the midnight `first` days from today.
    std::string At(std::string text, int first) const
    {
        for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at)) {
            size_t end = at + 1;
            while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])))
                ++end;
            const uint32_t t =
                Day(first) + static_cast<uint32_t>(std::stoul(text.substr(at + 1, end - at - 1)));
            text.replace(at, end - at, std::to_string(t));
        }
        return text;
    }
    void Writer(const std::string& kind, const std::string& desc, const std::string& options = "")
    {
        int status = 0;
        const std::string out = orvtest::RunCommand(std::string(CORVANE_PYTHON) + " " + CORVANE_SOURCE_DIR +
                                                        "/tools/pq_fixtures.py " + kind + " '" + fixture +
                                                        "' '" + desc + "' " + options + " 2>&1",
                                                    &status);
        ASSERT_EQ(status, 0) << out;
    }
    // The simulated Kite with the writer's configuration set and PQ files.
    void StartKite(std::vector<std::string> extra)
    {
        port.reset();
        sim.reset();
        ::remove((dir + "/kite.port").c_str());
        // The session records the sub-unit files, which a parameter download
        // then fetches.
        const std::string cmd =
            std::string(CORVANE_PYTHON) + " " + CORVANE_SOURCE_DIR + "/tools/kite_fixtures.py session '" +
            fixture +
            "/session.bin' '{\"unit\": 11, \"versions\": {\"100007\": [1, 0], \"100008\": [1, 0]}}'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        std::vector<std::string> args = {"--serial",     "11",
                                         "--file",       "250000=" + fixture + "/session.bin",
                                         "--config-dir", fixture + "/Config"};
        args.insert(args.end(), extra.begin(), extra.end());
        sim = std::make_unique<links_test::TSimRecorder>(dir, args, "kite", "tools/sim_kite.py");
        port = std::make_unique<links_test::TSetting>("CORVANE_MMS_PORT", std::to_string(sim->Port()));
    }
    void Run(const std::string& request, const std::string& before = "")
    {
        const std::string text =
            "[Signature]\nFileType=Request\nFileVersion=1\n[Device]\nDeviceSN=11\nDeviceType=3\n"
            "DeviceName=North feeder\nDataDirectory=" +
            data +
            "/\n[ConnectionParam]\nAccessType=0\nIPAddress=127.0.0.1\nHangupTimeout=0\n"
            "UserName=operator\nIEDname=KITE\n[General]\nNbRequest=" +
            std::string(before.empty() ? "1" : "2") + "\n" +
            (before.empty() ? std::string() : "[Request1]\n" + before) + "[Request" +
            (before.empty() ? "1" : "2") + "]\n" + request + "DataPath=" + data + "/\n";
        RunReal(text, "/i1 /wh77 /rm2 /pwsecret");
        window.reset();
    }
    // The seconds of the day files asked for, in order.
    std::vector<uint32_t> DaysAsked(uint32_t type)
    {
        std::vector<uint32_t> v;
        const std::string log = sim->Log();
        const std::string key = "\"ev\": \"file-get\", \"type\": " + std::to_string(type) + ",";
        for (size_t at = log.find(key); at != std::string::npos; at = log.find(key, at + 1)) {
            const size_t p = log.find("\"6\": \"", at);
            v.push_back(static_cast<uint32_t>(std::stoul(log.substr(p + 6, 8), nullptr, 16)));
        }
        return v;
    }
    // The identity record of the link: recorder 11, a Kite, "North feeder".
    static std::string Identity()
    {
        std::string id(28, '\0');
        id[0] = 11;
        id[2] = 3;
        id[3] = static_cast<char>(0xFF);
        std::memcpy(&id[4], "North feeder", 12);
        return id;
    }
    std::string Probe(const std::string& args)
    {
        int status = 0;
        const std::string probe = dir + "/probe.json";
        const std::string out = orvtest::RunCommand(
            std::string(CORVANE_BINARY_DIR) + "/bin/corvane_pqprobe " + args + " > '" + probe + "' 2>&1",
            &status);
        EXPECT_EQ(status, 0) << out << corvane::test::ReadFile(probe);
        return probe;
    }
    int Compare(const std::string& how, const std::string& expected, const std::string& probe,
                std::string* out)
    {
        int status = 0;
        *out = orvtest::RunCommand(std::string(CORVANE_PYTHON) + " " + CORVANE_SOURCE_DIR +
                                       "/tools/pq_fixtures.py " + how + " '" + expected + "' '" + probe +
                                       "' 2>&1",
                                   &status);
        return status;
    }
    // The configuration set as downloaded, with the sensor texts that the
    // workstation installs beside it.
    void InstallSensorTexts()
    {
        const std::string name = "/Config/OrvKiteSensor_enu.inf";
        std::ofstream(data + name, std::ios::binary) << corvane::test::ReadFile(fixture + name);
    }

    double today = 0;
    std::string fixture;
    std::vector<std::string> exportCalls;
    std::unique_ptr<links_test::TSetting> port;
};

// One circuit of voltage and current inputs on card 0 with RMS values, a
// harmonic, THD, the frequency, and a total power on card 1, of recorder 11;
// the inputs' full scales give them their nominal values, 230 V and 5 A.
const char* const kSet = R"({"unit": 11, "net_frequency": 50, "time_offset": 2,
  "circuits": [{"id": 30000, "name": "Feeder A", "number": 1,
                "members": [10000, 10001, 10002, 40000, 40001, 40002, 40003, 40004, 40005]}],
  "channels": [
    {"id": 10000, "name": "UL1", "terminal": 0, "code_b": 1, "phase": 1, "unit": 29, "scale": 0.5, "f56": 0.039708},
    {"id": 10001, "name": "UL2", "terminal": 16, "code_b": 1, "phase": 2, "unit": 29, "scale": 0.5, "f56": 0.039708},
    {"id": 10002, "name": "IL1", "terminal": 32, "code_b": 2, "phase": 1, "unit": 5, "scale": 0.25, "f56": 0.0034529}],
  "quantities": [
    {"id": 40000, "name": "U1 RMS", "type": 4000, "card": 5600, "phase": 1, "inputs": [0], "gain": 0.01,
     "offset": 0.5, "full": 2.0},
    {"id": 40001, "name": "U1 H3", "type": 4012, "card": 5600, "phase": 1, "inputs": [0], "ints": [3],
     "gain": 0.02, "full": 2.0},
    {"id": 40002, "name": "U1 THD", "type": 4002, "card": 5600, "phase": 1, "inputs": [0], "gain": 0.001},
    {"id": 40003, "name": "I1 RMS", "type": 4000, "card": 5600, "value_c": 2, "phase": 1, "code_b": 2, "unit": 5,
     "inputs": [32], "gain": 0.001, "aux": 1},
    {"id": 40004, "name": "Freq", "type": 4001, "card": 5600, "phase": 1, "unit": 33, "inputs": [0],
     "gain": 0.001, "offset": 50.0},
    {"id": 40005, "name": "P total", "type": 4029, "card": 5601, "phase": 0, "unit": 38, "inputs": [0, 16, 32],
     "gain": 1.5}],
  "descriptions": {"4000": [], "4001": [], "4002": [], "4029": [], "4012": [["IntParam", 1, "HarmonicRank"]]}})";

TEST_F(KitePqSimTest, PeriodicDaysDownloadedReadAsTheWriterSays)
{
    Writer("kite",
           At(R"({"serial": 11, "seed": 3, "words": {"minMax": 1, "maxQuantity": 7, "harmonicInPercent": 3},
                          "days": [{"time": @0, "blocks": [0, 1, 2, 3, 4, 5, 6, 7]},
                                   {"time": @86400, "blocks": [3, 4, 5, 6, 7, 8, 9]}], "set": )",
              -2) +
               kSet + "}");
    StartKite({"--pq-periodic", fixture + "/tmpPq.p"});
    const auto start = std::chrono::steady_clock::now();
    Run("RequestType=100\nFromDate=" + DateText(-2) + "\n");
    std::printf("Kite PQ download (configuration set and two days): %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - start)
                                           .count()));
    auto r = Results();
    ASSERT_EQ(r.size(), 1u) << sim->Log();
    EXPECT_EQ(r[0].Error, 0) << r[0].ErrorNumber << " " << r[0].ErrorCode << " " << Events() << sim->Log();
    // The PQ configuration set, then each day from FromDate up to yesterday;
    // with FromDate no directory.
    for (const char* type : {"100001", "100002", "100003", "100004", "100005", "100032"})
        EXPECT_EQ(sim->Count("\"ev\": \"file-get\", \"type\": " + std::string(type) + ","), 1) << type;
    EXPECT_EQ(sim->Count("\"type\": 250300,"), 0) << sim->Log();
    EXPECT_EQ(DaysAsked(250301), (std::vector<uint32_t>{Day(-2), Day(-1)})) << sim->Log();
    EXPECT_EQ(Read("TmpPq.p"), Identity() + corvane::test::ReadFile(fixture + "/tmpPq.p").substr(28));
    EXPECT_EQ(exportCalls, (std::vector<std::string>{"parameters 3", "periodic"}));

    InstallSensorTexts();
    const std::string probe = Probe("periodic '" + data + "' '" + data + "/TmpPq.p' --unit 11");
    std::string out;
    EXPECT_EQ(Compare("compare", fixture + "/tmpPq.p.json", probe, &out), 0) << out;
}

// The program's own export of a periodic day whose configuration set gives
// the voltage inputs no nominal value (no full scale, no offset): the
// transfer stops, the request fails with the transfer's error and writes no
// PQDIF file, the download stays.  The same day with the set's nominal
// values becomes its files.
TEST_F(KitePqSimTest, ExportStoppedByAQuantityWithoutNominalValueFailsTheRequest)
{
    SetPqExportFactory(nullptr);
    const char* const kFiles[] = {"Record.pqd", "Histogram.pqd", "IEC6100036.Pqd"};
    for (bool nominal : {true, false}) {
        SCOPED_TRACE(nominal ? "nominal values" : "no nominal values");
        for (const char* name :
             {"Record.pqd", "Histogram.pqd", "IEC6100036.Pqd", "TmpPq.p", "PQDebugLog.txt"})
            ::remove((data + "/" + name).c_str());
        Writer(
            "kite",
            At(R"({"serial": 11, "seed": 4, "words": {"minMax": 1, "maxQuantity": 7, "harmonicInPercent": 3},
                      "days": [{"time": @0, "blocks": [0, 1, 2, 3, 4, 5]}], "set": )",
               -1) +
                kSet + "}",
            nominal ? "" : "--no-nominal");
        // The sensor texts as the workstation installs them beside the program.
        links_test::TSetting program("CORVANE_PQ_PROGRAM_DIR", fixture + "/Config");
        StartKite({"--pq-periodic", fixture + "/tmpPq.p"});
        Run("RequestType=100\nFromDate=" + DateText(-1) + "\n");
        auto r = Results();
        ASSERT_EQ(r.size(), 1u) << sim->Log() << Events();
        const std::string log = Read("PQDebugLog.txt");
        if (nominal) {
            EXPECT_EQ(r[0].Error, 0) << r[0].ErrorNumber << " " << r[0].ErrorCode << " " << Events() << log;
            for (const char* name : kFiles) {
                EXPECT_TRUE(Exists(name)) << name << log;
                // The plot tool draws each of a Kite's files by its path.
                int status = -1;
                const std::string drawn = orvtest::RunCommand(
                    std::string(CORVANE_PYTHON) + " " + CORVANE_SOURCE_DIR + "/tools/plot_sample.py '" +
                        data + "/" + name + "' '" + dir + "/plots' 2>&1",
                    &status);
                EXPECT_EQ(status, 0) << name << ": " << drawn;
                EXPECT_NE(drawn.find(dir + "/plots/"), std::string::npos) << drawn;
            }
        } else {
            EXPECT_EQ(r[0].Error, 1) << log;
            EXPECT_EQ(r[0].ErrorNumber, 55211) << Events(); // the periodic step's null nominal value
            EXPECT_EQ(r[0].ErrorCode, 23);
            EXPECT_NE(log.find("A null nominal value for Voltage CQ is found."), std::string::npos) << log;
            for (const char* name : kFiles)
                EXPECT_FALSE(Exists(name)) << name;
            // The request's value is the from-date.
            EXPECT_EQ(double(r[0].Value), today - 1);
        }
        EXPECT_EQ(Read("TmpPq.p"), Identity() + corvane::test::ReadFile(fixture + "/tmpPq.p").substr(28));
    }
}

// The recorder's configuration set made for another unit (12, the recorder
// is 11; the same set of unit 11 exports above): the export is refused with
// the file of the set and both units named.
TEST_F(KitePqSimTest, SetOfAnotherUnitNamesTheFileAndBothUnits)
{
    SetPqExportFactory(nullptr);
    std::string set = kSet;
    set.replace(set.find("\"unit\": 11"), 10, "\"unit\": 12");
    Writer("kite",
           At(R"({"serial": 11, "seed": 4, "words": {"minMax": 1, "maxQuantity": 7, "harmonicInPercent": 3},
                  "days": [{"time": @0, "blocks": [0, 1, 2, 3, 4, 5]}], "set": )",
              -1) +
               set + "}");
    links_test::TSetting program("CORVANE_PQ_PROGRAM_DIR", fixture + "/Config");
    StartKite({"--pq-periodic", fixture + "/tmpPq.p"});
    Run("RequestType=100\nFromDate=" + DateText(-1) + "\n");
    auto r = Results();
    ASSERT_EQ(r.size(), 1u) << sim->Log() << Events();
    EXPECT_EQ(r[0].ErrorNumber, 55602) << r[0].ErrorText << " " << Events();
    EXPECT_EQ(r[0].ErrorCode, 23);
    const std::string text = r[0].ErrorText;
    EXPECT_EQ(text.rfind("Bad data field in file: ", 0), 0u) << text;
    const std::string tail = "Config/cfgsystem.bin: unit 12, not the recorder's 11";
    EXPECT_TRUE(text.size() > tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0)
        << text;
}

TEST_F(KitePqSimTest, EventDaysDownloadedReadAsTheWriterSays)
{
    // Two days, two cards: STD pairs in both orders, DSI pairs, device,
    // record information and RVC events.
    const std::string days = At(R"([
      {"time": @0, "cards": [
        {"number": 0, "records": [
          {"type": 3, "sensor": 20010, "number": 7, "time": @36001, "ms": 500, "minmax": 250.0, "ti": 50},
          {"type": 100, "sensor": 20000, "number": 9, "time": @36100, "level": 0.81, "depth": 0.25,
           "voltage": 40000.0},
          {"type": 1, "sensor": 20010, "number": 7, "time": @36000, "level": 230.0, "minmax": 240.0, "ti": 50},
          {"type": 210, "time": @36001, "ms": 0, "end": @36003, "recordNumber": 12, "subRecorder": 1007},
          {"type": 101, "sensor": 20000, "number": 9, "time": @36102, "ms": 250, "duration": 2, "depth": 0.36},
          {"type": 206, "time": @36000, "duration": 60, "kind": 10},
          {"type": 300, "sensor": 20002, "time": @36300, "value": 1.5}]},
        {"number": 1, "records": [
          {"type": 0, "sensor": 20015, "number": 7, "time": @36400, "level": 1.23456, "ti": 120},
          {"type": 2, "sensor": 20015, "number": 7, "time": @36410, "minmax": 2.5, "ti": 120}]}]},
      {"time": @86400, "cards": [
        {"number": 0, "records": [
          {"type": 1, "sensor": 20013, "number": 21, "time": @88800, "level": 12.0},
          {"type": 203, "time": @88800, "channel": 10001, "duration": 4, "durationMs": 125}]}]}])",
                                -2);
    Writer("kite-events",
           "{\"serial\": 11, \"from\": " + std::to_string(today - 2) + ", \"days\": " + days + "}");
    // The periodic day gives the directory its newest day, the first to fetch.
    const std::string periodic = fixture + "/periodic.p";
    {
        int status = 0;
        const std::string out = orvtest::RunCommand(
            std::string(CORVANE_PYTHON) + " " + CORVANE_SOURCE_DIR + "/tools/pq_fixtures.py periodic '" +
                fixture + "' '" + At(R"({"series": "kite", "serial": 11, "days": [{"time": @0}]})", -2) +
                "' --name periodic.p 2>&1",
            &status);
        ASSERT_EQ(status, 0) << out;
    }
    // An empty record directory, whose parameter download brings the
    // sub-unit files that describe the record information.
    {
        const std::string cmd = std::string(CORVANE_PYTHON) + " " + CORVANE_SOURCE_DIR +
                                "/tools/kite_fixtures.py dir '" + fixture + "/dir.bin' '{\"unit\": 11}'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    StartKite({"--pq-events", fixture + "/tmppq.e", "--pq-periodic", periodic, "--file",
               "250200=" + fixture + "/dir.bin"});
    Run("RequestType=101\n", "RequestType=1\nSubOrvs=3\n");
    auto r = Results();
    ASSERT_EQ(r.size(), 2u) << sim->Log();
    EXPECT_EQ(r[0].Error, 0) << r[0].ErrorNumber << " " << r[0].ErrorCode << " " << Events() << sim->Log();
    EXPECT_EQ(r[1].Error, 0) << r[1].ErrorNumber << " " << r[1].ErrorCode << " " << Events() << sim->Log();
    for (const char* type : {"100007", "100008", "250300"})
        EXPECT_EQ(sim->Count("\"ev\": \"file-get\", \"type\": " + std::string(type) + ","), 1) << type;
    // From the directory's newest day up to today; today has no events (the
    // recorder's error 2).
    EXPECT_EQ(DaysAsked(250302), (std::vector<uint32_t>{Day(-2), Day(-1), Day(0)})) << sim->Log();
    EXPECT_EQ(sim->Count("\"ev\": \"pq-refused\", \"type\": 250302, \"error\": 2"), 1) << sim->Log();
    EXPECT_EQ(Read("TmpPq.e"), Identity() + corvane::test::ReadFile(fixture + "/tmppq.e").substr(28));
    EXPECT_EQ(exportCalls, (std::vector<std::string>{"parameters 3", "events"}));

    InstallSensorTexts();
    const std::string probe = Probe("events '" + data + "' --file '" + data + "/TmpPq.e' --from " +
                                    std::to_string(today - 2) + " --unit 11");
    std::string out;
    EXPECT_EQ(Compare("compare-events", fixture + "/tmppq.e.json", probe, &out), 0) << out;
    EXPECT_NE(corvane::test::ReadFile(probe).find("\"count\": 7"), std::string::npos)
        << corvane::test::ReadFile(probe);
}

} // namespace

namespace {

TEST_F(KitePqSimTest, EmptyDirectoryMeansNoDataAndOnlyTodayIsAsked)
{
    Writer("kite-events", "{\"serial\": 11, \"days\": []}");
    // The bare 32-byte device-file header of the PQ directory: no entries.
    std::string head(32, '\0');
    head[8] = static_cast<char>(250300 & 0xFF);
    head[9] = static_cast<char>((250300 >> 8) & 0xFF);
    head[10] = static_cast<char>((250300 >> 16) & 0xFF);
    head[12] = 11;
    std::ofstream(fixture + "/empty.dir", std::ios::binary) << head;
    StartKite({"--pq-events", fixture + "/tmppq.e", "--pq-directory", fixture + "/empty.dir"});
    Run("RequestType=101\n");
    auto r = Results();
    ASSERT_EQ(r.size(), 1u) << sim->Log();
    EXPECT_EQ(r[0].Error, 0) << r[0].ErrorNumber << " " << r[0].ErrorCode << " " << Events();
    EXPECT_EQ(sim->Count("\"ev\": \"file-get\", \"type\": 250300,"), 1) << sim->Log();
    EXPECT_EQ(DaysAsked(250302), (std::vector<uint32_t>{Day(0)})) << sim->Log();
    EXPECT_FALSE(Exists("TmpPqDir"));
}

} // namespace
