// The Kite record request after the download: the advance of the channels
// of calculation types 7, 16 and 17 by the sampling rate (the shifted file
// replaces the download only when it is complete), the COMTRADE conversion
// with the channels of the consolidated record file, and the hand-off to
// the PQDIF conversion.  The recorder's files come from
// tools/kite_records.py; the download is served by the scripted connection.
#include "LinkFixture.h"

#include "src/cpp/records/DfrRecord.h"
#include "src/cpp/records/RecordRequests.h"

#include "platform/win32/HandOver.h"
#include "platform/win32/Path.h"
#include "tests/src/pqdif/PqdifTestSupport.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

using namespace linktest;

namespace {

// A download that delivers its bytes and then fails with this result (0:
// the download succeeds).
int g_FailAfterData = 0;

// A Kite whose configuration files of every revision are present.
class KiteConnection : public FakeConnection {
public:
    using FakeConnection::FakeConnection;
    int MmsGetFile(MmsFileRequest& r, uint32_t flags) override
    {
        const int result = FakeConnection::MmsGetFile(r, flags);
        return result == 0 && g_FailAfterData ? g_FailAfterData : result;
    }
    int GetParameters(int, uint8_t subOrv, uint8_t* slot, uint16_t, uint16_t) override
    {
        GetParamFileName(subOrv); // the cache exists, as after a real fetch
        if (slot)
            *slot = 0;
        return 0;
    }
};

struct Download {
    std::string bytes;
    size_t samplesAt = 0;
    size_t rowSize = 0;
};

class KiteRecordTest : public LinkThreadTest {
protected:
    void SetUp() override
    {
        LinkThreadTest::SetUp();
        data = dir + "/data/";
        ::mkdir(data.c_str(), 0700);
        RegisterRecordExecutors();
    }
    void TearDown() override
    {
        ::unsetenv("CORVANE_TEST_FAIL_CLOSE");
        SetPqdifConverter(nullptr);
        g_FailAfterData = 0;
        LinkThreadTest::TearDown();
    }
    // The recorder's directory, consolidated file and download of the
    // record described (keys of tools/kite_records.py).
    Download Record(const std::string& json)
    {
        recordJson = dir + "/record.json";
        std::ofstream(recordJson) << json;
        const std::string out =
            corvane::test::CommandOutput(std::string(CORVANE_PYTHON) + " " + CORVANE_SOURCE_DIR +
                                         "/tools/kite_records.py write " + data + " " + recordJson);
        Download d;
        d.samplesAt = Number(out, "samples_at");
        d.rowSize = Number(out, "row_size");
        d.bytes = corvane::test::ReadFile(data + "record1.bin");
        EXPECT_GT(d.rowSize, 0u) << out;
        script.mmsFiles[250201] = std::vector<uint8_t>(d.bytes.begin(), d.bytes.end());
        return d;
    }
    std::vector<RequestResult_t> Run(const std::string& keys)
    {
        std::string text = Base(
            "DataDirectory=" + data + "\n", "HangupTimeout=0\n",
            "NbRequest=1\n[Request1]\nRequestType=2\nRecordNum=1\nOrigin=5\nDataPath=" + data + "\n" + keys);
        text.replace(text.find("DeviceType=2"), 12, "DeviceType=3");
        Write(text);
        g_CorvaneParams = TCommandLine();
        g_CorvaneParams.ParseCommandLine("/i1 /wh77 /rm2 /v+ /dX");
        g_CorvaneParams.SetWorkingDirectory(dir);
        window = std::make_unique<TfoMain>(
            nullptr, [this] { return std::make_unique<linktest::FakeIPC>(script); },
            [this](bool answer, int16_t line) {
                auto c = std::make_unique<KiteConnection>(script);
                fake = c.get();
                auto l = std::make_unique<TLinkThread>(answer, line, std::move(c));
                link = l.get();
                return l;
            });
        window->Show();
        RunOrder();
        PumpUntil([&] { return window->DisplayLineCount() == 0; });
        lines.clear();
        for (int i = 0; i < window->RollEdit1.Lines.Count(); ++i)
            lines += window->RollEdit1.Lines[i] + "\n";
        window.reset();
        return Results();
    }
    // The download as the record temporary file holds it after the request.
    std::string Kept(const Download& d)
    {
        const std::string temp = corvane::test::ReadFile(data + "tp_1.0");
        const size_t at = temp.find(d.bytes.substr(0, 48));
        return at == std::string::npos ? std::string() : temp.substr(at);
    }
    bool Exists(const std::string& name)
    {
        struct stat st;
        return ::stat((data + name).c_str(), &st) == 0;
    }
    std::string Csv(const std::string& command)
    {
        return corvane::test::CommandOutput(std::string(CORVANE_PYTHON) + " " + CORVANE_SOURCE_DIR +
                                            "/tools/" + command);
    }

    std::string data;
    std::string recordJson;
    std::string lines;
};

// The download with word `word` of every row taken from the row `rows`
// later, 128 where there is none; a partial last row dropped.
std::string Advanced(const Download& d, size_t word, size_t rows)
{
    const size_t count = (d.bytes.size() - d.samplesAt) / d.rowSize;
    std::string out = d.bytes.substr(0, d.samplesAt + count * d.rowSize);
    for (size_t j = 0; j < count; ++j) {
        char* w = &out[d.samplesAt + j * d.rowSize + 2 * word];
        if (j + rows < count) {
            const char* later = &d.bytes[d.samplesAt + (j + rows) * d.rowSize + 2 * word];
            w[0] = later[0];
            w[1] = later[1];
        } else {
            w[0] = static_cast<char>(0x80);
            w[1] = 0;
        }
    }
    return out;
}

} // namespace

TEST_F(KiteRecordTest, ShiftByRate)
{
    // A failed advance fails the request (converted unadvanced, the
    // channels would be off by their advance) and keeps the download.  A
    // download with a partial row after the rows of its directory entry
    // holds more bytes than announced: it fails with "Bad file length"
    // (27) and is never handed over, so no "tp_1.0" is left.
    struct Case {
        const char* name;
        uint32_t rate;
        size_t advance; // rows; 0: the download stays as it came
        const char* keys;
        bool failClose; // the shifted record's close fails (EIO)
        int tail;
        const char* event;
        bool fails;
    } cases[] = {
        {"2500 Hz", 2500000, 1, "", false, 0, nullptr, false},
        {"12 kHz", 12000000, 5, "", false, 0, nullptr, false},
        {"6 kHz", 6000000, 2, "", false, 0, nullptr, false},
        {"800 Hz", 800000, 0, "", false, 0, nullptr, false},
        {"1500 Hz", 1500000, 0, "", false, 0, nullptr, false},
        {"first sample not below the last", 2500000, 0, "FirstSample=5\nLastSample=5\n", false, 0, "56053",
         true},
        {"close of the shifted record fails", 2500000, 0, "", true, 0, "56054", true},
        {"partial last row", 2500000, 0, "", false, 5, "56000", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The recorder sends the rows from the first sample asked.
        const bool fromFive = std::string(c.keys).find("FirstSample=5") != std::string::npos;
        const std::string head = std::string(R"({"first": )") + (fromFive ? "5" : "0") + R"(, "rate": )";
        ::remove((data + "tp_1.0").c_str());
        const size_t logged = Events().size();
        Download d = Record(head + std::to_string(c.rate) + R"(, "samples": 300, "tail": )" +
                            std::to_string(c.tail) + "}");
        // The download's hand-over is the first close of a "tp_1.0", the
        // shifted record's the second.
        if (c.failClose)
            ::setenv("CORVANE_TEST_FAIL_CLOSE", "tp_1.0:2", 1);
        else
            ::unsetenv("CORVANE_TEST_FAIL_CLOSE");
        auto r = Run(c.keys);
        ::unsetenv("CORVANE_TEST_FAIL_CLOSE");
        ASSERT_EQ(r.size(), 1u) << Calls();
        if (c.fails) {
            EXPECT_NE(r[0].Error, 0) << Events();
            EXPECT_EQ(r[0].ErrorNumber, std::atoi(c.event)) << r[0].ErrorText;
            if (r[0].ErrorNumber == 56000) {
                EXPECT_EQ(r[0].ErrorCode, 27);
            }
        } else {
            EXPECT_EQ(r[0].Error, 0) << r[0].ErrorNumber << " " << Events();
        }
        const std::string kept = c.tail != 0 ? std::string() : Kept(d);
        if (c.tail != 0) {
            EXPECT_FALSE(Exists("tp_1.0")) << "a download longer than announced is not handed over";
        } else if (kept.empty()) {
            ADD_FAILURE() << "the record temporary file";
        } else if (c.advance == 0) {
            EXPECT_TRUE(kept == d.bytes) << "the download as it came";
        } else {
            // Word 3 is the channel of calculation type 16; word 2 (type 2)
            // and every other byte stay.
            EXPECT_TRUE(kept == Advanced(d, 3, c.advance));
            const size_t last = d.samplesAt + ((d.bytes.size() - d.samplesAt) / d.rowSize - 1) * d.rowSize;
            EXPECT_EQ(kept.substr(last + 6, 2), std::string("\x80\0", 2));
        }
        EXPECT_FALSE(Exists("sRb_1.0"));
        for (const auto& entry : std::filesystem::directory_iterator(data))
            EXPECT_FALSE(platform::win32::IsOwnTemporaryName(entry.path().filename().string()))
                << entry.path();
        const std::string events = Events().substr(logged);
        if (c.event)
            EXPECT_NE(events.find(c.event), std::string::npos) << events;
        else
            EXPECT_EQ(events.find("5605"), std::string::npos) << events;
    }
}

TEST_F(KiteRecordTest, TemporaryFileHoldsTheIdentityTheConsolidatedImageThenTheDownload)
{
    Download d = Record(R"({"rate": 800000})");
    auto r = Run("");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].Error, 0) << r[0].ErrorNumber << " " << Events();
    const std::string temp = corvane::test::ReadFile(data + "tp_1.0");
    // File header (code 42, sub-code 3), then the identity record, tag 110
    // of 202 bytes.
    EXPECT_EQ(temp.substr(0, 12), std::string("\x01\x00\x04\x00\x2A\xFF\x03\x00\x6E\x00\xCA\x00", 12));
    // Block 1001 is the whole consolidated file, tag 2000 ends the tagged
    // part and the download follows to the end of the file.
    const std::string consolid = corvane::test::ReadFile(data + "RecConsolid1.bin");
    ASSERT_FALSE(consolid.empty());
    std::string tail("\xE9\x03", 2);
    for (int i = 0; i < 4; ++i)
        tail += static_cast<char>((consolid.size() >> (8 * i)) & 0xFF);
    tail += consolid + std::string("\xD0\x07", 2) + d.bytes;
    ASSERT_GE(temp.size(), tail.size());
    EXPECT_TRUE(temp.compare(temp.size() - tail.size(), tail.size(), tail) == 0)
        << "block 1001, tag 2000 and the download end the file";
}

TEST_F(KiteRecordTest, ComtradeFromTheConsolidatedChannels)
{
    // 800 Hz: no advance, so the files hold the recorder's formula.
    Record(R"({"rate": 800000, "samples": 200, "pre": 40})");
    const std::string expected = Csv("kite_records.py csv " + recordJson);
    for (const char* keys : {"OptionFlags=1\nFileName=kite_a\n", "OptionFlags=2\nFileName=kite_b\n"}) {
        SCOPED_TRACE(keys);
        auto r = Run(keys);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].Error, 0) << r[0].ErrorNumber << " " << r[0].ErrorCode << Events();
        const std::string name = std::string(keys).find("kite_a") != std::string::npos ? "kite_a" : "kite_b";
        const std::string cfg = corvane::test::ReadFile(data + name + ".cfg");
        EXPECT_NE(cfg.find("\r\n8,4A,4D\r\n"), std::string::npos) << cfg;
        EXPECT_NE(cfg.find("1,IA,A,,A,0.2500000000,0.0000000000,0,-32767,+32767,1,1,P"), std::string::npos)
            << cfg;
        EXPECT_EQ(corvane::test::CsvBody(Csv("comtrade_read.py " + data + name + ".cfg --csv")), expected);
        EXPECT_FALSE(Exists("tp_1.0")) << "a converted download is removed";
        EXPECT_NE(lines.find("Convert to Comtrade file " + data + name), std::string::npos) << lines;
    }
}

TEST_F(KiteRecordTest, ConversionFailuresKeepTheDownload)
{
    struct Case {
        const char* record;
        int number;
    } cases[] = {
        {R"({"rate": 800000, "no_list": true})", 56041},
        {R"({"rate": 800000, "unknown_ids": [10200]})", 56042},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        ::remove((data + "tp_1.0").c_str());
        Download d = Record(c.record);
        auto r = Run("OptionFlags=2\nFileName=broken\n");
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].Error, 1);
        EXPECT_EQ(r[0].ErrorNumber, c.number) << Events();
        EXPECT_TRUE(Kept(d) == d.bytes) << "the download stays for another try";
    }
}

TEST_F(KiteRecordTest, PqdifHandOffAndItsFailure)
{
    std::vector<TPqdifHandOff> calls;
    SetPqdifConverter([&](const TPqdifHandOff& h) { calls.push_back(h); });
    Record(R"({"rate": 800000})");
    auto r = Run("OptionFlags=3\n");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].Error, 0) << r[0].ErrorNumber;
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(platform::win32::ResolvePath(calls[0].RequestFile), dir + "/corvane.req");
    EXPECT_EQ(calls[0].RecordFile, data + "tp_1.0");
    EXPECT_NE(calls[0].ParameterPath.find("Config"), std::string::npos) << calls[0].ParameterPath;
    EXPECT_EQ(calls[0].RequestNumber, 1);
    EXPECT_EQ(calls[0].Flag, 1);
    EXPECT_TRUE(calls[0].Kite);
    EXPECT_TRUE(Exists("tp_1.0")) << "the PQDIF conversion leaves the download";
    EXPECT_NE(lines.find("Export record 1 to "), std::string::npos) << lines;

    // A failing conversion engine: an event and the request's result.
    SetPqdifConverter([](const TPqdifHandOff&) { throw Sysutils::Exception("engine stopped"); });
    r = Run("OptionFlags=3\n");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].Error, 1);
    EXPECT_EQ(r[0].ErrorNumber, 56019);
    EXPECT_NE(Events().find("56019"), std::string::npos) << Events();
    SetPqdifConverter([](const TPqdifHandOff&) { throw std::runtime_error("no memory"); });
    r = Run("OptionFlags=3\n");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].ErrorNumber, 56018);
}

TEST_F(KiteRecordTest, AFailedDownloadIsNeitherShiftedNorConverted)
{
    // The bytes arrive, then the transfer fails: nothing is advanced or
    // converted, and the file of the download's name is the previous one
    // byte for byte.
    Download d = Record(R"({"rate": 2500000})");
    const std::string previous = "an earlier whole download of record 1\r\n";
    std::ofstream(data + "tp_1.0", std::ios::binary) << previous;
    g_FailAfterData = 1284;
    auto r = Run("OptionFlags=2\nFileName=cut\n");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].ErrorNumber, 56000);
    EXPECT_EQ(r[0].ErrorCode, 1284);
    EXPECT_FALSE(Exists("cut.cfg"));
    EXPECT_FALSE(Exists("cut.dat"));
    EXPECT_TRUE(corvane::test::ReadFile(data + "tp_1.0") == previous);
    EXPECT_EQ(OwnTemporaries(data), std::vector<std::string>());
}
