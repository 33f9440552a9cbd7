// The record-directory request of a Kite recorder over the real link thread,
// connection manager and MMS session against tools/sim_kite.py: the long and
// the compact directory both kept after one order, each readable through the
// configuration library's directory exports.
#include "platform/win32/FolderLock.h"
#include "SimLinkFixture.h"

#include "OrvCommon/CFile.h"
#include "platform/win32/HandOver.h"
#include "quillset/OrvKite.h"
#include "quillset/RecordTypes.h"
#include "src/cpp/records/RecordRequests.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace linktest;

namespace {

class KiteDirectoryTest : public SimLinkTest {
protected:
    void Fixture(const std::string& kind, const std::string& out, const std::string& json)
    {
        const std::string cmd = std::string(CORVANE_PYTHON) + " '" +
                                links_test::SourcePath("tools/kite_fixtures.py") + "' " + kind + " '" + out +
                                "' '" + json + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    void StartKite(std::vector<std::string> args)
    {
        args.insert(args.end(), {"--serial", "11"});
        sim = std::make_unique<links_test::TSimRecorder>(dir, args, "kite", "tools/sim_kite.py");
        port = std::make_unique<links_test::TSetting>("CORVANE_MMS_PORT", std::to_string(sim->Port()));
    }
    // The order of a Kite recorder: Base's Wren made a Kite with its IED name.
    std::string KiteRequest(const std::string& requests)
    {
        std::string text = Base("DataDirectory=" + data + "\n",
                                "HangupTimeout=0\nUserName=operator\nIEDname=KITE\n", requests);
        text.replace(text.find("DeviceType=2"), 12, "DeviceType=3");
        return text;
    }
    // Entries in one directory file, through the exports.
    int Entries(bool compact, std::vector<uint32_t>* numbers)
    {
        int32_t count = -1;
        if (_OrvKiteOpenOrvDir(data.c_str(), 11, compact ? 1 : 0, &count) != 0)
            return -1;
        for (int32_t i = 0; i < count; ++i) {
            OrvKiteDirEntry_t e{};
            if (_OrvKiteGetOrvDirEntry(&e) != ORVKITE_SIZE_DIR_ENTRY)
                break;
            numbers->push_back(e.ulRecordNumber);
        }
        _OrvKiteCloseOrvDir();
        return count;
    }
};

const char* const kLong = R"({"unit": 11, "info": {"bytes_per_word": 2}, "entries": [
  {"record_number": 5, "time": [1331000000, 0], "sampling_rate": 4000, "samples": 10000,
   "pre_trigger": 1000, "words_per_row": 8},
  {"record_number": 6, "time": [1331003600, 30000], "sampling_rate": 2000, "samples": 4000,
   "pre_trigger": 200, "words_per_row": 3}]})";
const char* const kCompact = R"({"compact": true, "unit": 11, "info": {"bytes_per_word": 2}, "entries": [
  {"record_number": 9, "time": [1331007200, 0], "sampling_rate": 1000, "samples": 500,
   "pre_trigger": 100, "words_per_row": 4}]})";

TEST_F(KiteDirectoryTest, LongAndCompactDirectoriesBothStayAndReadThroughTheExports)
{
    Fixture("dir", dir + "/long.bin", kLong);
    Fixture("dir", dir + "/compact.bin", kCompact);
    // A session that records no configuration: the opening fetches nothing more.
    Fixture("session", dir + "/session.bin", "{}");
    StartKite({"--file", "250000=" + dir + "/session.bin", "--file", "250200/3=" + dir + "/long.bin",
               "--file", "250200/4=" + dir + "/compact.bin"});
    RegisterRecordExecutors();
    Write(KiteRequest("NbRequest=2\n[Request1]\nRequestType=1\nSubOrvs=3\nFilters=255\n"
                      "[Request2]\nRequestType=1\nSubOrvs=4\nFilters=255\n"));
    MakeReal();
    RunOrder();
    window.reset();
    std::vector<RequestResult_t> r = Results();
    ASSERT_EQ(r.size(), 2u) << sim->Log() << Events();
    EXPECT_EQ(r[0].Error, 0) << r[0].ErrorNumber << " " << sim->Log() << Events();
    EXPECT_EQ(r[1].Error, 0) << r[1].ErrorNumber << " " << sim->Log() << Events();

    std::vector<uint32_t> numbers;
    EXPECT_EQ(Entries(false, &numbers), 2);
    EXPECT_EQ(numbers, (std::vector<uint32_t>{5, 6}));
    numbers.clear();
    EXPECT_EQ(Entries(true, &numbers), 1);
    EXPECT_EQ(numbers, (std::vector<uint32_t>{9}));
    // Each download asked for its own list.
    EXPECT_EQ(sim->Count("\"7\": \"0003\""), 1) << sim->Log();
    EXPECT_EQ(sim->Count("\"7\": \"0004\""), 1) << sim->Log();
    // The export of the second request lists the compact directory's record.
    const std::string txt = Read("Orvdir.txt");
    EXPECT_NE(txt.find("    9\t"), std::string::npos) << txt;
}

// Empty dates are none: the directory is asked without limits and lists
// every record, as without the keys.
TEST_F(KiteDirectoryTest, EmptyDatesAskAnUnlimitedDirectory)
{
    Fixture("dir", dir + "/long.bin", kLong);
    Fixture("session", dir + "/session.bin", "{}");
    StartKite({"--file", "250000=" + dir + "/session.bin", "--file", "250200/3=" + dir + "/long.bin"});
    RegisterRecordExecutors();
    const std::string keys = "RequestType=1\nSubOrvs=3\nFilters=255\n";
    Write(KiteRequest("NbRequest=3\n[Request1]\n" + keys + "FromDate=\nToDate=\n[Request2]\n" + keys +
                      "FromDate = \nToDate= \nDataPath=\n[Request3]\n" + keys));
    MakeReal();
    RunOrder();
    window.reset();
    std::vector<RequestResult_t> r = Results();
    ASSERT_EQ(r.size(), 3u) << sim->Log() << Events();
    for (const RequestResult_t& one : r)
        EXPECT_EQ(one.Error, 0) << one.ErrorNumber << " " << one.ErrorText << sim->Log() << Events();
    std::vector<uint32_t> numbers;
    EXPECT_EQ(Entries(false, &numbers), 2);
    EXPECT_EQ(numbers, (std::vector<uint32_t>{5, 6}));
}

// A directory of recorder 12 sent by recorder 11: it cannot be exported.
const char* const kOtherRecorder = R"({"unit": 12, "info": {"bytes_per_word": 2}, "entries": [
  {"record_number": 7, "time": [1331010800, 0], "sampling_rate": 4000, "samples": 10000,
   "pre_trigger": 1000, "words_per_row": 8}]})";

TEST_F(KiteDirectoryTest, AFailedExportLeavesThePreviousOne)
{
    Fixture("dir", dir + "/long.bin", kLong);
    Fixture("dir", dir + "/other.bin", kOtherRecorder);
    Fixture("session", dir + "/session.bin", "{}");
    RegisterRecordExecutors();
    std::string previous;
    std::string previousDir;
    // Last, the close of the new "Orvdir" fails (EIO): the request fails and
    // the previous directory stays.
    for (const char* directory : {"long.bin", "other.bin", "long.bin"}) {
        SCOPED_TRACE(directory);
        const bool failClose = !previousDir.empty() && std::string(directory) == "long.bin";
        if (failClose)
            ::setenv("CORVANE_TEST_FAIL_CLOSE", "Orvdir", 1);
        port.reset();
        sim.reset();
        for (const char* name : {"/kite.port", "/kite.log", "/corvane.rsp"})
            ::remove((dir + name).c_str());
        StartKite(
            {"--file", "250000=" + dir + "/session.bin", "--file", "250200/3=" + dir + "/" + directory});
        Write(KiteRequest("NbRequest=1\n[Request1]\nRequestType=1\nSubOrvs=3\nFilters=255\n"));
        MakeReal();
        RunOrder();
        window.reset();
        std::vector<RequestResult_t> r = Results();
        ASSERT_EQ(r.size(), 1u) << sim->Log() << Events();
        ::unsetenv("CORVANE_TEST_FAIL_CLOSE");
        if (previous.empty()) {
            ASSERT_EQ(r[0].Error, 0) << r[0].ErrorNumber << " " << sim->Log() << Events();
            previous = Read("Orvdir.txt");
            EXPECT_NE(previous.find("    5\t"), std::string::npos) << previous;
            EXPECT_NE(previous.find("    6\t"), std::string::npos) << previous;
        } else if (failClose) {
            EXPECT_NE(r[0].Error, 0) << Events();
            EXPECT_EQ(r[0].ErrorNumber, ORV_FILE_WRITE) << r[0].ErrorText << Events();
            EXPECT_EQ(Read("Orvdir"), previousDir);
            EXPECT_EQ(Read("Orvdir.txt"), previous);
        } else {
            EXPECT_EQ(r[0].ErrorNumber, 56325) << r[0].ErrorText << Events();
            EXPECT_EQ(std::string(r[0].ErrorText), "the record directory: Bad Orv serial number");
            EXPECT_EQ(Read("Orvdir.txt"), previous);
            // The directory the library cannot read does not replace the one
            // it read before.
            previousDir = Read("Orvdir");
            EXPECT_EQ(previousDir, corvane::test::ReadFile(dir + "/long.bin"));
        }
        for (const auto& entry : std::filesystem::directory_iterator(data))
            EXPECT_FALSE(platform::win32::IsOwnTemporaryName(entry.path().filename().string()))
                << entry.path();
    }
}

// A directory request without SubOrvs (255): bit 2 asks the compact
// directory, which the recorder makes of its long one; a recorder that
// answers the compact list with its long directory fails with a text that
// says what was asked, and the previous compact directory stays.
TEST_F(KiteDirectoryTest, DefaultSubOrvsAsksTheCompactDirectory)
{
    Fixture("dir", dir + "/long.bin", kLong);
    Fixture("session", dir + "/session.bin", "{}");
    RegisterRecordExecutors();
    StartKite({"--file", "250000=" + dir + "/session.bin", "--file", "250200=" + dir + "/long.bin"});
    Write(KiteRequest("NbRequest=1\n[Request1]\nRequestType=1\nFilters=255\n"));
    MakeReal();
    RunOrder();
    window.reset();
    std::vector<RequestResult_t> r = Results();
    ASSERT_EQ(r.size(), 1u) << sim->Log() << Events();
    EXPECT_EQ(r[0].Error, 0) << r[0].ErrorNumber << " " << r[0].ErrorText << " " << Events();
    EXPECT_EQ(sim->Count("\"7\": \"0004\""), 1) << sim->Log();
    std::vector<uint32_t> numbers;
    EXPECT_EQ(Entries(true, &numbers), 2);
    EXPECT_EQ(numbers, (std::vector<uint32_t>{5, 6}));
    EXPECT_FALSE(std::filesystem::exists(data + "Orvdir"));
    const std::string txt = Read("Orvdir.txt");
    EXPECT_NE(txt.find("    5\t"), std::string::npos) << txt;
    EXPECT_NE(txt.find("    6\t"), std::string::npos) << txt;
    const std::string compact = Read("Orvdir_c");

    port.reset();
    sim.reset();
    for (const char* name : {"/kite.port", "/kite.log", "/corvane.rsp"})
        ::remove((dir + name).c_str());
    StartKite({"--file", "250000=" + dir + "/session.bin", "--file", "250200/4=" + dir + "/long.bin"});
    Write(KiteRequest("NbRequest=1\n[Request1]\nRequestType=1\nFilters=255\n"));
    MakeReal();
    RunOrder();
    window.reset();
    r = Results();
    ASSERT_EQ(r.size(), 1u) << sim->Log() << Events();
    EXPECT_EQ(r[0].Error, 1) << sim->Log();
    EXPECT_EQ(std::string(r[0].ErrorText),
              "the compact directory Orvdir_c (SubOrvs bit 2): Bad file code in header");
    EXPECT_TRUE(Read("Orvdir_c") == compact);
    EXPECT_EQ(Read("Orvdir.txt"), txt);
}

// The older directory a data folder may hold: records of another day.
const char* const kOlder = R"({"unit": 11, "info": {"bytes_per_word": 2}, "entries": [
  {"record_number": 1, "time": [1300000000, 0], "sampling_rate": 4000, "samples": 800,
   "pre_trigger": 80, "words_per_row": 8},
  {"record_number": 2, "time": [1300003600, 0], "sampling_rate": 4000, "samples": 900,
   "pre_trigger": 90, "words_per_row": 8}]})";

// The program as the suite starts it (the pipe IPC, tools/suite_pipes.py):
// the download keeps its name "TpDir", and the text export lists the records
// it holds, whether or not an older "Orvdir" lies in the data folder; that
// file is the suite's and stays as it was.
TEST_F(KiteDirectoryTest, PipeStartExportsTheDirectoryThisRequestDownloaded)
{
    Fixture("dir", dir + "/long.bin", kLong);
    Fixture("dir", dir + "/older.bin", kOlder);
    Fixture("session", dir + "/session.bin", "{}");
    const std::string older = corvane::test::ReadFile(dir + "/older.bin");
    std::string folder = dir + "/";
    for (char& c : folder)
        if (c == '/')
            c = '\\';
    std::string folderHex;
    for (unsigned char c : folder) {
        char h[3];
        std::snprintf(h, sizeof h, "%02x", c);
        folderHex += h;
    }
    for (bool withOlder : {true, false}) {
        SCOPED_TRACE(withOlder ? "an older Orvdir in the data folder" : "no Orvdir in the data folder");
        for (const char* name : {"Orvdir", "Orvdir.txt", "TpDir"})
            ::remove((data + name).c_str());
        ::remove((dir + "/corvane.rsp").c_str());
        if (withOlder)
            std::ofstream(data + "Orvdir", std::ios::binary) << older;
        // The simulated recorder serves one association: a new one, with its
        // own ready file and log.
        port.reset();
        sim.reset();
        for (const char* name : {"/kite.port", "/kite.log"})
            ::remove((dir + name).c_str());
        StartKite({"--file", "250000=" + dir + "/session.bin", "--file", "250200/3=" + dir + "/long.bin"});
        Write(KiteRequest("NbRequest=1\n[Request1]\nRequestType=1\nSubOrvs=3\nFilters=255\n"));
        const std::string out = corvane::test::CommandOutput(
            "CORVANE_RUNTIME_DIR='" + dir + "/run' CORVANE_REGISTRY_DIR='" + dir + "' timeout 120 " +
            CORVANE_PYTHON + " '" + links_test::SourcePath("tools/suite_pipes.py") + "' '" +
            CORVANE_BINARY_DIR + "/bin/Corvane' '/v- /rm3 /pwsecret' expect 0600140000000000 frame 1500" +
            folderHex + "00 recv 22 recv 48 frame 0100 exit 2>&1");
        std::vector<RequestResult_t> r = Results();
        ASSERT_EQ(r.size(), 1u) << out << sim->Log();
        EXPECT_EQ(r[0].Error, 0) << r[0].ErrorNumber << " " << r[0].ErrorText;
        const std::string txt = Read("Orvdir.txt");
        EXPECT_NE(txt.find("    5\t"), std::string::npos) << txt;
        EXPECT_NE(txt.find("    6\t"), std::string::npos) << txt;
        EXPECT_EQ(txt.find("    1\t"), std::string::npos) << txt;
        EXPECT_EQ(txt.find("    2\t"), std::string::npos) << txt;
        EXPECT_EQ(Read("TpDir"), corvane::test::ReadFile(dir + "/long.bin"));
        if (withOlder) {
            EXPECT_EQ(Read("Orvdir"), older);
        } else {
            EXPECT_FALSE(std::filesystem::exists(data + "Orvdir"));
        }
        for (const auto& entry : std::filesystem::directory_iterator(data)) {
            if (entry.path().filename() != platform::win32::kFolderLockName) {
                EXPECT_NE(entry.path().filename().string().rfind("~", 0), 0u) << entry.path();
            }
        }
    }
}

} // namespace
