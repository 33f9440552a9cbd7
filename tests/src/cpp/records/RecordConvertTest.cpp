// The conversion of Lark and Wren records against the simulated recorder:
// COMTRADE files whose values and times match the recorder's formula (read
// by the independent tools/comtrade_read.py), the channels from the
// sub-recorder's parameter file, the names of the pair, and the hand-off to
// the PQDIF conversion.
#include "platform/win32/FolderLock.h"
#include "platform/win32/HandOver.h"
#include "SimLinkFixture.h"

#include "src/cpp/records/Comtrade.h"
#include "src/cpp/records/DfrRecord.h"
#include "src/cpp/records/RecordRequests.h"

#include "pq2pqdif/src/cpp/ParasorvLib.h"
#include "platform/win32/Path.h"
#include "tests/src/pqdif/PqdifTestSupport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <filesystem>
#include <functional>
#include <sstream>

using namespace linktest;

namespace {

class RecordConvertTest : public SimLinkTest {
protected:
    void TearDown() override
    {
        SetPqdifConverter(nullptr);
        SimLinkTest::TearDown();
    }
    // A directory request, then one record request with the keys given,
    // both of the origin given (by default 1 for a Lark, 3 for a Wren).
    std::vector<RequestResult_t> Run(const std::string& recordKeys, const std::string& pqdif = "",
                                     int originNumber = 0)
    {
        RegisterRecordExecutors();
        const std::string origin = "Origin=" +
                                   std::to_string(originNumber ? originNumber
                                                  : lark       ? 1
                                                               : 3) +
                                   "\n";
        std::string text = Request("NbRequest=2\n[Request1]\nRequestType=1\n" + origin +
                                   "SubOrvs=1\nFilters=1\n[Request2]\nRequestType=2\nSubOrvNum=0\n" + origin +
                                   "DataPath=" + data + "\n" + recordKeys + pqdif);
        text.replace(text.find("DeviceName="), 0, device);
        Write(text);
        MakeReal("/v+");
        window->Show();
        window->StartTransaction(true, 0);
        EXPECT_TRUE(PumpUntil([&] { return window->LinkThread() == nullptr; }, 120000)) << Calls();
        PumpUntil([&] { return window->DisplayLineCount() == 0; });
        lines.clear();
        for (int i = 0; i < window->RollEdit1.Lines.Count(); ++i)
            lines += window->RollEdit1.Lines[i] + "\n";
        window.reset();
        return Results();
    }
    // A directory request, then one record request of a Wren (origin 3)
    // with the keys given, its data folder among them; the request file's
    // text may be changed before it is written.
    std::vector<RequestResult_t> RunRecord(const std::string& recordKeys,
                                           const std::function<void(std::string&)>& change = nullptr)
    {
        RegisterRecordExecutors();
        std::string text = Request("NbRequest=2\n[Request1]\nRequestType=1\nOrigin=3\nSubOrvs=1\nFilters=1\n"
                                   "[Request2]\nRequestType=2\nSubOrvNum=0\nOrigin=3\n" +
                                   recordKeys);
        if (change)
            change(text);
        Write(text);
        MakeReal();
        window->StartTransaction(true, 0);
        EXPECT_TRUE(PumpUntil([&] { return window->LinkThread() == nullptr; }, 120000)) << Calls();
        window.reset();
        return Results();
    }
    // Record 1 exported to PQDIF, then the pair <pair>.cfg and the PQDIF
    // file compared by tools/export_compare.py: its output, its exit status
    // in status.
    std::string CompareWithPqdif(const std::string& pair, int& status)
    {
        status = -1;
        auto r = Run("RecordNum=1\nOptionFlags=3\n", "[PQDIF]\nExportPath=" + data + "export/\n");
        if (r.size() != 2u || r[1].Error != 0) {
            ADD_FAILURE() << "the PQDIF export failed" << Events();
            return "";
        }
        std::vector<std::string> pqd;
        for (const auto& f : std::filesystem::recursive_directory_iterator(data + "export"))
            if (f.path().extension() == ".pqd")
                pqd.push_back(f.path().string());
        if (pqd.size() != 1u) {
            ADD_FAILURE() << pqd.size() << " PQDIF files";
            return "";
        }
        return corvane::test::RunCommand(std::string(CORVANE_PYTHON) + " " + CORVANE_SOURCE_DIR +
                                             "/tools/export_compare.py " + data + pair + ".cfg '" + pqd[0] +
                                             "'",
                                         status);
    }
    void Records(const std::string& json)
    {
        recordsFile = dir + "/records.json";
        std::ofstream(recordsFile) << json;
    }
    std::string Tool(const std::string& args)
    {
        return corvane::test::CommandOutput(std::string(CORVANE_PYTHON) + " " + CORVANE_SOURCE_DIR +
                                            "/tools/" + args);
    }
    bool Exists(const std::string& name)
    {
        struct stat st;
        return ::stat((data + name).c_str(), &st) == 0;
    }

    std::string recordsFile;
    std::string lines;
    std::string device; // more keys of the request's [Device]
};

// 2000 rows: no row of the record holds the digital word 128 ("no value").
const char* const kRecord12 = R"({"records": [{"number": 12, "rate": 4000000, "pre": 400, "samples": 2000,
  "analogs": 3, "digitals": 17, "time": [112, 3, 4, 5, 6, 7], "micro": 123400}]})";

} // namespace

TEST_F(RecordConvertTest, WrenRecordAsComtradeMatchesTheFormula)
{
    Records(kRecord12);
    StartSim("{}", {"--records", recordsFile, "--tcp-transfer"});
    const std::string expected = Tool("sim_recorder.py --records " + recordsFile + " --print-record 12");
    ASSERT_GT(expected.size(), 2000u);
    for (int options : {1, 2}) {
        SCOPED_TRACE(options);
        const std::string name = options == 1 ? "rec12a" : "rec12b";
        auto r = Run("RecordNum=12\nOptionFlags=" + std::to_string(options) + "\nFileName=" + name + "\n");
        ASSERT_EQ(r.size(), 2u);
        EXPECT_EQ(r[1].Error, 0) << r[1].ErrorNumber << " " << r[1].ErrorCode << Events() << sim->Log();
        const std::string cfg = Read(name + ".cfg");
        EXPECT_NE(cfg.find("\r\n20,3A,17D\r\n"), std::string::npos) << cfg;
        EXPECT_NE(cfg.find(options == 1 ? "\r\nASCII\r\n" : "\r\nBINARY\r\n"), std::string::npos) << cfg;
        EXPECT_NE(cfg.find("04/03/2012,05:06:07.123400"), std::string::npos) << cfg;
        EXPECT_EQ(corvane::test::CsvBody(Tool("comtrade_read.py " + data + name + ".cfg --csv")), expected);
        EXPECT_FALSE(Exists("tp_12.0a")) << "the converted download is removed";
    }

    // The simulated recorder's parameter file describes these channels: the
    // words per row, one step per channel in row order, then the end.
    CFile f;
    f.Open((data + "PARAM_M.0").c_str(), true, true);
    TParamFileSubOrv par(&f, ORV_TYPE_WREN);
    const BYTE* info = par.GetHeader(false, nullptr);
    EXPECT_EQ(info[TParamFileSubOrv::kInfoChannels] | info[TParamFileSubOrv::kInfoChannels + 1] << 8, 5);
    std::string steps;
    BYTE item[TParamFileSubOrv::kItemSize];
    for (int i = 0; i < 100; ++i) {
        const DWORD step = par.ReadConfiguration(item, nullptr);
        if ((step & 0xFFFF) == TParamFileSubOrv::kInput && ((step >> 16) & 0xFF) != 0)
            steps += std::to_string((step >> 16) & 0xFF) + ((step >> 24) & 2 ? "r " : " ");
        if ((step & 0xFFFF) == TParamFileSubOrv::kEnd) {
            steps += "end";
            break;
        }
    }
    std::string want = "1r 1r 1r ";
    for (int j = 0; j < 17; ++j)
        want += "2r ";
    EXPECT_EQ(steps, want + "end");
}

TEST_F(RecordConvertTest, NamesOfThePair)
{
    Records(R"({"records": [{"number": 37, "samples": 300, "pre": 50}]})");
    StartSim("{}", {"--records", recordsFile, "--tcp-transfer"});
    // No FileName: the record number.
    auto r = Run("RecordNum=37\nOptionFlags=2\n");
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].Error, 0) << r[1].ErrorNumber << Events();
    EXPECT_TRUE(Exists("37.cfg"));
    EXPECT_TRUE(Exists("37.dat"));
    EXPECT_NE(lines.find("Convert to Comtrade file " + data + "37\n"), std::string::npos) << lines;

    // A long name: the line shows its last 50 characters.
    std::string name;
    for (int i = 0; i < 60; ++i)
        name += static_cast<char>('a' + i % 26);
    r = Run("RecordNum=37\nOptionFlags=1\nFileName=" + name + "\n");
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].Error, 0);
    const std::string full = data + name;
    EXPECT_NE(lines.find("Convert to Comtrade file ..." + full.substr(full.size() - 50) + "\n"),
              std::string::npos)
        << lines;
    EXPECT_TRUE(Exists(name + ".cfg"));
}

TEST_F(RecordConvertTest, UnrecordedBlockGivesFilesWithoutChannels)
{
    Records(R"({"records": [{"number": 5, "samples": 100, "pre": 10}]})");
    StartSim(R"({"subs": [{"ramctrl": 254}]})", {"--records", recordsFile, "--tcp-transfer"});
    auto r = Run("RecordNum=5\nOptionFlags=1\nFileName=none\n");
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].Error, 0) << r[1].ErrorNumber << Events();
    const std::string cfg = Read("none.cfg");
    EXPECT_NE(cfg.find("\r\n0,0A,0D\r\n"), std::string::npos) << cfg;
    const std::string csv = corvane::test::CsvBody(Tool("comtrade_read.py " + data + "none.cfg --csv"));
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 100) << csv.substr(0, 200);
}

TEST_F(RecordConvertTest, ParameterItemsByStepAndType)
{
    // An analog item of kind 1 at word 0 and a digital item of kind 2.
    uint8_t analog[TParamFileSubOrv::kItemSize] = {1};
    std::memcpy(analog + 8, "IA", 2);
    uint8_t digital[TParamFileSubOrv::kItemSize] = {2};
    struct Case {
        uint32_t step;
        const uint8_t* item;
        int number;   // 0: no failure
        int channels; // channels added
    } cases[] = {
        {5 | 1u << 16 | 2u << 24, analog, 0, 1},         // recorded analog input
        {5 | 1u << 16 | 0u << 24, analog, 0, 0},         // block not recorded
        {5 | 4u << 16 | 2u << 24, analog, 0, 0},         // type 4: skipped
        {5 | 0u << 16 | 2u << 24, analog, 0, 0},         // input header
        {5 | 2u << 16 | 2u << 24, digital, 0, 1},        // digital input
        {5 | 7u << 16 | 2u << 24, analog, 56036, 0},     // type 7
        {5 | 3u << 16 | 2u << 24, analog, 56036, 0},     // type 3
        {5 | 9u << 16 | 2u << 24, analog, 56036, 0},     // above 8
        {5 | 8u << 16 | 2u << 24, analog + 1, 56035, 0}, // refused by the consolidation
        {6, analog, 0, 1},                               // Lark analog
        {7, digital, 0, 1},                              // Lark event
        {6, digital + 3, 56037, 0},                      // a Lark analog refused
        {7, digital + 3, 56038, 0},                      // a Lark event refused
        {1, analog, 0, 0},                               // page title: no channel
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        TConsolidInfo consolid(50);
        OrvIdentityRecord id{};
        id.OrvType = (c.step & 0xFFFF) == 5 ? ORV_TYPE_WREN : ORV_TYPE_LARK;
        consolid.SetIdentity(id);
        consolid.SetWordCount(4);
        int number = 0;
        try {
            TDfrRecord::AddParamItem(consolid, c.step, c.item, nullptr);
        } catch (const EOrv32LogException& e) {
            number = e.GetNumber();
        }
        EXPECT_EQ(number, c.number);
        EXPECT_EQ(consolid.GetChannels().size(), static_cast<size_t>(c.channels));
    }
}

TEST_F(RecordConvertTest, PqdifHandOff)
{
    std::vector<TPqdifHandOff> calls;
    SetPqdifConverter([&](const TPqdifHandOff& h) { calls.push_back(h); });
    Records(R"({"records": [{"number": 3, "samples": 100, "pre": 10}]})");
    StartSim("{}", {"--records", recordsFile, "--tcp-transfer"});
    const std::string path(45, 'p');
    auto r = Run("RecordNum=3\nOptionFlags=3\n", "[PQDIF]\nExportPath=" + path + "\n");
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].Error, 0) << r[1].ErrorNumber << Events();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(platform::win32::ResolvePath(calls[0].RequestFile), dir + "/corvane.req");
    EXPECT_EQ(calls[0].RecordFile, data + "tp_3.0a");
    EXPECT_EQ(calls[0].ParameterPath, data + "PARAM_M.0");
    EXPECT_EQ(calls[0].FolderText, "");
    EXPECT_EQ(calls[0].RequestNumber, 2);
    EXPECT_FALSE(calls[0].Kite);
    EXPECT_TRUE(Exists("tp_3.0a"));
    EXPECT_NE(lines.find("Export record 3 to " + path.substr(0, 40) + "...\n"), std::string::npos) << lines;
}

TEST_F(RecordConvertTest, LarkRecordForPqdifIsRefusedBeforeTheDownload)
{
    // A Lark record has no PQDIF conversion: the request is refused by its
    // key before the record is asked, not reported done without a file.
    std::vector<TPqdifHandOff> calls;
    SetPqdifConverter([&](const TPqdifHandOff& h) { calls.push_back(h); });
    Records(R"({"records": [{"number": 4, "samples": 1024, "pre": 10}]})");
    StartSim("{}", {"--series", "lark", "--records", recordsFile, "--tcp-transfer"});
    auto r = Run("RecordNum=4\nOptionFlags=3\n", "[PQDIF]\nExportPath=" + data + "\n", 3);
    ASSERT_EQ(r.size(), 2u) << Events();
    EXPECT_EQ(r[0].Error, 0) << r[0].ErrorNumber << Events();
    EXPECT_EQ(r[1].Error, 1) << Events() << sim->Log();
    EXPECT_EQ(r[1].ErrorNumber, REC_BAD_OPTION);
    EXPECT_EQ(r[1].ErrorCode, ERR_REQ_FILE_KEY);
    EXPECT_STREQ(r[1].ErrorText, "OptionFlags=3: a Lark record has no PQDIF conversion (Wren, Kite records)");
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(Exists("tp_4.0a"));
    EXPECT_EQ(sim->Count("ask record 4"), 0) << sim->Log();
}

TEST_F(RecordConvertTest, WrenRecordSaysTheSameAsComtradeAndAsPqdif)
{
    // The recorder's record 1: U1-U3 in volts, I1-I3 in amps, a fault at
    // the trigger; its time of day to the microsecond (.873437 s).
    StartSim("{}", {"--tcp-transfer"});
    device = "EquipmentGUIDString={85645A4A-9989-47D2-9CC1-91C91E2030FC}\nNominalFrequency=50\n";
    auto r = Run("RecordNum=1\nOptionFlags=2\nFileName=both\n");
    ASSERT_EQ(r.size(), 2u);
    ASSERT_EQ(r[1].Error, 0) << r[1].ErrorNumber << " " << r[1].ErrorCode << Events();
    int status = -1;
    const std::string out = CompareWithPqdif("both", status);
    EXPECT_EQ(status, 0) << out;
    for (const char* channel : {R"("name": "U1", "quantity": "voltage", "unit": "V")",
                                R"("name": "I3", "quantity": "current", "unit": "A")"})
        EXPECT_NE(out.find(channel), std::string::npos) << out;
    EXPECT_NE(Read("both.cfg").find("04/03/2012,05:06:06.773433"), std::string::npos) << Read("both.cfg");
}

TEST_F(RecordConvertTest, ALargeWrenRecordSaysTheSameAsComtradeAndAsPqdif)
{
    // 16 times the sample order's record: the pair holds every row of the
    // formula, and every sample of the PQDIF file agrees with it.
    Records(R"({"records": [{"number": 1, "samples": 32000, "pre": 6400}]})");
    StartSim("{}", {"--records", recordsFile, "--tcp-transfer"});
    device = "EquipmentGUIDString={85645A4A-9989-47D2-9CC1-91C91E2030FC}\nNominalFrequency=50\n";
    auto r = Run("RecordNum=1\nOptionFlags=2\nFileName=large\n");
    ASSERT_EQ(r.size(), 2u);
    ASSERT_EQ(r[1].Error, 0) << r[1].ErrorNumber << " " << r[1].ErrorCode << Events();
    const std::string expected = Tool("sim_recorder.py --records " + recordsFile + " --print-record 1");
    const std::string got = corvane::test::CsvBody(Tool("comtrade_read.py " + data + "large.cfg --csv"));
    EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), 32000);
    EXPECT_TRUE(got == expected) << "the pair differs from the formula";
    int status = -1;
    const std::string out = CompareWithPqdif("large", status);
    EXPECT_EQ(status, 0) << out.substr(0, 2000);
    for (const char* channel : {"U1", "U2", "U3", "I1", "I2", "I3"})
        EXPECT_NE(out.find(std::string(R"("name": ")") + channel + "\""), std::string::npos) << channel;
    int whole = 0;
    for (size_t at = out.find(R"("samples": 32000)"); at != std::string::npos;
         at = out.find(R"("samples": 32000)", at + 1))
        ++whole;
    EXPECT_EQ(whole, 6) << out.substr(0, 2000);
}

TEST_F(RecordConvertTest, LarkRecordFromTheRecorderBecomesAComtradePair)
{
    // The recorder's record 1: eight analog words whose top four bits carry
    // the event channels of the first event group ("Trip", "CB open", ...),
    // the first row no sample.
    StartSim("{}", {"--series", "lark", "--tcp-transfer"});
    const std::string expected = Tool("sim_recorder.py --series lark --print-record 1");
    ASSERT_GT(expected.size(), 1000u);
    for (int options : {1, 2}) {
        SCOPED_TRACE(options);
        const std::string name = options == 1 ? "lark1a" : "lark1b";
        auto r = Run("RecordNum=1\nOptionFlags=" + std::to_string(options) + "\nFileName=" + name + "\n");
        ASSERT_EQ(r.size(), 2u) << Events();
        EXPECT_EQ(r[0].Error, 0) << r[0].ErrorNumber << Events();
        ASSERT_EQ(r[1].Error, 0) << r[1].ErrorNumber << " " << r[1].ErrorCode << Events() << sim->Log();
        const std::string cfg = Read(name + ".cfg");
        EXPECT_NE(cfg.find("\r\n16,8A,8D\r\n"), std::string::npos) << cfg;
        EXPECT_NE(cfg.find("\r\n1,U1,"), std::string::npos) << cfg;
        EXPECT_NE(cfg.find("\r\n1,Trip,"), std::string::npos) << cfg;
        // The full scale is an RMS value: the gain carries a root of two.
        const auto got = corvane::test::CsvRows(Tool("comtrade_read.py " + data + name + ".cfg --csv"));
        const auto want = corvane::test::CsvRows(expected);
        ASSERT_EQ(got.size(), want.size());
        int bad = 0;
        for (size_t i = 0; i < got.size() && bad < 5; ++i) {
            bool same = got[i].size() == want[i].size();
            for (size_t k = 0; same && k < got[i].size(); ++k)
                same = std::fabs(got[i][k] - want[i][k]) <= 1e-3;
            if (!same) {
                ADD_FAILURE() << "sample " << i;
                ++bad;
            }
        }
    }
}

namespace {

// Channel names of the parameter file with line breaks, commas and other
// control characters (16 bytes each, as the file holds them).
const char* const kHostileNames = R"({"records": [{"number": 21, "samples": 400, "pre": 100,
  "analogs": 3, "digitals": 2, "time": [112, 3, 4, 5, 6, 7], "micro": 0,
  "names": ["I1\r\nL1,N", "I2,phase,B", "I3\tx\u007f", "Trip\r\n,1", "Close\u0001"]}]})";

// The station, the recorder number and every channel name of a pair, one
// a line, as tools/comtrade_read.py reads them.
const char* const kPrintNames = " | /usr/bin/python3 -c \"import json,sys; d=json.load(sys.stdin); "
                                "print(repr(d['station'])); print(repr(d['device'])); "
                                "[print(repr(c['id'])) for c in d['analogs']+d['digitals']]\"";

// The entries of a folder.
std::vector<std::string> Entries(const std::string& folder)
{
    std::vector<std::string> names;
    // The folder's lock file is neither output nor a temporary.
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().filename() != platform::win32::kFolderLockName)
            names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST_F(RecordConvertTest, RecorderTextsCannotBreakTheConfigurationFile)
{
    Records(kHostileNames);
    StartSim("{}", {"--records", recordsFile, "--tcp-transfer"});
    const std::string expected = Tool("sim_recorder.py --records " + recordsFile + " --print-record 21");
    ASSERT_GT(expected.size(), 400u);
    for (int options : {1, 2}) {
        SCOPED_TRACE(options);
        // 40 characters with commas and a tab: the identity record keeps 24.
        const std::string station = "North,feeder\tstation,0123456789abcdefghi";
        ASSERT_EQ(station.size(), 40u);
        const auto r =
            RunRecord("DataPath=" + data + "\nRecordNum=21\nOptionFlags=" + std::to_string(options) +
                          "\nFileName=hostile\n",
                      [&](std::string& text) {
                          text.replace(text.find("DeviceName=North feeder"), 23, "DeviceName=" + station);
                      });
        ASSERT_EQ(r.size(), 2u);
        EXPECT_EQ(r[1].Error, 0) << r[1].ErrorNumber << " " << r[1].ErrorCode << Events() << sim->Log();
        EXPECT_EQ(corvane::test::CsvBody(Tool("comtrade_read.py " + data + "hostile.cfg --csv")), expected);
        EXPECT_EQ(Tool("comtrade_read.py " + data + "hostile.cfg" + kPrintNames),
                  "'North.feeder station.012'\n'11'\n"
                  "'I1  L1.N'\n'I2.phase.B'\n'I3 x '\n'Trip  .1'\n'Close '\n");
        // The configuration file has its 14 lines, no more.
        const std::string cfg = Read("hostile.cfg");
        EXPECT_EQ(std::count(cfg.begin(), cfg.end(), '\n'), 14) << cfg;
        EXPECT_EQ(std::count(cfg.begin(), cfg.end(), '\r'), 14) << cfg;
    }
}

TEST_F(RecordConvertTest, ThePairIsReplacedWholeOrNotAtAll)
{
    // 2000 rows of 4 words: an 8 kB download, an ASCII data file of about
    // 100 kB.
    Records(R"({"records": [{"number": 22, "samples": 2000, "pre": 100, "analogs": 3, "digitals": 2}]})");
    StartSim("{}", {"--records", recordsFile, "--tcp-transfer"});
    auto r = Run("RecordNum=22\nOptionFlags=1\nFileName=pair\n");
    ASSERT_EQ(r.size(), 2u);
    ASSERT_EQ(r[1].Error, 0) << r[1].ErrorNumber << Events();
    const std::string cfg = Read("pair.cfg");
    const std::string dat = Read("pair.dat");
    ASSERT_GT(dat.size(), 80000u);
    const std::vector<std::string> before = Entries(data);

    // The disk is full while the data file is written: the previous pair
    // stays as it was, no temporary file is left, the request reports the
    // write error of the data file.
    {
        corvane::test::FileSizeLimit full(40000);
        r = Run("RecordNum=22\nOptionFlags=1\nFileName=pair\n");
    }
    ASSERT_EQ(r.size(), 2u);
    EXPECT_NE(r[1].Error, 0);
    EXPECT_EQ(r[1].ErrorNumber, ORV_FILE_WRITE) << r[1].ErrorText;
    EXPECT_EQ(r[1].ErrorCode, 16);
    EXPECT_EQ(Read("pair.cfg"), cfg);
    EXPECT_EQ(Read("pair.dat"), dat);
    // The download stays for another conversion.
    std::vector<std::string> after = Entries(data);
    after.erase(std::remove(after.begin(), after.end(), "tp_22.0a"), after.end());
    EXPECT_EQ(after, before);
    EXPECT_NE(Events().find("pair.dat"), std::string::npos) << Events();

    // A folder in the place of the data file: the configuration file of the
    // earlier pair stays, nothing is moved.
    ASSERT_EQ(::unlink((data + "pair.dat").c_str()), 0);
    ASSERT_EQ(::mkdir((data + "pair.dat").c_str(), 0700), 0);
    r = Run("RecordNum=22\nOptionFlags=2\nFileName=pair\n");
    ASSERT_EQ(r.size(), 2u);
    EXPECT_NE(r[1].Error, 0);
    EXPECT_EQ(r[1].ErrorNumber, COMTRADE_MOVE) << r[1].ErrorText;
    EXPECT_EQ(Read("pair.cfg"), cfg);
    after = Entries(data);
    after.erase(std::remove(after.begin(), after.end(), "tp_22.0a"), after.end());
    EXPECT_EQ(after, before);
    for (const std::string& name : Entries(data))
        EXPECT_FALSE(platform::win32::IsOwnTemporaryName(name)) << name;

    // Converted again with the folder gone: the new pair replaces the old.
    ASSERT_EQ(::rmdir((data + "pair.dat").c_str()), 0);
    r = Run("RecordNum=22\nOptionFlags=1\nFileName=pair\n");
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].Error, 0) << r[1].ErrorNumber << Events();
    EXPECT_EQ(Read("pair.cfg"), cfg);
    EXPECT_EQ(Read("pair.dat"), dat);
    EXPECT_EQ(Entries(data), before);
}

TEST_F(RecordConvertTest, AFolderTooLongForItsFilesIsRefusedByName)
{
    Records(R"({"records": [{"number": 23, "samples": 300, "pre": 50}]})");
    StartSim("{}", {"--records", recordsFile, "--tcp-transfer"});
    // A data folder of 300 characters (two levels below the data folder).
    std::string deep = data + std::string(150, 'a');
    ASSERT_EQ(::mkdir(deep.c_str(), 0700), 0);
    deep += "/" + std::string(300 - deep.size() - 1, 'b');
    ASSERT_EQ(deep.size(), 300u);
    ASSERT_EQ(::mkdir(deep.c_str(), 0700), 0);
    auto r = RunRecord("RecordNum=23\nOptionFlags=1\nFileName=deep\nDataPath=" + deep + "\n");
    ASSERT_EQ(r.size(), 2u);
    EXPECT_NE(r[1].Error, 0);
    EXPECT_EQ(r[1].ErrorNumber, REQ_FILE_LONG_PATH);
    EXPECT_STREQ(r[1].ErrorText, "DataPath: a path of 300 characters, at most 235");
    EXPECT_TRUE(Entries(deep).empty());

    // At the limit the order works.
    const std::string fits = data + std::string(235 - data.size(), 'c');
    ASSERT_EQ(fits.size(), 235u);
    ASSERT_EQ(::mkdir(fits.c_str(), 0700), 0);
    r = RunRecord("RecordNum=23\nOptionFlags=1\nFileName=" + std::string(20, 'n') + "\nDataPath=" + fits +
                  "\n");
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].Error, 0) << r[1].ErrorNumber << " " << r[1].ErrorText << Events();
    EXPECT_EQ(Entries(fits),
              (std::vector<std::string>{std::string(20, 'n') + ".cfg", std::string(20, 'n') + ".dat"}));
}
