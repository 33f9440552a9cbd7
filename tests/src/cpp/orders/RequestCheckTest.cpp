// The checks of a request file before the link and before each download,
// against the same file through corvane_reqdump: an integer key that holds
// no number, the file's structure, a window backwards, a name the export
// cannot take, a request the series has not, a line rate the port cannot
// take, keys that no request reads, a file in UTF-16, a folder that is a file.
#include "OrderFilesSupport.h"

#include "src/cpp/control/OrvConfig.h"
#include "src/cpp/control/RemoteControl.h"
#include "src/cpp/orders/LinkThread.h"
#include "src/cpp/orders/RequestCheck.h"
#include "src/cpp/orders/RequestFile.h"
#include "src/cpp/records/DfrDirectory.h"
#include "src/cpp/records/DfrRecord.h"
#include "src/cpp/shell/MainWindowServices.h"

#include "OrvCommon/Exceptions.h"

#include <memory>

namespace {

using namespace orderfiles;

class RequestCheckTest : public ::testing::Test {
protected:
    // A whole file of the series: [Device], [ConnectionParam] with the
    // lines given first (the first key wins), one request.
    std::string File(int type, const std::string& connection, const std::string& request,
                     const std::string& more = std::string()) const
    {
        return RequestText("[Device]\nDeviceSN=17\nDeviceType=" + std::to_string(type) +
                           "\nDeviceName=Substation North\n[ConnectionParam]\n" + connection +
                           "AccessType=0\nIPAddress=127.0.0.1\n[General]\nNbRequest=1\n[Request1]\n" +
                           request + more);
    }
    std::string Path() const { return m_dir.File("corvane.req"); }
    std::unique_ptr<TRequestFile> Open(const std::string& text)
    {
        WriteFile(Path(), text);
        return std::make_unique<TRequestFile>(Path());
    }
    // The first refusal of the program's checks, in the order it runs them.
    static TRequestRefusal FirstRefusal(const TRequestFile& rf, int type)
    {
        if (TRequestRefusal r = StructureRefusal(rf))
            return r;
        if (TRequestRefusal r = LinkKeyRefusal(rf))
            return r;
        return RequestRefusal(rf, 1, type);
    }
    // The dump tool on the file: its output, its status into *status.
    std::string Dump(int* status) const
    {
        return Shell(Quote(std::string(CORVANE_BINARY_DIR) + "/bin/corvane_reqdump") + " " + Quote(Path()),
                     status);
    }

    TempDir m_dir;
};

// Each integer key whose text is no number is refused by key with its text
// and its own number, the same by the program's check and the dump tool; a
// number (decimal, hexadecimal), an empty value and a missing key are taken.
TEST_F(RequestCheckTest, IntegerKeyIsANumberOrIsRefused)
{
    const struct {
        std::string connection; // [ConnectionParam] lines
        std::string request;    // [Request1] lines
        std::string more;       // sections after the request
        int number;             // 0: taken
        std::string text;
    } cases[] = {
        {"", "RequestType=2\nRecordNum=1\nSubOrvNum=0\nOptionFlags=2 ; binary\n", "", REC_BAD_OPTION,
         "OptionFlags \"2 ; binary\" is not a number"},
        {"", "RequestType=2\nRecordNum=1\nSubOrvNum=0\nOptionFlags=abc\n", "", REC_BAD_OPTION,
         "OptionFlags \"abc\" is not a number"},
        {"", "RequestType=2\nRecordNum=1\nSubOrvNum=0\nOptionFlags=2\n", "", 0, ""},
        {"", "RequestType=2\nRecordNum=1\nSubOrvNum=0\nOptionFlags=0x2\n", "", 0, ""},
        {"", "RequestType=2\nRecordNum=1\nSubOrvNum=0\nOptionFlags=\n", "", 0, ""},
        {"", "RequestType=2\nRecordNum=1\nSubOrvNum=0\nOrigin=abc\n", "", REC_BAD_ORIGIN,
         "Origin \"abc\" is not a number"},
        {"", "RequestType=2\nRecordNum=1\nSubOrvNum=0 ; first\n", "", REC_BAD_SUBORV,
         "SubOrvNum \"0 ; first\" is not a number"},
        {"", "RequestType=2\nRecordNum=1\nSubOrvNum=0\nFirstSample=ten\n", "", REC_BAD_SAMPLES,
         "FirstSample \"ten\" is not a number"},
        {"", "RequestType=2\nRecordNum=1\nSubOrvNum=0\nGroups=1\nGroupsSelected=$3\n", "", 0, ""},
        {"", "RequestType=2\nRecordNum=1\nSubOrvNum=0\nGroups=1\nGroupsSelected=3,4\n", "",
         REQ_FILE_NOT_A_NUMBER, "GroupsSelected \"3,4\" is not a number"},
        // A key that no request of the order reads is not checked.
        {"", "RequestType=2\nRecordNum=1\nSubOrvNum=0\nGroupsSelected=3,4\n", "", 0, ""},
        {"", "RequestType=2\nRecordNum=1\nSubOrvNum=0\nGroups=2\nGroupsSelected=3,4\n", "", 0, ""},
        {"", "RequestType=7\n", "[PQDIF]\nTime Bias=0.5\nNbOfMP=two\n", 0, ""},
        {"", "RequestType=100\n", "[PQDIF]\nTime Bias=0.5\n", REQ_FILE_NOT_A_NUMBER,
         "Time Bias \"0.5\" is not a number"},
        {"", "RequestType=101\n", "[PQDIF]\nNbOfMP=two\n", REQ_FILE_NOT_A_NUMBER,
         "NbOfMP \"two\" is not a number"},
        {"", "RequestType=7\n", "[Device]\nNominalFrequency=50.0\n", 0, ""},
        {"", "RequestType=2\nRecordNum=1\nSubOrvNum=0\nOptionFlags=0\n", "[Device]\nNominalFrequency=50.0\n",
         0, ""},
        {"", "RequestType=2\nRecordNum=1\nSubOrvNum=0\nOptionFlags=1\n", "[Device]\nNominalFrequency=50.0\n",
         REQ_FILE_NOT_A_NUMBER, "NominalFrequency \"50.0\" is not a number"},
        {"", "RequestType=102\n", "[Device]\nNominalFrequency=50.0\n", REQ_FILE_NOT_A_NUMBER,
         "NominalFrequency \"50.0\" is not a number"},
        {"Compression=2x\n", "RequestType=2\nRecordNum=1\nSubOrvNum=0\n", "", REC_BAD_COMPRESSION,
         "Compression \"2x\" is not a number"},
        {"", "RequestType=1\nFilters=7 ; all\n", "", DIR_NO_FILTERS, "Filters \"7 ; all\" is not a number"},
        {"", "RequestType=1\nSubOrvs=0x0F\nFilters=255\n", "", 0, ""},
        {"", "RequestType=3\nSubOrvs=1\nDuration=1000ms\n", "", CTRL_REMOTE_DURATION,
         "Duration \"1000ms\" is not a number"},
        {"", "RequestType=3\nSubOrvs=1\nDuration=1000\n", "", 0, ""},
        {"", "RequestType=5\nConfigFiles=0xFFFG\n", "", REQ_FILE_NOT_A_NUMBER,
         "ConfigFiles \"0xFFFG\" is not a number"},
        {"", "RequestType=10\nCommandCode=one\n", "", CTRL_HDU_CODE, "CommandCode \"one\" is not a number"},
        {"", "RequestType=12\nRecordNum=-\nSubOrvNum=0\n", "", CTRL_RELEASE_RECORD,
         "RecordNum \"-\" is not a number"},
        {"HangupTimeout=5 s\n", "RequestType=7\n", "", REQ_FILE_NOT_A_NUMBER,
         "HangupTimeout \"5 s\" is not a number"},
        {"HangupTimeout=5\n", "RequestType=7\n", "", 0, ""},
        {"AccessType=tcp\n", "RequestType=7\n", "", LINK_BAD_ACCESS_TYPE,
         "AccessType \"tcp\" is not a number"},
        {"CommAddress=0x1G\n", "RequestType=7\n", "", REQ_FILE_NOT_A_NUMBER,
         "CommAddress \"0x1G\" is not a number"},
        {"", "RequestType=100\n", "[PQDIF]\nTime Bias=+60 min\n", REQ_FILE_NOT_A_NUMBER,
         "Time Bias \"+60 min\" is not a number"},
        {"", "RequestType=7\n", "[PQDIF]\nTime Bias=-60\nNbOfMP=-1\n", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.connection + c.request + c.more);
        auto rf = Open(File(ORV_TYPE_WREN, c.connection, c.request, c.more));
        const TRequestRefusal r = FirstRefusal(*rf, ORV_TYPE_WREN);
        EXPECT_EQ(r.Number, c.number) << r.Text;
        EXPECT_EQ(r.Text, c.text);
        if (c.number) {
            EXPECT_EQ(r.Code, ERR_REQ_FILE_KEY);
        }
        int status = -1;
        const std::string out = Dump(&status);
        EXPECT_EQ(status, c.number ? 3 : 0) << out;
        if (c.number) {
            EXPECT_NE(out.find("error " + std::to_string(c.number) +
                               " code 1042 (Key missing or wrong value in "
                               "request file): " +
                               c.text + "\n"),
                      std::string::npos)
                << out;
        }
    }
}

// The structure's mistakes, each named by section and key, beside the file
// whole; the same lines in the dump tool.
TEST_F(RequestCheckTest, StructureMistakesAreNamedBySectionAndKey)
{
    const std::string head = "[Device]\nDeviceSN=17\nDeviceType=2\n[ConnectionParam]\nIPAddress=127.0.0.1\n";
    const struct {
        std::string body;
        int number;
        std::string text;
    } cases[] = {
        {"[General]\nNbRequest=2\n[Request1]\nRequestType=7\n[Request2]\nRequestType=6\n", 0, ""},
        {"[General]\nNbRequest=2\n[Request1]\nRequestTyp=7\n[Request2]\nRequestType=6\n",
         LINK_BAD_REQUEST_KIND, "[Request1] RequestType missing (it has RequestTyp)"},
        {"[Request1]\nRequestType=7\n", LINK_BAD_REQUEST_COUNT,
         "[General] is missing: its NbRequest counts the requests (1 to 100)"},
        {"[General]\nNbRequests=1\n[Request1]\nRequestType=7\n", LINK_BAD_REQUEST_COUNT,
         "[General] NbRequest missing (1 to 100)"},
        {"[General]\nNbRequest=2 ; two\n[Request1]\nRequestType=7\n", LINK_BAD_REQUEST_COUNT,
         "[General] NbRequest \"2 ; two\" is not a number"},
        {"[General]\nNbRequest=0\n[Request1]\nRequestType=7\n", LINK_BAD_REQUEST_COUNT,
         "Key missing or wrong value in request file: NbRequest=0 (1 to 100)"},
        {"[General]\nNbRequest=3\n[Request1]\nRequestType=7\n[Request3]\nRequestType=6\n",
         LINK_BAD_REQUEST_KIND, "[Request2] is missing (NbRequest=3)"},
        {"[General]\nNbRequest=3\n[Request1]\nRequestType=7\n[Request2]\nRequestType=6\n",
         LINK_BAD_REQUEST_KIND, "[Request3] is missing (NbRequest=3)"},
        {"[General]\nNbRequest=2\n[Request1]\nRequestType=7\n[Request2]\nRequestType=14\n",
         LINK_BAD_REQUEST_KIND, "[Request2] RequestType=14 is no kind of request"},
        {"[General]\nNbRequest=1\n[Request1]\nRequestType=7 ; clock\n", LINK_BAD_REQUEST_KIND,
         "[Request1] RequestType \"7 ; clock\" is not a number"},
        // A long value or name is whole: the response's field cuts the
        // text in its middle, the words that tell the cause stay.
        {"[General]\nNbRequest=" + std::string(24, '0') + "\n[Request1]\nRequestType=7\n",
         LINK_BAD_REQUEST_COUNT,
         "Key missing or wrong value in request file: NbRequest=" + std::string(24, '0') + " (1 to 100)"},
        {"[General]\nNbRequest=" + std::string(80, '1') + "x\n[Request1]\nRequestType=7\n",
         LINK_BAD_REQUEST_COUNT, "[General] NbRequest \"" + std::string(80, '1') + "x\" is not a number"},
        {"[General]\nNbRequest=1\n[Request1]\nRequestType=7 ; the clock of the recorder, read back for the "
         "log\n",
         LINK_BAD_REQUEST_KIND,
         "[Request1] RequestType \"7 ; the clock of the recorder, read back for the log\" is not a number"},
        {"[General]\nNbRequest=1\n[Request1]\nRequestTyp" + std::string(70, 'e') + "=7\n",
         LINK_BAD_REQUEST_KIND,
         "[Request1] RequestType missing (it has RequestTyp" + std::string(70, 'e') + ")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto rf = Open(RequestText(head + c.body));
        const TRequestRefusal r = StructureRefusal(*rf);
        EXPECT_EQ(r.Number, c.number);
        EXPECT_EQ(r.Text, c.text);
        // The room of a response's text: the cause and the value's end stay.
        const std::string field = OrvCommon::FitResponseText(r.Text);
        EXPECT_LE(field.size(), 79u);
        if (!c.text.empty()) {
            EXPECT_EQ(field.substr(field.size() - 10), c.text.substr(c.text.size() - 10));
        }
        // The count is the order's (a file exception), a request's section
        // or kind the request's.
        EXPECT_EQ(r.File, c.number == LINK_BAD_REQUEST_COUNT);
        int status = -1;
        const std::string out = Dump(&status);
        EXPECT_EQ(status, c.number ? 3 : 0) << out;
        if (c.number) {
            EXPECT_NE(out.find("Structure = error " + std::to_string(c.number) + " code " +
                               std::to_string(r.Code) + " (" + OrvCommon::GetErrorText(r.Code) +
                               "): " + c.text + "\n"),
                      std::string::npos)
                << out;
        } else {
            EXPECT_EQ(out.find("Structure = "), std::string::npos) << out;
        }
    }
}

// A window whose first sample is after its last is refused with both
// figures, by the program's check and the dump tool; windows that hold
// samples, and a last sample of 0 (to the end), are taken.
TEST_F(RequestCheckTest, WindowBackwardsIsRefusedWithBothFigures)
{
    const struct {
        int first, last;
        std::string text;
    } cases[] = {
        {600, 500, "FirstSample=600 is after LastSample=500"},
        {2, 1, "FirstSample=2 is after LastSample=1"},
        {0, 0, ""},
        {600, 0, ""},
        {100, 500, ""},
        {500, 500, ""},
        {-1, 0, "Key missing or wrong value in request file: FirstSample=-1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + " " + std::to_string(c.last));
        auto rf =
            Open(File(ORV_TYPE_WREN, "",
                      "RequestType=2\nRecordNum=1\nSubOrvNum=0\nFirstSample=" + std::to_string(c.first) +
                          "\nLastSample=" + std::to_string(c.last) + "\n"));
        const TRequestRefusal r = RequestRefusal(*rf, 1, ORV_TYPE_WREN);
        EXPECT_EQ(r.Number, c.text.empty() ? 0 : REC_BAD_SAMPLES);
        EXPECT_EQ(r.Text, c.text);
        int status = -1;
        const std::string out = Dump(&status);
        EXPECT_EQ(status, c.text.empty() ? 0 : 3) << out;
        if (!c.text.empty()) {
            EXPECT_NE(out.find("  refused before the download = error 56007 code 1042 (Key missing or wrong "
                               "value in request file): " +
                               c.text + "\n"),
                      std::string::npos)
                << out;
        }
    }
}

// The names a record request gives the export's folders and the COMTRADE
// pair: the dump tool marks what the program refuses (the same check), and
// passes what it takes.
TEST_F(RequestCheckTest, NamesOfTheExportAndThePairAreMarkedAsTheProgramRefusesThem)
{
    const std::string record = "RequestType=2\nRecordNum=1\nSubOrvNum=0\n";
    const struct {
        std::string deviceName;
        std::string request;
        std::string more;
        std::string text;
    } cases[] = {
        {"~cv-tmp.dev", record + "OptionFlags=3\n", "[PQDIF]\nExportPath=/tmp\n",
         "DeviceName \"~cv-tmp.dev\": begins as a temporary does (\"~cv-tmp.\")"},
        {"~cv-tmp.dev", record + "OptionFlags=2\n", "", ""}, // no folder of the device
        {"Substation North", record + "OptionFlags=3\n", "[Circuit0]\nCircuitName=~cv-tmp.a\n",
         "CircuitName \"~cv-tmp.a\": begins as a temporary does (\"~cv-tmp.\")"},
        {"Substation North", record + "OptionFlags=3\n", "[Circuit0]\nCircuitName=Feeder A\n", ""},
        {"Substation North", record + "OptionFlags=1\nFileName=../x\n", "",
         "FileName \"../x\": a file name, no folder"},
        {"Substation North", record + "OptionFlags=1\nFileName=fault 1\n", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.deviceName + " " + c.request + c.more);
        auto rf = Open(
            RequestText("[Device]\nDeviceSN=17\nDeviceType=2\nDeviceName=" + c.deviceName +
                        "\n[ConnectionParam]\nIPAddress=127.0.0.1\n[General]\nNbRequest=1\n[Request1]\n" +
                        c.request + c.more));
        const TRequestRefusal r = RequestRefusal(*rf, 1, ORV_TYPE_WREN);
        EXPECT_EQ(r.Number, c.text.empty() ? 0 : REC_BAD_FILE_NAME);
        EXPECT_EQ(r.Text, c.text);
        int status = -1;
        const std::string out = Dump(&status);
        EXPECT_EQ(status, c.text.empty() ? 0 : 3) << out;
        if (!c.text.empty()) {
            EXPECT_NE(
                out.find("error 56009 code 1042 (Key missing or wrong value in request file): " + c.text),
                std::string::npos)
                << out;
        }
    }
}

// A request that the series has not is refused before anything is sent,
// naming the series and the kind; the same request of a series that takes
// it passes.
TEST_F(RequestCheckTest, RequestTheSeriesHasNotIsRefusedNamingSeriesAndKind)
{
    const struct {
        int type;
        std::string request;
        int number;
        int code;
        std::string text;
    } cases[] = {
        {ORV_TYPE_LARK, "RequestType=7\n", CTRL_TIME_SERIES, CTRL_RC_BAD_SERIES,
         "Bad Orv type: clock read (RequestType=7) is not for a Lark (Wren, Kite)"},
        {ORV_TYPE_WREN, "RequestType=7\n", 0, 0, ""},
        {ORV_TYPE_KITE, "RequestType=7\n", 0, 0, ""},
        {ORV_TYPE_LARK, "RequestType=8\n", CTRL_SET_TIME_SERIES, CTRL_RC_BAD_SERIES,
         "Bad Orv type: clock set (RequestType=8) is not for a Lark (Wren, Kite)"},
        {ORV_TYPE_LARK, "RequestType=5\n", LINK_BAD_REQUEST_KIND, CTRL_RC_BAD_SERIES,
         "Bad Orv type: configuration get (RequestType=5) is not for a Lark (Wren, Kite)"},
        {ORV_TYPE_LARK, "RequestType=100\n", LINK_BAD_REQUEST_KIND, ERR_BAD_COMMAND,
         "Bad command code: PQ periodic data (RequestType=100) is not for a Lark (Wren, Kite)"},
        {ORV_TYPE_WREN, "RequestType=13\nCommandCode=1\n", CTRL_RESET_SERIES, CTRL_RC_BAD_SERIES,
         "Bad Orv type: recorder reset (RequestType=13) is not for a Wren (Kite)"},
        {ORV_TYPE_KITE, "RequestType=13\nCommandCode=1\n", 0, 0, ""},
        {ORV_TYPE_KITE, "RequestType=12\nRecordNum=1\nSubOrvNum=0\n", CTRL_RELEASE_SERIES, CTRL_RC_BAD_SERIES,
         "Bad Orv type: record release (RequestType=12) is not for a Kite (Wren)"},
        {ORV_TYPE_LARK, "RequestType=2\nRecordNum=1\nSubOrvNum=0\nOptionFlags=3\n", REC_BAD_OPTION,
         ERR_REQ_FILE_KEY, "OptionFlags=3: a Lark record has no PQDIF conversion (Wren, Kite records)"},
        {ORV_TYPE_LARK, "RequestType=2\nRecordNum=1\nSubOrvNum=0\nOptionFlags=2\n", 0, 0, ""},
        {ORV_TYPE_WREN, "RequestType=2\nRecordNum=1\nSubOrvNum=0\nOptionFlags=3\n", 0, 0, ""},
        // An empty FileName is the record number; a Kite's record is named
        // without a sub-recorder.
        {ORV_TYPE_WREN, "RequestType=2\nRecordNum=1\nSubOrvNum=0\nOptionFlags=2\nFileName=\n", 0, 0, ""},
        {ORV_TYPE_KITE, "RequestType=2\nRecordNum=1\nOrigin=5\nOptionFlags=2\n", 0, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + c.request);
        auto rf = Open(File(c.type, c.type == ORV_TYPE_KITE ? "IEDname=KITE\n" : "", c.request));
        const TRequestRefusal r = RequestRefusal(*rf, 1, c.type);
        EXPECT_EQ(r.Number, c.number);
        EXPECT_EQ(r.Code, c.code);
        EXPECT_EQ(r.Text, c.text);
        int status = -1;
        const std::string out = Dump(&status);
        EXPECT_EQ(status, c.number ? 3 : 0) << out;
        if (c.number) {
            EXPECT_NE(out.find("  refused before the download = error " + std::to_string(c.number)),
                      std::string::npos)
                << out;
        }
    }
}

// A BaudRate of a serial line that the port cannot take is refused by key
// before the link with the rates it takes; the rates it takes pass, and the
// speed of a dial-up entry is not the line's.
TEST_F(RequestCheckTest, LineRateThePortCannotTakeIsRefusedWithTheRates)
{
    const struct {
        std::string connection;
        bool refused;
        std::string rule; // of the text, after the value
    } cases[] = {
        {"AccessType=1\nBaudRate=12345\n", true, ": no line rate; the nearest are 9600 and 19200"},
        // Rates a port of another system offers, inside the line's range.
        {"AccessType=1\nBaudRate=14400\n", true, ": no line rate; the nearest are 9600 and 19200"},
        {"AccessType=1\nBaudRate=56000\n", true, ": no line rate; the nearest are 38400 and 57600"},
        {"AccessType=1\nBaudRate=128000\n", true, ": no line rate; the nearest are 115200 and 230400"},
        {"AccessType=1\nBaudRate=256000\n", true, ": no line rate; the nearest are 230400 and 460800"},
        {"AccessType=1\nBaudRate=0\n", true, ": no line rate; the lowest is 50"},
        {"AccessType=1\nBaudRate=-5\n", true, ": no line rate; the lowest is 50"},
        {"AccessType=1\nBaudRate=1000000\n", true, ": no line rate; the highest is 921600"},
        {"AccessType=1\nBaudRate=19200\n", false, ""},
        {"AccessType=1\nBaudRate=115200\n", false, ""},
        {"AccessType=1\nBaudRate=50\n", false, ""},
        {"AccessType=1\nBaudRate=921600\n", false, ""},
        {"AccessType=1\n", false, ""},
        // (A dial-up link is a Kite's.)
        {"AccessType=3\nRasEntryName=North\nBaudRate=12345\n", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.connection);
        const bool dialUp = c.connection.rfind("AccessType=3", 0) == 0;
        auto rf = Open(File(dialUp ? ORV_TYPE_KITE : ORV_TYPE_WREN, c.connection, "RequestType=7\n"));
        const TRequestRefusal r = LinkKeyRefusal(*rf);
        EXPECT_EQ(r.Number, c.refused ? REQ_FILE_BAD_BAUD_RATE : 0) << r.Text;
        int status = -1;
        const std::string out = Dump(&status);
        EXPECT_EQ(status, c.refused ? 3 : 0) << out;
        if (!c.refused)
            continue;
        const std::string value = c.connection.substr(c.connection.find("BaudRate=") + 9);
        EXPECT_EQ(r.Text, "BaudRate=" + value.substr(0, value.size() - 1) + c.rule);
        EXPECT_LE(r.Text.size(), 79u);
        // The whole list, in the dump tool and the trace.
        EXPECT_EQ(r.Detail,
                  "the line takes 50 75 110 134 150 200 300 600 1200 1800 2400 4800 9600 19200 38400 57600 "
                  "115200 230400 460800 921600");
        EXPECT_NE(
            out.find(
                "  refused before the link = error 50812 code 1042 (Key missing or wrong value in request "
                "file): " +
                r.Text + "; " + r.Detail + "\n"),
            std::string::npos)
            << out;
    }
}

// Keys that no request reads are listed in their section and marked; a
// request's section names its kind; the keys of the kind, of the device and
// of the link, in any letter case, are not listed.
TEST_F(RequestCheckTest, KeysThatNoRequestReadsAreListed)
{
    const struct {
        std::string text;
        std::vector<std::string> unread;
    } cases[] = {
        {File(ORV_TYPE_WREN, "", "RequestType=7\n"), {}},
        // The dates are read in every request section.
        {File(ORV_TYPE_WREN, "", "RequestType=7\nFromDate=2026-12-01\nToDate=2026-12-02\n"), {}},
        {File(ORV_TYPE_WREN, "", "RequestType=2\nRecordNum=1\nSubOrvNum=0\nFromDate=2026-12-01\n"), {}},
        {File(ORV_TYPE_WREN, "", "RequestType=1\nFromDate=2026-12-01\n"), {}},
        {RequestText(
             "[Device]\nDeviceSN=17\nDeviceType=2\nDataDirectry=/tmp\n[ConnectionParam]\nIPAddress=1.2.3.4\n"
             "[General]\nNbRequest=1\n[Request1]\nRequestType=100\nFrom Date=2026-12-01\n"),
         {"DataDirectry: not a key of [Device]", "From Date: not a key of [Request1] (PQ periodic data)"}},
        {File(
             ORV_TYPE_WREN, "ipaddress=127.0.0.1\nbaudrate=9600\n",
             "requesttype=2\nRECORDNUM=1\nSubOrvNum=0\nFileName=x\nDuration=5\n",
             "[Circuit0]\nCircuitName=A\nL1VoltageRatio_Net=2\nL1Ratio=3\n[Devices]\nDeviceSN=1\n[Request2]\n"
             "RequestType=7\n"),
         {"Duration: not a key of [Request1] (record)", "L1Ratio: not a key of [Circuit0]",
          "[Devices]: not a section of a request file",
          "[Request2]: not a section of a request file (NbRequest=1)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto rf = Open(c.text);
        EXPECT_EQ(UnreadKeys(*rf), c.unread);
        int status = -1;
        const std::string out = Dump(&status);
        EXPECT_EQ(status, c.unread.empty() ? 0 : 3) << out;
        EXPECT_EQ(out.find("Read by no request:\n") != std::string::npos, !c.unread.empty()) << out;
        for (const std::string& line : c.unread)
            EXPECT_NE(out.find("\n  " + line + "\n"), std::string::npos) << out;
    }
}

// A request file saved in UTF-16 names its encoding; a folder key naming a
// file is that file written with its last "/" as without it, in the program
// and the dump tool.
TEST_F(RequestCheckTest, EncodingAndFileForAFolderAreNamed)
{
    const std::string text = File(ORV_TYPE_WREN, "", "RequestType=7\n");
    for (const bool big : {false, true}) {
        std::string wide = big ? "\xFE\xFF" : "\xFF\xFE";
        for (char ch : text)
            wide += big ? std::string(1, '\0') + ch : std::string(1, ch) + '\0';
        for (const bool mark : {true, false}) {
            SCOPED_TRACE(std::string(big ? "big" : "little") + (mark ? " with mark" : ""));
            WriteFile(Path(), mark ? wide : wide.substr(2));
            std::string message;
            try {
                TRequestFile rf(Path());
            } catch (const EOrv32FileException& e) {
                EXPECT_EQ(e.GetNumber(), REQ_FILE_BAD_TYPE);
                message = e.Message;
            }
            const std::string encoding = big ? "UTF-16BE" : "UTF-16LE";
            EXPECT_EQ(message, "Request file in " + encoding + ": save it in ANSI or UTF-8");
            int status = -1;
            const std::string out = Dump(&status);
            EXPECT_EQ(status, 1) << out;
            EXPECT_NE(out.find(encoding), std::string::npos) << out;
        }
    }
    const std::string file = m_dir.File("afile");
    WriteFile(file, "x");
    for (const std::string& folder : {file, file + "/"}) {
        SCOPED_TRACE(folder);
        WriteFile(Path(), RequestText("[Device]\nDeviceSN=17\nDeviceType=2\nDataDirectory=" + folder + "\n"));
        std::string message;
        try {
            TRequestFile rf(Path());
        } catch (const EOrv32FileException& e) {
            message = e.Message;
        }
        EXPECT_EQ(message, ("DataDirectory \"" + folder + "\" is a file, not a folder").substr(0, 79));
        int status = -1;
        const std::string out = Dump(&status);
        EXPECT_EQ(status, 1) << out;
        EXPECT_NE(out.find("): " + message + "\n"), std::string::npos) << out; // as the program says it
    }
}

} // namespace
