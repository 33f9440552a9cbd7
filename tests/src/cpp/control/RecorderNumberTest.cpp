// An order acts only on the recorder it names: before the first request
// that changes a Lark or Wren, or reads what it stores under the order's
// number, the recorder's own number (a Wren's system parameter file, a
// Lark's status record) is compared with the order's DeviceSN.  The simulated recorder 17 over TCP and over a
// serial line (two linked pseudo-terminals).
#include "ControlFixture.h"

#include "src/cpp/records/RecordRequests.h"

#include <chrono>
#include <thread>

using namespace control_test;

namespace {

// A request of the order and what the recorder logs once it carries it out.
struct NumberCheckRequest {
    const char* name;
    const char* section; // the keys of its [RequestN] section
    const char* mark;    // in the recorder's log
};

const NumberCheckRequest kWrenRequests[] = {
    {"remote start", "RequestType=3\nSubOrvs=1\nDuration=1000\n", "remote command 02"},
    {"clock read", "RequestType=7\n", "recv long 21 "},
    {"clock set", "RequestType=8\n", "set time "},
    {"erase between dates", "RequestType=11\nSubOrvNum=0\nFromDate=2026-01-01\nToDate=2026-01-31\n",
     "erase between dates"},
    {"release", "RequestType=12\nRecordNum=1\nSubOrvNum=0\nOrigin=1\n", "recv long 2C"},
};

// What a Lark takes of those, and its status.
const NumberCheckRequest kLarkRequests[] = {
    {"remote start", "RequestType=3\nSubOrvs=1\nDuration=1000\n", "remote command 02"},
    // Its own status record is the check: named 18, nothing after it (the
    // sub-recorder's status) is asked.
    {"status", "RequestType=6\nStatuses=3\nSubOrvs=1\n", "ask status origin 1,0 "},
};

const char* const kRefusal = "Bad Orv serial number (the recorder is 17, the order names 18)";
// The event of the mismatch.
const char* const kMismatchEvent = ":52000 (Bad Orv serial number) the recorder is 17, not 18";

class RecorderNumberTest : public ControlTest {
protected:
    // The simulated recorder 17 on TCP, or on the far end of a serial line.
    void StartRecorder(bool serial, const std::string& series = "wren")
    {
        pty.reset();
        map.reset();
        std::vector<std::string> args = {"--number", "17"};
        if (serial) {
            pty = std::make_unique<links_test::TPtyPair>(dir);
            map = std::make_unique<links_test::TSetting>("CORVANE_COM_MAP", "COM1=" + pty->A);
            args.insert(args.end(), {"--device", pty->B});
        }
        StartSim(args, series);
        if (serial) {
            // The recorder sets its end of the line up first: a frame sent
            // before would be lost and asked again only after a time-out.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (SimCount("serving") == 0 && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        this->serial = serial;
    }
    // The order of the recorder named, with the requests' sections.
    std::string NamedOrder(int number, const std::vector<std::string>& requests, int type = 2)
    {
        std::string text = Order(requests, "DeviceType=" + std::to_string(type) + "\n");
        const std::string sn = "DeviceSN=11\n";
        text.replace(text.find(sn), sn.size(), "DeviceSN=" + std::to_string(number) + "\n");
        if (serial) {
            const std::string tcp = "AccessType=0\nIPAddress=127.0.0.1\n";
            text.replace(text.find(tcp), tcp.size(), "AccessType=1\nComPort=1\nBaudRate=115200\n");
        }
        return text;
    }
    // Each mark's count in the recorder's log.
    std::vector<int> Marks(const NumberCheckRequest* requests, size_t n)
    {
        std::vector<int> v;
        for (size_t i = 0; i < n; ++i)
            v.push_back(SimCount(requests[i].mark));
        return v;
    }
    // Every kind to recorder 17, the order naming 18 and then 17: naming
    // 18, nothing of the request reaches the recorder and the request's
    // text names both numbers; naming 17, it runs.
    void RunTable(const NumberCheckRequest* requests, size_t n, int type)
    {
        for (size_t i = 0; i < n; ++i) {
            const NumberCheckRequest& q = requests[i];
            for (int number : {18, 17}) {
                SCOPED_TRACE(std::string(serial ? "serial line: " : "TCP: ") + q.name + ", the order names " +
                             std::to_string(number));
                const std::vector<int> before = Marks(requests, n);
                RunReal(NamedOrder(number, {q.section}, type));
                std::vector<int> expected = before;
                auto r = Results();
                ASSERT_EQ(r.size(), 1u) << Events();
                if (number == 18) {
                    EXPECT_EQ(r[0].Error, 1);
                    EXPECT_EQ(r[0].ErrorCode, 30);
                    EXPECT_EQ(r[0].ErrorNumber, 52000);
                    EXPECT_EQ(std::string(r[0].ErrorText), kRefusal);
                    EXPECT_EQ(Header().Error, 1);
                    EXPECT_EQ(Header().OrvNumber, 18);
                } else {
                    EXPECT_EQ(r[0].Error, 0) << r[0].ErrorNumber << " " << r[0].ErrorText << Events();
                    EXPECT_EQ(Header().Error, 0);
                    ++expected[i];
                }
                EXPECT_EQ(Marks(requests, n), expected) << SimLog();
                window.reset();
            }
        }
    }

    bool serial = false;
    std::unique_ptr<links_test::TPtyPair> pty;
    std::unique_ptr<links_test::TSetting> map;
};

TEST_F(RecorderNumberTest, OrderNamingAnotherRecorderChangesNothingOverTcpAndSerial)
{
    for (bool line : {false, true}) {
        StartRecorder(line);
        RunTable(kWrenRequests, std::size(kWrenRequests), 2);
        EXPECT_EQ(SimCount("set time "), 1);
    }
}

TEST_F(RecorderNumberTest, LarkNamingAnotherRecorderChangesNothing)
{
    for (bool line : {false, true}) {
        StartRecorder(line, "lark");
        RunTable(kLarkRequests, std::size(kLarkRequests), 1);
    }
}

// A Lark is asked its number in its status record, never with "Ask Config
// files:", which it may not know (the Lark refuses it here).  A status
// request that comes first is the check itself: its own "Ask Status:" tells
// the number and nothing more is asked for it, and a remote start after it
// uses that number; a remote start alone asks the status record first.
// Named 18, the order is refused at that record: no status is kept and the
// remote start does not reach the recorder.
TEST_F(RecorderNumberTest, LarkTellsItsNumberInItsStatusRecord)
{
    StartSim({"--number", "17", "--fault", "refuse:23:F0"}, "lark");
    const std::string status = "RequestType=6\nStatuses=1\nSubOrvs=0\n";
    const std::string start = "RequestType=3\nSubOrvs=1\nDuration=1000\n";
    struct Case {
        const char* name;
        std::vector<std::string> requests;
        const char* ask; // the status record's one ask: with the system status (0) or alone (255)
    };
    const Case cases[] = {
        {"status", {status}, "ask status origin 0,0 param 0"},
        {"status, remote start", {status, start}, "ask status origin 0,0 param 0"},
        {"remote start", {start}, "ask status origin 0,0 param 255"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t from = SimLog().size();
        RunReal(NamedOrder(17, c.requests, 1));
        auto r = Results();
        ASSERT_EQ(r.size(), c.requests.size()) << Events();
        for (const RequestResult_t& one : r)
            EXPECT_EQ(one.Error, 0) << one.RequestType << " " << one.ErrorNumber << " " << one.ErrorText
                                    << SimLog();
        const std::string log = SimLog().substr(from);
        const bool starts = c.requests.back() == start;
        EXPECT_EQ(linktest::Occurrences(log, "remote command 02"), starts ? 1 : 0) << log;
        // Up to the remote start, or the whole order.
        const std::string before = log.substr(0, log.find("remote command 02"));
        EXPECT_EQ(linktest::Occurrences(before, "ask status origin 0,0"), 1) << log;
        EXPECT_EQ(linktest::Occurrences(before, c.ask), 1) << log;
        window.reset();
    }
    ::unlink((data + "/orvstat").c_str());
    const size_t from = SimLog().size();
    RunReal(NamedOrder(18, {status, start}, 1));
    auto r = Results();
    ASSERT_EQ(r.size(), 1u) << Events();
    EXPECT_EQ(r[0].ErrorNumber, 52000) << r[0].ErrorText;
    EXPECT_EQ(r[0].ErrorCode, 30);
    EXPECT_EQ(std::string(r[0].ErrorText), kRefusal);
    EXPECT_EQ(Header().Error, 1);
    const std::string log = SimLog().substr(from);
    EXPECT_EQ(linktest::Occurrences(log, "ask status origin"), 1) << log;
    EXPECT_EQ(linktest::Occurrences(log, "remote command"), 0) << log;
    EXPECT_FALSE(Exists("orvstat"));
    EXPECT_FALSE(Exists("tpstatus"));
    EXPECT_NE(Events().find(kMismatchEvent), std::string::npos) << Events();
    // No instruction the Lark refused was sent it.
    EXPECT_EQ(SimCount("NAK F0"), 0) << SimLog();
}

// A status request whose status record does not come tells no number: the
// order stops there, as when the check itself fails, and the remote start
// after it does not reach the recorder.
TEST_F(RecorderNumberTest, LarkStatusThatTellsNoNumberStopsTheOrder)
{
    StartSim({"--number", "17", "--fault", "refuse:2F:F3"}, "lark");
    RunReal(NamedOrder(
        17, {"RequestType=6\nStatuses=1\nSubOrvs=0\n", "RequestType=3\nSubOrvs=1\nDuration=1000\n"}, 1));
    auto r = Results();
    ASSERT_EQ(r.size(), 1u) << Events();
    EXPECT_EQ(r[0].Error, 1);
    EXPECT_EQ(r[0].ErrorCode, 1213) << r[0].ErrorNumber << " " << r[0].ErrorText;
    EXPECT_EQ(Header().Error, 1);
    EXPECT_EQ(SimCount("remote command"), 0) << SimLog();
}

TEST_F(RecorderNumberTest, MismatchStopsTheOrderBeforeItsFirstRequest)
{
    // The five requests in one order naming 18: the first is refused, no
    // later one runs, and nothing of theirs reached the recorder.
    StartRecorder(false);
    std::vector<std::string> sections;
    for (const NumberCheckRequest& q : kWrenRequests)
        sections.push_back(q.section);
    RunReal(NamedOrder(18, sections));
    auto r = Results();
    ASSERT_EQ(r.size(), 1u) << Events();
    EXPECT_EQ(r[0].RequestType, 3);
    EXPECT_EQ(std::string(r[0].ErrorText), kRefusal);
    EXPECT_EQ(Marks(kWrenRequests, std::size(kWrenRequests)), std::vector<int>(5, 0)) << SimLog();
    // The file of another recorder is not kept under the order's.
    EXPECT_FALSE(Exists("param_s"));
    EXPECT_NE(Events().find(kMismatchEvent), std::string::npos) << Events();
}

TEST_F(RecorderNumberTest, TechnicianModeLogsTheMismatchAndRuns)
{
    StartRecorder(false);
    technician = true;
    RunReal(NamedOrder(18, {"RequestType=8\n", "RequestType=11\nSubOrvNum=0\nFromDate=2026-01-01\n"
                                               "ToDate=2026-01-31\n"}));
    auto r = Results();
    ASSERT_EQ(r.size(), 2u) << Events();
    EXPECT_EQ(r[0].Error, 0) << r[0].ErrorNumber << " " << r[0].ErrorText;
    EXPECT_EQ(r[1].Error, 0) << r[1].ErrorNumber << " " << r[1].ErrorText;
    EXPECT_EQ(SimCount("session technician ok"), 1) << SimLog();
    EXPECT_EQ(SimCount("set time "), 1);
    EXPECT_EQ(SimCount("erase between dates"), 1);
    // Logged once for the order.
    EXPECT_EQ(linktest::Occurrences(Events(), kMismatchEvent), 1) << Events();
}

TEST_F(RecorderNumberTest, OneCheckPerOrder)
{
    RegisterRecordExecutors();
    StartRecorder(false);
    // The directory's parameter download read the system parameter file
    // with the recorder's number: the clock requests after it pay nothing.
    RunReal(NamedOrder(
        17, {"RequestType=1\nOrigin=1\nSubOrvs=1\nFilters=255\n", "RequestType=8\n", "RequestType=7\n"}));
    auto r = Results();
    ASSERT_EQ(r.size(), 3u) << Events();
    for (const RequestResult_t& one : r)
        EXPECT_EQ(one.Error, 0) << one.RequestType << " " << one.ErrorNumber << " " << one.ErrorText;
    EXPECT_EQ(SimCount("system params sent"), 1) << SimLog();
    window.reset();
    // The cache holds that file now; an order of three clock requests asks
    // for it once.
    RunReal(NamedOrder(17, {"RequestType=8\n", "RequestType=7\n", "RequestType=8\n"}));
    r = Results();
    ASSERT_EQ(r.size(), 3u) << Events();
    for (const RequestResult_t& one : r)
        EXPECT_EQ(one.Error, 0) << one.RequestType << " " << one.ErrorNumber << " " << one.ErrorText;
    EXPECT_EQ(SimCount("system params sent"), 2) << SimLog();
    EXPECT_EQ(SimCount("set time "), 3);
}

TEST_F(RecorderNumberTest, RecorderThatCannotTellItsNumberIsNotChanged)
{
    // "Ask Config files:" refused: the number stays unknown, the clock is
    // not set, and the order says why.
    StartSim({"--number", "17", "--fault", "refuse:23:F0"});
    RunReal(NamedOrder(17, {"RequestType=8\n", "RequestType=7\n"}));
    auto r = Results();
    ASSERT_EQ(r.size(), 1u) << Events();
    EXPECT_EQ(r[0].Error, 1);
    EXPECT_EQ(r[0].ErrorNumber, 53208) << r[0].ErrorText;
    EXPECT_EQ(SimCount("set time "), 0);
    EXPECT_EQ(SimCount("recv long 21 "), 0);
}

} // namespace
