// The Kite record request over the real link thread, connection manager and
// MMS session against tools/sim_kite.py, which serves the directory, the
// consolidated record file and the record file made by
// tools/kite_records.py: the download of Origin 5, the advance of the
// channel of calculation type 16 by the sampling rate, and the COMTRADE
// files read back by tools/comtrade_read.py against the record's formula.
#include "SimLinkFixture.h"

#include "src/cpp/control/OrvConfig.h"
#include "src/cpp/params/ParamFetch.h"
#include "src/cpp/records/DfrRecord.h"
#include "src/cpp/records/RecordRequests.h"
#include "tests/src/pqdif/PqdifTestSupport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>

using namespace linktest;

namespace {

std::vector<std::string> Split(const std::string& text, char by)
{
    std::vector<std::string> out;
    std::stringstream s(text);
    std::string item;
    while (std::getline(s, item, by))
        out.push_back(item);
    return out;
}

// The record as the recorder keeps it: its download (the file service's
// bytes), where the sample rows start and how long a row is.
struct KiteRecord {
    std::string bytes;
    size_t samplesAt = 0;
    size_t rowSize = 0;
    size_t Rows() const { return (bytes.size() - samplesAt) / rowSize; }
};

// The download with 16-bit word `word` of each row taken from the row
// `rows` later, 128 where there is none.
std::string Advanced(const KiteRecord& d, size_t word, size_t rows)
{
    std::string out = d.bytes.substr(0, d.samplesAt + d.Rows() * d.rowSize);
    for (size_t j = 0; j < d.Rows(); ++j) {
        char* w = &out[d.samplesAt + j * d.rowSize + 2 * word];
        if (j + rows < d.Rows()) {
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

// The formula's CSV with column `column` of each row taken from the row
// `rows` later, `fill` where there is none.
std::string AdvancedCsv(const std::string& csv, size_t column, size_t rows, const std::string& fill)
{
    std::vector<std::vector<std::string>> table;
    for (const std::string& line : Split(csv, '\n'))
        table.push_back(Split(line, ','));
    std::string out;
    for (size_t j = 0; j < table.size(); ++j) {
        std::vector<std::string> row = table[j];
        row.at(column) = j + rows < table.size() ? table[j + rows].at(column) : fill;
        for (size_t k = 0; k < row.size(); ++k)
            out += (k ? "," : "") + row[k];
        out += "\n";
    }
    return out;
}

class KiteRecordSimTest : public SimLinkTest {
protected:
    void SetUp() override
    {
        SimLinkTest::SetUp();
        RegisterRecordExecutors();
        kite = dir + "/kite/";
        ::mkdir(kite.c_str(), 0700);
    }
    // The recorder's files of the record described (keys of
    // tools/kite_records.py) and its session information.
    KiteRecord Make(const std::string& json)
    {
        recordJson = dir + "/record.json";
        std::ofstream(recordJson) << json;
        const std::string out = corvane::test::CommandOutput(std::string(CORVANE_PYTHON) + " '" +
                                                             links_test::SourcePath("tools/kite_records.py") +
                                                             "' write '" + kite + "' '" + recordJson + "'");
        KiteRecord d;
        d.samplesAt = Number(out, "samples_at");
        d.rowSize = Number(out, "row_size");
        d.bytes = corvane::test::ReadFile(kite + "record1.bin");
        EXPECT_GT(d.rowSize, 0u) << out;
        // A session that records no version of the consolidated file: the
        // record's own version is fetched with it.
        const std::string cmd = std::string(CORVANE_PYTHON) + " '" +
                                links_test::SourcePath("tools/kite_fixtures.py") + "' session '" + kite +
                                "session.bin' '{}'";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return d;
    }
    void StartKite(int connections, std::vector<std::string> extra = {})
    {
        std::vector<std::string> args = {"--serial",      "11",
                                         "--connections", std::to_string(connections),
                                         "--file",        "250000=" + kite + "session.bin",
                                         "--file",        "250200=" + kite + "Orvdir",
                                         "--file",        "100019=" + kite + "RecConsolid1.bin",
                                         "--file",        "250201=" + kite + "record1.bin"};
        args.insert(args.end(), extra.begin(), extra.end());
        // The port file of an earlier recorder would be taken for this one's.
        port.reset();
        sim.reset();
        ::remove((dir + "/kite.port").c_str());
        sim = std::make_unique<links_test::TSimRecorder>(dir, args, "kite", "tools/sim_kite.py");
        port = std::make_unique<links_test::TSetting>("CORVANE_MMS_PORT", std::to_string(sim->Port()));
    }
    // One order to the Kite with these requests.
    std::vector<RequestResult_t> Order(const std::string& requests)
    {
        std::string text = Base("DataDirectory=" + data + "\n",
                                "HangupTimeout=0\nUserName=operator\nIEDname=KITE\n", requests);
        text.replace(text.find("DeviceType=2"), 12, "DeviceType=3");
        text.replace(text.find("DeviceName="), 0, device);
        Write(text);
        MakeReal();
        RunOrder();
        window.reset();
        return Results();
    }
    static std::string Directory(int n)
    {
        return "[Request" + std::to_string(n) + "]\nRequestType=1\nSubOrvs=3\n";
    }
    std::string Record(int n, const std::string& keys)
    {
        return "[Request" + std::to_string(n) + "]\nRequestType=2\nRecordNum=1\nOrigin=5\nDataPath=" + data +
               "\n" + keys;
    }
    // The download as the record temporary file holds it after the request.
    std::string Kept(const KiteRecord& d)
    {
        const std::string temp = Read("tp_1.0");
        const size_t at = temp.find(d.bytes.substr(0, 48));
        return at == std::string::npos ? std::string() : temp.substr(at);
    }
    std::string Tool(const std::string& command)
    {
        return corvane::test::CommandOutput(std::string(CORVANE_PYTHON) + " " + CORVANE_SOURCE_DIR +
                                            "/tools/" + command);
    }
    bool Exists(const std::string& name)
    {
        struct stat st;
        return ::stat((data + name).c_str(), &st) == 0;
    }

    // The whole text of the last failure of a request (0 the first; -1 the
    // order's own) as the event log holds it: the response's field holds a
    // long one cut in its middle.
    std::string WholeText(int request)
    {
        const std::string events = Events();
        const std::string mark =
            request < 0 ? std::string("The order failed: ") : "Request" + std::to_string(request + 1) + " failed: ";
        const size_t at = events.rfind(mark);
        if (at == std::string::npos)
            return std::string();
        const size_t from = at + mark.size();
        return events.substr(from, events.find('\n', from) - from);
    }
    // The texts of the order: its header's, then each request's.
    std::string Texts()
    {
        std::string out = std::string(Header().ErrorText) + "\n";
        for (const RequestResult_t& x : Results())
            out += std::string(x.ErrorText) + "\n";
        return out;
    }
    // The working folder as the suite's pipe start names it (backslashes,
    // in hexadecimal digits).
    std::string FolderHex() { return FolderHex(dir); }
    static std::string FolderHex(const std::string& folder)
    {
        std::string hex;
        for (char c : folder + "/") {
            char h[3];
            std::snprintf(h, sizeof h, "%02x", static_cast<unsigned char>(c == '/' ? '\\' : c));
            hex += h;
        }
        return hex;
    }

    std::string kite;
    std::string recordJson;
    std::string device; // more keys of the request's [Device]
};

TEST_F(KiteRecordSimTest, DownloadIsAdvancedByTheRateAndConvertedToComtrade)
{
    struct Case {
        const char* name;
        uint32_t rate;  // mHz
        size_t advance; // rows; 0: the download stays as it came
    } cases[] = {
        {"800 Hz", 800000, 0},
        {"1500 Hz", 1500000, 0},
        {"2500 Hz", 2500000, 1},
        {"12 kHz", 12000000, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* name : {"Orvdir", "tp_1.0", "RecConsolid1.bin", "kite_a.cfg", "kite_b.cfg"})
            ::remove((data + name).c_str());
        const KiteRecord d =
            Make(R"({"rate": )" + std::to_string(c.rate) + R"(, "samples": 300, "pre": 60})");
        StartKite(2);

        // The directory, then the record kept as it was downloaded.
        const auto start = std::chrono::steady_clock::now();
        auto r = Order("NbRequest=2\n" + Directory(1) + Record(2, ""));
        std::printf("Kite directory and record download (%s): %lld ms\n", c.name,
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - start)
                                               .count()));
        ASSERT_EQ(r.size(), 2u) << sim->Log() << Events();
        EXPECT_EQ(r[0].Error, 0) << r[0].ErrorNumber << " " << sim->Log() << Events();
        EXPECT_EQ(r[1].Error, 0) << r[1].ErrorNumber << " " << r[1].ErrorCode << " " << sim->Log()
                                 << Events();
        EXPECT_EQ(sim->Count("\"ev\": \"file-get\", \"type\": 250201, \"record\": 1,"), 1) << sim->Log();
        EXPECT_EQ(sim->Count("\"ev\": \"file-get\", \"type\": 100019"), 1) << sim->Log();
        const std::string kept = Kept(d);
        ASSERT_FALSE(kept.empty()) << "the record temporary file";
        if (c.advance == 0) {
            EXPECT_TRUE(kept == d.bytes) << "the download as it came";
        } else {
            // Word 3 is the channel of calculation type 16; word 2 (type 2)
            // and every other byte stay.
            EXPECT_TRUE(kept == Advanced(d, 3, c.advance));
            for (size_t j = d.Rows() - c.advance; j < d.Rows(); ++j)
                EXPECT_EQ(kept.substr(d.samplesAt + j * d.rowSize + 6, 2), std::string("\x80\0", 2)) << j;
            EXPECT_NE(kept.substr(d.samplesAt + (d.Rows() - c.advance - 1) * d.rowSize + 6, 2),
                      std::string("\x80\0", 2));
        }
        EXPECT_FALSE(Exists("sTp_1.0"));
        EXPECT_FALSE(Exists("sRb_1.0"));

        // The same record as ASCII and as binary COMTRADE: the formula, the
        // advanced channel (Iref, column 5) taken from the later rows; the
        // 80 00 of the last rows is the big-endian word 0x8000, the
        // recorder's "no value", which the reader shows as an empty field.
        const std::string formula = Tool("kite_records.py csv " + recordJson);
        const std::string expected = c.advance ? AdvancedCsv(formula, 5, c.advance, "") : formula;
        r = Order("NbRequest=2\n" + Record(1, "OptionFlags=1\nFileName=kite_a\n") +
                  Record(2, "OptionFlags=2\nFileName=kite_b\n"));
        ASSERT_EQ(r.size(), 2u) << sim->Log() << Events();
        for (int k = 0; k < 2; ++k) {
            const std::string name = k == 0 ? "kite_a" : "kite_b";
            SCOPED_TRACE(name);
            EXPECT_EQ(r[k].Error, 0) << r[k].ErrorNumber << " " << r[k].ErrorCode << " " << Events();
            const std::string cfg = Read(name + ".cfg");
            EXPECT_NE(cfg.find("\r\n8,4A,4D\r\n"), std::string::npos) << cfg;
            EXPECT_NE(cfg.find(k == 0 ? "\r\nASCII\r\n" : "\r\nBINARY\r\n"), std::string::npos) << cfg;
            EXPECT_EQ(corvane::test::CsvBody(Tool("comtrade_read.py " + data + name + ".cfg --csv")),
                      expected);
        }
        EXPECT_FALSE(Exists("tp_1.0")) << "a converted download is removed";
    }
}

// A feeder's voltage and two currents (a fault at the trigger) and a trip
// contact.
const char* const kFeederRecord =
    R"({"rate": 2500000, "samples": 300, "pre": 60, "micro": 123456, "words": 4, "channels": [
    {"id": 10000, "word": 0, "name": "UA", "a": 0.05, "b": 0.0, "phase": 1, "unit": 29},
    {"id": 10001, "word": 1, "name": "IA", "a": 0.01, "b": 0.0, "phase": 1, "unit": 5},
    {"id": 10002, "word": 2, "name": "IB", "a": 0.01, "b": 0.5, "phase": 2, "unit": 5},
    {"id": 11000, "word": 3, "bit": 0, "name": "Trip"}]})";

TEST_F(KiteRecordSimTest, RecordSaysTheSameAsComtradeAndAsPqdif)
{
    // The feeder's record, its configuration set as an earlier parameter
    // download left it.
    Make(kFeederRecord);
    const std::string config = data + "Config";
    ::mkdir(config.c_str(), 0700);
    ASSERT_EQ(
        std::system(
            (std::string(CORVANE_PYTHON) + " '" + links_test::SourcePath("tools/kite_fixtures.py") +
             "' set '" + config +
             R"(' '{"unit": 11, "circuits": [{"id": 30000, "name": "Feeder", "members": [10000, 10001, 10002]}],
        "channels": [{"id": 10000, "name": "UA", "code_b": 1, "phase": 1, "unit": 29, "scale": 0.05},
                     {"id": 10001, "name": "IA", "code_b": 2, "phase": 1, "unit": 5, "scale": 0.01},
                     {"id": 10002, "name": "IB", "code_b": 2, "phase": 2, "unit": 5, "scale": 0.01, "offset": 0.5}]}' >/dev/null)")
                .c_str()),
        0);
    StartKite(3);
    device = "EquipmentGUIDString={0F7E0E29-BE36-4EEF-9437-5B5F7CC70A84}\nNominalFrequency=50\n";
    auto r = Order("NbRequest=2\n" + Directory(1) + Record(2, "OptionFlags=2\nFileName=kboth\n"));
    ASSERT_EQ(r.size(), 2u) << sim->Log() << Events();
    ASSERT_EQ(r[1].Error, 0) << r[1].ErrorNumber << " " << r[1].ErrorCode << " " << Events();
    r = Order("NbRequest=1\n" + Record(1, "OptionFlags=3\n") + "[PQDIF]\nExportPath=" + data + "export/\n");
    ASSERT_EQ(r.size(), 1u) << sim->Log() << Events();
    ASSERT_EQ(r[0].Error, 0) << r[0].ErrorNumber << " " << r[0].ErrorCode << " " << Events();
    std::vector<std::string> pqd;
    for (const auto& f : std::filesystem::recursive_directory_iterator(data + "export"))
        if (f.path().extension() == ".pqd")
            pqd.push_back(f.path().string());
    ASSERT_EQ(pqd.size(), 1u);
    const std::string out = Tool("export_compare.py " + data + "kboth.cfg '" + pqd[0] + "'; echo status $?");
    EXPECT_NE(out.find("status 0"), std::string::npos) << out;
    // The plot tool draws a Kite's pair by its path, one axis per unit.
    const std::string drawn =
        Tool("plot_sample.py " + data + "kboth.dat " + data + "plots 2>&1; echo status $?");
    EXPECT_EQ(drawn, data + "plots/kboth.png\nstatus 0\n");
    for (const char* channel : {R"("name": "UA", "quantity": "voltage", "unit": "V")",
                                R"("name": "IB", "quantity": "current", "unit": "A")"})
        EXPECT_NE(out.find(channel), std::string::npos) << out;
}

TEST_F(KiteRecordSimTest, CutRecordDownloadIsNeitherAdvancedNorConverted)
{
    const KiteRecord d = Make(R"({"rate": 2500000, "samples": 300})");
    const std::string previous = "an earlier whole download of record 1\r\n";
    std::ofstream(data + "tp_1.0", std::ios::binary) << previous;
    StartKite(1, {"--fault", "drop-mid-file:250201", "--chunk", "512"});
    auto r = Order("NbRequest=2\n" + Directory(1) + Record(2, "OptionFlags=2\nFileName=cut\n"));
    ASSERT_GE(r.size(), 2u) << sim->Log() << Events();
    EXPECT_EQ(r[0].Error, 0) << r[0].ErrorNumber;
    EXPECT_EQ(r[1].Error, 1) << sim->Log();
    EXPECT_EQ(r[1].ErrorNumber, 56000) << r[1].ErrorCode << " " << Events();
    EXPECT_EQ(sim->Count("\"ev\": \"file-cut\""), 1) << sim->Log();
    EXPECT_FALSE(Exists("cut.cfg"));
    EXPECT_FALSE(Exists("cut.dat"));
    // What arrived is never put under the download's name: the previous
    // file stays byte for byte, and no temporary is left.
    EXPECT_TRUE(Read("tp_1.0") == previous);
    EXPECT_EQ(OwnTemporaries(data), std::vector<std::string>());
}

// A recorder whose record file holds fewer rows than its directory entry
// gives, or one row more, served as whole: the request fails with "Bad file
// length" and the previous COMTRADE pair stays byte for byte.
TEST_F(KiteRecordSimTest, RecordShorterOrLongerThanItsDirectoryEntryFails)
{
    struct Case {
        const char* name;
        const char* record;
        bool half; // the recorder serves the first half of the file
    } cases[] = {
        {"half the rows", R"({"rate": 2500000, "samples": 300})", true},
        {"one row more", R"({"rate": 2500000, "samples": 300, "extra_rows": 1})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const KiteRecord d = Make(c.record);
        std::vector<std::string> faults;
        if (c.half)
            faults = {"--fault", "short-file:250201:" + std::to_string(d.samplesAt + 150 * d.rowSize)};
        StartKite(1, faults);
        const std::string cfg = "previous pair\r\n";
        const std::string dat = std::string("\x01\x02\x03\x00", 4);
        std::ofstream(data + "short.cfg", std::ios::binary) << cfg;
        std::ofstream(data + "short.dat", std::ios::binary) << dat;
        auto r = Order("NbRequest=2\n" + Directory(1) + Record(2, "OptionFlags=2\nFileName=short\n"));
        ASSERT_EQ(r.size(), 2u) << sim->Log() << Events();
        EXPECT_EQ(r[0].Error, 0) << r[0].ErrorNumber;
        EXPECT_EQ(sim->Count("\"ev\": \"file-short\""), c.half ? 1 : 0) << sim->Log();
        EXPECT_EQ(r[1].Error, 1);
        EXPECT_EQ(r[1].ErrorNumber, 56000) << r[1].ErrorCode << " " << Events();
        EXPECT_EQ(r[1].ErrorCode, 27);
        EXPECT_TRUE(Read("short.cfg") == cfg);
        EXPECT_TRUE(Read("short.dat") == dat);
    }
}

// Files of the recorder that arrive cut (the recorder serves their first
// bytes as the whole file) at several lengths, with whole ones of an earlier
// order in place: the order fails with a text that names the file and its
// sizes, the whole file stays byte for byte with no temporary left, and the
// next order with a healthy recorder downloads the record.
TEST_F(KiteRecordSimTest, CutFileNeverReplacesAWholeOne)
{
    Make(R"({"rate": 2500000, "samples": 300})");
    StartKite(1);
    auto r = Order("NbRequest=2\n" + Directory(1) + Record(2, ""));
    ASSERT_EQ(r.size(), 2u) << sim->Log() << Events();
    ASSERT_EQ(r[1].Error, 0) << r[1].ErrorNumber << " " << r[1].ErrorText << " " << Events();
    const size_t consolidated = corvane::test::ReadFile(kite + "RecConsolid1.bin").size();
    ASSERT_GT(consolidated, 100u);
    // The session records no version: the record's own is kept under a letter.
    const std::string consolidatedCut = "RecConsolid1A.bin from the recorder is cut: ";
    struct Case {
        const char* file;
        uint32_t type;
        size_t length;
        std::string text;
        bool directory; // the order is a directory request, else a record
    } cases[] = {
        {"Orvdir", 250200, 20, "the record directory from the recorder is cut: 20 of at least 32 bytes",
         true},
        {"Orvdir", 250200, 100, "the record directory from the recorder is cut: 100 of 204 bytes", true},
        {"Orvdir", 250200, 150, "the record directory from the recorder is cut: 150 of 204 bytes", true},
        {"Orvdir", 250200, 203, "the record directory from the recorder is cut: 203 of 204 bytes", true},
        {"SessionInfo.bin", 250000, 10, "SessionInfo.bin from the recorder is cut: 10 of 304 bytes", false},
        {"SessionInfo.bin", 250000, 303, "SessionInfo.bin from the recorder is cut: 303 of 304 bytes", false},
        {"RecConsolid1A.bin", 100019, 20, consolidatedCut + "20 of at least 32 bytes", false},
        {"RecConsolid1A.bin", 100019, 60, consolidatedCut + "60 of at least ", false},
        {"RecConsolid1A.bin", 100019, consolidated - 1,
         consolidatedCut + std::to_string(consolidated - 1) + " of at least " + std::to_string(consolidated),
         false},
    };
    std::string names;
    for (const auto& f : std::filesystem::directory_iterator(data))
        names += f.path().filename().string() + " ";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " cut at " + std::to_string(c.length));
        const std::string whole = Read(c.file);
        ASSERT_FALSE(whole.empty()) << names;
        StartKite(1, {"--fault", "short-file:" + std::to_string(c.type) + ":" + std::to_string(c.length)});
        Order("NbRequest=1\n" + (c.directory ? Directory(1) : Record(1, "")));
        EXPECT_EQ(sim->Count("\"ev\": \"file-short\""), 1) << sim->Log();
        EXPECT_NE(Texts().find(c.text), std::string::npos) << Texts() << Events();
        EXPECT_TRUE(Read(c.file) == whole);
        EXPECT_EQ(OwnTemporaries(data), std::vector<std::string>());

        StartKite(1);
        r = Order("NbRequest=1\n" + Record(1, ""));
        ASSERT_EQ(r.size(), 1u) << sim->Log() << Events();
        EXPECT_EQ(r[0].Error, 0) << r[0].ErrorNumber << " " << r[0].ErrorText << " " << Events();
    }
}

// A directory and a record in one order, by hand (the directory kept as
// "Orvdir") and under the suite's pipe start (kept as "TpDir"): the record
// request reads the directory this order made; a cut one does not replace
// it.
TEST_F(KiteRecordSimTest, DirectoryAndRecordInOneOrderByHandAndUnderTheSuite)
{
    Make(R"({"rate": 2500000, "samples": 300})");
    const std::string requests = "NbRequest=2\n" + Directory(1) + Record(2, "OptionFlags=2\nFileName=both\n");
    StartKite(1);
    auto r = Order(requests);
    ASSERT_EQ(r.size(), 2u) << sim->Log() << Events();
    EXPECT_EQ(r[0].Error, 0) << r[0].ErrorText;
    EXPECT_EQ(r[1].Error, 0) << r[1].ErrorNumber << " " << r[1].ErrorText << " " << Events();
    EXPECT_TRUE(Exists("both.cfg"));

    for (const char* name : {"Orvdir", "both.cfg", "both.dat"})
        ::remove((data + name).c_str());
    ::remove((dir + "/corvane.rsp").c_str());
    StartKite(1);
    std::string text =
        Base("DataDirectory=" + data + "\n", "HangupTimeout=0\nUserName=operator\nIEDname=KITE\n", requests);
    text.replace(text.find("DeviceType=2"), 12, "DeviceType=3");
    // The program as the suite starts it, on the order written.
    const auto underTheSuite = [&] {
        Write(text);
        return corvane::test::CommandOutput(
            "CORVANE_RUNTIME_DIR='" + dir + "/run' CORVANE_REGISTRY_DIR='" + dir + "' timeout 120 " +
            CORVANE_PYTHON + " '" + links_test::SourcePath("tools/suite_pipes.py") + "' '" +
            CORVANE_BINARY_DIR + "/bin/Corvane' '/v- /rm3 /pwsecret' expect 0600140000000000 frame 1500" +
            FolderHex() + "00 recv 22 recv 48 frame 0100 exit 2>&1");
    };
    std::string out = underTheSuite();
    r = Results();
    ASSERT_EQ(r.size(), 2u) << out << sim->Log();
    EXPECT_EQ(r[0].Error, 0) << r[0].ErrorText;
    EXPECT_EQ(r[1].Error, 0) << r[1].ErrorNumber << " " << r[1].ErrorText << " " << out;
    EXPECT_TRUE(Exists("TpDir"));
    EXPECT_FALSE(Exists("Orvdir")) << "the suite's data folder gets no directory of the program's naming";
    EXPECT_TRUE(Exists("both.cfg"));

    // A cut directory under the suite: the whole "TpDir" stays.
    const std::string whole = Read("TpDir");
    ::remove((dir + "/corvane.rsp").c_str());
    StartKite(1, {"--fault", "short-file:250200:100"});
    out = underTheSuite();
    r = Results();
    ASSERT_GE(r.size(), 1u) << out << sim->Log();
    EXPECT_EQ(std::string(r[0].ErrorText), "the record directory from the recorder is cut: 100 of 204 bytes")
        << out;
    EXPECT_TRUE(Read("TpDir") == whole);
    EXPECT_EQ(OwnTemporaries(data), std::vector<std::string>());
}

// Under the suite with HangupTimeout, three orders of one directory each on
// one line: a first that lost its link (dropped, the recorder silent) hangs
// the line up at its end, the next opens a new association and runs, and
// the one after it runs on that healthy held line.
TEST_F(KiteRecordSimTest, OrdersAfterADeadLineOpenANewLinkUnderTheSuite)
{
    Make(R"({"rate": 2500000, "samples": 300})");
    for (const char* fault : {"break:directory:drop", "break:directory:stall"}) {
        SCOPED_TRACE(fault);
        ::remove((dir + "/corvane.rsp").c_str());
        StartKite(2, {"--fault", fault});
        std::string text =
            Base("DataDirectory=" + data + "\n", "HangupTimeout=30\nUserName=operator\nIEDname=KITE\n",
                 "NbRequest=1\n" + Directory(1));
        text.replace(text.find("DeviceType=2"), 12, "DeviceType=3");
        Write(text);
        const std::string order = " frame 1500" + FolderHex() + "00 recv 22";
        const std::string out = corvane::test::CommandOutput(
            "CORVANE_MMS_FILE_ANSWER_MS=2000 CORVANE_RUNTIME_DIR='" + dir + "/run' CORVANE_REGISTRY_DIR='" +
            dir + "' timeout 120 " + CORVANE_PYTHON + " '" + links_test::SourcePath("tools/suite_pipes.py") +
            "' --wait 30 '" + CORVANE_BINARY_DIR +
            "/bin/Corvane' '/v- /rm3 /pwsecret' expect 0600140000000000" + order + " recv 48" + order +
            order + " frame 0100 exit 2>&1");
        const std::vector<RequestResult_t> r = Results();
        ASSERT_EQ(r.size(), 1u) << out << sim->Log();
        EXPECT_EQ(r[0].Error, 0) << r[0].ErrorText << out;
        // The dead line's association and the one of the two later orders.
        EXPECT_EQ(sim->Count("\"ev\": \"associate\""), 2) << sim->Log();
        EXPECT_EQ(sim->Count("\"ev\": \"file-get\", \"type\": 250200"), 3) << sim->Log();
        EXPECT_NE(out.find("exit 0"), std::string::npos) << out;
    }
}

// A record read from the directory the order did not make: the text names
// the one it made and the Origin that reads it.
TEST_F(KiteRecordSimTest, RecordOfTheOtherDirectoryNamesTheOneTheOrderMade)
{
    Make(R"({"rate": 2500000, "samples": 300})");
    StartKite(1);
    // The directory of the default SubOrvs is the compact one.
    auto r = Order("NbRequest=2\n[Request1]\nRequestType=1\n" + Record(2, "OptionFlags=0\n"));
    ASSERT_EQ(r.size(), 2u) << sim->Log() << Events();
    EXPECT_EQ(r[0].Error, 0) << r[0].ErrorText;
    EXPECT_FALSE(Exists("Orvdir"));
    EXPECT_STREQ(r[1].ErrorText,
                 "No Orvdir in the data folder: this order made Orvdir_c, which Origin=6 reads");
}

// A record the directory does not list: the text names it and the records
// the directory holds.
TEST_F(KiteRecordSimTest, RecordNotInTheDirectorySaysWhichAreThere)
{
    Make(R"({"rate": 2500000, "samples": 300, "number": 4})");
    StartKite(1);
    auto r = Order("NbRequest=2\n" + Directory(1) +
                   "[Request2]\nRequestType=2\nRecordNum=7\nOrigin=5\nDataPath=" + data + "\n");
    ASSERT_EQ(r.size(), 2u) << sim->Log() << Events();
    EXPECT_EQ(r[1].ErrorCode, 1061);
    EXPECT_EQ(std::string(r[1].ErrorText), "Record not in Orv directory: record 7; Orvdir holds 4");
}

// A record as PQDIF after a configuration get and a directory, in either
// order, against a recorder that serves its configuration set: the record
// converts with the set the get fetched; with a file of the set gone the
// text names it.
TEST_F(KiteRecordSimTest, ConvertsAfterAConfigurationGetAndADirectoryInEitherOrder)
{
    Make(kFeederRecord);
    const std::string set = dir + "/recorder-set";
    ::mkdir(set.c_str(), 0700);
    const std::string python =
        std::string(CORVANE_PYTHON) + " '" + links_test::SourcePath("tools/kite_fixtures.py");
    ASSERT_EQ(std::system((python + "' set '" + set + R"(' '{"unit": 11, "suborvs": ["Bay 3"],
        "circuits": [{"id": 30000, "name": "Feeder A", "members": [10000, 10001]},
                     {"id": 30001, "name": "Feeder B", "members": [10002]}],
        "channels": [{"id": 10000, "name": "UA", "code_b": 1, "phase": 1, "unit": 29, "scale": 0.05},
                     {"id": 10001, "name": "IA", "code_b": 2, "phase": 1, "unit": 5, "scale": 0.01},
                     {"id": 10002, "name": "IB", "code_b": 2, "phase": 2, "unit": 5, "scale": 0.01, "offset": 0.5}]}' >/dev/null)")
                              .c_str()),
              0);
    // The session records a version of every file of the set.
    std::string versions;
    for (int type : {100001, 100002, 100003, 100004, 100005, 100007, 100032})
        versions += std::string(versions.empty() ? "" : ", ") + "\"" + std::to_string(type) + "\": [1, 0]";
    ASSERT_EQ(std::system((python + "' session '" + kite + "session.bin' '{\"unit\": 11, \"versions\": {" +
                           versions + "}}'")
                              .c_str()),
              0);
    RegisterConfigExecutors();
    device = "EquipmentGUIDString={0F7E0E29-BE36-4EEF-9437-5B5F7CC70A84}\nNominalFrequency=50\n";
    const std::string get = "RequestType=5\n";
    const std::string directory = "RequestType=1\nSubOrvs=1\n";
    const std::string record = "RequestType=2\nRecordNum=1\nOrigin=5\nOptionFlags=3\n";
    const std::string pqdif = "[PQDIF]\nExportPath=" + data + "export/\n";
    struct Case {
        const char* name;
        std::string first, second;
    } cases[] = {
        {"get, directory, record", get, directory},
        {"directory, get, record", directory, get},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(data);
        ::mkdir(data.c_str(), 0700);
        StartKite(1, {"--config-dir", set});
        auto r = Order("NbRequest=3\n[Request1]\n" + c.first + "[Request2]\n" + c.second + "[Request3]\n" +
                       record + pqdif);
        ASSERT_EQ(r.size(), 3u) << sim->Log() << Events();
        for (const auto& x : r)
            EXPECT_EQ(x.Error, 0) << x.ErrorNumber << " " << x.ErrorText << " " << Events() << sim->Log();
        std::vector<std::string> pqd;
        for (const auto& f : std::filesystem::recursive_directory_iterator(data + "export"))
            if (f.path().extension() == ".pqd")
                pqd.push_back(f.path().lexically_relative(data + "export").parent_path().string());
        std::sort(pqd.begin(), pqd.end());
        EXPECT_EQ(pqd, (std::vector<std::string>{"North feeder/Feeder A", "North feeder/Feeder B"}));
        // The get's own copy stays where the request asked for it.
        EXPECT_TRUE(Read("cfgcircuits.bin") == corvane::test::ReadFile(set + "/cfgcircuits.bin"));
    }
    // A file of the set gone from the configuration folder: the text names it.
    std::filesystem::remove_all(data + "export");
    ::remove((data + "Config/cfgcircuits.bin").c_str());
    StartKite(1, {"--config-dir", set});
    auto r = Order("NbRequest=1\n[Request1]\n" + record + pqdif);
    ASSERT_EQ(r.size(), 1u) << sim->Log() << Events();
    EXPECT_EQ(r[0].ErrorNumber, 56018) << r[0].ErrorText;
    EXPECT_EQ(std::string(r[0].ErrorText).rfind("Error while converting record: ", 0), 0u) << r[0].ErrorText;
    EXPECT_NE(std::string(r[0].ErrorText).find("/data/Config/cfgcircuits.bin: File open error"),
              std::string::npos)
        << r[0].ErrorText << " " << Events();
    EXPECT_FALSE(std::filesystem::exists(data + "export/North feeder/Feeder A"));
}

// Without the directory a directory request leaves, the text names it.
TEST_F(KiteRecordSimTest, RecordWithoutItsDirectoryNamesTheMissingFile)
{
    Make(R"({"rate": 2500000, "samples": 300})");
    StartKite(1);
    auto r = Order("NbRequest=2\n" + Record(1, "") + Record(2, ""));
    ASSERT_EQ(r.size(), 1u) << sim->Log() << Events();
    EXPECT_EQ(r[0].ErrorNumber, 56030);
    EXPECT_EQ(std::string(r[0].ErrorText),
              "No Orvdir in the data folder: a record directory request makes it");
}

// A record as PQDIF with sets in the configuration folder that hold none of
// its channels, or that are another unit's: a failure naming the cause and
// no file; with a set whose circuits hold them, a file per circuit.
TEST_F(KiteRecordSimTest, ARecordAsPqdifWritesItsFilesOrSaysWhyNot)
{
    Make(kFeederRecord);
    const std::string channels =
        R"("channels": [{"id": 10000, "name": "UA", "code_b": 1, "phase": 1, "unit": 29, "scale": 0.05},
                        {"id": 10001, "name": "IA", "code_b": 2, "phase": 1, "unit": 5, "scale": 0.01},
                        {"id": 10002, "name": "IB", "code_b": 2, "phase": 2, "unit": 5, "scale": 0.01},
                        {"id": 10003, "name": "UX", "code_b": 1, "phase": 3, "unit": 29, "scale": 0.05}])";
    // The result's text holds 79 characters: its beginning there, the whole
    // text in the event log.
    const char* const converting = "Error while converting record: ";
    const std::string noChannel = "record): no PQDIF written";
    struct Case {
        const char* name;
        std::string set;
        const char* failure; // in the result; nullptr: the files are written
        std::string logged;  // in the event log
    } cases[] = {
        {"no circuit", R"({"unit": 11, "circuits": [], )" + channels + "}", converting, noChannel},
        {"circuits of other channels",
         R"({"unit": 11, "circuits": [{"id": 30000, "name": "Spare", "members": [10003]}], )" + channels +
             "}",
         converting, noChannel},
        {"another unit's set",
         R"({"unit": 1, "circuits": [{"id": 30000, "name": "Feeder A", "members": [10000, 10001]}], )" +
             channels + "}",
         "unit 1, not the recorder's 11", "cfgsystem.bin: unit 1, not the recorder's 11"},
        {"a covering set",
         R"({"unit": 11, "circuits": [{"id": 30000, "name": "Feeder A", "members": [10000, 10001]},
                                     {"id": 30001, "name": "Feeder B", "members": [10002]}], )" +
             channels + "}",
         nullptr, ""},
    };
    device = "EquipmentGUIDString={0F7E0E29-BE36-4EEF-9437-5B5F7CC70A84}\nNominalFrequency=50\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(data);
        ::mkdir(data.c_str(), 0700);
        const std::string config = data + "Config";
        ::mkdir(config.c_str(), 0700);
        ASSERT_EQ(std::system((std::string(CORVANE_PYTHON) + " '" +
                               links_test::SourcePath("tools/kite_fixtures.py") + "' set '" + config + "' '" +
                               c.set + "' >/dev/null")
                                  .c_str()),
                  0);
        StartKite(1);
        auto r = Order("NbRequest=2\n" + Directory(1) + Record(2, "OptionFlags=3\n") +
                       "[PQDIF]\nExportPath=" + data + "export/\n");
        ASSERT_EQ(r.size(), 2u) << sim->Log() << Events();
        std::vector<std::string> written;
        if (std::filesystem::exists(data + "export"))
            for (const auto& f : std::filesystem::recursive_directory_iterator(data + "export"))
                if (f.is_regular_file() && f.path().filename() != "~corvane.lock")
                    written.push_back(f.path().lexically_relative(data + "export").string());
        std::sort(written.begin(), written.end());
        if (c.failure) {
            EXPECT_EQ(r[1].Error, 1);
            // The whole text in the event log, its end in the result.
            EXPECT_NE(Events().find(c.logged), std::string::npos) << Events();
            EXPECT_NE(std::string(r[1].ErrorText).find(c.failure), std::string::npos) << r[1].ErrorText;
            EXPECT_TRUE(written.empty()) << written.front();
        } else {
            EXPECT_EQ(r[1].Error, 0) << r[1].ErrorNumber << " " << r[1].ErrorText << " " << Events();
            ASSERT_EQ(written.size(), 3u);
            EXPECT_EQ(written[0].rfind("North feeder/Feeder A/", 0), 0u) << written[0];
            EXPECT_EQ(written[1].rfind("North feeder/Feeder B/", 0), 0u) << written[1];
            EXPECT_EQ(written[2], "PQDIFPOF.INI");
        }
    }
}

// A relay that answers a file get with the previous get's answer and file,
// or that swaps the answers of two files: the answer names another file
// than the one asked, and is refused naming both, at each unit (the
// session information of a second order, whose previous get is the first
// order's last); the file kept from before stays as it was.
TEST_F(KiteRecordSimTest, AnAnswerOfAnotherFileIsRefusedNamingBoth)
{
    Make(R"({"rate": 2500000, "samples": 300})");
    struct Case {
        std::string fault;
        const char* asked; // the file asked and the one that came, as the text names them
        const char* kept;  // the file of the data folder that stays
        int request;       // the request that fails (0 the directory), -1 the order's header
        bool second;       // in the second of two orders
        const char* met;   // the recorder's event of the fault
    } cases[] = {
        {"stale-answer:250200", "the answer to the record directory is file 250000", "Orvdir", 0, false,
         "file-stale"},
        {"stale-answer:100019", "the answer to the consolidated file is file 250200", "RecConsolid1.bin", 1,
         false, "file-stale"},
        {"stale-answer:250201", "the answer to the record is file 100019", "tp_1.0", 1, false, "file-stale"},
        {"stale-answer:250000", "the answer to the session information is file 250201", "SessionInfo.bin", -1,
         true, "file-stale"},
        {"swap-answers:250200:100019", "the answer to the record directory is file 100019", "Orvdir", 0,
         false, "file-swapped"},
        {"swap-answers:100019:250201", "the answer to the consolidated file is file 250201",
         "RecConsolid1.bin", 1, false, "file-swapped"},
        {"swap-answers:250000:250200", "the answer to the session information is file 250200",
         "SessionInfo.bin", -1, false, "file-swapped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        std::filesystem::remove_all(data);
        ::mkdir(data.c_str(), 0700);
        StartKite(c.second ? 2 : 1, {"--fault", c.fault});
        const std::string order = "NbRequest=2\n" + Directory(1) + Record(2, "OptionFlags=0\n");
        if (c.second) {
            auto first = Order(order);
            ASSERT_EQ(first.size(), 2u) << sim->Log() << Texts();
            EXPECT_EQ(first[1].Error, 0) << Texts();
        }
        const std::string before = "an earlier whole file";
        std::ofstream(data + c.kept, std::ios::binary | std::ios::trunc) << before;
        auto r = Order(order);
        const std::string text = WholeText(c.request);
        if (c.request >= 0) {
            ASSERT_GE(r.size(), static_cast<size_t>(c.request + 1)) << sim->Log() << Events();
            EXPECT_EQ(r[c.request].Error, 1) << sim->Log();
        }
        EXPECT_NE(text.find(c.asked), std::string::npos) << text << " | " << Texts();
        EXPECT_EQ(sim->Count("\"ev\": \"" + std::string(c.met) + "\""), 1) << sim->Log();
        EXPECT_EQ(Read(c.kept), before);
    }
}

// A file's answer sent twice, the second where the file begins, at each
// unit: the second answer is not taken as the file's octets; the text names
// the file asked and the one the answers announce, no length of another
// file is shown, and the kept file stays.
TEST_F(KiteRecordSimTest, ADuplicatedDirectoryAnswerIsRefusedAndTheKeptOneStays)
{
    Make(R"({"rate": 2500000, "samples": 300})");
    struct Case {
        uint32_t type;
        const char* text; // the file asked and the one that came
        const char* kept;
        int request; // -1 the order's header
    } cases[] = {
        {250000, "two answers to the session information: file 250000", "SessionInfo.bin", -1},
        {250200, "two answers to the record directory: file 250200", "Orvdir", 0},
        {100019, "two answers to the consolidated file: file 100019", "RecConsolid1.bin", 1},
        {250201, "two answers to the record: file 250201", "tp_1.0", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        std::filesystem::remove_all(data);
        ::mkdir(data.c_str(), 0700);
        const std::string before = "an earlier whole file";
        std::ofstream(data + c.kept, std::ios::binary) << before;
        StartKite(1, {"--fault", "duplicate-answer:" + std::to_string(c.type)});
        auto r = Order("NbRequest=2\n" + Directory(1) + Record(2, "OptionFlags=0\n"));
        if (c.request >= 0) {
            ASSERT_GE(r.size(), static_cast<size_t>(c.request + 1)) << sim->Log() << Events();
            EXPECT_EQ(r[c.request].Error, 1);
        }
        const std::string text = WholeText(c.request);
        EXPECT_NE(text.find(c.text), std::string::npos) << text << " | " << Texts();
        EXPECT_EQ(text.find("cut"), std::string::npos) << text;
        EXPECT_EQ(text.find(" of "), std::string::npos) << text;
        EXPECT_EQ(sim->Count("\"ev\": \"answer-duplicated\""), 1) << sim->Log();
        EXPECT_EQ(Read(c.kept), before);
    }
}

// A record as PQDIF through a set that does not describe it: a channel of
// the record that no circuit holds, or that the set names otherwise or
// gives another quantity, fails the request before any file is written,
// naming the channel, both descriptions and the set's file; the record's
// digital channel needs no circuit.  Without a set in the data folder the
// text says which set is missing and which request fetches it.  A set that
// describes the record writes a file for each of its circuits, one that
// holds none of the record's channels too.
TEST_F(KiteRecordSimTest, ARecordBecomesPqdifOnlyThroughASetThatDescribesIt)
{
    Make(kFeederRecord);
    const std::string ua =
        R"({"id": 10000, "name": "UA", "code_b": 1, "phase": 1, "unit": 29, "scale": 0.05})";
    const std::string ia =
        R"({"id": 10001, "name": "IA", "code_b": 2, "phase": 1, "unit": 5, "scale": 0.01})";
    const std::string ib =
        R"({"id": 10002, "name": "IB", "code_b": 2, "phase": 2, "unit": 5, "scale": 0.01, "offset": 0.5})";
    const std::string ux =
        R"({"id": 10003, "name": "UX", "code_b": 1, "phase": 3, "unit": 29, "scale": 0.05})";
    const std::string feeder =
        R"("circuits": [{"id": 30000, "name": "Feeder", "members": [10000, 10001, 10002]}])";
    auto set = [](const std::string& circuits, const std::vector<std::string>& channels) {
        std::string list;
        for (const std::string& c : channels)
            list += (list.empty() ? "" : ", ") + c;
        return R"({"unit": 11, )" + circuits + R"(, "channels": [)" + list + "]}";
    };
    const std::string described = data + "Config/cfgchannels.bin";
    struct Case {
        const char* name;
        std::string set;  // empty: no set in the data folder
        std::string text; // the whole text; empty: the files are written
    } cases[] = {
        {"a channel in no circuit",
         set(R"("circuits": [{"id": 30000, "name": "Feeder", "members": [10000, 10001]}])", {ua, ia, ib}),
         "record 1: channel 10002 \"IB\" (current, A) is in no circuit of " + data +
             "Config/cfgcircuits.bin: no PQDIF written"},
        {"another name",
         set(feeder,
             {ua, R"({"id": 10001, "name": "IL1", "code_b": 2, "phase": 1, "unit": 5, "scale": 0.01})", ib}),
         "record 1: channel 10001 is \"IA\" (current, A) in the record, \"IL1\" (current, A) in " +
             described + ": no PQDIF written"},
        {"another quantity",
         set(feeder,
             {ua, ia, R"({"id": 10002, "name": "IB", "code_b": 1, "phase": 2, "unit": 29, "scale": 0.01})"}),
         "record 1: channel 10002 is \"IB\" (current, A) in the record, \"IB\" (voltage, V) in " + described +
             ": no PQDIF written"},
        // The channels of the PQ fixtures' feeder, another record's.
        {"another record's set",
         set(feeder, {R"({"id": 10000, "name": "UL1", "code_b": 1, "phase": 1, "unit": 29, "scale": 0.5})",
                      R"({"id": 10001, "name": "UL2", "code_b": 1, "phase": 2, "unit": 29, "scale": 0.5})",
                      R"({"id": 10002, "name": "IL1", "code_b": 2, "phase": 1, "unit": 5, "scale": 0.25})"}),
         "record 1: channel 10000 is \"UA\" (voltage, V) in the record, \"UL1\" (voltage, V) in " +
             described + " (and 2 other channels of the record): no PQDIF written"},
        {"no set", "",
         "the recorder's configuration set is missing: " + data +
             "Config/ holds no cfgsystem.bin; a configuration get (RequestType=5) fetches it"},
        {"a set that describes the record, with a circuit of none of its channels",
         set(R"("circuits": [{"id": 30000, "name": "Feeder", "members": [10000, 10001, 10002]},
                             {"id": 30001, "name": "Spare", "members": [10003]}])",
             {ua, ia, ib, ux}),
         ""},
    };
    // The program's own conversion, its failure's whole text kept.
    std::string thrown;
    struct TWatched {
        explicit TWatched(std::string& text)
        {
            const PqdifConverter real = SetPqdifConverter(nullptr);
            SetPqdifConverter([real, &text](const TPqdifHandOff& h) {
                try {
                    real(h);
                } catch (const std::exception& e) {
                    text = e.what();
                    throw;
                }
            });
        }
        ~TWatched() { SetPqdifConverter(nullptr); }
    } watched(thrown);
    device = "EquipmentGUIDString={0F7E0E29-BE36-4EEF-9437-5B5F7CC70A84}\nNominalFrequency=50\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(data);
        ::mkdir(data.c_str(), 0700);
        thrown.clear();
        if (!c.set.empty()) {
            const std::string config = data + "Config";
            ::mkdir(config.c_str(), 0700);
            ASSERT_EQ(std::system((std::string(CORVANE_PYTHON) + " '" +
                                   links_test::SourcePath("tools/kite_fixtures.py") + "' set '" + config +
                                   "' '" + c.set + "' >/dev/null")
                                      .c_str()),
                      0);
        }
        StartKite(1);
        auto r = Order("NbRequest=3\n" + Directory(1) + Record(2, "OptionFlags=2\nFileName=kpair\n") +
                       Record(3, "OptionFlags=3\n") + "[PQDIF]\nExportPath=" + data + "export/\n");
        ASSERT_EQ(r.size(), 3u) << sim->Log() << Events();
        EXPECT_EQ(r[1].Error, 0) << r[1].ErrorText;
        std::vector<std::string> written;
        if (std::filesystem::exists(data + "export"))
            for (const auto& f : std::filesystem::recursive_directory_iterator(data + "export"))
                if (f.path().filename() != "~corvane.lock")
                    written.push_back(f.path().lexically_relative(data + "export").string());
        std::sort(written.begin(), written.end());
        if (!c.text.empty()) {
            EXPECT_EQ(r[2].Error, 1);
            EXPECT_EQ(r[2].ErrorNumber, 56018) << r[2].ErrorText;
            EXPECT_EQ(std::string(r[2].ErrorText).rfind("Error while converting record: ", 0), 0u)
                << r[2].ErrorText;
            EXPECT_EQ(thrown, c.text);
            // Nothing of the export: no file, no folder.
            EXPECT_TRUE(written.empty()) << written.front();
            continue;
        }
        EXPECT_EQ(r[2].Error, 0) << r[2].ErrorNumber << " " << r[2].ErrorText << " " << Events();
        ASSERT_EQ(written.size(), 6u) << ::testing::PrintToString(written);
        std::vector<std::string> files;
        for (const std::string& w : written)
            if (w.size() > 4 && w.compare(w.size() - 4, 4, ".pqd") == 0)
                files.push_back(data + "export/" + w);
        ASSERT_EQ(files.size(), 2u) << ::testing::PrintToString(written);
        EXPECT_EQ(files[0].find(data + "export/North feeder/Feeder/"), 0u) << files[0];
        EXPECT_EQ(files[1].find(data + "export/North feeder/Spare/"), 0u) << files[1];
        // The feeder's file says what the pair says; the spare circuit's
        // holds its data source and monitor settings, no observation.
        const std::string compared =
            Tool("export_compare.py " + data + "kpair.cfg '" + files[0] + "'; echo status $?");
        EXPECT_NE(compared.find("\"mismatches\": []"), std::string::npos) << compared;
        EXPECT_NE(compared.find("status 0"), std::string::npos) << compared;
        const std::string spare = Tool("pqdif_dump.py '" + files[1] + "'");
        EXPECT_NE(spare.find("\"errors\":[]"), std::string::npos) << spare;
        EXPECT_NE(spare.find("tagRecDataSource"), std::string::npos) << spare;
        EXPECT_NE(spare.find("tagRecMonitorSettings"), std::string::npos) << spare;
        EXPECT_EQ(spare.find("tagRecObservation"), std::string::npos) << spare;
    }
}

// The PQ fixture writer's set of recorder 11 (both of its Kite downloads)
// carries unit 11 in every file; a record of its feeders' channels from
// recorder 11 converts through it, one file for each feeder, saying what
// the record's COMTRADE pair says.
TEST_F(KiteRecordSimTest, AFixtureSetIsTheSetOfTheRecorderItIsMadeFor)
{
    Make(R"({"rate": 2500000, "samples": 300, "pre": 60, "words": 6, "channels": [
        {"id": 10000, "word": 0, "name": "UL1", "a": 0.5, "b": 1.0, "phase": 1, "unit": 29},
        {"id": 10001, "word": 1, "name": "UL2", "a": 0.5, "phase": 2, "unit": 29},
        {"id": 10002, "word": 2, "name": "IL1", "a": 0.25, "phase": 1, "unit": 5},
        {"id": 10003, "word": 3, "name": "UL1 B", "a": 2.0, "phase": 1, "unit": 29},
        {"id": 10004, "word": 4, "name": "UL1 C", "a": 1.0, "phase": 1, "unit": 29},
        {"id": 11000, "word": 5, "bit": 0, "name": "Trip"}]})");
    const std::string events = dir + "/events-download";
    ::mkdir(events.c_str(), 0700);
    for (const std::string& out : {data, events}) {
        const std::string kind = out == data ? "kite" : "kite-events";
        SCOPED_TRACE(kind);
        const std::string written =
            Tool("pq_fixtures.py " + kind + " '" + out + "' --set serial=11; echo status $?");
        ASSERT_NE(written.find("status 0"), std::string::npos) << written;
        size_t files = 0;
        for (const auto& f : std::filesystem::directory_iterator(out + "/Config")) {
            const std::string name = f.path().filename().string();
            if (name.rfind("cfg", 0) != 0)
                continue;
            ++files;
            // The unit of a device file's common header: u16 at 12.
            const std::string bytes = corvane::test::ReadFile(f.path().string());
            ASSERT_GE(bytes.size(), 14u) << name;
            EXPECT_EQ(static_cast<uint8_t>(bytes[12]) | static_cast<uint8_t>(bytes[13]) << 8, 11) << name;
        }
        EXPECT_GE(files, 6u);
    }
    StartKite(1);
    device = "EquipmentGUIDString={0F7E0E29-BE36-4EEF-9437-5B5F7CC70A84}\nNominalFrequency=50\n";
    auto r = Order("NbRequest=3\n" + Directory(1) + Record(2, "OptionFlags=2\nFileName=feeders\n") +
                   Record(3, "OptionFlags=3\n") + "[PQDIF]\nExportPath=" + data + "export/\n");
    ASSERT_EQ(r.size(), 3u) << sim->Log() << Events();
    for (const auto& x : r)
        EXPECT_EQ(x.Error, 0) << x.ErrorNumber << " " << x.ErrorText << " " << Events();
    std::string pqd;
    size_t count = 0;
    for (const auto& f : std::filesystem::recursive_directory_iterator(data + "export"))
        if (f.path().extension() == ".pqd") {
            pqd += " '" + f.path().string() + "'";
            ++count;
        }
    EXPECT_EQ(count, 3u) << pqd;
    const std::string compared = Tool("export_compare.py " + data + "feeders.cfg" + pqd + "; echo status $?");
    EXPECT_NE(compared.find("\"mismatches\": []"), std::string::npos) << compared;
    EXPECT_NE(compared.find("status 0"), std::string::npos) << compared;
}

} // namespace

// Under the suite with HangupTimeout, three orders of a directory and a
// record on one held line, each in its own working and data folder: each
// order has what the first had, the recorder's session information fetched
// into its own data folder (an older one left there by another day is not
// acted on), its configuration version in its header, and its requests
// asked of the recorder in its turn.
TEST_F(KiteRecordSimTest, AHeldLineServesEachOrderInItsOwnFolders)
{
    Make(R"({"rate": 2500000, "samples": 300})");
    const std::string python =
        std::string(CORVANE_PYTHON) + " '" + links_test::SourcePath("tools/kite_fixtures.py");
    // The recorder's session, and one of another day that records a
    // channel file the recorder does not have.
    ASSERT_EQ(std::system((python + "' session '" + kite + "session.bin' '{\"config_version\": 7}'").c_str()),
              0);
    const std::string older = dir + "/older-session.bin";
    ASSERT_EQ(std::system((python + "' session '" + older +
                           "' '{\"config_version\": 3, \"versions\": {\"100003\": [2, 1]}}'")
                              .c_str()),
              0);
    const std::string served = corvane::test::ReadFile(kite + "session.bin");
    ASSERT_NE(served, corvane::test::ReadFile(older));
    // The dial-up line: the phone book's entry names the modem of
    // tools/modem_sim.py, whose call bridges to nothing; the MMS link then
    // runs to the recorder's address, the loopback one.
    const std::string pbk = dir + "/Microsoft/Network/Connections/Pbk";
    std::filesystem::create_directories(pbk);
    links_test::TSetting library("CORVANE_LIBRARY_PATH", std::string(CORVANE_BINARY_DIR) + "/bin");
    links_test::TSetting shell("CORVANE_SHELL_FOLDER_35", dir);
    links_test::TSetting address("CORVANE_KITE_RAS_ADDRESS", "127.0.0.1");
    struct Case {
        const char* name;
        bool olderLeft; // an older session information in the later data folders
        bool dialUp;
        std::vector<std::string> faults;
        int links;         // the associations the three orders open
        const char* asked; // the files asked, in their order
    } cases[] = {
        {"TCP, new data folders", false, false, {}, 1, "S D R S D R S D R "},
        {"TCP, an older session information left in the later folders",
         true,
         false,
         {},
         1,
         "S D R S D R S D R "},
        {"dial-up, an older session information left in the later folders",
         true,
         true,
         {},
         1,
         "S D R S D R S D R "},
        // A relay that answers the later orders' session information with
        // the previous get's answer: the held line cannot serve them, each
        // gets a link of its own.
        {"TCP, the later orders' session information answered with another file",
         true,
         false,
         {"--fault", "stale-answer:250000"},
         3,
         "S D R S S D R S S D R "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tag = std::to_string(&c - cases);
        std::vector<std::string> args = {"--connections", std::to_string(c.links)};
        args.insert(args.end(), c.faults.begin(), c.faults.end());
        StartKite(c.links, args);
        std::unique_ptr<links_test::TChild> modem;
        std::string access;
        if (c.dialUp) {
            const std::string link = dir + "/modem" + tag + ".link";
            modem = std::make_unique<links_test::TChild>(std::vector<std::string>{
                CORVANE_PYTHON, links_test::SourcePath("tools/modem_sim.py"), "--link-file", link, "--log",
                dir + "/modem" + tag + ".log", "--number", "5551234=connect:33600", "--bridge", "sink"});
            ASSERT_TRUE(links_test::WaitForPath(link, 20));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::string device = corvane::test::ReadFile(link);
            while (!device.empty() && (device.back() == '\n' || device.back() == '\r'))
                device.pop_back();
            std::ofstream(pbk + "/Rasphone.pbk")
                << "[Kite line]\nDeviceName=Simulated modem\nDevice=" << device << "\nEntryType=1\n";
            access = "AccessType=3\nRasEntryName=Kite line\nPhoneNbr=5551234\nComPort=2\n";
        }
        std::string steps;
        std::vector<std::string> works, datas;
        for (int n = 1; n <= 3; ++n) {
            const std::string work = dir + "/job" + tag + std::to_string(n);
            const std::string data = dir + "/data" + tag + std::to_string(n) + "/";
            ASSERT_EQ(::mkdir(work.c_str(), 0700), 0);
            ASSERT_EQ(::mkdir(data.c_str(), 0700), 0);
            if (c.olderLeft && n > 1)
                std::filesystem::copy_file(older, data + "SessionInfo.bin");
            // The request file's first keys win: the dial-up's before the
            // TCP defaults.
            std::string text =
                Base("DataDirectory=" + data + "\n",
                     access + "HangupTimeout=30\nUserName=operator\nIEDname=KITE\n",
                     "NbRequest=2\n" + Directory(1) +
                         "[Request2]\nRequestType=2\nRecordNum=1\nOrigin=5\nDataPath=" + data + "\n");
            text.replace(text.find("DeviceType=2"), 12, "DeviceType=3");
            std::ofstream(work + "/corvane.req") << text;
            works.push_back(work);
            datas.push_back(data);
            steps += " frame 1500" + FolderHex(work) + "00 recv 22";
        }
        const std::string out = corvane::test::CommandOutput(
            "CORVANE_RUNTIME_DIR='" + dir + "/run' CORVANE_REGISTRY_DIR='" + dir + "' timeout 120 " +
            CORVANE_PYTHON + " '" + links_test::SourcePath("tools/suite_pipes.py") + "' --wait 30 '" +
            CORVANE_BINARY_DIR + "/bin/Corvane' '/v- /rm3 /pwsecret' expect 0600140000000000" + steps +
            " frame 0100 exit 2>&1");
        for (int n = 0; n < 3; ++n) {
            SCOPED_TRACE("order " + std::to_string(n + 1));
            const TransactionResult_t header = Header(works[n]);
            const std::vector<RequestResult_t> r = Results(works[n]);
            EXPECT_EQ(header.Error, 0) << header.ErrorText << "\n" << out << sim->Log();
            EXPECT_EQ(header.ConfigVersion, 7);
            // The recorder the order names, which the line is linked to.
            EXPECT_EQ(header.OrvNumber, 11);
            ASSERT_EQ(r.size(), 2u) << out << sim->Log();
            for (const RequestResult_t& x : r)
                EXPECT_EQ(x.Error, 0) << x.ErrorNumber << " " << x.ErrorText;
            // The session information is the recorder's, in the order's own folder.
            EXPECT_TRUE(corvane::test::ReadFile(datas[n] + "SessionInfo.bin") == served);
            EXPECT_TRUE(std::filesystem::exists(datas[n] + "TpDir"));
        }
        // Each order asked the session information (S), the directory (D)
        // and the record (R) in its turn, and nothing the older session
        // information names.
        EXPECT_EQ(sim->Count("\"ev\": \"associate\""), c.links) << sim->Log();
        std::string asked;
        const std::string log = sim->Log();
        const std::string get = "\"ev\": \"file-get\", \"type\": ";
        for (size_t at = log.find(get); at != std::string::npos; at = log.find(get, at + 1)) {
            const std::string type = log.substr(at + get.size(), 6);
            asked += type == "250000" ? "S " : type == "250200" ? "D " : type == "250201" ? "R " : "";
        }
        EXPECT_EQ(asked, c.asked) << log;
        EXPECT_EQ(sim->Count("\"ev\": \"file-missing\""), 0) << log;
        EXPECT_NE(out.find("exit 0"), std::string::npos) << out;
        if (c.dialUp) {
            // One call served the three orders.
            modem.reset();
            const std::string calls = corvane::test::ReadFile(dir + "/modem" + tag + ".log");
            EXPECT_NE(calls.find("CONNECT 33600"), std::string::npos) << calls;
            EXPECT_EQ(calls.find("CONNECT 33600"), calls.rfind("CONNECT 33600")) << calls;
        }
    }
}

// The session information that does not come at the opening fails the order
// with the codes of the opening's other failures, by its kind, in the
// response's header and in the suite's answer: a refusal by the recorder
// leaves it not linked (1285), an answer that is none an invalid state
// (1287), a lost link 1005; the text names the cause.
TEST_F(KiteRecordSimTest, ASessionInformationThatDoesNotComeFailsWithTheOpeningsCodes)
{
    Make(R"({"rate": 2500000, "samples": 300})");
    struct Case {
        const char* fault;
        int code;
        const char* text;
    } cases[] = {
        {"refuse-file:9", 1285, "Orv not linked: the session information refused, recorder error 9"},
        {"refuse-file:2", 1285, "Orv not linked: the session information refused, recorder error 2"},
        {"duplicate-answer:250000", 1287, "Invalid connection state: two answers to the session information"},
        {"break:session:drop", 1005, "Communication link disconnected: link lost in the session information"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        StartKite(1, {"--fault", c.fault});
        const auto r = Order("NbRequest=1\n" + Directory(1));
        EXPECT_TRUE(r.empty());
        const TransactionResult_t h = Header();
        EXPECT_EQ(h.Error, 1);
        EXPECT_EQ(h.ErrorNumber, PARAM_KITE_SESSION_GET);
        EXPECT_EQ(h.ErrorCode, c.code) << h.ErrorText;
        EXPECT_EQ(WholeText(-1).rfind(c.text, 0), 0u) << h.ErrorText << " | " << WholeText(-1);
    }
    // Under the suite, its answer carries the code too.
    ::remove((dir + "/corvane.rsp").c_str());
    StartKite(1, {"--fault", "refuse-file:9"});
    std::string text =
        Base("DataDirectory=" + data + "\n", "HangupTimeout=0\nUserName=operator\nIEDname=KITE\n",
             "NbRequest=1\n" + Directory(1));
    text.replace(text.find("DeviceType=2"), 12, "DeviceType=3");
    Write(text);
    const std::string out = corvane::test::CommandOutput(
        "CORVANE_RUNTIME_DIR='" + dir + "/run' CORVANE_REGISTRY_DIR='" + dir + "' timeout 120 " +
        CORVANE_PYTHON + " '" + links_test::SourcePath("tools/suite_pipes.py") + "' '" + CORVANE_BINARY_DIR +
        "/bin/Corvane' '/v- /rm3 /pwsecret' expect 0600140000000000 frame 1500" + FolderHex() +
        "00 recv 22 frame 0100 exit 2>&1");
    EXPECT_EQ(Header().ErrorCode, 1285) << out;
    // Code 22 with the response code 1285 (0x0505).
    EXPECT_NE(out.find("frame 16000505"), std::string::npos) << out;
}
