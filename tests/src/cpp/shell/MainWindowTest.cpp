// The main window driven through a link-thread double and an IPC double:
// start by link state, end of session, display lines, closing rules, the
// status and tip texts, and the close that keeps serving sent messages.
#include "src/cpp/shell/CommandLine.h"
#include "src/cpp/shell/DebugDialog.h"
#include "src/cpp/shell/MainWindow.h"

#include "platform/vcl/Exception.h"
#include "platform/window/Window.h"

#include "tests/shared/cpp/com/util/TestSupport.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::window::MessageLoop;

// What the doubles saw, in order.
struct Journal {
    // Guards the lines for Add, Has and Count. Several tests read or clear the vector directly
    // without this lock, which is sound just as long as no other thread is writing at that moment.
    std::mutex m;
    std::vector<std::string> lines;
    void Add(const std::string& s)
    {
        std::lock_guard<std::mutex> g(m);
        lines.push_back(s);
    }
    // Compares whole lines, not parts of them. Asking for "trigger" therefore does not match
    // "trigger in C:\b\", which is logged by the same call.
    bool Has(const std::string& s)
    {
        std::lock_guard<std::mutex> g(m);
        for (auto& l : lines)
            if (l == s)
                return true;
        return false;
    }
    int Count(const std::string& s)
    {
        std::lock_guard<std::mutex> g(m);
        int n = 0;
        for (auto& l : lines)
            n += l == s;
        return n;
    }
};

// A link thread without a thread: the test sets its state by hand, the window's calls go into the
// journal, and the end of the thread is an event that End raises. A test that needs real
// concurrency puts its own thread into body.
class FakeLink : public ILinkThread {
public:
    // The event counter starts at 0, so the link counts as running until End is called. The
    // journal line tells a calling link from an answering one and gives the line number.
    FakeLink(Journal& j, bool answer, int16_t line) : m_J(j), endFd(::eventfd(0, EFD_CLOEXEC))
    {
        j.Add(std::string(answer ? "link answer " : "link call ") + std::to_string(line));
    }
    // The join has to come before the close, because the thread body may still call End, which
    // writes to the descriptor. Closing first could make that write fail.
    ~FakeLink() override
    {
        // As a link thread's destructor does: the body has ended.
        if (body.joinable())
            body.join();
        m_J.Add("link deleted");
        ::close(endFd);
    }
    int GetLinkState() override
    {
        // Counting the reads lets a test notice that a retry has looked at the link again, even
        // when the retry found it busy and did nothing else.
        ++stateReads;
        return state;
    }
    void TriggerNewRequest() override
    {
        // Two lines are logged per request: a plain one that can be counted, and one with the
        // working directory at this very moment, which shows in whose folder the request would
        // run.
        m_J.Add("trigger");
        // The thread reads the request file of the working directory.
        m_J.Add("trigger in " + g_CorvaneParams.GetWorkingDirectory());
        // A negative value leaves the state alone. Otherwise the link moves on at once, as when it
        // takes up a request and becomes busy with it.
        if (stateAfterTrigger >= 0)
            state = stateAfterTrigger;
    }
    void CloseLine() override
    {
        // Closing normally ends the link immediately. With endOnClose off the call is just logged,
        // and the link goes on until the test or its thread body calls End.
        m_J.Add("close line");
        if (endOnClose)
            End();
    }
    void AbortConnection() override { m_J.Add("abort"); }
    // Returns 0 once the link has ended and 1 when the time runs out, matching the Win32 wait
    // where 0 means signalled. The event is never read back, so after End each later wait succeeds
    // at once, as with a finished thread's handle.
    int WaitForExecuteEnd(uint32_t ms) override
    {
        pollfd p{endFd, POLLIN, 0};
        return ::poll(&p, 1, static_cast<int>(ms)) > 0 ? 0 : 1;
    }
    std::string GetDataDirectory() override { return dataDir; }
    uint16_t GetOrvNumber() override { return orv; }
    int GetOrvType() override { return type; }
    void SetAutoCallAnswer(uint8_t a) override { m_J.Add("auto answer " + std::to_string(a)); }
    // Adds 1 to the event counter, which makes the descriptor readable and so releases a wait in
    // WaitForExecuteEnd.
    void End()
    {
        uint64_t one = 1;
        ASSERT_EQ(::write(endFd, &one, 8), 8);
    }

    // Atomic because the link may be used from a thread other than the test's; the same holds for
    // the read counter.
    std::atomic<int> state{LINK_IDLE};
    std::atomic<int> stateReads{0};
    int stateAfterTrigger = -1; // the state a triggered request puts the link in
    bool endOnClose = true;
    std::string dataDir = "C:\\Sorrel\\Data\\Orv12\\";
    uint16_t orv = 12;
    int type = ORV_TYPE_WREN;
    std::thread body; // a thread body played by the test, if any

private:
    Journal& m_J;

public:
    int endFd;
};

// Stands in for the connection to the controlling program. Outgoing calls become journal lines,
// and order 21 is passed back into the window as a call transaction, which closes the loop from a
// received order to a started link.
class FakeIPC : public ICorvaneIPC {
public:
    explicit FakeIPC(Journal& j) : m_J(j) {}
    bool Init(TfoMain* w, const TCommandLine&) override
    {
        // The window is remembered before the throw or the result, because order 21 needs it later
        // to start a transaction.
        main = w;
        if (throwOnInit)
            throw std::runtime_error("queue service not reachable");
        return initResult;
    }
    void ProcessMessage(uint16_t code, const uint8_t*, ILinkThread*, int length) override
    {
        m_J.Add("order " + std::to_string(code) + " " + std::to_string(length));
        if (code == 21 && main)
            main->StartTransaction(true, 0);
    }
    void ProcessPloverMessage(const std::string& text, ILinkThread*) override { m_J.Add("xml " + text); }
    void SendAlive(uint32_t v, bool started) override
    {
        m_J.Add((started ? "started " : "alive ") + std::to_string(v));
    }
    // As the pipe reader does with an order it has read: handed over first.
    void StopReading() override
    {
        m_J.Add("stop reading");
        // Orders already read are handed over while the window is stopping, so StartTransaction is
        // entered in the middle of a close. The window has to cope with that and still answer each
        // of them.
        for (; ordersRead > 0; --ordersRead)
            ProcessMessage(21, nullptr, nullptr, 0);
    }
    void SendActionResponse(uint32_t v, bool result) override
    {
        m_J.Add((result ? "result " : "ended ") + std::to_string(v));
    }
    void SendProgress(const MSG& m) override
    {
        m_J.Add("progress " + std::to_string(m.wParam) + " " + std::to_string(m.lParam));
    }
    void SignalInboundCall(const MSG& m, uint8_t type) override
    {
        m_J.Add("call " + std::to_string(m.wParam) + " " + std::to_string(m.lParam) + " " +
                std::to_string(type));
    }
    void ForwardRecord(const MSG& m) override
    {
        // The lParam is a pointer to the record, and two sample bytes are taken while the call
        // lasts. The line gives the message offset from WM_APP, then bytes 0 and 20: "record 7 9
        // 200" is message WM_APP + 7 with 9 and 200.
        const uint8_t* p = reinterpret_cast<const uint8_t*>(m.lParam);
        m_J.Add("record " + std::to_string(m.message - WM_APP) + " " + std::to_string(p[0]) + " " +
                std::to_string(p[20]));
    }

    TfoMain* main = nullptr;
    bool initResult = true;
    bool throwOnInit = false;
    int ordersRead = 0; // orders the reader holds when it is stopped

private:
    Journal& m_J;
};

// Waits for a condition while still dispatching messages, since timers and posted messages are
// handled on this thread; a plain sleep would hold up what the test waits for. The condition is
// checked before the first pump, and false means the time ran out.
template <typename P>
bool PumpUntil(P p, int ms = 5000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!p()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        MessageLoop::PumpOnce(10);
    }
    return true;
}

class MainWindow : public ::testing::Test {
protected:
    // Settings left by another test could change what the window does when it is built, so the
    // environment, the application state and the debug mask are all put back first. Version 5.1 is
    // below 6 and therefore gives the window a tray icon.
    void SetUp() override
    {
        dir = m_tmp.Path();
        ::setenv("CORVANE_RUNTIME_DIR", dir.c_str(), 1);
        ::setenv("CORVANE_PLATFORM_VERSION", "5.1", 1);
        ::unsetenv("CORVANE_MODAL_ANSWER");
        ::unsetenv("CORVANE_SCREEN_DPI");
        platform::window::RegisterIconResource("TRAYICONOFF");
        platform::window::RegisterIconResource("TRAYICONON");
        Application().Reset();
        g_DebugMask = 9;
    }
    void TearDown() override
    {
        // The window goes first, while the journal, the command line and the temporary directory
        // still exist, because its teardown may still write to the journal through the doubles.
        window.reset();
        ::unsetenv("CORVANE_PLATFORM_VERSION");
        g_CorvaneParams = TCommandLine();
    }

    // Builds a window from a command line. The parameters are reset and parsed before the
    // constructor runs, since construction already performs the start-up that depends on them.
    void Make(const std::string& commandLine, bool initResult = true, bool throwOnInit = false)
    {
        g_CorvaneParams = TCommandLine();
        g_CorvaneParams.ParseCommandLine(commandLine);
        window = std::make_unique<TfoMain>(
            nullptr,
            [=] {
                auto ipc = std::make_unique<FakeIPC>(j);
                ipc->initResult = initResult;
                ipc->throwOnInit = throwOnInit;
                return ipc;
            },
            [this](bool answer, int16_t line) {
                auto l = std::make_unique<FakeLink>(j, answer, line);
                // Points to the link made last. The window owns it and may delete it, and this
                // pointer is not cleared then, so tests use it just while that link lives.
                link = l.get();
                return l;
            });
    }
    // Asks the window for its current link, unlike the stored pointer. The cast is valid because
    // the factory above produces no other type.
    FakeLink* Link() { return static_cast<FakeLink*>(window->LinkThread()); }

    corvane::test::TempDir m_tmp; // removed with its files after TearDown
    std::string dir;
    // Declared before the window, so it is destroyed after it. The doubles hold references to the
    // journal and write to it from their destructors.
    Journal j;
    FakeLink* link = nullptr;
    std::unique_ptr<TfoMain> window;
};

} // namespace

TEST_F(MainWindow, InitSendsStartedAndSetsTheControls)
{
    Make("/i1 /wh77 /rm3 /TitleNorth /e+ /top+");
    EXPECT_EQ(window->Caption, "Corvane-North");
    EXPECT_TRUE(j.Has("started 0"));
    EXPECT_EQ(window->AliveTimer.Interval(), 4000u);
    EXPECT_TRUE(window->AliveTimer.Enabled());
    EXPECT_TRUE(window->CheckBox1.Checked());
    EXPECT_TRUE(window->Button1.Visible);
    EXPECT_TRUE(window->ManualExit());
    EXPECT_TRUE(window->TopMost);
    // With these parameters nothing starts by itself: the link is made when the first order
    // arrives.
    EXPECT_EQ(window->LinkThread(), nullptr);
    // Tray icon on platforms below 6.
    auto tray = platform::window::TrayIcon(window->Handle());
    EXPECT_TRUE(tray.present);
    EXPECT_EQ(tray.icon, "TRAYICONOFF");
    EXPECT_EQ(tray.tip, "Not yet defined");
    // 32780 is 0x8000 + 12, that is WM_APP + 12, the message through which the tray reports mouse
    // events.
    EXPECT_EQ(tray.callbackMessage, 32780u);
}

TEST_F(MainWindow, InitVariants)
{
    Make("/i1 /wh77 /rm3", false);
    // An Init that returns false suppresses the started message. It differs from an Init that
    // throws, which ends the application.
    EXPECT_FALSE(j.Has("started 0"));
    window.reset();

    Make("/i4 /pi5 /pr1 /pa2 /rm3 /e+ /c2500");
    // /e+ is given here too, yet with /i4 the manual exit box is neither checked nor visible, so
    // the interface mode outweighs the switch.
    EXPECT_FALSE(window->CheckBox1.Checked());
    EXPECT_FALSE(window->CheckBox1.Visible);
    EXPECT_FALSE(window->Killprocess1.Visible);
    EXPECT_TRUE(window->KillProcess2.Visible);
    // /c sets the timer interval in milliseconds; without it the earlier test got 4000.
    EXPECT_EQ(window->AliveTimer.Interval(), 2500u);
    window.reset();

    // Request mode 0 starts the first transaction at once.
    Make("/d\\w");
    EXPECT_TRUE(j.Has("link call 0"));
    EXPECT_EQ(window->AliveTimer.Interval(), 1u);
    window->LinkThread();
    Link()->End();
    window.reset();

    // Request mode 1 does so only with the event flag.
    j.lines.clear();
    Make("/i1 /wh7 /rm2 /d\\w");
    EXPECT_FALSE(j.Has("link call 0"));
    window.reset();
    Make("/i1 /wh7 /rm2 /d\\w /Event+");
    EXPECT_TRUE(j.Has("link call 0"));
    Link()->End();
}

// The exception from Init must not escape the constructor: the window still exists, reports the
// failure and asks the application to end, and no started message goes out.
TEST_F(MainWindow, FailingInitEndsTheApplication)
{
    Make("/i2 /rm3", true, true);
    EXPECT_TRUE(window->InitFailed());
    EXPECT_TRUE(Application().Terminated());
    EXPECT_FALSE(j.Has("started 0"));
}

TEST_F(MainWindow, NoTrayIconOnNewerPlatforms)
{
    ::setenv("CORVANE_PLATFORM_VERSION", "6.0", 1);
    Make("/i1 /wh7 /rm3 /Vista+");
    EXPECT_FALSE(platform::window::TrayIcon(window->Handle()).present);
    EXPECT_FALSE(window->IconAdded());
    // The form has no icon to update on this platform, and the call must be harmless all the same.
    window->SetTip("x"); // does nothing, harmlessly
}

// One call has four outcomes by link state: no link makes one, a link waiting for a request is
// triggered, a listening one has its line closed, and one that is hanging up is tried again later.
TEST_F(MainWindow, StartTransactionActsOnTheLinkState)
{
    Make("/i1 /wh7 /rm3");
    window->StartTransaction(true, 0);
    ASSERT_NE(link, nullptr);
    EXPECT_TRUE(j.Has("link call 0"));

    link->state = LINK_WAIT_REQUEST;
    window->StartTransaction(true, 0);
    EXPECT_TRUE(j.Has("trigger"));

    link->state = LINK_LISTEN;
    // Keeps the double from ending when its line is closed, so that the same link can serve the
    // hang-up step below.
    link->endOnClose = false;
    window->StartTransaction(true, 0);
    EXPECT_TRUE(j.Has("close line"));

    // Hang-up: retried after 500 ms, from a timer.
    g_DebugMask = 9 | 128;
    link->state = LINK_HANGUP;
    auto t0 = std::chrono::steady_clock::now();
    window->StartTransaction(true, 0);
    // The upper limit of 400 ms proves that the call came back without sitting out the 500 ms
    // delay. Blocking here would stop message handling in the window.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(400));
    EXPECT_EQ(window->PendingStartRetries(), 1);
    EXPECT_EQ(window->RollEdit1.Lines[window->RollEdit1.Lines.Count() - 1], "Retrigger new transaction");
    EXPECT_EQ(window->RollEdit1.Lines[window->RollEdit1.Lines.Count() - 2], "Corvane state is 4");
    // Taken after the direct call, so the next read of the state has to come from the timer. The
    // lower limit of 450 ms below leaves some room for timer tolerance around the 500.
    const int reads = link->stateReads;
    ASSERT_TRUE(PumpUntil([&] { return link->stateReads > reads; }));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(450));
    link->End();
}

TEST_F(MainWindow, StartOrderWhileTheLinkIsBusyIsKeptUntilItCanRun)
{
    Make("/i1 /wh7 /rm3");
    window->StartTransaction(true, 0);
    for (int s : {LINK_IDLE, LINK_CONNECTING, LINK_CONNECTED}) {
        // A trigger logged in the previous round would satisfy the wait at the end of this one, so
        // the journal starts empty each time.
        j.lines.clear();
        link->state = s;
        window->StartTransaction(true, 0);
        EXPECT_EQ(window->PendingStartRetries(), 1) << s;
        // Still busy when the retry comes: kept again.
        const int reads = link->stateReads;
        ASSERT_TRUE(PumpUntil([&] { return link->stateReads > reads; }));
        // Still 1 and not 2: a retry that finds the link busy puts the same order back and does
        // not add a second one.
        EXPECT_EQ(window->PendingStartRetries(), 1);
        // The link reaches its wait for a request: the order runs there.
        link->state = LINK_WAIT_REQUEST;
        ASSERT_TRUE(PumpUntil([&] { return j.Has("trigger"); }));
        EXPECT_EQ(window->PendingStartRetries(), 0);
    }
}

TEST_F(MainWindow, OrdersThatWaitKeepTheirOwnDirectories)
{
    Make("/i1 /wh7 /rm3");
    // Order A starts the link; orders B and C come while it runs (the
    // dispatcher sets each one's directory before it starts it).
    g_CorvaneParams.SetWorkingDirectory("C:\\a");
    window->StartTransaction(true, 0);
    ASSERT_NE(link, nullptr);
    link->state = LINK_CONNECTED;
    // After a trigger the link is busy again at once, so when B starts, C finds no free link and
    // has to keep waiting. Without this both could run straight after each other and the order
    // would prove little.
    link->stateAfterTrigger = LINK_CONNECTED;
    for (const char* next : {"C:\\b", "C:\\c"}) {
        g_CorvaneParams.SetWorkingDirectory(next);
        window->StartTransaction(true, 0);
        // A's response file still goes to A's folder.
        EXPECT_EQ(g_CorvaneParams.GetWorkingDirectory(), "C:\\a\\") << next;
    }
    EXPECT_EQ(window->PendingStartRetries(), 2);
    // A ends; B runs in its folder, C waits behind it.
    link->state = LINK_WAIT_REQUEST;
    ASSERT_TRUE(PumpUntil([&] { return j.Has("trigger in C:\\b\\"); }));
    EXPECT_EQ(g_CorvaneParams.GetWorkingDirectory(), "C:\\b\\");
    EXPECT_EQ(window->PendingStartRetries(), 1);
    EXPECT_FALSE(j.Has("trigger in C:\\c\\"));
    // Setting the state by hand plays the end of B, which releases the last waiting order.
    link->state = LINK_WAIT_REQUEST;
    ASSERT_TRUE(PumpUntil([&] { return j.Has("trigger in C:\\c\\"); }));
    EXPECT_EQ(window->PendingStartRetries(), 0);
    // Two and not three, because order A got a newly made link and needed no trigger.
    EXPECT_EQ(j.Count("trigger"), 2);
}

TEST_F(MainWindow, WaitForACallReplacesTheThread)
{
    Make("/i1 /wh7 /rm3");
    window->StartTransaction(true, 0);
    FakeLink* first = link;
    first->state = LINK_CONNECTED;
    // The line number is unsigned in this call and signed in the link factory, so 65535 arrives
    // there as -1, which is the value in the journal line below.
    window->StartTransaction(false, static_cast<uint16_t>(-1));
    // A running call is broken off for the wait: the old link is aborted, closed and deleted, and
    // a new one is made in answer mode. The wait is a property of the window and ends with
    // CloseConnection.
    EXPECT_TRUE(j.Has("abort"));
    EXPECT_TRUE(j.Has("close line"));
    EXPECT_TRUE(j.Has("link deleted"));
    EXPECT_TRUE(j.Has("link answer -1"));
    EXPECT_TRUE(window->WaitingForCall());
    window->CloseConnection();
    EXPECT_FALSE(window->WaitingForCall());
    EXPECT_EQ(window->LinkThread(), nullptr);
    // Without a thread it only traces.
    window->CloseConnection();
}

TEST_F(MainWindow, EndOfSessionByEndCode)
{
    Make("/i1 /wh7 /rm3 /c700");
    // Pairs an end code with the answer expected for the order. Codes 0 and 5 are reported as
    // "ended 0", while 1 and 4 give no such report.
    struct {
        int code;
        const char* answer;
    } const cases[] = {{0, "ended 0"}, {5, "ended 0"}, {1, nullptr}, {4, nullptr}};
    for (const auto& c : cases) {
        j.lines.clear();
        window->StartTransaction(true, 0);
        // The link is marked as ended before the message is posted, as a real thread would be. The
        // handler deletes it, so the pointer is not used after the messages have been processed.
        link->End();
        // Moves the interval away from the /c value first. Otherwise 700 could be left over from
        // before and would not prove that the end of a session restores it.
        window->AliveTimer.SetInterval(4000);
        PostMessage(window->Handle(), WM_APP + 4, c.code, 0);
        MessageLoop::ProcessMessages();
        EXPECT_EQ(window->LinkThread(), nullptr) << c.code;
        EXPECT_TRUE(j.Has("link deleted"));
        EXPECT_EQ(window->AliveTimer.Interval(), 700u);
        EXPECT_EQ(j.Has("ended 0"), c.answer != nullptr) << c.code;
    }
    // End code 4 while waiting for a call starts the wait again.
    j.lines.clear();
    window->StartTransaction(false, 2);
    link->End();
    PostMessage(window->Handle(), WM_APP + 4, 4, 0);
    MessageLoop::ProcessMessages();
    // One line comes from the original start and the second from the restart. The line number 2
    // must be kept for the new wait.
    EXPECT_EQ(j.Count("link answer 2"), 2);
    ASSERT_NE(window->LinkThread(), nullptr);
    Link()->End();
}

TEST_F(MainWindow, MessagesReachTheDispatcher)
{
    Make("/i1 /wh7 /rm3");
    HWND h = window->Handle();
    PostMessage(h, WM_APP + 3, 0, 1044);
    PostMessage(h, WM_APP + 5, 0x0102, 77);
    PostMessage(h, WM_APP + 10, 12, 0x10003);
    PostMessage(h, WM_USER, 46, 0);
    MessageLoop::ProcessMessages();
    EXPECT_TRUE(j.Has("result 1044"));
    EXPECT_TRUE(j.Has("progress 258 77"));
    // The numbers are the hexadecimal parameters in decimal: 0x10003 is 65539, as 0x0102 above is
    // 258. The last value is the call type, 0 here.
    EXPECT_TRUE(j.Has("call 12 65539 0"));
    EXPECT_TRUE(j.Has("order 46 0"));

    // The first two bytes are the order code, low byte first, and the rest is its data. Four bytes
    // with 66, 0 in front give code 66 and a length of 4 - 2 = 2.
    uint8_t order[] = {66, 0, 2, 0};
    EXPECT_EQ(SendMessage(h, WM_APP + 1, sizeof order, reinterpret_cast<LPARAM>(order)), 0);
    EXPECT_TRUE(j.Has("order 66 2"));
    // One byte cannot hold the code. Going on would give a length of 1 - 2 = -1, which is the line
    // the next check rules out.
    SendMessage(h, WM_APP + 1, 1, reinterpret_cast<LPARAM>(order)); // too short: ignored
    EXPECT_FALSE(j.Has("order 66 -1"));

    // The text ends at the first null byte even when the sender's count covers more, so what
    // follows must not reach the XML handler.
    const char text[] = "<Shutdown/>\0garbage";
    COPYDATASTRUCT cds{0, sizeof text, const_cast<char*>(text)};
    SendMessage(h, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds));
    EXPECT_TRUE(j.Has("xml <Shutdown/>"));
    // The opposite case: 5 bytes without a null byte among them. The count is then the limit, and
    // reading on to a terminator would run past the data that was announced.
    COPYDATASTRUCT shortCds{0, 5, const_cast<char*>(text)};
    SendMessage(h, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&shortCds));
    EXPECT_TRUE(j.Has("xml <Shut"));

    uint8_t status[106] = {0, 'A'};
    // Sent and not posted: the record is a local array, and a send returns after the window has
    // handled it, so the pointer stays valid for the whole call.
    SendMessage(h, WM_APP + 8, 0, reinterpret_cast<LPARAM>(status));
    EXPECT_TRUE(j.Has("record 8 0 0"));
}

TEST_F(MainWindow, TransferStatisticsArriveAsCopies)
{
    Make("/i4 /pi5 /pr1 /pa2 /rm3");
    uint8_t rec[32] = {};
    rec[0] = 9;
    // The throughput is a number stored low byte first, so setting its lowest byte to 200 is
    // enough.
    rec[20] = 200; // 200 bytes/s at offset 20
    window->PostTransferStatistics(rec);
    // The message is still in the queue at this point. If it pointed to the caller's record and
    // not to a copy, the window would show the 0xFF bytes in place of 200.
    std::memset(rec, 0xFF, sizeof rec); // the thread's record changes at once
    MessageLoop::ProcessMessages();
    EXPECT_EQ(window->Throughput(), 200);
    EXPECT_EQ(window->StatusBar1.Panels[2].Text, "Throughput: 200 Bytes/s");
    EXPECT_TRUE(j.Has("record 7 9 200"));
}

TEST_F(MainWindow, ProgressNotYetForwardedIsReplacedAndTheOrdersEndFollowsAtOnce)
{
    Make("/i4 /pi5 /pr1 /pa2 /rm3");
    // A fast transfer posts far more records than the suite can take; the
    // order's end and the link's end come right behind them.
    uint8_t rec[32] = {};
    for (int i = 1; i <= 200; ++i) {
        rec[0] = static_cast<uint8_t>(i);
        window->PostTransferStatistics(rec);
    }
    // Posted behind 200 records that were merged into a single waiting one. The end of the order
    // therefore arrives after one record and not after 200.
    PostMessage(window->Handle(), WM_APP + 3, 0, 1044);
    // One that comes before the waiting record left replaces it too.
    rec[0] = 201;
    // The waiting record is updated in its place in the queue, ahead of the result. That is why
    // 201 comes out before "result 1044" although it was posted after it.
    window->PostTransferStatistics(rec);
    MessageLoop::ProcessMessages();
    // Once that record has left, the next one goes on its own.
    rec[0] = 202;
    // Nothing is waiting any more, so this record needs a message of its own. If the window still
    // believed one was on its way, 202 would be lost.
    window->PostTransferStatistics(rec);
    MessageLoop::ProcessMessages();
    std::vector<std::string> seen;
    // Keeps the records and the result but drops the other journal lines, so the comparison covers
    // just their content and order.
    for (const std::string& l : j.lines)
        if (l.compare(0, 9, "record 7 ") == 0 || l.compare(0, 7, "result ") == 0)
            seen.push_back(l);
    EXPECT_EQ(seen, (std::vector<std::string>{"record 7 201 0", "result 1044", "record 7 202 0"}));
}

// A waiting record may be replaced only by a later one of the same file. Label 2 replaces 1; label
// 3 has another file number, so 2 stays; 4 replaces 3; label 5 falls from 50 to 10 bytes, which
// means a new file, so 4 stays; 6 replaces 5. That leaves 2, 4 and 6.
TEST_F(MainWindow, AFilesLastFiguresAreNotReplacedByTheNextFilesOnTheirWay)
{
    Make("/i4 /pi5 /pr1 /pa2 /rm3");
    // {label, file number, file bytes}: a file that ends while its records
    // wait, the next file (another number), and a next file of the same
    // number (its bytes start again).
    const struct {
        uint8_t label;
        int32_t file;
        uint32_t bytes;
    } posts[] = {{1, 1, 100}, {2, 1, 200}, {3, 2, 0}, {4, 2, 50}, {5, 2, 10}, {6, 2, 20}};
    for (const auto& p : posts) {
        uint8_t rec[32] = {};
        rec[0] = p.label;
        // The byte count sits at offset 4 and the file number at offset 24. They are copied with
        // memcpy because the record is a plain byte array without any promise of alignment.
        std::memcpy(rec + 4, &p.bytes, 4);
        std::memcpy(rec + 24, &p.file, 4);
        window->PostTransferStatistics(rec);
    }
    MessageLoop::ProcessMessages();
    std::vector<std::string> seen;
    for (const std::string& l : j.lines)
        if (l.compare(0, 9, "record 7 ") == 0)
            seen.push_back(l);
    EXPECT_EQ(seen, (std::vector<std::string>{"record 7 2 0", "record 7 4 0", "record 7 6 0"}));
}

TEST_F(MainWindow, DisplayLinesAreBoundedAndShownOneByOne)
{
    Make("/i1 /wh7 /rm3");
    for (size_t i = 0; i < TfoMain::MaxDisplayLines; ++i)
        ASSERT_TRUE(window->QueueDisplayLine("line " + std::to_string(i)));
    // The queue is full, and the caller learns from the false result that the line was not taken.
    // The lines already waiting are kept and none of them is pushed out.
    EXPECT_FALSE(window->QueueDisplayLine("dropped"));
    EXPECT_EQ(window->DisplayLineCount(), 500u);
    MessageLoop::ProcessMessages();
    EXPECT_EQ(window->DisplayLineCount(), 0u);
    EXPECT_EQ(window->RollEdit1.Lines.Count(), 500);
    EXPECT_EQ(window->RollEdit1.Lines[0], "line 0");
    EXPECT_EQ(window->RollEdit1.Lines[499], "line 499");
    // A display message with an empty queue is only logged.
    PostMessage(window->Handle(), WM_APP + 2, 0, 0);
    MessageLoop::ProcessMessages();
    EXPECT_EQ(window->RollEdit1.Lines.Count(), 500);
}

TEST_F(MainWindow, ClosingRules)
{
    Make("/i1 /wh7 /rm3");
    window->Show();
    // The title bar's close only hides.
    EXPECT_FALSE(window->Close());
    EXPECT_FALSE(window->Visible());
    EXPECT_FALSE(Application().Terminated());
    window->ShowFromTray();
    EXPECT_TRUE(window->Visible());

    // Shut down with a link: the question decides.
    window->StartTransaction(true, 0);
    link->state = LINK_CONNECTED;
    ::setenv("CORVANE_MODAL_ANSWER", "No", 1);
    // The answer comes from the environment variable set just before, since no user is there to
    // press a button. With No, both the link and the program must survive.
    window->RequestShutDown();
    EXPECT_EQ(LastQuestion(), "Abort connection ?");
    EXPECT_FALSE(Application().Terminated());
    EXPECT_NE(window->LinkThread(), nullptr);
    ::setenv("CORVANE_MODAL_ANSWER", "Yes", 1);
    // Yes takes the whole path: the link is closed and deleted, the timer stops, and the
    // application is told to end.
    window->RequestShutDown();
    EXPECT_TRUE(Application().Terminated());
    EXPECT_EQ(window->LinkThread(), nullptr);
    EXPECT_FALSE(window->AliveTimer.Enabled());
    EXPECT_TRUE(j.Has("link deleted"));
}

TEST_F(MainWindow, OrdersReadAtTheStopAreAnsweredWithoutRunning)
{
    // {link of the running order, orders the reader holds}: a stop before
    // any order came, with none and with one read; a stop of a running
    // order with a second waiting behind it.
    const struct {
        bool running;
        int read;
        int waiting;
    } cases[] = {{false, 0, 0}, {false, 1, 0}, {true, 0, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.running) + " " + std::to_string(c.read) + " " +
                     std::to_string(c.waiting));
        j.lines.clear();
        // The previous round terminated the application, and that state would otherwise carry over
        // and make the check below pass without a close.
        Application().Reset();
        Make("/i1 /wh7 /rm3");
        if (c.running) {
            window->StartTransaction(true, 0);
            link->state = LINK_CONNECTED;
            for (int i = 0; i < c.waiting; ++i)
                window->StartTransaction(true, 0);
        }
        // Has to be set before the close, because the double hands these orders over while the
        // window is stopping its reader.
        static_cast<FakeIPC*>(window->IPC())->ordersRead = c.read;
        window->CloseOnSignal();
        EXPECT_TRUE(Application().Terminated());
        EXPECT_EQ(window->LinkThread(), nullptr);
        EXPECT_EQ(window->PendingStartRetries(), 0);
        // Each order that came after the stop (read by the reader or
        // waiting): its link made, closed and aborted before anything else.
        const std::vector<std::string>& l = j.lines;
        std::string all;
        for (const std::string& x : l)
            all += x + "; ";
        // Everything before this line belongs to the time before the stop. The running order's own
        // link was made there, so searching from here counts just the later orders.
        const auto stop = std::find(l.begin(), l.end(), std::string("stop reading"));
        ASSERT_NE(stop, l.end()) << all;
        int after = 0;
        for (auto k = stop; k != l.end(); ++k) {
            if (*k != "link call 0")
                continue;
            ++after;
            // Makes sure that two more lines exist before they are read as k[1] and k[2]; the
            // fatal assertion keeps the test from reading past the end of the journal.
            ASSERT_GE(l.end() - k, 3) << all;
            EXPECT_EQ(k[1], "close line") << all;
            EXPECT_EQ(k[2], "abort") << all;
        }
        EXPECT_EQ(after, c.read + c.waiting) << all;
        // Each link that was made has to be deleted again, including those made during the close.
        // Fewer deletions would mean a link that outlived its window.
        EXPECT_EQ(j.Count("link deleted"), j.Count("link call 0")) << all;
        window.reset();
    }
}

TEST_F(MainWindow, CloseProgramWithManualExitOnlyHides)
{
    Make("/i1 /wh7 /rm3 /e+");
    window->Show();
    // WM_APP + 11 asks the program to close. While manual exit is on, the request just hides the
    // window, so the user decides when the program ends.
    PostMessage(window->Handle(), WM_APP + 11, 0, 0);
    MessageLoop::ProcessMessages();
    EXPECT_FALSE(window->Visible());
    EXPECT_FALSE(Application().Terminated());
    // Unchecking manual exit lets the next close go ahead.
    window->CheckBox1.Click();
    EXPECT_FALSE(window->Button1.Visible);
    PostMessage(window->Handle(), WM_APP + 11, 0, 0);
    MessageLoop::ProcessMessages();
    EXPECT_TRUE(Application().Terminated());
}

TEST_F(MainWindow, AliveTimerReportsOrClosesTheIdleProgram)
{
    Make("/i1 /wh7 /rm3");
    // The timer handler is called directly, which saves waiting for a real tick.
    window->OnAliveTimer(); // timeout 0: reports state 0
    EXPECT_TRUE(j.Has("alive 0"));
    EXPECT_EQ(window->StatusBar1.Panels[0].Text, "Idle");
    window.reset();

    j.lines.clear();
    Make("/i1 /wh7 /rm3 /c50");
    window->StartTransaction(true, 0);
    link->state = LINK_CONNECTED;
    window->OnAliveTimer();
    EXPECT_TRUE(j.Has("alive 2"));
    // While a link runs, the short idle time is replaced by the 4000 ms report interval. At 50 ms
    // the timer would fire constantly during a transfer.
    EXPECT_EQ(window->AliveTimer.Interval(), 4000u);
    link->End();
    PostMessage(window->Handle(), WM_APP + 4, 0, 0);
    // After the thread's end the idle time closes the program.
    ASSERT_TRUE(PumpUntil([&] { return Application().Terminated(); }));
    EXPECT_FALSE(window->AliveTimer.Enabled());
}

TEST_F(MainWindow, StatusTextsFollowTheLink)
{
    Make("/i1 /wh7 /rm3");
    window->StartTransaction(true, 0);
    struct {
        int state;
        const char* panel;
        const char* orv;
    } const cases[] = {
        {LINK_IDLE, "Idle", "No Orv connected"},
        {LINK_CONNECTING, "Connecting...", "Orv Wren  #12"},
        {LINK_CONNECTED, "Orv on-line", "Orv Wren  #12"},
        {LINK_WAIT_REQUEST, "Orv on-line", "Orv Wren  #12"},
        {LINK_HANGUP, "Hang-up", "Orv Wren  #12"},
        {LINK_LISTEN, "Listen", "No Orv connected"},
        {9, "Listen", "No Orv connected"}, // unknown: panel unchanged
    };
    // The order of the cases matters: the unknown state 9 comes right after listening and must
    // leave the first panel as it was, so "Listen" is what that case expects.
    for (const auto& c : cases) {
        link->state = c.state;
        window->UpdateStatus();
        EXPECT_EQ(window->StatusBar1.Panels[0].Text, c.panel) << c.state;
        EXPECT_EQ(window->paOrvSerNum.Caption, c.orv) << c.state;
    }
    // A type without a known name still shows the Orv number, so the display stays useful.
    link->type = 7;
    link->state = LINK_CONNECTED;
    window->UpdateStatus();
    EXPECT_EQ(window->paOrvSerNum.Caption, "Unknown Orv Type  #12");
    EXPECT_EQ(window->StatusBar1.Panels[1].Text.rfind("Working dir :", 0), 0u);
    // The middle panel takes what the two fixed panels leave over, so the three widths add up to
    // the whole bar.
    EXPECT_EQ(window->StatusBar1.Panels[1].Width, window->StatusBar1.Width -
                                                      window->StatusBar1.Panels[0].Width -
                                                      window->StatusBar1.Panels[2].Width);

    // Connection time and its text.
    for (int i = 0; i < 61; ++i)
        window->tiTrayTimer();
    // Each tick counts as one second, so 61 direct calls make 1 minute and 1 second without any
    // waiting.
    EXPECT_EQ(window->ConnectionTime(), 61.0);
    EXPECT_EQ(window->paConnTime.Caption, "1m 1s ");
    link->state = LINK_LISTEN;
    window->tiTrayTimer();
    EXPECT_EQ(window->paConnTime.Caption, "Waiting for call");
    link->End();
}

TEST_F(MainWindow, TrayTipByIpcMethodAndWaiting)
{
    Make("/i1 /wh7 /rm3");
    window->StartTransaction(true, 0);
    window->PostConnectionText("TCP/IP", "192.168.0.7");
    // The connection text is posted to the window, so the caption and the tip change once the
    // queue has been processed and not inside the call itself.
    MessageLoop::ProcessMessages();
    EXPECT_EQ(window->paConnType.Caption, "TCP/IP");
    EXPECT_EQ(window->TrayTip(), "192.168.0.7->Orv #12");
    EXPECT_EQ(platform::window::TrayIcon(window->Handle()).tip, "192.168.0.7->Orv #12");
    window->CloseConnection();
    window->StartTransaction(false, 1);
    window->PostConnectionText("Modem", "Line 1");
    MessageLoop::ProcessMessages();
    // While the window waits for a call there is no partner to name, so the tip shows the line and
    // that it is listening.
    EXPECT_EQ(window->TrayTip(), "Line 1 listening");
    window->CloseConnection();
    window.reset();

    Make("/i2 /rm3");
    window->StartTransaction(true, 0);
    window->PostConnectionText("TCP/IP", "host");
    MessageLoop::ProcessMessages();
    // With /i2 the tip names the data directory and not the Orv number. The name is the last part
    // of the path, and a closing backslash stays with it.
    EXPECT_EQ(window->TrayTip(), "host Id :Orv12\\");
    link->dataDir = "NoBackslash";
    // The three cases cover the search for the last part: no backslash returns the whole text, a
    // backslash in the middle returns what follows it, and without a link there is just a question
    // mark.
    EXPECT_EQ(window->GetDataDirectoryId(), "NoBackslash");
    link->dataDir = "C:\\a\\b";
    EXPECT_EQ(window->GetDataDirectoryId(), "b");
    link->End();
    window->CloseConnection();
    EXPECT_EQ(window->GetDataDirectoryId(), "?");
}

TEST_F(MainWindow, TrayIconBlinksWhileDataFlows)
{
    Make("/i1 /wh7 /rm3");
    window->StartTransaction(true, 0);
    link->state = LINK_CONNECTED;
    uint8_t rec[32] = {};
    // Any throughput above zero will do: the icon blinks while the last figures show data moving.
    rec[20] = 1;
    window->PostTransferStatistics(rec);
    MessageLoop::ProcessMessages();
    std::vector<std::string> icons;
    // Each tick flips the icon, starting with the lit one, so three ticks are enough to see it go
    // on, off and on again.
    for (int i = 0; i < 3; ++i) {
        window->tiTrayTimer();
        icons.push_back(platform::window::TrayIcon(window->Handle()).icon);
    }
    EXPECT_EQ(icons, (std::vector<std::string>{"TRAYICONON", "TRAYICONOFF", "TRAYICONON"}));
    // Leaving the connected state has to set the resting icon. The third tick left the lit one, so
    // this tick really changes it.
    link->state = LINK_HANGUP;
    window->tiTrayTimer();
    EXPECT_EQ(platform::window::TrayIcon(window->Handle()).icon, "TRAYICONOFF");
    link->End();
}

TEST_F(MainWindow, CloseKeepsServingALinkThreadBlockedInASend)
{
    Make("/i1 /wh7 /rm3");
    window->StartTransaction(true, 0);
    link->state = LINK_CONNECTED;
    // Closing the line must not end the link here. The end comes from the thread body alone, after
    // its send has returned.
    link->endOnClose = false;
    FakeLink* l = link;
    HWND h = window->Handle();
    // The link thread sends its status block synchronously and only then
    // ends; the main thread is meanwhile inside CloseConnection.
    l->body = std::thread([l, h] {
        // Gives the main thread time to enter CloseConnection, so that the send arrives while it
        // is already waiting there.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        uint8_t status[106] = {};
        SendMessage(h, WM_APP + 8, 0, reinterpret_cast<LPARAM>(status));
        l->End();
    });
    // SendMessage from another thread returns when the window's thread has handled the message. If
    // CloseConnection just waited for the link to end, the link would wait for the window and
    // neither could go on, so it has to serve sent messages during the wait.
    window->CloseConnection();
    EXPECT_TRUE(j.Has("record 8 0 0"));
    EXPECT_EQ(window->LinkThread(), nullptr);
}

TEST_F(MainWindow, DpiScalesPanelsAndWidth)
{
    ::setenv("CORVANE_SCREEN_DPI", "120", 1);
    // 96 DPI counts as 100 percent, so 120 DPI gives 120 * 100 / 96 = 125. The variable is set
    // before the window is built because the sizes are scaled during construction.
    EXPECT_EQ(TfoMain::GetDpiScale(), 125);
    Make("/i1 /wh7 /rm3");
    EXPECT_EQ(window->StatusBar1.Panels[0].Width, 125);
    EXPECT_EQ(window->StatusBar1.Panels[2].Width, 212);
    EXPECT_EQ(window->Width, 650);
    EXPECT_EQ(window->CheckBox1.Anchors, static_cast<TAnchors>(akRight | akBottom));
    ::unsetenv("CORVANE_SCREEN_DPI");
    // With no setting for the screen the scale falls back to 100 percent.
    EXPECT_EQ(TfoMain::GetDpiScale(), 100);
}

TEST_F(MainWindow, TrayMenuAndDoubleClick)
{
    Make("/i1 /wh7 /rm3");
    // The menu bar: each title with its one item, caption and hint.
    std::vector<std::string> menu;
    for (const auto& e : window->MainMenu1.Items) {
        std::string line = e.Title->Caption + ":";
        for (const TMenuItem* i : e.Items)
            line += " " + i->Caption + " (" + i->Hint + ")";
        menu.push_back(line);
    }
    EXPECT_EQ(menu, (std::vector<std::string>{"&File: &ShutDown (Kill process (debug))",
                                              "&Edit: &Copy (Copy to clipboard)",
                                              "&Comm: &Debug... (Select debug level)",
                                              "&Help: About... (Display program information)"}));
    EXPECT_FALSE(window->Visible());
    SendMessage(window->Handle(), WM_APP + 12, 0, WM_LBUTTONDBLCLK);
    EXPECT_TRUE(window->Visible());
    window->Button2.Click(); // "&Hide"
    EXPECT_FALSE(window->Visible());
    // The right click opens the tray menu through the same callback message as the double click
    // above, told apart by the lParam.
    SendMessage(window->Handle(), WM_APP + 12, 0, WM_RBUTTONDOWN);
    EXPECT_EQ(window->puTray.PopupCount, 1);
    window->V1.Click();
    EXPECT_TRUE(window->Visible());
    window->RollEdit1.SelText = "selected";
    window->Copy1.Click();
    EXPECT_EQ(ClipboardText(), "selected");
    // No link thread: "&Kill Process" closes without a question.
    int asked = QuestionCount();
    window->KillProcess2.Click();
    EXPECT_EQ(QuestionCount(), asked);
    EXPECT_TRUE(Application().Terminated());
}
