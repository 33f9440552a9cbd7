// The IPC dispatcher: the suite's orders with their effects (through a
// link-thread double), the XML orders of WM_COPYDATA, and which outbound code
// goes by which method (window messages to a suite window of this process,
// a transport double for the queue and the pipes).
#include "src/cpp/shell/CommandLine.h"
#include "src/cpp/shell/MainWindow.h"
#include "src/cpp/suite/CorvaneIPC.h"

#include "com/util/Trace.h"
#include "tests/shared/cpp/com/util/CaseTrace.h"
#include "platform/window/Window.h"

#include "tests/shared/cpp/com/util/TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using platform::window::MessageLoop;

// Keeps what the link doubles did, in order, as plain text. The fixture owns it, so the lines stay
// readable after a double is gone. Has compares whole lines: "call 0" does not match "call 01".
struct Seen {
    std::vector<std::string> lines;
    bool Has(const std::string& s) const
    {
        for (auto& l : lines)
            if (l == s)
                return true;
        return false;
    }
};

// Does no link work: it writes down the calls a test wants to see and returns fixed values for the
// rest. A new double adds a line too, so a test can tell which kind of link was asked for, and for
// which line: "answer -1" or "call 0".
class DoubleLink : public ILinkThread {
public:
    DoubleLink(Seen& s, bool answer, int16_t line) : m_S(s)
    {
        s.lines.push_back(std::string(answer ? "answer " : "call ") + std::to_string(line));
    }
    int GetLinkState() override { return state; }
    void TriggerNewRequest() override { m_S.lines.push_back("trigger"); }
    void CloseLine() override { m_S.lines.push_back("close line"); }
    void AbortConnection() override { m_S.lines.push_back("abort"); }
    int WaitForExecuteEnd(uint32_t) override { return 0; }
    std::string GetDataDirectory() override { return ""; }
    uint16_t GetOrvNumber() override { return 3; }
    int GetOrvType() override { return ORV_TYPE_KITE; }
    void SetAutoCallAnswer(uint8_t a) override { m_S.lines.push_back("auto answer " + std::to_string(a)); }
    // Set by a test before an order, because the same order acts differently by state: order 46
    // aborts in LINK_CONNECTED but not in LINK_WAIT_REQUEST.
    int state = LINK_IDLE;

private:
    Seen& m_S;
};

// The suite's window in this process: records what the program posts.
struct SuiteWindow : platform::window::IWindowHandler {
    // Declared before h, so the vector exists before the window can receive anything, and is
    // destroyed after the window.
    std::vector<MSG> got;
    HWND h = platform::window::CreateWindowHandle(this);
    ~SuiteWindow() override { platform::window::DestroyWindowHandle(h); }
    LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override
    {
        got.push_back(MSG{h, m, w, l});
        return 0;
    }
};

// Starts without a real queue or pipe and turns both ways of sending into text: SendMessage gives
// "msg 22 1044", Send gives "body " and the bytes in hex.
struct TransportDouble : TCorvaneIPCThread {
    // Not owned. The factory has to set it before it hands the object over, since both send
    // methods write through it unchecked.
    std::vector<std::string>* log;
    bool Start(HWND, UINT) override { return true; }
    bool SendMessage(uint16_t code, uint32_t value) override
    {
        log->push_back("msg " + std::to_string(code) + " " + std::to_string(value));
        return true;
    }
    bool Send(const uint8_t* body, size_t n) override
    {
        std::string hex;
        // Two hex digits and the terminating NUL.
        char b[3];
        for (size_t i = 0; i < n; ++i) {
            std::snprintf(b, sizeof b, "%02x", body[i]);
            hex += b;
        }
        log->push_back("body " + hex);
        return true;
    }
};

class Dispatcher : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = m_tmp.Path();
        ::setenv("CORVANE_RUNTIME_DIR", dir.c_str(), 1);
        ::setenv("CORVANE_DEBUG_OUTPUT", (dir + "/trace.txt").c_str(), 1);
        Application().Reset();
        trace = std::make_unique<corvane::test::CaseTrace>("EWXIDd");
    }
    void TearDown() override
    {
        // The window goes first, while the objects its link double and handlers refer to still
        // exist. The factory is cleared because it may capture locals of the test by reference,
        // and the parameters because they are global and would reach the next test.
        window.reset();
        SetTransportFactory(nullptr);
        g_CorvaneParams = TCommandLine();
        trace.reset();
        ::unsetenv("CORVANE_DEBUG_OUTPUT");
    }
    // A main window with the real dispatcher and a link-thread double.
    void Make(const std::string& commandLine)
    {
        // ParseCommandLine then starts from defaults, even when a test calls Make twice.
        g_CorvaneParams = TCommandLine();
        g_CorvaneParams.ParseCommandLine(commandLine);
        window = std::make_unique<TfoMain>(nullptr, CreateCorvaneIPC, [this](bool answer, int16_t line) {
            auto l = std::make_unique<DoubleLink>(seen, answer, line);
            // A borrowed pointer to the newest double, which the window owns. It dangles once the
            // window drops that link.
            link = l.get();
            return l;
        });
        ipc = window->IPC();
        // Lets messages posted during construction arrive and then drops them, so that a test
        // counts just what its own calls send.
        MessageLoop::ProcessMessages();
        suite.got.clear();
    }
    void Order(uint16_t code, const std::string& payload)
    {
        // The payload excludes the order code and goes with its length, as it may hold NULs. The
        // link is looked up anew for each order and may be null. The loop then runs so that posted
        // effects are done when Order returns.
        ipc->ProcessMessage(code, reinterpret_cast<const uint8_t*>(payload.data()), window->LinkThread(),
                            static_cast<int>(payload.size()));
        MessageLoop::ProcessMessages();
    }
    std::string Trace()
    {
        std::ifstream f(dir + "/trace.txt");
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    // Counts the places where a colon and the number stand in the trace file, from the start of
    // the test, so expected counts add up over its orders.
    size_t Events(const std::string& number)
    {
        std::string t = Trace();
        size_t n = 0;
        for (size_t p = t.find(":" + number); p != std::string::npos; p = t.find(":" + number, p + 1))
            ++n;
        return n;
    }
    std::string WinMode() { return "/i1 /wh" + std::to_string(suite.h) + " /rm3"; }

    corvane::test::TempDir m_tmp; // removed with its files after TearDown
    std::string dir;
    std::unique_ptr<corvane::test::CaseTrace> trace;
    SuiteWindow suite;
    Seen seen;
    DoubleLink* link = nullptr;
    std::unique_ptr<TfoMain> window;
    ICorvaneIPC* ipc = nullptr;
};

} // namespace

TEST_F(Dispatcher, WindowMessagesCarryTheirCodesAndValues)
{
    Make(WinMode());
    ipc->SendAlive(0, true);
    ipc->SendAlive(3, false);
    ipc->SendActionResponse(1044, true);
    ipc->SendActionResponse(5, false);
    ipc->SendProgress(MSG{0, WM_APP + 5, 0x0102, 77});
    ipc->SignalInboundCall(MSG{0, WM_APP + 10, 12, 0x10003}, ORV_TYPE_KITE);
    uint8_t rec[106] = {};
    // Leaves no message behind: seven calls are made, and six messages are expected.
    ipc->ForwardRecord(MSG{0, WM_APP + 8, 0, reinterpret_cast<LPARAM>(rec)});
    MessageLoop::ProcessMessages();
    // Pairs of code and value. A failed response sends 48 with 0, not the 5 passed in. Progress
    // carries the 77 but not the 0x0102. The inbound call packs 12 into the high word and the low
    // word of 0x10003 into the low one: 12 * 65536 + 3 = 786435.
    std::vector<std::pair<WPARAM, LPARAM>> want = {{20, static_cast<LPARAM>(window->Handle())},
                                                   {38, 3},
                                                   {22, 1044},
                                                   {48, 0},
                                                   {50, 77},
                                                   {67, (12 << 16) | 3}};
    ASSERT_EQ(suite.got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(suite.got[i].message, 1024u);
        EXPECT_EQ(suite.got[i].wParam, want[i].first);
        EXPECT_EQ(suite.got[i].lParam, want[i].second);
    }
}

TEST_F(Dispatcher, StartOrderTakesItsWorkingDirectory)
{
    Make(WinMode());
    Order(21, std::string("C:\\work\0", 8));
    EXPECT_EQ(g_CorvaneParams.GetWorkingDirectory(), "C:\\work\\");
    EXPECT_TRUE(seen.Has("call 0"));
    // Without a terminating NUL nothing of the text is lost.
    link->state = LINK_WAIT_REQUEST;
    // With a link waiting for a request, the order triggers that link.
    Order(21, "D:\\abc");
    EXPECT_EQ(g_CorvaneParams.GetWorkingDirectory(), "D:\\abc\\");
    EXPECT_TRUE(seen.Has("trigger"));
    // An empty payload keeps the directory.
    Order(21, "");
    EXPECT_EQ(g_CorvaneParams.GetWorkingDirectory(), "D:\\abc\\");
    // 255 characters are taken whole; 256 are refused with an answer.
    Order(21, std::string(255, 'a'));
    EXPECT_EQ(g_CorvaneParams.GetWorkingDirectory(), std::string(255, 'a') + "\\");
    // Leaves the answer to the refused order as the single message to check.
    suite.got.clear();
    Order(21, std::string(256, 'b'));
    EXPECT_EQ(g_CorvaneParams.GetWorkingDirectory(), std::string(255, 'a') + "\\");
    ASSERT_EQ(suite.got.size(), 1u);
    EXPECT_EQ(suite.got[0].wParam, 22u);
    EXPECT_EQ(suite.got[0].lParam, static_cast<LPARAM>(TCorvaneIPC::kRefusedOrderResult));
    EXPECT_EQ(Events("50304"), 1u);
}

TEST_F(Dispatcher, PasswordOrder)
{
    Make(WinMode());
    // The first byte holds flags: 1 and 2 each turn technician mode on, 0 turns it off. The
    // password runs from the second byte to a NUL or the end. The literals are split because a hex
    // escape would otherwise swallow the hex digits after it.
    struct {
        std::string payload;
        std::string password;
        bool technician;
    } const cases[] = {
        {std::string("\x01", 1), "", true},
        {std::string("\x00"
                     "12345678",
                     9),
         "12345678", false},
        {std::string("\x02"
                     "ab",
                     3),
         "ab", true},
        {std::string("\x00"
                     "a\0b",
                     4),
         "a", false},
    };
    for (const auto& c : cases) {
        // A known old value, so the empty password of the first case shows as a real overwrite.
        g_CorvaneParams.SetPassword("before");
        Order(49, c.payload);
        EXPECT_EQ(g_CorvaneParams.GetPassword(), c.password);
        EXPECT_EQ(g_CorvaneParams.GetTechnicianMode(), c.technician);
        EXPECT_FALSE(g_CorvaneParams.IsPasswordFromRequestFile());
    }
    // Too long: refused whole, flags included.
    g_CorvaneParams.SetPassword("kept");
    // Nine characters, one more than the longest accepted case. The last case left technician mode
    // off, so a flag byte taken from this order would show.
    Order(49, std::string("\x03"
                          "123456789",
                          10));
    EXPECT_EQ(g_CorvaneParams.GetPassword(), "kept");
    EXPECT_FALSE(g_CorvaneParams.GetTechnicianMode());
    // Without even a flag byte the order is refused as well, which makes the second 50400 event.
    Order(49, "");
    EXPECT_EQ(Events("50400"), 2u);
    EXPECT_EQ(Trace().find("12345678"), std::string::npos) << "a password reached the trace";
}

TEST_F(Dispatcher, WaitForCallAbortAndHangUpOrders)
{
    Make(WinMode());
    // The line is a signed 16-bit number, low byte first: ff ff is -1, 02 00 is 2. A single byte
    // is refused and no link is made.
    Order(66, "\xff\xff");
    EXPECT_TRUE(seen.Has("answer -1"));
    Order(66, std::string("\x02\x00", 2));
    EXPECT_TRUE(seen.Has("answer 2"));
    seen.lines.clear();
    Order(66, "\x02");
    EXPECT_TRUE(seen.lines.empty());
    EXPECT_EQ(Events("50400"), 1u);

    link->state = LINK_CONNECTED;
    Order(46, "");
    EXPECT_TRUE(seen.Has("abort"));
    seen.lines.clear();
    link->state = LINK_WAIT_REQUEST;
    Order(46, "");
    EXPECT_FALSE(seen.Has("abort"));

    // Passes the byte on as the auto-answer setting and then drops the link, so the test must not
    // use its link pointer from here on.
    Order(47, "\x01");
    EXPECT_TRUE(seen.Has("auto answer 1"));
    EXPECT_EQ(window->LinkThread(), nullptr);
    Order(47, "\x01"); // without a link: only the close
    Order(99, "");
    EXPECT_EQ(Events("50401"), 1u);
}

TEST_F(Dispatcher, ShutdownOrderClosesTheWindow)
{
    Make(WinMode());
    Order(1, "");
    EXPECT_TRUE(Application().Terminated());
}

TEST_F(Dispatcher, XmlOrders)
{
    Make(WinMode());
    const std::string guid = "{01234567-89AB-CDEF-0123-456789ABCDEF}";
    ipc->ProcessPloverMessage(
        "<SorrelLinkActionRequest MessageGUID=\"" + guid + "\" WorkingDir=\"C:\\a &amp; b\"/>", nullptr);
    EXPECT_EQ(g_CorvaneParams.GetWorkingDirectory(), "C:\\a & b\\");
    EXPECT_TRUE(seen.Has("call 0"));
    EXPECT_NE(Trace().find("Receive sorrel_SORRELLINK_ACTION_REQUEST"), std::string::npos);

    // The element has to start at the first character, have exactly the known name and carry a
    // MessageGUID. Each refusal adds one event and leaves the directory as it was.
    const std::string refused[] = {
        "<?xml version=\"1.0\"?><SorrelLinkActionRequest MessageGUID=\"" + guid + "\" WorkingDir=\"x\"/>",
        " <SorrelLinkActionRequest MessageGUID=\"" + guid + "\" WorkingDir=\"x\"/>",
        "<SorrelLinkActionRequestX MessageGUID=\"" + guid + "\" WorkingDir=\"x\"/>",
        "<SorrelLinkActionRequest WorkingDir=\"x\"/>",
        "<SorrelLinkStarted/>",
        "",
    };
    for (size_t i = 0; i < sizeof refused / sizeof refused[0]; ++i) {
        ipc->ProcessPloverMessage(refused[i], nullptr);
        EXPECT_EQ(Events("50401"), i + 1) << refused[i];
        EXPECT_EQ(g_CorvaneParams.GetWorkingDirectory(), "C:\\a & b\\");
    }
    ipc->ProcessPloverMessage("<Shutdown/>", nullptr);
    MessageLoop::ProcessMessages();
    EXPECT_TRUE(Application().Terminated());
}

TEST_F(Dispatcher, WhichCodesEachTransportCarries)
{
    std::vector<std::string> log;
    SetTransportFactory([&](int, const TCommandLine&) {
        auto t = std::make_unique<TransportDouble>();
        t->log = &log;
        return std::unique_ptr<TCorvaneIPCThread>(std::move(t));
    });
    uint8_t stats[32];
    // Byte i holds i + 1, so a shifted or missing byte shows in the hex text.
    for (int i = 0; i < 32; ++i)
        stats[i] = static_cast<uint8_t>(i + 1);
    uint8_t status[106] = {};
    status[1] = 'A';
    auto everything = [&] {
        ipc->SendAlive(7, false);
        ipc->SendActionResponse(1044, true);
        ipc->SendActionResponse(0, false);
        ipc->SendProgress(MSG{0, WM_APP + 5, 0x0102, 0x11223344});
        ipc->SignalInboundCall(MSG{0, WM_APP + 10, 12, 0x10003}, ORV_TYPE_KITE);
        ipc->ForwardRecord(MSG{0, WM_APP + 7, 0, reinterpret_cast<LPARAM>(stats)});
        ipc->ForwardRecord(MSG{0, WM_APP + 8, 0, reinterpret_cast<LPARAM>(status)});
    };

    Make("/i4 /pi1 /pa1 /pr2 /rm3");
    everything();
    // Code 51, low byte first, takes the place of the first two bytes of the record; the rest
    // follows from index 2, as 03 to 20 in hex.
    std::string stats51 = "3300";
    for (int i = 2; i < 32; ++i) {
        char b[3];
        std::snprintf(b, sizeof b, "%02x", i + 1);
        stats51 += b;
    }
    // Make empties suite.got but not this log, so whatever is sent during start-up counts here
    // too.
    ASSERT_EQ(log.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 4),
              (std::vector<std::string>{"msg 20 0", "msg 38 7", "msg 22 1044", "msg 48 0"}));
    // Code 50, then 0x0102 in two bytes and 0x11223344 in four, all low byte first. Unlike the
    // window message, the body has room for both values.
    EXPECT_EQ(log[4], "body 3200020144332211");
    EXPECT_EQ(log[5], "body 430003000c000000"
                      "0300");
    EXPECT_EQ(log[6], "body " + stats51);
    // Here the code is put in front of the whole record: 2 + 106 = 108 bytes, two digits each. So
    // the 'A' at index 1 comes after 34 00 and the zero at index 0.
    EXPECT_EQ(log[7].size(), 5u + 2 * 108);
    EXPECT_EQ(log[7].substr(0, 11), "body 340000");
    EXPECT_EQ(log[7].substr(11, 2), "41");
    // Ends the first dispatcher before the log is cleared, so nothing it might still send mixes
    // with the second run.
    window.reset();

    log.clear();
    Make("/i2 /rm3");
    everything();
    // In this mode the same calls leave no trace of code 38, progress, inbound call or records.
    EXPECT_EQ(log, (std::vector<std::string>{"msg 20 0", "msg 22 1044", "msg 48 0"}));
}
