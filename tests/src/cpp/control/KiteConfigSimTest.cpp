// The Kite configuration get and send over the real link thread, connection
// manager and MMS session against tools/sim_kite.py: the files fetched by
// the versions that the recorder's session information records, the files
// sent in their order and received as they are on disk, the recorder put
// into idle mode before the first file and back into run mode afterwards.
#include "ControlFixture.h"
#include "tests/shared/cpp/com/util/OwnMountNamespace.h"

#include "src/cpp/control/OrvConfig.h"
#include "platform/win32/HandOver.h"

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

using namespace control_test;

namespace {

struct KiteFile {
    const char* name;
    uint32_t type;
};

// The configuration set of recorder 11 (one sub-unit; the system record
// uses the dfr, sensor-code, PQ-code, PMU and PMU-code files).
const KiteFile kConfigFiles[] = {{"cfghardware.bin", 100002},  {"cfgchannels.bin", 100003},
                                 {"cfgdfr.bin", 100006},       {"cfgsuborv1.bin", 100007},
                                 {"cfgoperators.bin", 100034}, {"cfgpmu.bin", 100035}};
const struct {
    const char* name;
    uint32_t type;
    int major, minor;
} kCodeFiles[] = {
    {"cfgsensorcode.bin", 150001, 2, 1}, {"cfgpqcode.bin", 150002, 3, 0}, {"cfgpmucode.bin", 150004, 2, 0}};

class KiteConfigSimTest : public ControlTest {
protected:
    void SetUp() override
    {
        ControlTest::SetUp();
        RegisterConfigExecutors();
        cfg = data + "/cfg";
        recorder = dir + "/recorder";
        recv = dir + "/recv";
        for (const std::string& d : {cfg, recorder, recv})
            ::mkdir(d.c_str(), 0700);
    }
    // The set in `folder`, its blocks of `blockSize` bytes, and the
    // recorder's session information: the sensor code as recorded, the PQ
    // code newer than recorded, the PMU code older; session value `value`.
    void MakeSet(const std::string& folder, int blockSize, uint32_t value)
    {
        const std::string block = R"("blocks": [{"id": 1, "size": )" + std::to_string(blockSize) + "}]";
        std::string list =
            "[" + Item(folder + "/cfgsystem.bin", "system",
                       R"("unit": 11, "record": {"unit": 11, "mask": 1, "use54": 57, "use55": 2})");
        for (const KiteFile& f : kConfigFiles)
            list += ", " + Item(folder + "/" + f.name, "config",
                                R"("type_id": )" + std::to_string(f.type) +
                                    R"(, "unit": 11, "major": 2, "minor": 1, )" + block);
        for (auto& c : kCodeFiles)
            list += ", " +
                    Item(folder + "/" + c.name, "config",
                         R"("type_id": )" + std::to_string(c.type) + R"(, "unit": 11, "format_version": )" +
                             std::to_string(c.major) + R"(, "word18": )" + std::to_string(c.minor) +
                             R"(, "major": 0, "minor": 0, )" + block);
        list +=
            ", " +
            Item(recorder + "/SessionInfo.bin", "session",
                 R"("unit": 11, "value_a": )" + std::to_string(value) +
                     R"(, "sensor_code": [2, 1, 0, 0], "pq_code": [2, 1, 0, 0], "pmu_code": [2, 1, 0, 0], )"
                     R"("versions": {"100002": [2, 1], "100034": [2, 1], "100007": [3, 0]})");
        list += ", " + Item(recorder + "/status.bin", "status", R"("unit": 11)");
        list += ", " + Item(recorder + "/logging.bin", "logging", R"("unit": 11, "entries": 3)");
        list += "]";
        std::ofstream(dir + "/kite.json") << list;
        const std::string cmd = std::string(CORVANE_PYTHON) + " " + CORVANE_SOURCE_DIR +
                                "/tools/kite_fixtures.py batch '" + dir + "/kite.json'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    static std::string Item(const std::string& out, const std::string& kind, const std::string& args)
    {
        return R"({"kind": ")" + kind + R"(", "out": ")" + out + R"(", "args": {)" + args + "}}";
    }
    // The simulated Kite serving the recorder's set, keeping what it receives.
    void StartKite(const std::vector<std::string>& extra = {})
    {
        // The port file of an earlier recorder would be taken for this one's.
        port.reset();
        sim.reset();
        ::remove((dir + "/kite.port").c_str());
        std::vector<std::string> args = {"--serial",   "11",
                                         "--recv-dir", recv,
                                         "--file",     "250000=" + recorder + "/SessionInfo.bin",
                                         "--file",     "250100=" + recorder + "/status.bin",
                                         "--file",     "250001=" + recorder + "/logging.bin",
                                         "--file",     "100001=" + recorder + "/cfgsystem.bin"};
        for (const KiteFile& f : kConfigFiles)
            args.insert(args.end(), {"--file", std::to_string(f.type) + "=" + recorder + "/" + f.name});
        for (auto& c : kCodeFiles)
            args.insert(args.end(), {"--file", std::to_string(c.type) + "=" + recorder + "/" + c.name});
        // An entry given again (a refused file) takes the place of the first.
        args.insert(args.end(), extra.begin(), extra.end());
        sim = std::make_unique<links_test::TSimRecorder>(dir, args, "kite", "tools/sim_kite.py");
        port = std::make_unique<links_test::TSetting>("CORVANE_MMS_PORT", std::to_string(sim->Port()));
    }
    void TearDown() override
    {
        ControlTest::TearDown();
        port.reset();
    }
    void Run(const std::vector<std::string>& requests, bool technician = false)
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
        window.reset();
        Write(text);
        g_CorvaneParams = TCommandLine();
        g_CorvaneParams.ParseCommandLine("/i1 /wh77 /rm2 /pwsecret /dX");
        g_CorvaneParams.SetWorkingDirectory(dir);
        if (technician)
            g_CorvaneParams.SetTechnicianMode();
        window = std::make_unique<TfoMain>(
            nullptr, [this] { return std::make_unique<linktest::FakeIPC>(script); },
            [](bool answer, int16_t line) {
                return std::make_unique<TLinkThread>(answer, line, std::make_unique<TConnectionMgr>());
            });
        RunOrder();
        window.reset();
    }
    // The type identifiers of the file commands `what` ("file-get",
    // "file-send") in the recorder's log, in order.
    std::vector<uint32_t> Types(const std::string& what)
    {
        std::vector<uint32_t> v;
        const std::string log = sim->Log();
        const std::string key = "\"ev\": \"" + what + "\", \"type\": ";
        for (size_t at = log.find(key); at != std::string::npos; at = log.find(key, at + 1))
            v.push_back(static_cast<uint32_t>(std::stoul(log.substr(at + key.size()))));
        return v;
    }
    // The modes the recorder was put into, in order.
    std::vector<int> Modes()
    {
        std::vector<int> v;
        const std::string log = sim->Log();
        const std::string key = "\"ev\": \"mode\", \"mode\": ";
        for (size_t at = log.find(key); at != std::string::npos; at = log.find(key, at + 1))
            v.push_back(std::stoi(log.substr(at + key.size())));
        return v;
    }
    static std::string File(const std::string& path) { return corvane::test::ReadFile(path); }
    // The names and bytes of every file of a folder (no subfolders) but the
    // order's lock file.
    static std::string Names(const std::map<std::string, std::string>& m)
    {
        std::string out;
        for (const auto& [name, bytes] : m)
            out += name + "(" + std::to_string(bytes.size()) + ") ";
        return out;
    }
    static std::map<std::string, std::string> Contents(const std::string& folder)
    {
        std::map<std::string, std::string> m;
        if (DIR* d = ::opendir(folder.c_str())) {
            while (const dirent* e = ::readdir(d))
                // The folder's lock and the list of what the gets placed
                // there are the program's own, beside the set.
                if (e->d_name[0] != '.' && std::string(e->d_name) != "~corvane.lock" &&
                    std::string(e->d_name) != platform::win32::kSetPlacedName)
                    m[e->d_name] = File(folder + "/" + e->d_name);
            ::closedir(d);
        }
        return m;
    }

    std::string cfg, recorder, recv;
    std::unique_ptr<links_test::TSetting> port;
};

TEST_F(KiteConfigSimTest, SendGoesSystemOperatorsThenUsedKindsAndTheRecorderReceivesThemWhole)
{
    struct Case {
        const char* keys;
        std::vector<std::string> sent;
        const char* clear; // the configuration-clear write, or nullptr
    } cases[] = {
        // The sensor code as recorded (state 0), the PMU code older than the
        // recorder's: both stay; the PQ code is newer; the PMU file always goes.
        {"",
         {"cfgsystem.bin", "cfgoperators.bin", "cfghardware.bin", "cfgchannels.bin", "cfgdfr.bin",
          "cfgsuborv1.bin", "cfgpqcode.bin", "cfgpmu.bin"},
         nullptr},
        // A clear mask sends every code file, after the clear.
        {"ClearFlags=2\n",
         {"cfgsystem.bin", "cfgoperators.bin", "cfghardware.bin", "cfgchannels.bin", "cfgdfr.bin",
          "cfgsuborv1.bin", "cfgsensorcode.bin", "cfgpqcode.bin", "cfgpmu.bin", "cfgpmucode.bin"},
         "[01000000]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        MakeSet(cfg, 8, 0x800);
        MakeSet(recorder, 16, 0x800);
        for (int i = 1; i <= 12; ++i)
            for (const char* t : {"100001", "100002", "100003", "100006", "100007", "100034", "100035",
                                  "150001", "150002", "150004"})
                ::remove((recv + "/received_" + std::to_string(i) + "_" + t + ".bin").c_str());
        StartKite();
        Run({"RequestType=4\n" + std::string(c.keys) + "DataPath=" + cfg + "\n"});
        auto r = Results();
        ASSERT_EQ(r.size(), 1u) << sim->Log();
        EXPECT_EQ(r[0].Error, 0) << r[0].ErrorNumber << " " << r[0].ErrorCode << " " << Events()
                                 << sim->Log();
        // Each file arrived whole, in the order of the list.
        const std::vector<uint32_t> types = Types("file-send");
        ASSERT_EQ(types.size(), c.sent.size()) << sim->Log();
        for (size_t i = 0; i < c.sent.size(); ++i) {
            const std::string got =
                File(recv + "/received_" + std::to_string(i + 1) + "_" + std::to_string(types[i]) + ".bin");
            EXPECT_EQ(got, File(cfg + "/" + c.sent[i])) << i << " " << c.sent[i];
        }
        // Idle before the first file, run after the last.
        EXPECT_EQ(Modes(), (std::vector<int>{5, 1})) << sim->Log();
        const std::string log = sim->Log();
        EXPECT_LT(log.find("\"ev\": \"mode\", \"mode\": 5"), log.find("\"ev\": \"file-send\""));
        EXPECT_GT(log.find("\"ev\": \"mode\", \"mode\": 1"), log.rfind("\"ev\": \"file-received\""));
        const bool cleared = log.find("CfgClr") != std::string::npos;
        EXPECT_EQ(cleared, c.clear != nullptr) << log;
        // The return to run mode fetched the log, the status and the session.
        EXPECT_EQ(File(data + "/orvstat"), File(recorder + "/status.bin"));
        EXPECT_EQ(File(data + "/orvlog"), File(recorder + "/logging.bin"));
    }
}

TEST_F(KiteConfigSimTest, SendWithoutTheSessionRightIsRefusedBetweenIdleAndRun)
{
    MakeSet(cfg, 8, 0x7FF);
    MakeSet(recorder, 16, 0x7FF);
    StartKite();
    Run({"RequestType=4\nDataPath=" + cfg + "\n", "RequestType=7\n"});
    auto r = Results();
    ASSERT_EQ(r.size(), 1u) << "the refusal aborts the transaction";
    EXPECT_EQ(r[0].ErrorNumber, CFG_KITE_RIGHTS);
    EXPECT_EQ(r[0].ErrorCode, 1222);
    EXPECT_TRUE(Types("file-send").empty()) << sim->Log();
    EXPECT_EQ(Modes(), (std::vector<int>{5, 1})) << sim->Log();
}

TEST_F(KiteConfigSimTest, TechnicianModeSendsWithoutTheSessionRight)
{
    MakeSet(cfg, 8, 0);
    MakeSet(recorder, 16, 0);
    for (bool technician : {false, true}) {
        SCOPED_TRACE(technician);
        StartKite();
        Run({"RequestType=4\nDataPath=" + cfg + "\n"}, technician);
        auto r = Results();
        ASSERT_EQ(r.size(), 1u) << sim->Log();
        EXPECT_EQ(r[0].ErrorNumber, technician ? 0 : CFG_KITE_RIGHTS) << Events();
        EXPECT_EQ(Types("file-send").size(), technician ? 8u : 0u) << sim->Log();
        EXPECT_EQ(Modes(), (std::vector<int>{5, 1})) << sim->Log();
    }
}

TEST_F(KiteConfigSimTest, GetFetchesByTheRecordedVersionsAndNeverTouchesTheMode)
{
    struct Case {
        const char* options;
        std::vector<uint32_t> fetched;
    } cases[] = {
        // Hardware (kind 1) and operators (9) recorded alike (state 0), the
        // sub-unit file (10) newer on the recorder; the other configuration
        // files not recorded (state 1); the PQ and PMU code differ.
        {"0", {100002, 100034, 100007, 150002, 150004}},
        // The code files as recorded come only with option bit 0.
        {"1", {100002, 100034, 100007, 150001, 150002, 150004}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        MakeSet(cfg, 8, 0);
        MakeSet(recorder, 16, 0);
        StartKite();
        Run({"RequestType=5\nOptionFlags=" + std::string(c.options) + "\nDataPath=" + cfg + "\n"});
        auto r = Results();
        ASSERT_EQ(r.size(), 1u) << sim->Log();
        EXPECT_EQ(r[0].Error, 0) << r[0].ErrorNumber << " " << Events() << sim->Log();
        std::vector<uint32_t> got;
        for (uint32_t t : Types("file-get"))
            if (t != 250000)
                got.push_back(t);
        EXPECT_EQ(got, c.fetched) << sim->Log();
        // What was fetched is the recorder's file; the rest stays as it was.
        auto fetched = [&](uint32_t t) {
            return std::find(c.fetched.begin(), c.fetched.end(), t) != c.fetched.end();
        };
        for (const KiteFile& f : kConfigFiles)
            EXPECT_EQ(File(cfg + "/" + f.name) == File(recorder + "/" + f.name), fetched(f.type)) << f.name;
        for (auto& f : kCodeFiles)
            EXPECT_EQ(File(cfg + "/" + f.name) == File(recorder + "/" + f.name), fetched(f.type)) << f.name;
        EXPECT_TRUE(Modes().empty()) << sim->Log();
    }
}

// A get that fails at any file of the set (the link dropped in it, the
// recorder refusing it, the recorder silent in it) leaves the set as it
// was, byte for byte, in the request's folder and in the configuration
// folder; the next get replaces it whole in both.
TEST_F(KiteConfigSimTest, AFailedGetLeavesTheOldSetWholeInBothFolders)
{
    const std::string config = data + "/Config";
    const std::vector<uint32_t> fetched = {100002, 100034, 100007, 150002, 150004};
    // A silent recorder is given up after this wait.
    links_test::TSetting answerWait("CORVANE_MMS_FILE_ANSWER_MS", "700");
    struct Case {
        std::string name;
        std::vector<std::string> args;
        const char* met; // the recorder's event of the fault
    };
    std::vector<Case> cases;
    for (uint32_t t : fetched) {
        cases.push_back({"dropped in " + std::to_string(t),
                         {"--chunk", "8", "--fault", "drop-mid-file:" + std::to_string(t)},
                         "\"file-cut\""});
        cases.push_back(
            {"refused " + std::to_string(t), {"--file", std::to_string(t) + "="}, "\"file-missing\""});
        cases.push_back({"stalled in " + std::to_string(t),
                         {"--chunk", "8", "--fault", "stall-file:" + std::to_string(t)},
                         "\"file-cut\""});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(cfg);
        std::filesystem::remove_all(config);
        ::mkdir(cfg.c_str(), 0700);
        MakeSet(cfg, 8, 0);
        MakeSet(recorder, 16, 0);
        std::filesystem::copy(cfg, config);
        const auto old = Contents(cfg);
        StartKite(c.args);
        Run({"RequestType=5\nDataPath=" + cfg + "\n"});
        auto r = Results();
        ASSERT_EQ(r.size(), 1u) << sim->Log();
        EXPECT_EQ(r[0].Error, 1) << Events() << sim->Log();
        EXPECT_EQ(sim->Count(c.met), 1) << sim->Log();
        EXPECT_TRUE(Contents(cfg) == old) << Names(Contents(cfg)) << "| " << Names(old);
        EXPECT_TRUE(Contents(config) == old) << Names(Contents(config));
        // The next get brings the recorder's files into both folders.
        StartKite();
        Run({"RequestType=5\nDataPath=" + cfg + "\n"});
        r = Results();
        ASSERT_EQ(r.size(), 1u) << sim->Log();
        EXPECT_EQ(r[0].Error, 0) << r[0].ErrorNumber << " " << r[0].ErrorText << Events();
        auto now = old;
        for (const KiteFile& f : kConfigFiles)
            if (std::find(fetched.begin(), fetched.end(), f.type) != fetched.end())
                now[f.name] = File(recorder + "/" + f.name);
        for (auto& f : kCodeFiles)
            if (std::find(fetched.begin(), fetched.end(), f.type) != fetched.end())
                now[f.name] = File(recorder + "/" + f.name);
        EXPECT_TRUE(Contents(cfg) == now);
        EXPECT_TRUE(Contents(config) == now);
    }
}

// A session that records none of the configuration files, and code files
// alike: nothing is asked, and the get says why it has nothing.
TEST_F(KiteConfigSimTest, AGetThatFetchesNothingFailsNamingWhy)
{
    MakeSet(cfg, 8, 0);
    MakeSet(recorder, 16, 0);
    std::ofstream(dir + "/session.json")
        << "[" +
               Item(recorder + "/SessionInfo.bin", "session",
                    R"("unit": 11, "value_a": 0, "sensor_code": [2, 1, 0, 0], "pq_code": [3, 0, 0, 0], )"
                    R"("pmu_code": [2, 0, 0, 0], "versions": {})") +
               "]";
    const std::string cmd = std::string(CORVANE_PYTHON) + " " + CORVANE_SOURCE_DIR +
                            "/tools/kite_fixtures.py batch '" + dir + "/session.json'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const auto old = Contents(cfg);
    StartKite();
    Run({"RequestType=5\nDataPath=" + cfg + "\n"});
    auto r = Results();
    ASSERT_EQ(r.size(), 1u) << sim->Log();
    EXPECT_EQ(r[0].Error, 1);
    EXPECT_EQ(r[0].ErrorNumber, CFG_KITE_NONE_LISTED);
    // The field keeps the cause's end; the event log holds the text whole.
    const std::string field(r[0].ErrorText);
    EXPECT_NE(field.find("none of the configuration files asked"), std::string::npos) << field;
    EXPECT_NE(Events().find("the session information lists none of the configuration files asked"),
              std::string::npos)
        << Events();
    for (uint32_t t : Types("file-get"))
        EXPECT_EQ(t, 250000u) << sim->Log();
    EXPECT_TRUE(Contents(cfg) == old);
}

// A send by hand (no technician mode) from a session without the send
// right: refused between idle and run mode, nothing sent, the text naming
// both ways to the right; the recorder is back in run mode.
TEST_F(KiteConfigSimTest, ASendRefusedForItsRightNamesWhatIsMissing)
{
    MakeSet(cfg, 8, 0x7FF);
    MakeSet(recorder, 16, 0x7FF);
    StartKite();
    Run({"RequestType=4\nDataPath=" + cfg + "\n"});
    auto r = Results();
    ASSERT_EQ(r.size(), 1u) << sim->Log();
    EXPECT_EQ(r[0].ErrorNumber, CFG_KITE_RIGHTS);
    EXPECT_EQ(r[0].ErrorCode, 1222);
    const std::string text = "No technician mode (the suite sets it) and no send right (session bit 0x800)";
    EXPECT_EQ(std::string(r[0].ErrorText), text);
    EXPECT_NE(Events().find("53402"), std::string::npos) << Events();
    EXPECT_NE(Events().find("(session bit 0x800)"), std::string::npos) << Events();
    EXPECT_TRUE(Types("file-send").empty()) << sim->Log();
    EXPECT_EQ(Modes(), (std::vector<int>{5, 1})) << sim->Log();
}

// A get whose data path, or whose "Config/", is a small file system of its
// own with 0, 1, 2 ... pages free, so that the disk fills at each file the
// get stages, at each copy into "Config/"'s own staging folder, at each list
// and at the record; the move takes no room.  Each get that fails says so,
// both folders hold exactly the old set, also after the next start on the
// disk still full; the next get with room brings the new set whole into
// both.  The table in parts of six rows.
class KiteConfigFullDisk : public KiteConfigSimTest,
                           public ::testing::WithParamInterface<std::pair<const char*, int>> {};

TEST_P(KiteConfigFullDisk, TheOldSetStaysWholeInBothFoldersUntilAGetSucceeds)
{
    switch (corvane::test::RunInOwnMountNamespace()) {
    case corvane::test::Namespace::Unavailable: GTEST_SKIP() << "no user and mount namespaces here";
    case corvane::test::Namespace::Ran: return;
    case corvane::test::Namespace::Inside: break;
    }
    const long page = ::sysconf(_SC_PAGESIZE);
    const std::string disk = data + "/disk", config = data + "/Config";
    const bool full = std::string(GetParam().first) == "cfg";
    // The filler of "Config/" hides behind a dot: the folder is the set's.
    const std::string filler = full ? disk + "/filler" : config + "/.filler";
    cfg = disk + "/cfg";
    const std::vector<uint32_t> fetched = {100002, 100034, 100007, 150002, 150004};
    int failed = 0, came = 0;
    for (int pages = GetParam().second; pages < GetParam().second + 6; ++pages) {
        SCOPED_TRACE(std::to_string(pages) + " pages free in " + GetParam().first);
        for (const std::string& d : {disk, config}) {
            ::mkdir(d.c_str(), 0700);
            ASSERT_EQ(corvane::test::MountSmallDisk(d, 512 * 1024), 0);
        }
        ::mkdir(cfg.c_str(), 0700);
        MakeSet(cfg, 8, 0);
        MakeSet(recorder, 16, 0);
        for (const auto& [name, bytes] : Contents(cfg))
            corvane::test::WriteFile(config + "/" + name, bytes);
        const auto old = Contents(cfg);
        auto now = old;
        for (const KiteFile& f : kConfigFiles)
            if (std::find(fetched.begin(), fetched.end(), f.type) != fetched.end())
                now[f.name] = File(recorder + "/" + f.name);
        for (auto& f : kCodeFiles)
            if (std::find(fetched.begin(), fetched.end(), f.type) != fetched.end())
                now[f.name] = File(recorder + "/" + f.name);
        ASSERT_EQ(corvane::test::FillDisk(filler, static_cast<size_t>(pages * page)), pages * page);
        StartKite();
        Run({"RequestType=5\nDataPath=" + cfg + "\n"});
        auto r = Results();
        ASSERT_EQ(r.size(), 1u) << sim->Log();
        if (r[0].Error) {
            ++failed;
            // (A file the recorder sends says only "File write error".)
            EXPECT_TRUE(std::string(r[0].ErrorText).find("disk full (OS error 28)") != std::string::npos ||
                        r[0].ErrorNumber == PARAM_KITE_GET)
                << r[0].ErrorText << " " << Events();
            EXPECT_TRUE(Contents(cfg) == old) << Names(Contents(cfg));
            EXPECT_TRUE(Contents(config) == old) << Names(Contents(config));
            StartKite();
            Run({"RequestType=5\nDataPath=" + cfg + "\n"});
            // The order fails at its get, or before it (no room for its
            // lock).
            EXPECT_TRUE(Results().empty() || Results()[0].Error == 1);
            EXPECT_TRUE(Contents(cfg) == old) << Names(Contents(cfg));
            EXPECT_TRUE(Contents(config) == old) << Names(Contents(config));
            ::unlink(filler.c_str());
            StartKite();
            Run({"RequestType=5\nDataPath=" + cfg + "\n"});
            ASSERT_EQ(Results().size(), 1u) << Events();
            EXPECT_EQ(Results()[0].Error, 0) << Results()[0].ErrorText << " " << Events();
        } else {
            ++came;
            ::unlink(filler.c_str());
        }
        EXPECT_TRUE(Contents(cfg) == now) << Names(Contents(cfg));
        EXPECT_TRUE(Contents(config) == now) << Names(Contents(config));
        // No staging folder stays in either.
        for (const std::string& d : {cfg, config})
            for (const auto& e : std::filesystem::directory_iterator(d))
                EXPECT_FALSE(platform::win32::IsOwnTemporaryName(e.path().filename().string())) << e.path();
        for (const std::string& d : {disk, config})
            ASSERT_EQ(::umount2(d.c_str(), MNT_DETACH), 0);
    }
    std::printf("%s: %d of 6 gets failed, %d came\n", GetParam().first, failed, came);
    if (GetParam().second == 0) {
        EXPECT_EQ(failed, 6);
    }
}

INSTANTIATE_TEST_SUITE_P(Pages, KiteConfigFullDisk,
                         ::testing::Values(std::make_pair("cfg", 0), std::make_pair("cfg", 6),
                                           std::make_pair("Config", 0), std::make_pair("Config", 6)),
                         [](const ::testing::TestParamInfo<std::pair<const char*, int>>& p) {
                             return std::string(p.param.first) + "From" + std::to_string(p.param.second);
                         });

} // namespace
