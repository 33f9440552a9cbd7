// The record-download request over the real connection manager against the
// simulated recorder: the record temporary file (identity, parameter block,
// extensions, record header, then the record as the recorder sent it) by
// the TCP file transfer and by block transfer, a cut connection, and the
// checks of the request keys.
#include "SimLinkFixture.h"

#include "src/cpp/base/RecordErrors.h"
#include "src/cpp/control/RemoteControl.h"
#include "src/cpp/records/DfrRecord.h"
#include "src/cpp/records/RecordHeader.h"
#include "src/cpp/records/RecordRequests.h"
#include "tests/src/pqdif/PqdifTestSupport.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <thread>

using namespace linktest;

namespace {

uint32_t U32(const std::string& b, size_t at)
{
    return static_cast<uint32_t>(U16(b, at)) | static_cast<uint32_t>(U16(b, at + 2)) << 16;
}

class RecordTest : public SimLinkTest {
protected:
    // A directory request, then the record requests given (sections 2...).
    std::vector<RequestResult_t> Run(const std::string& recordKeys, int records = 1,
                                     const std::string& connection = "", bool serial = false)
    {
        return RunEach(std::vector<std::string>(static_cast<size_t>(records), recordKeys), connection,
                       serial);
    }
    // A directory request (unless told otherwise), then one record request
    // of each of the keys given.
    std::vector<RequestResult_t> RunEach(const std::vector<std::string>& recordKeys,
                                         const std::string& connection = "", bool serial = false,
                                         bool directory = true)
    {
        RegisterRecordExecutors();
        const int first = directory ? 2 : 1;
        std::string text = "NbRequest=" + std::to_string(first - 1 + recordKeys.size()) + "\n";
        if (directory)
            text += "[Request1]\nRequestType=1\nOrigin=3\nSubOrvs=1\nFilters=1\n";
        for (size_t i = 0; i < recordKeys.size(); ++i)
            text += "[Request" + std::to_string(first + i) + "]\nRequestType=2\n" + recordKeys[i];
        text = Request(text);
        if (serial) {
            const std::string tcp = "AccessType=0\nIPAddress=127.0.0.1\n";
            text.replace(text.find(tcp), tcp.size(), "AccessType=1\nComPort=1\nBaudRate=115200\n");
            // The recorder sets its end of the line up first: a frame sent
            // before would be lost and asked again only after a time-out.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (sim->Count("serving") == 0 && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!connection.empty())
            text.replace(text.find("[ConnectionParam]\n"), 18, "[ConnectionParam]\n" + connection);
        Write(text);
        MakeReal();
        window->StartTransaction(true, 0);
        EXPECT_TRUE(PumpUntil([&] { return window->LinkThread() == nullptr; }, 120000)) << Calls();
        window.reset();
        return Results();
    }
    void Records(const std::string& json)
    {
        std::ofstream(dir + "/records.json") << json;
        recordsFile = dir + "/records.json";
    }
    // The bytes the simulated recorder sends for record n.
    std::string Sent(int n)
    {
        std::string out = dir + "/sent.bin";
        std::string cmd = std::string(CORVANE_PYTHON) + " " + CORVANE_SOURCE_DIR +
                          "/tools/sim_recorder.py --records " + recordsFile + " --write-record " +
                          std::to_string(n) + " " + out;
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        return Read("../sent.bin");
    }
    std::string recordsFile;
};

const char* const kWeightedRecord12 = R"({"records": [{"number": 12, "rate": 4000000, "pre": 1000, "samples": 3000,
  "analogs": 3, "digitals": 17, "time": [112, 3, 4, 5, 6, 7], "micro": 123400, "weight": 9}]})";

} // namespace

TEST_F(RecordTest, WrenRecordFileHoldsItsHeaderThenTheRecordAsSent)
{
    Records(kWeightedRecord12);
    StartSim("{}", {"--records", recordsFile, "--tcp-transfer"});
    auto r = Run("RecordNum=12\nSubOrvNum=0\nOrigin=3\nGroups=0\n", 1, "Compression=4\n");
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].Error, 0) << r[1].ErrorNumber << " " << r[1].ErrorCode << sim->Log() << Events();
    std::string f = Read("tp_12.0h");
    ASSERT_GT(f.size(), 40u + 174u);
    EXPECT_EQ(U16(f, 0), 11);          // the identity
    EXPECT_EQ(Hex(f, 28, 2), "00 01"); // parameter block: index 0, one extension
    EXPECT_EQ(U32(f, 30), 1000u);      // the extension: pre-trigger samples
    const size_t h = 40;
    EXPECT_EQ(U32(f, h + 16), 12u);
    EXPECT_EQ(static_cast<uint8_t>(f[h + 20]), 0);
    EXPECT_EQ(static_cast<uint8_t>(f[h + 21]), 0xFF);
    EXPECT_EQ(f.substr(h + 26, 11), std::string("New Record\0", 11));
    EXPECT_EQ(U32(f, h + 44), 4000000u);
    EXPECT_EQ(U32(f, h + 48), 1000u);
    EXPECT_EQ(U32(f, h + 52), 3000u);
    EXPECT_EQ(U16(f, h + 56), 5);
    EXPECT_EQ(static_cast<uint8_t>(f[h + 58]), 2);
    EXPECT_EQ(Hex(f, h + 60, 9), "70 03 04 05 06 07 0C 22 00");
    EXPECT_EQ(static_cast<uint8_t>(f[h + 69]), 0x81);
    EXPECT_EQ(U16(f, h + 70), 9);
    EXPECT_EQ(U32(f, h + 74), 0xFFFFFFFFu);
    EXPECT_EQ(U32(f, h + 78), 0u);
    EXPECT_EQ(U32(f, h + 82), 2999u);
    EXPECT_EQ(static_cast<uint8_t>(f[h + 88]), 7); // the whole record, groups 0
    EXPECT_EQ(f.substr(h + 174), Sent(12));
    EXPECT_NE(sim->Log().find("ask record 12 mode 06"), std::string::npos) << sim->Log();
}

// By TCP 209716 rows of 5 words (2 MB); on a serial line (a pair of
// pseudo-terminals) by blocks of 256 bytes and by ZMODEM, 6554 rows
// (64 KB), also with sz reading the record from a pipe, which announces no
// length.  One case a transfer, each with its own time limit.
enum RecordTransferKind { Tcp, Blocks, Zmodem, ZmodemPipe };

class RecordTransfer : public RecordTest, public ::testing::WithParamInterface<RecordTransferKind> {};

TEST_P(RecordTransfer, RecordArrivesWholeByEachTransfer)
{
    const RecordTransferKind kind = GetParam();
    const unsigned rows = kind == Tcp ? 209716 : 6554;
    Records(R"({"records": [{"number": 1, "samples": )" + std::to_string(rows) +
            R"(, "analogs": 3, "digitals": 17}]})");
    ::remove((data + "tp_1.0a").c_str());
    std::vector<std::string> args = {"--records", recordsFile};
    std::unique_ptr<links_test::TPtyPair> pty;
    std::unique_ptr<links_test::TSetting> map;
    std::string serial;
    if (kind == Tcp) {
        args.push_back("--tcp-transfer");
    } else {
        pty = std::make_unique<links_test::TPtyPair>(dir);
        map = std::make_unique<links_test::TSetting>("CORVANE_COM_MAP", "COM1=" + pty->A);
        args.insert(args.end(), {"--device", pty->B});
        serial = kind == Zmodem || kind == ZmodemPipe ? "Protocol=1\n" : "";
        if (kind == ZmodemPipe)
            args.push_back("--zmodem-pipe");
    }
    StartSim("{}", args);
    auto r = Run("RecordNum=1\nSubOrvNum=0\nOrigin=3\n", 1, serial, kind != Tcp);
    ASSERT_EQ(r.size(), 2u) << Events() << sim->Log() << Calls();
    const std::string log = sim->Log();
    EXPECT_EQ(r[1].Error, 0) << r[1].ErrorNumber << " " << r[1].ErrorCode << Events()
                             << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
    std::string f = Read("tp_1.0a");
    ASSERT_GT(f.size(), 214u);
    EXPECT_EQ(f.size() - 214, 5u + rows * 10u);
    EXPECT_TRUE(f.substr(214) == Sent(1));
    if (kind == Zmodem || kind == ZmodemPipe) {
        EXPECT_NE(log.find("ask record 1 mode 80"), std::string::npos) << log;
    }
    if (kind == ZmodemPipe) {
        EXPECT_NE(log.find(" from a pipe, sz 0"), std::string::npos) << log;
    }
    sim.reset();
}

std::string RecordTransferName(const ::testing::TestParamInfo<RecordTransferKind>& i)
{
    static const char* const names[] = {"Tcp", "Blocks", "Zmodem", "ZmodemPipe"};
    return names[i.param];
}

INSTANTIATE_TEST_SUITE_P(Transfers, RecordTransfer, ::testing::Values(Tcp, Blocks, Zmodem, ZmodemPipe),
                         RecordTransferName);

TEST_F(RecordTest, CutConnectionFailsTheRequestAndLeavesNoFile)
{
    Records(R"({"records": [{"number": 1, "samples": 20000}]})");
    StartSim("{}", {"--records", recordsFile, "--tcp-transfer", "--fault", "tcp-cut:50000"});
    auto r = Run("RecordNum=1\nSubOrvNum=0\nOrigin=3\n");
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].Error, 1);
    EXPECT_EQ(r[1].ErrorNumber, 56000) << r[1].ErrorCode;
    EXPECT_NE(r[1].ErrorCode, 0);
    struct stat st;
    EXPECT_NE(::stat((data + "tp_1.0a").c_str(), &st), 0);
    EXPECT_EQ(OwnTemporaries(data), std::vector<std::string>());
}

// The raw download is the order's output (OptionFlags 0): one that fails
// leaves the clean download of an earlier order byte for byte, and neither
// a partial file under its name nor a temporary.
TEST_F(RecordTest, FailedDownloadLeavesTheEarlierDownloadByteForByte)
{
    Records(R"({"records": [{"number": 1, "samples": 2000}]})");
    StartSim("{}", {"--records", recordsFile, "--tcp-transfer"});
    auto r = Run("RecordNum=1\nSubOrvNum=0\nOrigin=3\nOptionFlags=0\n");
    ASSERT_EQ(r.size(), 2u);
    ASSERT_EQ(r[1].Error, 0) << r[1].ErrorNumber << " " << r[1].ErrorCode << Events();
    const std::string clean = Read("tp_1.0a");
    ASSERT_EQ(clean.size(), 214u + 28005u);
    sim.reset();
    struct Case {
        const char* name;
        const char* fault; // "" for none
        int number;
        int code; // 0: any
    } cases[] = {
        {"link cut after 10 000 bytes", "tcp-cut:10000", 56000, ERR_DISCONNECTED},
        {"record asked refused", "refuse:89:F8", 56016, 0},
        {"record shorter than its size", "short-record:14000", 56000, ERR_BAD_LENGTH},
        {"whole, its hand-over failing", "", ORV_FILE_WRITE, ERR_WRITE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"--records", recordsFile, "--tcp-transfer"};
        if (*c.fault)
            args.insert(args.end(), {"--fault", c.fault});
        StartSim("{}", args);
        links_test::TSetting failClose("CORVANE_TEST_FAIL_CLOSE", *c.fault ? "" : "tp_1.0a");
        r = Run("RecordNum=1\nSubOrvNum=0\nOrigin=3\nOptionFlags=0\n");
        ASSERT_EQ(r.size(), 2u) << Events() << sim->Log();
        EXPECT_NE(r[1].Error, 0);
        EXPECT_EQ(r[1].ErrorNumber, c.number) << r[1].ErrorCode << " " << r[1].ErrorText;
        if (c.code != 0) {
            EXPECT_EQ(r[1].ErrorCode, c.code) << r[1].ErrorText;
        }
        EXPECT_TRUE(Read("tp_1.0a") == clean) << Read("tp_1.0a").size() << " bytes";
        EXPECT_EQ(OwnTemporaries(data), std::vector<std::string>());
        sim.reset();
    }
}

TEST_F(RecordTest, RequestKeysAreChecked)
{
    Records(kWeightedRecord12);
    StartSim("{}", {"--records", recordsFile});
    struct Case {
        const char* keys;
        int number;
    } cases[] = {
        {"SubOrvNum=0\n", 56002},
        {"RecordNum=12\nSubOrvNum=6\n", 56003},
        {"RecordNum=12\nSubOrvNum=0\nGroups=4\n", 56005},
        {"RecordNum=12\nSubOrvNum=0\nFirstSample=20\nLastSample=10\n", 56007},
        {"RecordNum=12\nSubOrvNum=0\nOptionFlags=1\nFileName=../x\n", 56009},
        // Names the sweep of the folder would take for temporaries.
        {"RecordNum=12\nSubOrvNum=0\nOptionFlags=2\nFileName=~cv-tmp.rec\n", 56009},
        {"RecordNum=12\nSubOrvNum=0\nOptionFlags=3\n[Circuit0]\nCircuitName=~cv-tmp.feeder\n", 56009},
        {"RecordNum=12\nSubOrvNum=0\nOptionFlags=4\n", 56008},
        {"RecordNum=13\nSubOrvNum=0\nOrigin=3\n", 56027},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        auto r = Run(c.keys);
        ASSERT_EQ(r.size(), 2u);
        EXPECT_EQ(r[1].ErrorNumber, c.number);
    }
    EXPECT_EQ(sim->Count("ask record"), 0);
}

// The COMTRADE pair is named as the request's FileName is written in UTF-8:
// a name in the request file's code page keeps every letter, and a name the
// pair's hand-over cannot take whole (its configuration file's name at most
// 218 characters) or that would hide the pair is refused by its key before
// the download.
TEST_F(RecordTest, PairIsNamedAsItsFileNameIsWritten)
{
    StartSim("{}", {"--tcp-transfer"});
    struct Case {
        const char* codePage;
        std::string fileName; // as the request file holds it
        std::string written;  // the pair's name in UTF-8; "" when refused
    } const cases[] = {
        {"1252", "Jos\xE9", "Jos\xC3\xA9"},
        {"65001", "Jos\xE9", "Jos\xC3\xA9"},
        {"1252", "\xD1", "\xC3\x91"},
        {"1252", "Jos\xC3\xA9 2", "Jos\xC3\xA9 2"},
        {"1252", std::string(214, 'n'), std::string(214, 'n')},
        {"1252", std::string(215, 'n'), ""},
        {"1252", std::string(218, 'n'), ""},
        {"1252", std::string(230, 'n'), ""},
        {"1252", ".record", ""},
        // The pair's own ending is not written twice; only one is taken off.
        {"1252", "fault.cfg", "fault"},
        {"1252", "fault.DAT", "fault"},
        {"1252", "fault.cfg.cfg", "fault.cfg"},
        {"1252", "fault.dat2", "fault.dat2"},
        {"1252", ".cfg", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.codePage) + " " + std::to_string(c.fileName.size()) + " " +
                     c.fileName.substr(0, 12));
        links_test::TSetting codePage("CORVANE_CODEPAGE", c.codePage);
        const int asked = sim->Count("ask record");
        auto r = Run("RecordNum=1\nSubOrvNum=0\nOrigin=3\nOptionFlags=2\nFileName=" + c.fileName + "\n");
        ASSERT_EQ(r.size(), 2u) << Events();
        if (c.written.empty()) {
            EXPECT_EQ(r[1].Error, 1);
            EXPECT_EQ(r[1].ErrorNumber, 56009);
            EXPECT_EQ(sim->Count("ask record"), asked);
            continue;
        }
        EXPECT_EQ(r[1].Error, 0) << r[1].ErrorNumber << " " << r[1].ErrorCode << Events();
        EXPECT_TRUE(std::filesystem::exists(data + c.written + ".cfg"));
        EXPECT_TRUE(std::filesystem::exists(data + c.written + ".dat"));
        std::filesystem::remove(data + c.written + ".cfg");
        std::filesystem::remove(data + c.written + ".dat");
    }
    // Nothing else was written: no pair under a name cut short or hidden.
    for (const auto& entry : std::filesystem::directory_iterator(data)) {
        EXPECT_NE(entry.path().extension(), ".cfg") << entry.path();
        EXPECT_NE(entry.path().extension(), ".dat") << entry.path();
    }
}

TEST_F(RecordTest, LarkGroupsOneAbortsTheTransaction)
{
    Records(kWeightedRecord12);
    StartSim("{}", {"--series", "lark", "--records", recordsFile});
    auto r = Run("RecordNum=12\nSubOrvNum=0\nOrigin=3\nGroups=1\n", 2);
    ASSERT_GE(r.size(), 2u);
    EXPECT_EQ(r[1].ErrorNumber, 56020);
    EXPECT_EQ(r.size(), 2u); // the second record request does not run
    EXPECT_EQ(sim->Count("ask record"), 0);
}

// A recorder whose record ends early, by a last record, frame or ZMODEM end
// of file that say it is whole: the request fails with "Bad file length"
// (27) and the previous COMTRADE pair stays byte for byte.  The Wren's
// record 1 is 2000 rows of 14 bytes and the 5-byte block (28005 bytes); the
// sample limits it is sent narrow the size the record must have.  The
// Lark's record 1 is 1984 rows of 16 bytes, the first no sample, and the
// block (31749 bytes): a Lark is sent no sample limits, so its record must
// be whole whatever the window, and the pair holds the samples asked.
TEST_F(RecordTest, RecordShorterThanItsSizeFailsAndThePreviousPairStays)
{
    enum Link { Tcp, Blocks, Zmodem };
    struct Case {
        const char* name;
        bool lark;
        Link link;
        const char* fault; // "" for none
        const char* limits;
        int code;         // 0: the record is whole
        unsigned first;   // the pair's first sample of the record
        unsigned samples; // the pair's samples
    } cases[] = {
        {"TCP, half", false, Tcp, "short-record:14000", "", ERR_BAD_LENGTH, 0, 0},
        {"TCP, empty", false, Tcp, "short-record:0", "", ERR_BAD_LENGTH, 0, 0},
        {"TCP, samples 100 to 199 whole", false, Tcp, "", "FirstSample=100\nLastSample=199\n", 0, 100, 100},
        {"TCP, samples 100 to 199, one row short", false, Tcp, "short-record:1391",
         "FirstSample=100\nLastSample=199\n", ERR_BAD_LENGTH, 0, 0},
        {"TCP, from sample 100 to the end whole", false, Tcp, "", "FirstSample=100\n", 0, 100, 1900},
        {"TCP, from sample 100 to the end, one row short", false, Tcp, "short-record:26591",
         "FirstSample=100\n", ERR_BAD_LENGTH, 0, 0},
        {"blocks, half", false, Blocks, "short-record:14000", "", ERR_BAD_LENGTH, 0, 0},
        {"ZMODEM, half", false, Zmodem, "short-record:14000", "", ERR_BAD_LENGTH, 0, 0},
        {"Lark, samples 0 to 999 whole", true, Tcp, "", "LastSample=999\n", 0, 0, 1000},
        {"Lark, samples 0 to 999, one row short", true, Tcp, "short-record:31733", "LastSample=999\n",
         ERR_BAD_LENGTH, 0, 0},
        {"Lark, samples 100 to 999 whole", true, Tcp, "", "FirstSample=100\nLastSample=999\n", 0, 100, 900},
        {"Lark, samples 100 to 999, one row short", true, Tcp, "short-record:31733",
         "FirstSample=100\nLastSample=999\n", ERR_BAD_LENGTH, 0, 0},
    };
    const std::string cfg = "previous pair\r\n";
    const std::string dat = std::string("\x01\x02\x03\x00", 4);
    auto tool = [](const std::string& args) {
        return corvane::test::CommandOutput(std::string(CORVANE_PYTHON) + " " + CORVANE_SOURCE_DIR +
                                            "/tools/" + args);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case from an empty data folder (a Wren's parameter file is no
        // Lark's) and the recorder's log of this case only.
        std::filesystem::remove_all(data);
        std::filesystem::create_directory(data);
        ::remove((dir + "/sim.log").c_str());
        std::ofstream(data + "record1.cfg", std::ios::binary) << cfg;
        std::ofstream(data + "record1.dat", std::ios::binary) << dat;
        std::vector<std::string> args;
        if (c.lark)
            args = {"--series", "lark"};
        std::unique_ptr<links_test::TPtyPair> pty;
        std::unique_ptr<links_test::TSetting> map;
        if (c.link == Tcp) {
            args.push_back("--tcp-transfer");
        } else {
            pty = std::make_unique<links_test::TPtyPair>(dir);
            map = std::make_unique<links_test::TSetting>("CORVANE_COM_MAP", "COM1=" + pty->A);
            args.insert(args.end(), {"--device", pty->B});
        }
        if (*c.fault)
            args.insert(args.end(), {"--fault", c.fault});
        StartSim("{}", args);
        auto r = Run(std::string("RecordNum=1\nSubOrvNum=0\nOrigin=3\nOptionFlags=2\nFileName=record1\n") +
                         c.limits,
                     1, c.link == Zmodem ? "Protocol=1\n" : "", c.link != Tcp);
        ASSERT_EQ(r.size(), 2u) << Events() << sim->Log();
        // A Lark is sent no window; a Wren is sent the one asked, to the
        // record's last sample when no last one is asked.
        if (c.lark) {
            EXPECT_EQ(sim->Count("limits E8"), 0) << sim->Log();
        } else if (std::string(c.limits) == "FirstSample=100\n") {
            EXPECT_EQ(sim->Count("limits E8 64000000cf070000"), 1) << sim->Log();
        }
        if (c.code == 0) {
            EXPECT_EQ(r[1].Error, 0) << r[1].ErrorNumber << " " << r[1].ErrorCode << Events() << sim->Log();
            EXPECT_NE(Read("record1.cfg").find("\r\n4000.000," + std::to_string(c.samples) + "\r\n"),
                      std::string::npos)
                << Read("record1.cfg");
            // The pair holds the record's samples from the first one asked:
            // every value as the recorder's formula gives it.
            const auto want = corvane::test::CsvRows(tool(std::string("sim_recorder.py --series ") +
                                                          (c.lark ? "lark" : "wren") + " --print-record 1"));
            const auto got = corvane::test::CsvRows(tool("comtrade_read.py " + data + "record1.cfg --csv"));
            ASSERT_EQ(got.size(), c.samples);
            ASSERT_GE(want.size(), c.first + got.size());
            int bad = 0;
            for (size_t i = 0; i < got.size() && bad < 5; ++i) {
                const auto& w = want[c.first + i];
                bool same = got[i].size() == w.size() && got[i][0] == static_cast<double>(i);
                for (size_t k = 2; same && k < w.size(); ++k)
                    same = std::fabs(got[i][k] - w[k]) <= 1e-3;
                if (!same) {
                    ADD_FAILURE() << "sample " << c.first + i << " of the record";
                    ++bad;
                }
            }
        } else {
            EXPECT_EQ(r[1].Error, 1) << Events() << sim->Log();
            EXPECT_EQ(r[1].ErrorNumber, 56000);
            EXPECT_EQ(r[1].ErrorCode, c.code);
            EXPECT_TRUE(Read("record1.cfg") == cfg);
            EXPECT_TRUE(Read("record1.dat") == dat);
            EXPECT_NE(sim->Log().find("short record"), std::string::npos) << sim->Log();
        }
        sim.reset();
    }
}

// A window of the record, refused by its key before the download when its
// first sample lies past the record's last one (the directory entry gives
// it), with both figures; a window of one sample is downloaded and its
// conversion fails as "End of file", naming the window; a window of two
// converts.  A Lark's record 1 is 1984 rows, the first no sample (samples 0
// to 1982); a Wren's is 2000 samples (0 to 1999).
TEST_F(RecordTest, WindowsPastTheRecordAreRefusedBeforeTheDownload)
{
    struct Case {
        bool lark;
        const char* limits;
        int number;       // 0: converted
        int code;         // of the failure
        const char* text; // in the failure's text
        unsigned samples; // of the pair
        bool asked;       // the record was asked for
    } cases[] = {
        {true, "FirstSample=1983\n", 56007, ERR_KEY, "FirstSample=1983 past the record's end (0 to 1982)", 0,
         false},
        {true, "FirstSample=2500\nLastSample=3000\n", 56007, ERR_KEY,
         "FirstSample=2500 past the record's end (0 to 1982)", 0, false},
        {true, "FirstSample=1982\n", 56210, ERR_END_OF_FILE,
         "FirstSample=1982 LastSample=1982 holds one sample", 0, true},
        {true, "FirstSample=10\nLastSample=10\n", 56210, ERR_END_OF_FILE,
         "FirstSample=10 LastSample=10 holds one sample", 0, true},
        {true, "FirstSample=1981\n", 0, 0, "", 2, true},
        {true, "FirstSample=0\nLastSample=1\n", 0, 0, "", 2, true},
        {false, "FirstSample=2000\n", 56007, ERR_KEY, "FirstSample=2000 past the record's end (0 to 1999)", 0,
         false},
        {false, "FirstSample=1999\n", 56210, ERR_END_OF_FILE,
         "FirstSample=1999 LastSample=1999 holds one sample", 0, true},
        {false, "FirstSample=1998\n", 0, 0, "", 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.lark ? "Lark " : "Wren ") + c.limits);
        std::filesystem::remove_all(data);
        std::filesystem::create_directory(data);
        ::remove((dir + "/sim.log").c_str());
        std::vector<std::string> args = {"--tcp-transfer"};
        if (c.lark)
            args.insert(args.begin(), {"--series", "lark"});
        StartSim("{}", args);
        auto r =
            Run(std::string("RecordNum=1\nSubOrvNum=0\nOrigin=3\nOptionFlags=2\nFileName=w\n") + c.limits);
        ASSERT_EQ(r.size(), 2u) << Events() << sim->Log();
        const std::string text(r[1].ErrorText, strnlen(r[1].ErrorText, sizeof r[1].ErrorText));
        EXPECT_EQ(sim->Count("ask record") != 0, c.asked) << sim->Log();
        if (c.number == 0) {
            EXPECT_EQ(r[1].Error, 0) << r[1].ErrorNumber << " " << text << Events();
            EXPECT_NE(Read("w.cfg").find("\r\n4000.000," + std::to_string(c.samples) + "\r\n"),
                      std::string::npos)
                << Read("w.cfg");
        } else {
            EXPECT_EQ(r[1].Error, 1);
            EXPECT_EQ(r[1].ErrorNumber, c.number) << text;
            EXPECT_EQ(r[1].ErrorCode, c.code) << text;
            EXPECT_NE(text.find(c.text), std::string::npos) << text;
            EXPECT_FALSE(std::filesystem::exists(data + "w.cfg"));
        }
        sim.reset();
    }
}

// A first sample past the record's end fails that request only, as a key
// refused before the download: its text names both figures whole, the
// header holds no failure of the order, and the clock read after it runs.
TEST_F(RecordTest, WindowPastTheRecordFailsItsRequestOnly)
{
    StartSim("{}", {"--tcp-transfer"});
    RegisterRecordExecutors();
    RegisterControlExecutors();
    Write(Request("NbRequest=3\n[Request1]\nRequestType=1\nOrigin=3\nSubOrvs=1\nFilters=1\n"
                  "[Request2]\nRequestType=2\nRecordNum=1\nSubOrvNum=0\nOrigin=3\nOptionFlags=2\n"
                  "FirstSample=2500\n[Request3]\nRequestType=7\n"));
    MakeReal();
    window->StartTransaction(true, 0);
    EXPECT_TRUE(PumpUntil([&] { return window->LinkThread() == nullptr; }, 120000)) << Calls();
    window.reset();
    const auto r = Results();
    ASSERT_EQ(r.size(), 3u) << Events() << sim->Log();
    EXPECT_EQ(r[0].Error, 0) << r[0].ErrorText;
    EXPECT_EQ(r[1].Error, 1);
    EXPECT_EQ(r[1].ErrorNumber, 56007);
    EXPECT_EQ(std::string(r[1].ErrorText, strnlen(r[1].ErrorText, sizeof r[1].ErrorText)),
              "FirstSample=2500 past the record's end (0 to 1999)");
    EXPECT_EQ(r[2].Error, 0) << r[2].ErrorNumber << " " << r[2].ErrorText << Events();
    EXPECT_EQ(r[2].RequestType, 7);
    EXPECT_EQ(Header().Error, 0) << Header().ErrorText;
    EXPECT_EQ(sim->Count("ask record"), 0) << sim->Log();
}

// A Lark's directory entry of one row holds no sample (its first row is
// none), as one of no row: both are refused before the download; the
// entry as the recorder gave it downloads.
TEST_F(RecordTest, LarkEntryOfOneRowHoldsNoSample)
{
    StartSim("{}", {"--series", "lark", "--tcp-transfer"});
    auto dirRun = RunEach({});
    ASSERT_EQ(dirRun.size(), 1u);
    ASSERT_EQ(dirRun[0].Error, 0) << Events() << sim->Log();
    const std::string path = data + "DIR_HD.0";
    const std::string original = Read("DIR_HD.0");
    // The directory file: its 8-byte header, tag 100 and its length, the
    // 28-byte identity, the 14-byte directory header (u32 count at 2, u16
    // entry size at 6), tag 101, then the entries (u16 record number at 4,
    // u32 samples at 14).
    ASSERT_GT(original.size(), 56u);
    const uint32_t count = U32(original, 42);
    const uint16_t size = U16(original, 46);
    size_t entry = 0;
    for (uint32_t i = 0; i < count; ++i)
        if (U16(original, 56 + i * size + 4) == 1)
            entry = 56 + i * size;
    ASSERT_NE(entry, 0u);
    ASSERT_EQ(U32(original, entry + 14), 1984u);
    for (uint32_t rows : {0u, 1u, 1984u}) {
        SCOPED_TRACE(rows);
        std::string patched = original;
        for (int k = 0; k < 4; ++k)
            patched[entry + 14 + k] = static_cast<char>((rows >> (8 * k)) & 0xFF);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << patched;
        const int asked = sim->Count("ask record");
        auto r =
            RunEach({"RecordNum=1\nSubOrvNum=0\nOrigin=3\nOptionFlags=2\nFileName=one\n"}, "", false, false);
        ASSERT_EQ(r.size(), 1u) << Events();
        const std::string text(r[0].ErrorText, strnlen(r[0].ErrorText, sizeof r[0].ErrorText));
        if (rows == 1984) {
            EXPECT_EQ(r[0].Error, 0) << r[0].ErrorNumber << " " << text;
            EXPECT_EQ(sim->Count("ask record"), asked + 1);
        } else {
            EXPECT_EQ(r[0].ErrorNumber, 56021) << text;
            EXPECT_EQ(r[0].ErrorCode, ERR_BAD_LENGTH) << text;
            EXPECT_NE(text.find("record 1 holds no sample"), std::string::npos) << text;
            EXPECT_EQ(sim->Count("ask record"), asked) << sim->Log();
        }
    }
}

// A download that a request of the order asks for as it comes stays when a
// later request of the order converts the same record; the download that a
// conversion makes for itself alone goes once the pair is written.
TEST_F(RecordTest, DownloadAskedForStaysBesideTheConversion)
{
    StartSim("{}", {"--tcp-transfer"});
    const std::string raw1 = "RecordNum=1\nSubOrvNum=0\nOrigin=3\nOptionFlags=0\n";
    const std::string pair1 = "RecordNum=1\nSubOrvNum=0\nOrigin=3\nOptionFlags=2\nFileName=pair1\n";
    const std::string pair2 = "RecordNum=2\nSubOrvNum=0\nOrigin=3\nOptionFlags=1\nFileName=pair2\n";
    // A raw download in another request's folder is not this one's.
    std::filesystem::create_directory(data + "other");
    const std::string rawElsewhere = raw1 + "DataPath=" + data + "other/\n";
    struct Case {
        const char* name;
        std::vector<std::string> keys;
        std::vector<const char*> there, gone;
    } cases[] = {
        {"raw, then the pair", {raw1, pair1}, {"tp_1.0a", "pair1.cfg", "pair1.dat"}, {}},
        {"raw alone", {raw1}, {"tp_1.0a"}, {}},
        {"the pair alone", {pair1}, {"pair1.cfg", "pair1.dat"}, {"tp_1.0a"}},
        {"the pair, then raw", {pair1, raw1}, {"tp_1.0a", "pair1.cfg"}, {}},
        {"raw of record 1, the pair of record 2", {raw1, pair2}, {"tp_1.0a", "pair2.cfg"}, {"tp_2.0a"}},
        {"raw elsewhere, then the pair", {rawElsewhere, pair1}, {"other/tp_1.0a", "pair1.cfg"}, {"tp_1.0a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* f :
             {"tp_1.0a", "tp_2.0a", "other/tp_1.0a", "pair1.cfg", "pair1.dat", "pair2.cfg", "pair2.dat"})
            std::filesystem::remove(data + f);
        auto r = RunEach(c.keys);
        ASSERT_EQ(r.size(), 1 + c.keys.size()) << Events();
        for (const RequestResult_t& x : r)
            EXPECT_EQ(x.Error, 0) << x.Index << ": " << x.ErrorNumber << " " << x.ErrorText;
        for (const char* f : c.there)
            EXPECT_TRUE(std::filesystem::exists(data + f)) << f;
        for (const char* f : c.gone)
            EXPECT_FALSE(std::filesystem::exists(data + f)) << f;
    }
}

// A Groups 1 download keeps its file as it came; one that the recorder cuts
// fails the request with the transfer's error.
TEST_F(RecordTest, GroupsOneDownloadReportsItsOwnResult)
{
    struct Case {
        const char* name;
        std::vector<std::string> fault;
        int code;
    } cases[] = {{"whole", {}, 0}, {"cut", {"--fault", "tcp-cut:10000"}, ERR_DISCONNECTED}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::remove((data + "tp_1.0g").c_str());
        std::vector<std::string> args = {"--tcp-transfer"};
        args.insert(args.end(), c.fault.begin(), c.fault.end());
        StartSim("{}", args);
        auto r = Run("RecordNum=1\nSubOrvNum=0\nOrigin=3\nGroups=1\nGroupsSelected=1\n");
        ASSERT_EQ(r.size(), 2u) << Events() << sim->Log();
        EXPECT_NE(sim->Log().find("ask record 1 mode 08"), std::string::npos) << sim->Log();
        if (c.code == 0) {
            EXPECT_EQ(r[1].Error, 0) << r[1].ErrorNumber << " " << r[1].ErrorCode;
            EXPECT_EQ(Read("tp_1.0g").size(), 214u + 28005u);
        } else {
            EXPECT_EQ(r[1].Error, 1);
            EXPECT_EQ(r[1].ErrorNumber, 56000);
            EXPECT_EQ(r[1].ErrorCode, c.code);
        }
        sim.reset();
    }
}

// A record request in a data folder that no directory request has filled:
// the text names the missing directory file and what makes it, and the
// order stops there.
TEST_F(RecordTest, RecordWithoutItsDirectoryNamesTheMissingFile)
{
    StartSim("{}", {"--tcp-transfer"});
    RegisterRecordExecutors();
    for (const char* origin : {"1", "3"}) {
        SCOPED_TRACE(origin);
        Write(
            Request(std::string("NbRequest=2\n[Request1]\nRequestType=2\nRecordNum=1\nSubOrvNum=0\nOrigin=") +
                    origin + "\n[Request2]\nRequestType=2\nRecordNum=2\nSubOrvNum=0\n"));
        MakeReal();
        window->StartTransaction(true, 0);
        EXPECT_TRUE(PumpUntil([&] { return window->LinkThread() == nullptr; }, 60000)) << Calls();
        window.reset();
        auto r = Results();
        ASSERT_EQ(r.size(), 1u) << Events();
        EXPECT_EQ(r[0].ErrorNumber, 56029);
        EXPECT_EQ(r[0].ErrorCode, 22);
        const std::string file = std::string(origin) == "1" ? "DIR_MEM.0" : "DIR_HD.0";
        EXPECT_EQ(std::string(r[0].ErrorText),
                  "No " + file + " in the data folder: a record directory request makes it");
    }
    EXPECT_EQ(sim->Count("ask record"), 0);
    // The directory without the parameter file of its download.
    auto r = Run("", 0);
    ASSERT_EQ(r.size(), 1u);
    ASSERT_EQ(r[0].Error, 0) << r[0].ErrorNumber;
    ASSERT_EQ(::remove((data + "PARAM_M.0").c_str()), 0);
    Write(Request("NbRequest=2\n[Request1]\nRequestType=2\nRecordNum=1\nSubOrvNum=0\nOrigin=3\n"
                  "[Request2]\nRequestType=7\n"));
    MakeReal();
    window->StartTransaction(true, 0);
    EXPECT_TRUE(PumpUntil([&] { return window->LinkThread() == nullptr; }, 60000)) << Calls();
    window.reset();
    r = Results();
    ASSERT_EQ(r.size(), 1u) << Events();
    EXPECT_EQ(r[0].ErrorNumber, 56028);
    EXPECT_EQ(std::string(r[0].ErrorText),
              "No PARAM_M.0 in the data folder: a record directory request makes it");
    EXPECT_EQ(sim->Count("ask record"), 0);
}
