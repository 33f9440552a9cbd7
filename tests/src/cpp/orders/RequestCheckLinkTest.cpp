// The program's checks of a request file before the link and before each
// request, run by the link thread over the scripted connection: the
// structure named ahead of the password, a line rate refused before the
// link, a request refused before its executor runs while the next one runs,
// the warning of keys that no request reads.
#include "LinkFixture.h"

#include "src/cpp/orders/RequestCheck.h"
#include "src/cpp/records/DfrRecord.h"

#include <cstdio>

using namespace linktest;

namespace {

// The protected password of recorder 11 "North feeder" for the kinds given.
std::string Password(const std::string& types, int count)
{
    const std::string cmd = std::string(CORVANE_PYTHON) + " " + CORVANE_SOURCE_DIR +
                            "/tools/request_password.py --password pw --device 'North feeder' --serial 11"
                            " --types " +
                            types + " --count " + std::to_string(count);
    std::string value;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p)
        return value;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p))
        value += buf;
    EXPECT_EQ(::pclose(p), 0) << cmd;
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r'))
        value.pop_back();
    return value;
}

std::string Head(const std::string& connection)
{
    return "[Signature]\nFileType=Request\nFileVersion=1\n[Device]\nDeviceSN=11\nDeviceType=2\n"
           "DeviceName=North feeder\n[ConnectionParam]\n" +
           connection + "AccessType=0\nIPAddress=127.0.0.1\n";
}

} // namespace

// Each mistake of the structure of a file whose password was made for the
// file whole ends the order before the link, named by section and key, not
// as a password that does not match; the file whole runs, and a password
// made for other requests is still refused.
TEST_F(LinkThreadTest, StructureIsNamedAheadOfThePassword)
{
    std::atomic<int> runs{0};
    for (int kind : {REQ_GET_DATETIME, REQ_GET_STATUS})
        SetRequestExecutor(kind, [&](TLinkThread&, TRequestFile&, int) { ++runs; });
    const std::string password = Password("7,6", 2);
    ASSERT_FALSE(password.empty());
    const struct {
        const char* what;
        std::string body; // after [ConnectionParam]
        int number;       // 0: runs
        std::string text;
    } cases[] = {
        {"whole", "[General]\nNbRequest=2\n[Request1]\nRequestType=7\n[Request2]\nRequestType=6\n", 0, ""},
        {"misspelt key", "[General]\nNbRequest=2\n[Request1]\nRequestTyp=7\n[Request2]\nRequestType=6\n",
         LINK_BAD_REQUEST_KIND, "[Request1] RequestType missing (it has RequestTyp)"},
        {"no [General]", "[Request1]\nRequestType=7\n[Request2]\nRequestType=6\n", LINK_BAD_REQUEST_COUNT,
         "[General] is missing: its NbRequest counts the requests (1 to 100)"},
        {"a gap", "[General]\nNbRequest=2\n[Request1]\nRequestType=7\n[Request3]\nRequestType=6\n",
         LINK_BAD_REQUEST_KIND, "[Request2] is missing (NbRequest=2)"},
        {"unknown kind", "[General]\nNbRequest=2\n[Request1]\nRequestType=7\n[Request2]\nRequestType=16\n",
         LINK_BAD_REQUEST_KIND, "[Request2] RequestType=16 is no kind of request"},
        {"count beyond the sections",
         "[General]\nNbRequest=3\n[Request1]\nRequestType=7\n[Request2]\nRequestType=6\n",
         LINK_BAD_REQUEST_KIND, "[Request3] is missing (NbRequest=3)"},
        {"text after the kind",
         "[General]\nNbRequest=2\n[Request1]\nRequestType=7 ; clock\n[Request2]\nRequestType=6\n",
         LINK_BAD_REQUEST_KIND, "[Request1] RequestType \"7 ; clock\" is not a number"},
        {"other requests", "[General]\nNbRequest=2\n[Request1]\nRequestType=7\n[Request2]\nRequestType=7\n",
         REQ_FILE_BAD_PASSWORD, "Bad data field in file: Password does not match the device and requests"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        runs = 0;
        script.calls.clear();
        Make();
        Write(Head("Password=" + password + "\n") + c.body);
        RunOrder();
        const TransactionResult_t h = Header();
        if (c.number == 0) {
            EXPECT_EQ(h.Error, 0) << h.ErrorText;
            EXPECT_EQ(h.NbResult, 2);
            EXPECT_EQ(runs, 2);
            EXPECT_EQ(script.Count("open"), 1);
        } else {
            EXPECT_EQ(h.Error, 1);
            EXPECT_EQ(h.ErrorNumber, c.number);
            EXPECT_STREQ(h.ErrorText, c.text.c_str());
            EXPECT_EQ(h.NbResult, 0);
            EXPECT_EQ(runs, 0);
            EXPECT_EQ(script.Count("open"), 0) << "refused before the link";
        }
        window.reset();
    }
}

// A serial line's BaudRate that the port cannot take is refused by key
// before the link, with the rates it takes; a rate it takes opens it.
TEST_F(LinkThreadTest, LineRateIsRefusedBeforeTheLink)
{
    SetRequestExecutor(REQ_GET_DATETIME, [](TLinkThread&, TRequestFile&, int) {});
    for (const char* rate : {"12345", "0", "-5", "19200"}) {
        SCOPED_TRACE(rate);
        const bool taken = std::string(rate) == "19200";
        script.calls.clear();
        Make();
        Write(Head(std::string("AccessType=1\nComPort=2\nBaudRate=") + rate + "\n") +
              "[General]\nNbRequest=1\n[Request1]\nRequestType=7\n");
        RunOrder();
        const TransactionResult_t h = Header();
        EXPECT_EQ(script.Count("open"), taken ? 1 : 0);
        if (taken) {
            EXPECT_EQ(h.Error, 0) << h.ErrorText;
        } else {
            EXPECT_EQ(h.ErrorNumber, REQ_FILE_BAD_BAUD_RATE);
            EXPECT_EQ(h.ErrorCode, ERR_REQ_FILE_KEY);
            const std::string rule = std::string(rate) == "12345" ? "; the nearest are 9600 and 19200"
                                                                   : "; the lowest is 50";
            EXPECT_STREQ(h.ErrorText, (std::string("BaudRate=") + rate + ": no line rate" + rule).c_str());
        }
        window.reset();
    }
}

// A request that would be refused is refused before its executor runs, by
// key, as its own result; the requests after it run.
TEST_F(LinkThreadTest, RequestIsRefusedBeforeItsExecutorRuns)
{
    std::atomic<int> records{0}, clocks{0};
    SetRequestExecutor(REQ_GET_DFR_RECORD, [&](TLinkThread&, TRequestFile&, int) { ++records; });
    SetRequestExecutor(REQ_GET_DATETIME, [&](TLinkThread&, TRequestFile&, int) { ++clocks; });
    const std::string record = "RequestType=2\nRecordNum=1\nSubOrvNum=0\n";
    const struct {
        const char* what;
        std::string device; // DeviceType and DeviceName lines
        std::string request;
        int number; // 0: runs
        std::string text;
    } cases[] = {
        {"record", "DeviceType=2\nDeviceName=North feeder\n", record + "OptionFlags=2\n", 0, ""},
        {"output with text after it", "DeviceType=2\nDeviceName=North feeder\n",
         record + "OptionFlags=2 ; binary\n", REC_BAD_OPTION, "OptionFlags \"2 ; binary\" is not a number"},
        {"window backwards", "DeviceType=2\nDeviceName=North feeder\n",
         record + "FirstSample=600\nLastSample=500\n", REC_BAD_SAMPLES,
         "FirstSample=600 is after LastSample=500"},
        {"device folder of a temporary", "DeviceType=2\nDeviceName=~cv-tmp.dev\n", record + "OptionFlags=3\n",
         REC_BAD_FILE_NAME, "DeviceName \"~cv-tmp.dev\": begins as a temporary does (\"~cv-tmp.\")"},
        {"PQDIF of a Lark", "DeviceType=1\nDeviceName=North feeder\n", record + "OptionFlags=3\n",
         REC_BAD_OPTION, "OptionFlags=3: a Lark record has no PQDIF conversion (Wren, Kite records)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        records = 0;
        clocks = 0;
        Make();
        // A Lark takes no clock read: a remote start follows it instead.
        const bool lark = c.device.find("DeviceType=1") != std::string::npos;
        if (lark) {
            SetRequestExecutor(REQ_REMOTE_START, [&](TLinkThread&, TRequestFile&, int) { ++clocks; });
            // Its check reads the recorder's number in the status record.
            std::vector<uint8_t> status(106, 0);
            status[1] = 'C';
            status[10] = 11;
            script.files.push_back(status);
        }
        Write("[Signature]\nFileType=Request\nFileVersion=1\n[Device]\nDeviceSN=11\n" + c.device +
              "[ConnectionParam]\nAccessType=0\nIPAddress=127.0.0.1\n[General]\nNbRequest=2\n[Request1]\n" +
              c.request + "[Request2]\n" +
              (lark ? "RequestType=3\nSubOrvs=1\nDuration=100\n" : "RequestType=7\n"));
        RunOrder();
        if (lark)
            SetRequestExecutor(REQ_REMOTE_START, nullptr);
        const std::vector<RequestResult_t> r = Results();
        ASSERT_EQ(r.size(), 2u);
        EXPECT_EQ(records, c.number ? 0 : 1);
        EXPECT_EQ(r[0].ErrorNumber, c.number);
        EXPECT_STREQ(r[0].ErrorText, c.text.c_str());
        EXPECT_EQ(r[1].Error, 0);
        EXPECT_EQ(clocks, 1);
        EXPECT_EQ(Header().Error, 0);
        window.reset();
    }
}

// Keys that no request reads give one warning line naming them; the order
// runs as without them.  A file without a password says so before the link.
TEST_F(LinkThreadTest, KeysThatNoRequestReadsAreWarnedOfAndTheOrderRuns)
{
    std::atomic<int> runs{0};
    SetRequestExecutor(REQ_GET_DATETIME, [&](TLinkThread&, TRequestFile&, int) { ++runs; });
    Make();
    Write("[Signature]\nFileType=Request\nFileVersion=1\n[Device]\nDeviceSN=11\nDeviceType=2\n"
          "DeviceName=North "
          "feeder\nDataDirectry=/nowhere\n[ConnectionParam]\nAccessType=0\nIPAddress=127.0.0.1\n"
          "[General]\nNbRequest=1\n[Request1]\nRequestType=7\nFrom Date=2026-12-01\n");
    RunOrder();
    EXPECT_EQ(Header().Error, 0) << Header().ErrorText;
    EXPECT_EQ(runs, 1);
    const std::string ev = Events();
    std::string warning;
    for (size_t p = 0; p < ev.size();) {
        const size_t end = ev.find('\n', p);
        const std::string line = ev.substr(p, end == std::string::npos ? std::string::npos : end - p);
        if (line.find(std::to_string(REQ_FILE_UNREAD_KEYS)) != std::string::npos)
            warning += line + "\n";
        p = end == std::string::npos ? ev.size() : end + 1;
    }
    EXPECT_EQ(Occurrences(warning, "\n"), 1) << ev;
    EXPECT_NE(warning.find("WARNING"), std::string::npos) << warning;
    EXPECT_NE(warning.find("DataDirectry, From Date"), std::string::npos) << warning;
    // No Password in the file of a Wren: said before the link opens.
    const size_t said = ev.find("Password missing");
    EXPECT_NE(said, std::string::npos) << ev;
    EXPECT_EQ(script.Count("open"), 1);
}
