// The Kite clock and status requests over the real link thread, connection
// manager and MMS session against tools/sim_kite.py: the set-time text by
// the recorder's software version, the clock read, the status and log files
// stored as the recorder keeps them.
#include "ControlFixture.h"

#include "quillset/OrvKite.h"

#include <ctime>

using namespace control_test;

namespace {

class KiteControlSimTest : public ControlTest {
protected:
    void TearDown() override
    {
        ControlTest::TearDown();
        port.reset();
    }
    void StartKite(const std::string& sw, std::vector<std::string> extra = {})
    {
        port.reset();
        sim.reset();
        ::remove((dir + "/kite.port").c_str());
        const std::string cmd = std::string(CORVANE_PYTHON) + " " + CORVANE_SOURCE_DIR +
                                "/tools/kite_fixtures.py session '" + dir + "/session.bin' '{\"unit\": 11}'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        std::vector<std::string> args = {"--serial", "11",     "--sw",
                                         sw,         "--file", "250000=" + dir + "/session.bin"};
        args.insert(args.end(), extra.begin(), extra.end());
        sim = std::make_unique<links_test::TSimRecorder>(dir, args, "kite", "tools/sim_kite.py");
        port = std::make_unique<links_test::TSetting>("CORVANE_MMS_PORT", std::to_string(sim->Port()));
    }
    void Run(const std::vector<std::string>& requests)
    {
        std::string text =
            "[Signature]\nFileType=Request\nFileVersion=1\n[Device]\nDeviceSN=11\nDeviceType=3\n"
            "DeviceName=North feeder\nDataDirectory=" +
            data +
            "/\n[ConnectionParam]\nAccessType=0\nIPAddress=127.0.0.1\nHangupTimeout=0\n"
            "UserName=operator\nIEDname=KITE\n[General]\nNbRequest=" +
            std::to_string(requests.size()) + "\n";
        for (size_t i = 0; i < requests.size(); ++i)
            text += "[Request" + std::to_string(i + 1) + "]\n" + requests[i];
        RunReal(text, "/i1 /wh77 /rm2 /pwsecret");
        window.reset();
    }
    // The data of the writes of the main device's object `item`.
    std::vector<std::string> Writes(const std::string& item)
    {
        std::vector<std::string> v;
        const std::string log = sim->Log();
        const std::string key = "\"ev\": \"write\", \"item\": \"KITEORV/" + item + "\", \"data\": \"";
        for (size_t at = log.find(key); at != std::string::npos; at = log.find(key, at + 1))
            v.push_back(log.substr(at + key.size(), log.find('"', at + key.size()) - at - key.size()));
        return v;
    }
    // The time a write carries, in seconds since 1970: a binary time (tag
    // 8C: milliseconds of the day, days since 1984-01-01) or a UTC time (tag
    // 91: seconds, fraction, quality), with the quality octet of the latter.
    static double Seconds(const std::string& hexData, int* quality)
    {
        auto octet = [&](size_t k) { return std::stoul(hexData.substr(4 + 2 * k, 2), nullptr, 16); };
        *quality = -1;
        if (hexData.rfind("8c06", 0) == 0) {
            const double ms = double(octet(0) << 24 | octet(1) << 16 | octet(2) << 8 | octet(3));
            const double days = double(octet(4) << 8 | octet(5));
            return 441763200.0 + days * 86400.0 + ms / 1000.0;
        }
        if (hexData.rfind("9108", 0) == 0) {
            *quality = static_cast<int>(octet(7));
            return double(octet(0) << 24 | octet(1) << 16 | octet(2) << 8 | octet(3)) +
                   double(octet(4) << 16 | octet(5) << 8 | octet(6)) / 16777216.0;
        }
        return -1;
    }

    std::unique_ptr<links_test::TSetting> port;
};

TEST_F(KiteControlSimTest, SetTimeFollowsTheSoftwareVersionAndTheClockReads)
{
    struct Case {
        const char* sw;
        const char* item;
        int quality; // -1: a binary time without quality
    } cases[] = {
        // Up to 2.2 the date-time object takes a binary time; from 2.3 the
        // real-time clock takes a UTC time whose quality octet is 00101010.
        {"2.2", "IDRC1$CO$DatTim$operTim", -1},
        {"2.31", "IDRC1$CO$RtcTm$operTm", 0x2A},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sw);
        StartKite(c.sw);
        Run({"RequestType=8\n", "RequestType=7\n"});
        auto r = Results();
        ASSERT_EQ(r.size(), 2u) << sim->Log();
        EXPECT_EQ(r[0].Error, 0) << r[0].ErrorNumber << " " << r[0].ErrorCode << " " << Events()
                                 << sim->Log();
        const std::vector<std::string> writes = Writes(c.item);
        ASSERT_EQ(writes.size(), 1u) << sim->Log();
        int quality = 0;
        // The computer's clock, as universal time.
        EXPECT_NEAR(Seconds(writes[0], &quality), double(std::time(nullptr)), 120.0) << writes[0];
        EXPECT_EQ(quality, c.quality) << writes[0];
        // The clock read gives the recorder's time.
        EXPECT_EQ(r[1].Error, 0) << r[1].ErrorNumber << " " << Events();
        EXPECT_NEAR(double(r[1].Value), double(std::time(nullptr)), 120.0) << sim->Log();
    }
}

TEST_F(KiteControlSimTest, StatusFilesAreStoredAsTheRecorderKeepsThemAndOpenInTheLibrary)
{
    const std::string cmd =
        std::string(CORVANE_PYTHON) + " " + CORVANE_SOURCE_DIR + "/tools/kite_fixtures.py ";
    ASSERT_EQ(std::system((cmd + "status '" + dir + "/status.bin' '{\"unit\": 11}'").c_str()), 0);
    ASSERT_EQ(
        std::system((cmd + "logging '" + dir + "/logging.bin' '{\"unit\": 11, \"entries\": 5}'").c_str()), 0);
    StartKite("2.31",
              {"--file", "250100=" + dir + "/status.bin", "--file", "250001=" + dir + "/logging.bin"});
    Run({"RequestType=6\n"});
    auto r = Results();
    ASSERT_EQ(r.size(), 1u) << sim->Log();
    EXPECT_EQ(r[0].Error, 0) << r[0].ErrorNumber << " " << Events() << sim->Log();
    EXPECT_EQ(Read("orvstat"), corvane::test::ReadFile(dir + "/status.bin"));
    EXPECT_EQ(Read("orvlog"), corvane::test::ReadFile(dir + "/logging.bin"));
    EXPECT_EQ(_OrvKiteOpenOrvStatus(data.c_str(), 11), 0);
    _OrvKiteCloseOrvStatus();
    int32_t entries = 0;
    EXPECT_EQ(_OrvKiteOpenOrvLogging(data.c_str(), 11, &entries), 0);
    EXPECT_EQ(entries, 5);
    _OrvKiteCloseOrvLogging();
}

TEST_F(KiteControlSimTest, StatusFileTheRecorderRefusesLeavesNoStatusFile)
{
    const std::string cmd =
        std::string(CORVANE_PYTHON) + " " + CORVANE_SOURCE_DIR + "/tools/kite_fixtures.py ";
    ASSERT_EQ(
        std::system((cmd + "logging '" + dir + "/logging.bin' '{\"unit\": 11, \"entries\": 2}'").c_str()), 0);
    // No status file on the recorder: its answer is "file not found".
    StartKite("2.31", {"--file", "250001=" + dir + "/logging.bin", "--file", "250100="});
    Run({"RequestType=6\n"});
    auto r = Results();
    ASSERT_EQ(r.size(), 1u) << sim->Log();
    EXPECT_EQ(r[0].Error, 1);
    EXPECT_EQ(r[0].ErrorNumber, CTRL_KITE_FILE) << Events();
    EXPECT_EQ(sim->Count("\"ev\": \"file-missing\", \"type\": 250100"), 1) << sim->Log();
    EXPECT_FALSE(Exists("orvstat"));
}

TEST_F(KiteControlSimTest, StatusOrderFetchesTheRecordersOwnFilesAndTheReadersOpenThem)
{
    // The recorder serves the log and status files it keeps of itself.
    StartKite("2.31");
    Run({"RequestType=6\n"});
    auto r = Results();
    ASSERT_EQ(r.size(), 1u) << sim->Log();
    EXPECT_EQ(r[0].Error, 0) << r[0].ErrorNumber << " " << r[0].ErrorText << " " << Events() << sim->Log();
    EXPECT_EQ(sim->Count("\"ev\": \"file-get\", \"type\": 250001"), 1) << sim->Log();
    EXPECT_EQ(sim->Count("\"ev\": \"file-get\", \"type\": 250100"), 1) << sim->Log();

    ASSERT_EQ(_OrvKiteOpenOrvStatus(data.c_str(), 11), 0);
    uint8_t general[ORVKITE_SIZE_GEN_STATUS] = {};
    EXPECT_GT(_OrvKiteGetOrvGenStatus(general), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(general + 76), "KITE");
    for (uint32_t k = 1; k <= 3; ++k) {
        uint8_t sub[ORVKITE_SIZE_SUBORV_STATUS] = {};
        EXPECT_GT(_OrvKiteGetSubOrvStatus(sub, 1005 + k), 0) << k;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(sub + 52)), "KITE sub-unit " + std::to_string(k));
    }
    _OrvKiteCloseOrvStatus();

    int32_t entries = 0;
    ASSERT_EQ(_OrvKiteOpenOrvLogging(data.c_str(), 11, &entries), 0);
    ASSERT_EQ(entries, 4);
    uint8_t log[4 * 60] = {};
    EXPECT_EQ(_OrvKiteGetOrvLoggingEntry(log, 4), 4 * 60);
    // Each entry: six 32-bit values (time, 0, code, sub-unit, 0, 0), 32
    // bytes of text and a number.
    EXPECT_EQ(log[8], 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(log + 24), "Recorder started");
    EXPECT_EQ(log[60 + 8], 20);
    EXPECT_STREQ(reinterpret_cast<const char*>(log + 3 * 60 + 24), "Trigger sub-unit 3");
    _OrvKiteCloseOrvLogging();
}

TEST_F(KiteControlSimTest, StatusOrderWithoutAFileItAskedForFailsNamingTheFile)
{
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* text; // what the request's text begins with
        bool log, status; // the files stored
    } cases[] = {
        {"no log file", {"--file", "250001="}, "orvlog: ", false, true},
        {"no status file", {"--file", "250100="}, "orvstat: ", true, false},
        {"neither", {"--file", "250001=", "--file", "250100="}, "orvlog and orvstat: ", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::remove((data + "/orvlog").c_str());
        ::remove((data + "/orvstat").c_str());
        StartKite("2.31", c.args);
        Run({"RequestType=6\n"});
        auto r = Results();
        ASSERT_EQ(r.size(), 1u) << sim->Log();
        EXPECT_EQ(r[0].Error, 1) << Events();
        EXPECT_EQ(r[0].ErrorNumber, CTRL_KITE_FILE) << Events();
        const std::string text(r[0].ErrorText, strnlen(r[0].ErrorText, sizeof r[0].ErrorText));
        EXPECT_EQ(text.rfind(c.text, 0), 0u) << text;
        // The field keeps the text's beginning and its end, the event log
        // the whole text.
        EXPECT_LE(text.size(), 79u);
        EXPECT_NE(Events().find(c.text + std::string("Data requested not available")), std::string::npos)
            << Events();
        EXPECT_EQ(Exists("orvlog"), c.log);
        EXPECT_EQ(Exists("orvstat"), c.status);
    }
}

} // namespace
