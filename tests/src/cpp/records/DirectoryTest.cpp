// The record-directory request over the real connection manager against the
// simulated recorder: the raw directories of a Wren (forms A, B and C) and a
// Lark turned into the directory files and the text export, the date limits,
// the checks of the raw entries and of the request keys.
#include "platform/win32/FolderLock.h"
#include "SimLinkFixture.h"

#include "src/cpp/records/DfrDirectory.h"
#include "src/cpp/records/RecordRequests.h"

#include "platform/win32/HandOver.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

using namespace linktest;

namespace {

class DirectoryTest : public SimLinkTest {
protected:
    // Runs one directory request with the keys; the request's result.
    RequestResult_t RunDirectory(const std::string& keys, const std::string& options = "")
    {
        RegisterRecordExecutors();
        Write(Request("NbRequest=1\n[Request1]\nRequestType=1\n" + keys));
        MakeReal(options);
        RunOrder();
        window.reset();
        std::vector<RequestResult_t> r = Results();
        EXPECT_EQ(r.size(), 1u);
        return r.empty() ? RequestResult_t{} : r[0];
    }
    void Raw(const std::string& bytes) { std::ofstream(dir + "/raw.bin", std::ios::binary) << bytes; }
    void Records(const std::string& json) { std::ofstream(dir + "/records.json") << json; }
};

std::string WrenHeader(char form, uint16_t number)
{
    std::string h(6, '\0');
    h[0] = 'D';
    h[1] = form;
    h[2] = static_cast<char>(number & 0xFF);
    h[3] = static_cast<char>(number >> 8);
    return h;
}

std::string WrenEntryC(uint8_t sub, uint16_t number)
{
    std::string e(38, '\0');
    e[1] = static_cast<char>(sub);
    e[4] = static_cast<char>(number);
    e[6] = static_cast<char>(0x00); // 4 kHz: 4000000 mHz = 0x003D0900
    e[7] = 0x09;
    e[8] = 0x3D;
    e[14] = 0x10; // samples 10000 = 0x2710
    e[15] = 0x27;
    e[18] = 8;
    e[20] = 2;
    e[22] = 112;
    e[23] = 3;
    e[24] = 4;
    e[25] = 5;
    return e;
}

// A Lark entry of recorder 11, sub-recorder 0, record 7, 4 kHz.
std::string LarkEntry()
{
    std::string e(32, '\0');
    e[0] = 59;
    e[1] = 'L';
    e.replace(2, 3, "011");
    e.replace(6, 4, "0007");
    e[13] = 0x00;
    e[14] = static_cast<char>(0x04 | (12 << 4));
    e[18] = 18;
    e[20] = 1;
    e[26] = 4;  // day
    e[27] = 3;  // month
    e[28] = 12; // year 2012
    e[29] = 5;
    e[30] = 6;
    e[31] = 6;
    return e;
}

const char* const kTwoRecords = R"({"form": "C", "records": [
  {"number": 1, "rate": 4000000, "pre": 1000, "samples": 10000, "analogs": 8, "digitals": 0,
   "time": [112, 3, 4, 5, 6, 6], "micro": 873437},
  {"number": 2, "rate": 2000000, "pre": 200, "samples": 4000, "analogs": 3, "digitals": 17,
   "time": [112, 3, 4, 7, 0, 1], "micro": 250000, "weight": 5, "ext": [258, 3, 4, 1286]}]})";

} // namespace

TEST_F(DirectoryTest, WrenFormCBecomesTheDirectoryFileAndTheExport)
{
    Records(kTwoRecords);
    StartSim("{}", {"--records", dir + "/records.json"});
    RequestResult_t r = RunDirectory("Origin=3\nSubOrvs=1\nFilters=255\n");
    EXPECT_EQ(r.Error, 0) << r.ErrorNumber << " " << sim->Log() << Events();
    EXPECT_EQ(r.Info2, 1); // the number of sub-recorders

    std::string f = Read("DIR_HD.0");
    ASSERT_EQ(f.size(), 8u + 4u + 28u + 14u + 2u + 2u * 48u) << Hex(f, 0, f.size());
    EXPECT_EQ(Hex(f, 0, 8), "01 00 04 00 20 FF 02 00");
    EXPECT_EQ(U16(f, 8), 100);
    EXPECT_EQ(U16(f, 10), 42);
    EXPECT_EQ(U16(f, 12), 11); // the identity: recorder number
    const size_t h = 12 + 28;
    EXPECT_EQ(Hex(f, h, 14), "03 00 02 00 00 00 30 00 01 FF FF FF FF FF");
    EXPECT_EQ(U16(f, h + 14), 101);
    const size_t e1 = h + 16, e2 = e1 + 48;
    EXPECT_EQ(Hex(f, e1, 22), "FF 00 01 00 01 00 00 09 3D 00 E8 03 00 00 10 27 00 00 08 00 02 00");
    EXPECT_EQ(Hex(f, e1 + 22, 9), "70 03 04 05 06 06 57 22 21"); // .873437 s: 87, 34, 33
    EXPECT_EQ(Hex(f, e1 + 31, 7), "FF 00 00 FF FF FF FF");
    EXPECT_EQ(U16(f, e2 + 4), 2);
    EXPECT_EQ(U16(f, e2 + 32), 5); // trigger weight
    // The extension: pre-trigger samples, then u16 32, byte 34, byte 35, u16 36.
    EXPECT_EQ(Hex(f, e2 + 38, 10), "C8 00 00 00 02 01 03 04 06 05");

    std::string txt = Read("Orvdir.txt");
    EXPECT_EQ(txt, "    2\t2012-03-04 07:00:01.250\t   39\t2.000\t2000\t0.100\t5\t\r\n"
                   "    1\t2012-03-04 05:06:06.873\t  156\t2.500\t4000\t0.250\t\t\r\n");
    struct stat st;
    EXPECT_NE(::stat((data + "TPDIR.0").c_str(), &st), 0); // the raw file is gone
}

TEST_F(DirectoryTest, DateLimitsGoOnlyWithOriginThree)
{
    Records(kTwoRecords);
    StartSim("{}", {"--records", dir + "/records.json"});
    RunDirectory("Origin=3\nSubOrvs=1\nFilters=1\nFromDate=2013-05-17\n");
    EXPECT_EQ(sim->Count("date limits 113 5 17"), 1) << sim->Log();
    EXPECT_EQ(Read("Orvdir.txt"), ""); // both records are older
    RunDirectory("Origin=1\nSubOrvs=1\nFilters=1\nFromDate=2013-05-17\n");
    EXPECT_EQ(sim->Count("date limits"), 1) << sim->Log();
    // Outside the hard disk the entries of one raw directory keep the order
    // the recorder sends them in (a memory directory comes newest first).
    EXPECT_EQ(Read("Orvdir.txt"), "    1\r\n    2\r\n");
    std::string f = Read("DIR_MEM.0");
    ASSERT_GT(f.size(), 40u);
    EXPECT_EQ(static_cast<uint8_t>(f[40]), 1); // the origin
}

// An empty key is a missing one: an empty date is no date limit, so every
// record is listed, and an empty DataPath is the data directory; beside
// them the date written out limits the directory.
TEST_F(DirectoryTest, EmptyKeysAreTheirDefaults)
{
    Records(kTwoRecords);
    StartSim("{}", {"--records", dir + "/records.json"});
    const struct {
        std::string keys;
        int limits; // "date limits" sent
        std::string listed;
    } cases[] = {
        {"Origin=3\nSubOrvs=1\nFilters=1\nFromDate=\n", 0, "    2\r\n    1\r\n"},
        {"Origin=3\nSubOrvs=1\nFilters=1\nFromDate=\nToDate=\nDataPath=\n", 0, "    2\r\n    1\r\n"},
        {"Origin=3\nSubOrvs=1\nFilters=1\nFromDate = \nDataPath =  \n", 0, "    2\r\n    1\r\n"},
        {"Origin=3\nSubOrvs=1\nFilters=1\nFromDate=2013-05-17\n", 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        ::remove((data + "Orvdir.txt").c_str());
        const int before = sim->Count("date limits");
        const RequestResult_t r = RunDirectory(c.keys);
        EXPECT_EQ(r.Error, 0) << r.ErrorNumber << " " << r.ErrorText << Events();
        EXPECT_EQ(sim->Count("date limits") - before, c.limits) << sim->Log();
        EXPECT_EQ(Read("Orvdir.txt"), c.listed);
    }
}

TEST_F(DirectoryTest, RawDirectoriesAreCheckedEntryByEntry)
{
    struct Case {
        const char* name;
        bool lark;
        std::string raw;
        int number;
        int code;
    };
    std::string larkYear69 = LarkEntry();
    larkYear69[28] = 69;
    std::string larkOther = LarkEntry();
    larkOther.replace(2, 3, "012");
    std::string larkSub = LarkEntry();
    larkSub[0] = 58;
    std::string larkOk = LarkEntry();
    const Case cases[] = {
        {"wren form A", false, WrenHeader('A', 11) + WrenEntryC(0, 3).substr(0, 32), 0, 0},
        {"wren form B", false, WrenHeader('B', 11) + WrenEntryC(0, 3) + std::string(60, '\0'), 0, 0},
        {"wren letter D", false, WrenHeader('D', 11) + WrenEntryC(0, 3), 56322, 22},
        {"wren other recorder", false, WrenHeader('C', 12) + WrenEntryC(0, 3), 56323, 30},
        {"wren short entry", false, WrenHeader('C', 11) + WrenEntryC(0, 3).substr(0, 20), 56320, 14},
        {"wren sub-recorder 6", false, WrenHeader('C', 11) + WrenEntryC(6, 3), 56321, 35},
        {"lark entry", true, larkOk, 0, 0},
        {"lark year 69", true, larkYear69, 56318, 37},
        {"lark other recorder", true, larkOther, 56316, 22},
        {"lark other sub-recorder", true, larkSub, 56317, 35},
        {"lark short entry", true, larkOk + larkOk.substr(0, 10), 56315, 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::remove((data + "DIR_HD.0").c_str());
        ::remove((data + "Orvdir.txt").c_str());
        Raw(c.raw);
        StartSim("{}", {"--series", c.lark ? "lark" : "wren", "--directory-raw", dir + "/raw.bin"});
        RequestResult_t r = RunDirectory("Origin=3\nSubOrvs=1\nFilters=1\n");
        EXPECT_EQ(r.ErrorNumber, c.number) << sim->Log() << Events();
        EXPECT_EQ(r.ErrorCode, c.code);
        if (c.number == 0) {
            std::string f = Read("DIR_HD.0");
            ASSERT_GT(f.size(), 56u);
            const size_t size = c.raw[1] == 'B' || c.raw[1] == 'C' ? 48u : 38u;
            EXPECT_EQ(f.size(), 56u + size);
            EXPECT_EQ(Read("Orvdir.txt"), c.lark ? "    7\r\n" : "    3\r\n");
            if (c.lark) { // 18 blocks of 512 words at the recorder's 8 words per row
                EXPECT_EQ(Hex(f, 56 + 6, 12), "00 09 3D 00 00 00 00 00 80 04 00 00");
            }
        }
        sim.reset();
    }
}

TEST_F(DirectoryTest, RequestKeysAreChecked)
{
    StartSim("{}");
    RequestResult_t r = RunDirectory("SubOrvs=0\n");
    EXPECT_EQ(r.ErrorNumber, 56300);
    r = RunDirectory("SubOrvs=1\nFilters=0\n");
    EXPECT_EQ(r.ErrorNumber, 56301);
    EXPECT_NE(Events().find("Filters"), std::string::npos) << Events();
    // SubOrvs 256: the parameters, then nothing.
    r = RunDirectory("SubOrvs=256\n");
    EXPECT_EQ(r.Error, 0);
    EXPECT_EQ(sim->Count("directory sub"), 0);
    EXPECT_EQ(sim->Count("params sub 0"), 1);
    // Filters 0 where the suite allows it (the event switch, or the pipe
    // IPC): the raw file stays, nothing else.
    for (const char* options : {"/Event+", "/i4"}) {
        SCOPED_TRACE(options);
        ::remove((data + "TPDIR.0").c_str());
        r = RunDirectory("Origin=3\nSubOrvs=1\nFilters=0\n", options);
        EXPECT_EQ(r.Error, 0) << r.ErrorNumber;
        struct stat st;
        EXPECT_EQ(::stat((data + "TPDIR.0").c_str(), &st), 0);
        EXPECT_NE(::stat((data + "DIR_HD.0").c_str(), &st), 0);
        EXPECT_NE(::stat((data + "Orvdir.txt").c_str(), &st), 0);
    }
}

TEST_F(DirectoryTest, TheExportIsReplacedWholeOrNotAtAll)
{
    // 400 records a minute apart: a directory file of about 19 kB, an export
    // of every column of about 23 kB, one of the numbers only of 2.8 kB.
    std::string json = R"({"form": "C", "records": [)";
    for (int i = 0; i < 400; ++i)
        json += std::string(i ? ", " : "") + "{\"number\": " + std::to_string(i + 1) +
                ", \"rate\": 4000000, \"pre\": 1000, \"samples\": 10000, \"analogs\": 8, \"digitals\": 16"
                ", \"time\": [112, 3, 4, " +
                std::to_string(5 + i / 60) + ", " + std::to_string(i % 60) +
                ", 6], \"micro\": " + std::to_string(1000 * (i % 1000)) + "}";
    Records(json + "]}");
    StartSim("{}", {"--records", dir + "/records.json"});
    RequestResult_t r = RunDirectory("Origin=3\nSubOrvs=1\nFilters=1\n");
    ASSERT_EQ(r.Error, 0) << r.ErrorNumber << " " << sim->Log() << Events();
    const std::string numbers = Read("Orvdir.txt");
    ASSERT_EQ(numbers.size(), 400u * 7u);
    const auto leftOver = [&] {
        std::string names;
        for (const auto& e : std::filesystem::directory_iterator(data))
            if (platform::win32::IsOwnTemporaryName(e.path().filename().string()))
                names += e.path().filename().string() + " ";
        return names;
    };

    // The disk fills while the export of every column is written: the
    // request reports the write error, the earlier export stays whole.
    {
        corvane::test::FileSizeLimit full(21000);
        r = RunDirectory("Origin=3\nSubOrvs=1\nFilters=255\n");
    }
    EXPECT_EQ(r.ErrorNumber, ORV_FILE_WRITE) << r.ErrorText << Events();
    EXPECT_NE(r.Error, 0);
    EXPECT_EQ(Read("DIR_HD.0").size(), 56u + 400u * 48u); // the limit stopped the export only
    EXPECT_EQ(Read("Orvdir.txt"), numbers);
    EXPECT_EQ(leftOver(), "");

    // The close of the export's temporary file fails (as NFS or a failing
    // disk gives it), then that of the directory file: each is the request's
    // write error, the earlier files stay.
    const std::string dirFile = Read("DIR_HD.0");
    for (const char* name : {"Orvdir.txt", "DIR_HD.0"}) {
        SCOPED_TRACE(name);
        ::setenv("CORVANE_TEST_FAIL_CLOSE", name, 1);
        r = RunDirectory("Origin=3\nSubOrvs=1\nFilters=255\n");
        ::unsetenv("CORVANE_TEST_FAIL_CLOSE");
        EXPECT_EQ(r.ErrorNumber, ORV_FILE_WRITE) << r.ErrorText << Events();
        EXPECT_NE(r.Error, 0);
        EXPECT_EQ(Read("Orvdir.txt"), numbers);
        EXPECT_EQ(Read("DIR_HD.0"), dirFile);
        EXPECT_EQ(leftOver(), "");
    }

    // With room the new export replaces the old.
    r = RunDirectory("Origin=3\nSubOrvs=1\nFilters=255\n");
    EXPECT_EQ(r.Error, 0) << r.ErrorNumber << Events();
    const std::string full = Read("Orvdir.txt");
    EXPECT_GT(full.size(), 21000u);
    const std::string oldest = "    1\t2012-03-04 05:00:06.0\t  176\t2.500\t4000\t0.250\t\t\r\n";
    ASSERT_GT(full.size(), oldest.size());
    EXPECT_EQ(full.substr(full.size() - oldest.size()), oldest);
    EXPECT_EQ(leftOver(), "");
}

TEST(DirectoryList, EqualTimesKeepTheNewerEntryInFrontAndRatesOfZeroAreRefused)
{
    TDfrDirectory d(1, ORV_TYPE_WREN, nullptr, nullptr);
    OrvDirExportEntry a{}, b{}, c{};
    a.RecordNumber = 1;
    b.RecordNumber = 2;
    c.RecordNumber = 3;
    const uint8_t t1[9] = {112, 1, 1, 0, 0, 0, 0, 0, 0};
    const uint8_t t2[9] = {112, 1, 2, 0, 0, 0, 0, 0, 0};
    std::memcpy(a.Time, t1, 9);
    std::memcpy(b.Time, t2, 9);
    std::memcpy(c.Time, t1, 9);
    d.InsertExportEntry(a, 0);
    d.InsertExportEntry(b, 0);
    d.InsertExportEntry(c, 0);
    ASSERT_EQ(d.GetExportList().size(), 3u);
    EXPECT_EQ(uint32_t{d.GetExportList()[0].RecordNumber}, 2u);
    EXPECT_EQ(uint32_t{d.GetExportList()[1].RecordNumber}, 3u);
    EXPECT_EQ(uint32_t{d.GetExportList()[2].RecordNumber}, 1u);
    EXPECT_EQ(TDfrDirectory::FormatExportLine(a, 64), "");
    EXPECT_THROW(TDfrDirectory::FormatExportLine(a, 8), EOrv32LogException);
    EXPECT_EQ(TDfrDirectory::FormatExportLine(a, 1 | 16), "    1\t0");
}

// The export list built from whole raw files against the plain insertion
// scan, entry by entry, over random tables with many equal times: raw files
// of which every scan starts at the front (Lark; Wren with Origin 3), and a
// list left unordered by scans that went on behind the previous place.
namespace {

struct ScanList {
    std::vector<OrvDirExportEntry> list;
    size_t Insert(const OrvDirExportEntry& e, size_t from)
    {
        size_t at = from < list.size() ? from : list.size();
        while (at < list.size() && TDfrDirectory::CompareTimes(e.Time, list[at].Time) < 0)
            ++at;
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), e);
        return at;
    }
};

std::vector<OrvDirExportEntry> RandomTable(std::mt19937& rng, size_t count, uint32_t firstNumber)
{
    std::vector<OrvDirExportEntry> v(count);
    for (size_t i = 0; i < count; ++i) {
        OrvDirExportEntry& e = v[i];
        std::memset(&e, 0, sizeof e);
        e.RecordNumber = firstNumber + static_cast<uint32_t>(i);
        // Few distinct times: most entries share theirs with others, some
        // differ from them only in the last byte.
        e.Time[0] = static_cast<uint8_t>(110 + rng() % 3);
        e.Time[1] = static_cast<uint8_t>(1 + rng() % 2);
        e.Time[5] = static_cast<uint8_t>(rng() % 4);
        e.Time[8] = static_cast<uint8_t>(rng() % 2);
    }
    return v;
}

std::vector<uint32_t> Numbers(const std::vector<OrvDirExportEntry>& list)
{
    std::vector<uint32_t> n;
    for (const OrvDirExportEntry& e : list)
        n.push_back(uint32_t{e.RecordNumber});
    return n;
}

} // namespace

TEST(DirectoryList, WholeRawFilesGiveTheOrderOfTheInsertionScan)
{
    struct Case {
        unsigned seed;
        std::vector<size_t> files; // entries of each raw file, in turn
        size_t carriedFirst;       // entries inserted before, each scan behind the last place
    };
    const Case cases[] = {
        {1, {1}, 0},          {2, {2}, 0},          {3, {300}, 0},     {4, {0, 50}, 0}, {5, {120, 80}, 0},
        {6, {64, 1, 200}, 0}, {7, {1000, 1000}, 0}, {8, {40, 60}, 30}, {9, {500}, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("seed " + std::to_string(c.seed));
        std::mt19937 rng(c.seed);
        TDfrDirectory d(1, ORV_TYPE_WREN, nullptr, nullptr);
        ScanList scan;
        uint32_t number = 1;
        size_t p = 0, q = 0;
        for (const OrvDirExportEntry& e : RandomTable(rng, c.carriedFirst, number)) {
            p = d.InsertExportEntry(e, p) + 1;
            q = scan.Insert(e, q) + 1;
        }
        number += static_cast<uint32_t>(c.carriedFirst);
        for (size_t count : c.files) {
            const std::vector<OrvDirExportEntry> file = RandomTable(rng, count, number);
            number += static_cast<uint32_t>(count);
            d.InsertExportEntries(file);
            for (const OrvDirExportEntry& e : file)
                scan.Insert(e, 0);
            ASSERT_EQ(Numbers(d.GetExportList()), Numbers(scan.list));
        }
    }
}
