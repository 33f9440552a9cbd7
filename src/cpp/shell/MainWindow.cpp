/*
 * Runs the main window as the hub between the suite's orders, the link thread and the display.
 * Orders come in as window messages through Dispatch, go to the IPC dispatcher, and reach
 * StartTransaction, which creates a link thread, re-triggers a waiting one or queues the order for
 * the retry timer. The link thread leaves copies of its data under m_Lock and posts a message, and
 * the matching handler takes the copy on the main thread, shows it and passes it on. OnEndSession
 * removes the finished thread, answers the suite and then frees the order's folders. Closing sets
 * m_bStopping first, so that remaining orders are answered as aborted.
 */
#include "src/cpp/shell/MainWindow.h"

#include "src/cpp/base/LogFunctions.h"
#include "src/cpp/shell/AboutBox.h"
#include "src/cpp/shell/CommandLine.h"
#include "src/cpp/shell/DebugDialog.h"

#include "OrvCommon/EventLog.h"
#include "OrvCommon/StringTable.h"
#include "com/util/DateTime.h"
#include "com/util/Trace.h"
#include "platform/vcl/Exception.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <stdexcept>

TfoMain* foMain = nullptr;

namespace {

// Milliseconds between alive ticks while a link thread exists or when no auto-close timeout is
// set.
constexpr uint32_t kAliveInterval = 4000;
// Milliseconds before a queued start order is tried again; it serves the busy states as well as
// the hang-up.
constexpr uint32_t kHangupRetryDelay = 500;
constexpr uint32_t kLinkWaitRound = 500;
constexpr int kIdleText = 611;
// An order longer than its transport carries: the pipe transport's event
// and the result code "Bad command length".
constexpr int kEventOrderTooLong = 50207;
constexpr uint32_t kBadCommandLength = 204;

// Falls back to a fixed word when the string table has no such entry or an empty one, so the
// status panel is not left blank.
std::string IdleText()
{
    std::string t;
    if (OrvCommon::LoadResourceString(kIdleText, t) && !t.empty())
        return t;
    return "Idle";
}

// Returns null for a state without a text of its own; UpdateStatus then leaves the panel as it
// was. LINK_IDLE is among them, because its text comes from IdleText.
const char* LinkStateText(int state)
{
    switch (state) {
    case LINK_CONNECTING: return "Connecting...";
    case LINK_CONNECTED:
    case LINK_WAIT_REQUEST: return "Orv on-line";
    case LINK_HANGUP: return "Hang-up";
    case LINK_LISTEN: return "Listen";
    default: return nullptr;
    }
}

const char* OrvTypeText(int type)
{
    switch (type) {
    case ORV_TYPE_LARK: return "Orv Lark";
    case ORV_TYPE_WREN: return "Orv Wren";
    case ORV_TYPE_KITE: return "Orv Kite";
    default: return "Unknown Orv Type";
    }
}

} // namespace

// The two window messages are handed to the base class only when the suite talks through window
// messages; the other transports pass an empty list. Init runs last because it may start a
// transaction at once, which needs the handlers and timers in place.
TfoMain::TfoMain(TForm* owner, TCorvaneIPCFactory ipcFactory, TLinkThreadFactory linkFactory)
    : HarlVontar::TTaskbarIconForm(owner, g_CorvaneParams.GetIPCMethod() == IPC_USES_WINMSG
                                              ? std::vector<UINT>{WM_USER, WM_COPYDATA}
                                              : std::vector<UINT>{}),
      m_IPCFactory(std::move(ipcFactory)), m_LinkFactory(std::move(linkFactory))
{
    foMain = this;
    Caption = "Corvane";
    Width = 520;
    MinWidth = 520;
    paStatus.Height = 137;
    laConnType.Caption = "Connection Type :";
    laOrvSerNum.Caption = "Orv Type and Serial Number :";
    laConnTime.Caption = "Connection Time :";
    for (TPanel* p : {&paConnType, &paOrvSerNum, &paConnTime})
        p->Anchors = akLeft | akTop | akRight | akBottom;
    paConnType.Caption = "Unknown";
    CheckBox1.Caption = "&Manual Exit";
    Button1.Caption = "&ShutDown";
    Button2.Caption = "&Hide";
    for (TControl* c : std::initializer_list<TControl*>{&CheckBox1, &Button1, &Button2})
        c->Anchors = akRight | akBottom;
    Button1.Visible = false;
    cbStayonTop.Caption = "Stay on Top";
    cbStayonTop.Anchors = akTop | akRight;
    StatusBar1.Width = Width;
    StatusBar1.Panels = {TStatusPanel{"", 100}, TStatusPanel{"", 240}, TStatusPanel{"", 170}};
    Killprocess1.Caption = "&ShutDown";
    Killprocess1.Hint = "Kill process (debug)";
    Copy1.Caption = "&Copy";
    Copy1.Hint = "Copy to clipboard";
    Debug1.Caption = "&Debug...";
    Debug1.Hint = "Select debug level";
    About1.Caption = "About...";
    About1.Hint = "Display program information";
    File1.Caption = "&File";
    Edit1.Caption = "&Edit";
    Comm1.Caption = "&Comm";
    Help1.Caption = "&Help";
    MainMenu1.Items = {
        {&File1, {&Killprocess1}}, {&Edit1, {&Copy1}}, {&Comm1, {&Debug1}}, {&Help1, {&About1}}};
    V1.Caption = "&Visible";
    V1.Default = true;
    KillProcess2.Caption = "&Kill Process";
    puTray.Items = {&V1, &KillProcess2};

    CheckBox1.OnClick = [this] { CheckBox1Click(); };
    cbStayonTop.OnClick = [this] { cbStayonTopClick(); };
    Button1.OnClick = [this] { Button1Click(); };
    Button2.OnClick = [this] { Button2Click(); };
    Killprocess1.OnClick = [this] { FileKillExecute(); };
    KillProcess2.OnClick = [this] { KillProcess2Click(); };
    V1.OnClick = [this] { V1Click(); };
    Copy1.OnClick = [this] { Copy1Click(); };
    Debug1.OnClick = [this] { CommDebugExecute(); };
    About1.OnClick = [this] { HelpAboutExecute(); };
    StatusBar1.OnResize = [this] { StatusBar1Resize(); };
    AliveTimer.OnTimer = [this] { OnAliveTimer(); };
    tiTray.OnTimer = [this] { tiTrayTimer(); };
    tiTray.SetInterval(1000);
    tiTray.SetEnabled(true);
    // Works as a one-shot: it switches itself off before any start is tried, because
    // RetryStartLater arms the timer only when it finds it off.
    m_RetryTimer.OnTimer = [this] {
        m_RetryTimer.SetEnabled(false);
        // Each waiting order runs in its own working directory, in the order
        // they came; one that finds the link still busy waits again, and the
        // ones behind it stay behind it.
        std::deque<std::string> pending;
        // The queue is emptied into a local one because StartTransaction may push onto
        // m_PendingStarts while the loop runs.
        pending.swap(m_PendingStarts);
        while (!pending.empty()) {
            g_CorvaneParams.SetWorkingDirectory(pending.front());
            pending.pop_front();
            StartTransaction(true, 0);
            // An entry here means that the order just tried was queued again. With A, B and C
            // waiting and no link, A creates the link, B finds it busy and is queued again, and C
            // is appended behind it, which leaves B, C for the next tick.
            if (!m_PendingStarts.empty()) {
                m_PendingStarts.insert(m_PendingStarts.end(), pending.begin(), pending.end());
                break;
            }
        }
    };

    // The tray icon is set up only before Vista; later systems do without it.
    if (IsVistaOrLater()) {
        if (g_CorvaneParams.IsVista())
            CORVANE_TRACE('D') << "Vista Tray Icon: Not implemented as of now.";
    } else {
        TaskbarIconSetup(
            "TRAYICONOFF", m_sTrayTip, [this] { ShowFromTray(); }, &puTray);
    }
    Init();
}

// The timers stop first so that no tick starts new work. The link thread goes before the
// dispatcher, because messages served while waiting for its end may still need m_pIPC.
TfoMain::~TfoMain()
{
    CORVANE_TRACE_ENTER_EXIT("TfoMain::~TfoMain");
    AliveTimer.SetEnabled(false);
    tiTray.SetEnabled(false);
    m_RetryTimer.SetEnabled(false);
    // The line is closed before the wait, since WaitForLinkEnd has no overall time limit and
    // relies on the thread coming to its end.
    if (m_pLinkThread) {
        m_pLinkThread->CloseLine();
        DeleteLinkThread();
    }
    m_pIPC.reset();
    {
        std::lock_guard<std::recursive_mutex> g(m_Lock);
        m_DisplayLines.clear();
    }
    if (foMain == this)
        foMain = nullptr;
}

// Major version 6 is Windows Vista.
bool TfoMain::IsVistaOrLater()
{
    return PlatformMajorVersion() >= 6;
}

// Returns the scale in percent of the 96 dpi standard: 96 gives 100, 120 gives 125, 144 gives 150.
int TfoMain::GetDpiScale()
{
    return ScreenPixelsPerInch() * 100 / 96;
}

// Must run once only, because it multiplies the current sizes. At 120 dpi the form goes from 520
// to 650 and the outer status panels from 100 and 170 to 125 and 212, the fraction being cut off.
// The middle panel is left out because StatusBar1Resize gives it the remaining width.
void TfoMain::AdaptToScreenDpi()
{
    int scale = GetDpiScale();
    StatusBar1.Panels[0].Width = StatusBar1.Panels[0].Width * scale / 100;
    StatusBar1.Panels[2].Width = StatusBar1.Panels[2].Width * scale / 100;
    // The right and bottom anchors are taken off while the width changes, so that the controls are
    // neither moved nor stretched by it, and are put back afterwards.
    TAnchors boxes[3] = {CheckBox1.Anchors, Button1.Anchors, Button2.Anchors};
    for (TControl* c : std::initializer_list<TControl*>{&CheckBox1, &Button1, &Button2, &paConnType,
                                                        &paOrvSerNum, &paConnTime})
        c->Anchors = akLeft | akTop;
    Width = Width * scale / 100;
    MinWidth = MinWidth * scale / 100;
    StatusBar1.Width = Width;
    CheckBox1.Anchors = boxes[0];
    Button1.Anchors = boxes[1];
    Button2.Anchors = boxes[2];
    for (TPanel* p : {&paConnType, &paOrvSerNum, &paConnTime})
        p->Anchors = akLeft | akTop | akRight | akBottom;
}

// Exceptions are caught here and do not leave the constructor: a failure is logged, recorded in
// m_bInitFailed and ends the application. The object therefore exists even after a failed start,
// possibly without a dispatcher, which is why the handlers test m_pIPC.
void TfoMain::Init()
{
    CORVANE_TRACE_ENTER_EXIT("TfoMain::Init");
    Caption = "Corvane";
    if (!g_CorvaneParams.GetTitle().empty())
        Caption += "-" + g_CorvaneParams.GetTitle();
    try {
        if (Handle() == 0)
            throw std::runtime_error(std::string("the main window has no handle: ") + std::strerror(errno));
        AdaptToScreenDpi();
        m_pIPC = m_IPCFactory();
        // The first alive message goes out only when the transport came up; the dispatcher object
        // is kept either way.
        if (m_pIPC->Init(this, g_CorvaneParams))
            m_pIPC->SendAlive(0, true);
        int timeout = g_CorvaneParams.GetAutoCloseTimeout();
        // With a timeout set, the first tick comes after that time and closes the program if no
        // link was started by then. Without one, the timer just sends alive messages.
        AliveTimer.SetInterval(timeout > 0 ? static_cast<uint32_t>(timeout) : kAliveInterval);
        AliveTimer.SetEnabled(true);
        cbStayonTop.SetChecked(g_CorvaneParams.IsStayOnTop());
        // Manual exit is not available over the pipe: the box is unchecked there whatever the
        // parameters say, and is hidden below together with the shut-down item.
        CheckBox1.SetChecked(g_CorvaneParams.IsManualExit() && g_CorvaneParams.IsNotPipeIPC());
        m_bManualExit = CheckBox1.Checked();
        if (!g_CorvaneParams.IsNotPipeIPC()) {
            CheckBox1.Visible = false;
            Killprocess1.Visible = false;
        }
        // Mode 0 starts a transaction at once, mode 1 only if the event flag is set; in any other
        // mode the window waits for an order.
        int mode = g_CorvaneParams.GetRequestMode();
        if (mode == 0 || (mode == 1 && g_CorvaneParams.GetEventFlag()))
            StartTransaction(true, 0);
    } catch (const std::exception& e) {
        CORVANE_TRACE('X') << "Fatal error while creating Corvane form"
                           << "\n"
                           << e.what();
        m_bInitFailed = true;
        Application().Terminate();
    } catch (const Sysutils::Exception& e) {
        // This exception type carries its text in Message and has no what(), so it needs its own
        // handler.
        CORVANE_TRACE('X') << "Fatal error while creating Corvane form"
                           << "\n"
                           << e.Message;
        m_bInitFailed = true;
        Application().Terminate();
    } catch (...) {
        CORVANE_TRACE('X') << "Fatal error while creating Corvane form";
        m_bInitFailed = true;
        Application().Terminate();
    }
}

// With callDevice true an order is run, on a new link thread or on the one that waits for its next
// request. With false, any current connection is closed first and a new thread waits for a call on
// the given line. The order's working directory is read from g_CorvaneParams, so the caller must
// have set it before.
void TfoMain::StartTransaction(bool callDevice, uint16_t line)
{
    CORVANE_TRACE_ENTER_EXIT("TfoMain::StartTransaction");
    CORVANE_TRACE('D') << (callDevice ? "Start transaction" : "Start waiting call");
    // After the stop no new waiting for calls begins, but a call order still passes, because it is
    // owed an answer.
    if (m_bStopping && !callDevice)
        return;
    if (!callDevice)
        CloseConnection();
    if (!m_pLinkThread) {
        // Remembered as the running order's directory, so that RetryStartLater can restore it when
        // a later order has overwritten the parameter.
        m_sActiveDirectory = g_CorvaneParams.GetWorkingDirectory();
        m_pLinkThread = m_LinkFactory(!callDevice, static_cast<int16_t>(line));
        // The release function is kept outside the thread object because OnEndSession calls it
        // after the thread is deleted. An empty one leaves the previous function in place.
        if (std::function<void()> release = m_pLinkThread->OrderFoldersRelease())
            m_ReleaseOrderFolders = std::move(release);
        m_bWaitingForCall = !callDevice;
        m_wListenLine = line;
        // An order that comes after the stop is answered as aborted: its
        // line is closed before it could run a request.
        if (m_bStopping) {
            m_pLinkThread->CloseLine();
            m_pLinkThread->AbortConnection();
        }
        return;
    }
    std::lock_guard<std::recursive_mutex> g(m_Lock);
    int state = m_pLinkThread->GetLinkState();
    if (g_DebugMask & 128)
        RollEdit1.AddTextLine("Corvane state is " + std::to_string(state));
    switch (state) {
    // The open link is used again for the next order, whose directory now becomes the active one.
    case LINK_WAIT_REQUEST:
        m_sActiveDirectory = g_CorvaneParams.GetWorkingDirectory();
        m_pLinkThread->TriggerNewRequest();
        break;
    case LINK_LISTEN: m_pLinkThread->CloseLine(); break;
    case LINK_HANGUP:
        if (g_DebugMask & 128)
            RollEdit1.AddTextLine("Retrigger new transaction");
        RetryStartLater();
        break;
    default:
        // The link is still busy with the last order (or just starting):
        // keep the order and try again once the link has moved on, so that
        // it is answered rather than lost.
        CORVANE_TRACE('D') << "Unexpected link status in TfoMain::StartTransaction (" << state << ")";
        RetryStartLater();
        break;
    }
}

void TfoMain::RetryStartLater()
{
    // A timer instead of a sleep: the main thread keeps serving messages.
    // The order keeps the directory it brought; the order the link runs
    // keeps its own, where its response file is written.
    m_PendingStarts.push_back(g_CorvaneParams.GetWorkingDirectory());
    // If the link runs an order in A and a new one arrives with B, B goes into the queue and the
    // parameter returns to A.
    if (m_pLinkThread)
        g_CorvaneParams.SetWorkingDirectory(m_sActiveDirectory);
    // A running timer is not restarted, so a stream of new orders cannot keep putting off the
    // retry.
    if (!m_RetryTimer.Enabled()) {
        m_RetryTimer.SetInterval(kHangupRetryDelay);
        m_RetryTimer.SetEnabled(true);
    }
}

// Does nothing unless the link is connecting or connected; in the other states ending the link is
// left to CloseLine.
void TfoMain::AbortConnection()
{
    CORVANE_TRACE_ENTER_EXIT("TfoMain::AbortConnection");
    if (!m_pLinkThread)
        return;
    int state = m_pLinkThread->GetLinkState();
    if (state == LINK_CONNECTING || state == LINK_CONNECTED)
        m_pLinkThread->AbortConnection();
}

// Returns when WaitForExecuteEnd gives anything but 1, its time-out result. The callers make sure
// that link is not null and that the thread is ending.
void TfoMain::WaitForLinkEnd(ILinkThread* link)
{
    // Rounds of 500 ms while each ends by time-out; meanwhile messages sent
    // from other threads (the link thread's WM_APP+8, the transports'
    // WM_APP+1) are served, so a sender cannot block the close.
    for (;;) {
        int r = 1;
        // The 500 ms round is cut into 50 steps of 10 ms: each serves the sent messages and then
        // polls the thread without blocking.
        for (uint32_t waited = 0; waited < kLinkWaitRound && r == 1; waited += 10) {
            platform::window::MessageLoop::WaitServingSent(-1, 10);
            r = link->WaitForExecuteEnd(0);
        }
        if (r != 1)
            return;
    }
}

// The pointer is moved out of the member before the wait, so that a handler run by a message
// served meanwhile finds no link and cannot use or delete this one a second time.
void TfoMain::DeleteLinkThread()
{
    std::unique_ptr<ILinkThread> t = std::move(m_pLinkThread);
    WaitForLinkEnd(t.get());
    t.reset();
}

// Ends the current link and returns when its thread is gone. Unlike DeleteLinkThread, it leaves
// the member set during the wait, so handlers served meanwhile still see the link.
void TfoMain::CloseConnection()
{
    CORVANE_TRACE_ENTER_EXIT("TfoMain::CloseConnection");
    // Cleared before the thread ends, so that an end with LINK_END_SYNC_ERROR does not make
    // OnEndSession listen again.
    m_bWaitingForCall = false;
    if (!m_pLinkThread) {
        CORVANE_TRACE('D') << "m_pLinkThread is null in CloseConnection()";
        return;
    }
    int state = m_pLinkThread->GetLinkState();
    if (state == LINK_LISTEN)
        paConnTime.Caption.clear();
    // A link that is already hanging up needs no abort and no closing of its line, just the wait.
    if (state != LINK_HANGUP) {
        AbortConnection();
        m_pLinkThread->CloseLine();
    }
    CORVANE_TRACE('D') << "Wait for end of LinkThread";
    WaitForLinkEnd(m_pLinkThread.get());
    // Delivers what the thread posted before it ended, such as its result and its end of session,
    // while the window still holds the link.
    Application().ProcessMessages();
    CORVANE_TRACE('D') << "LinkThread terminated";
    // The messages just handled may have ended the thread already.
    m_pLinkThread.reset();
}

// The order of steps matters: the thread is gone before the suite is told of the end, and the
// answer is flushed before the folders are released, so the suite does not get the end while the
// thread still works.
void TfoMain::OnEndSession(int endCode)
{
    CORVANE_TRACE_ENTER_EXIT("TfoMain::OnEndSession");
    // While a link existed, OnAliveTimer ran at its short interval. Setting the timeout again here
    // makes the idle time count from the end of this order.
    int timeout = g_CorvaneParams.GetAutoCloseTimeout();
    if (timeout > 0)
        AliveTimer.SetInterval(static_cast<uint32_t>(timeout));
    if (m_pLinkThread) {
        DeleteLinkThread();
        CORVANE_TRACE('D') << "m_pLinkThread reset in OnEndSession()";
    }
    m_ConnectionTime = 0;
    // Other end codes send no final answer from here.
    if (endCode == LINK_END_SESSION || endCode == LINK_END_CALL_BEFORE_REQUEST) {
        if (m_pIPC) {
            m_pIPC->SendActionResponse(0, false);
            m_pIPC->Flush();
        }
    }
    // The suite has the order's end: its working folder is free.
    if (m_ReleaseOrderFolders)
        m_ReleaseOrderFolders();
    // A wait for a call that failed to synchronise is taken up again on the same line.
    // StartTransaction clears m_bWaitingForCall through CloseConnection and sets it again with the
    // new thread.
    if (endCode == LINK_END_SYNC_ERROR) {
        if (m_bWaitingForCall)
            StartTransaction(false, m_wListenLine);
    }
}

// Has two roles. With a link, or with no timeout set, it refreshes the status and sends the link
// state, or 0 without a link. Otherwise the tick means that the idle time has run out: with a
// timeout of 10000 ms and no new order, the program closes 10 seconds after the last one ended.
void TfoMain::OnAliveTimer()
{
    if (m_pLinkThread || g_CorvaneParams.GetAutoCloseTimeout() == 0) {
        AliveTimer.SetInterval(kAliveInterval);
        UpdateStatus();
        if (m_pIPC)
            m_pIPC->SendAlive(m_pLinkThread ? static_cast<uint32_t>(m_pLinkThread->GetLinkState()) : 0,
                              false);
    } else {
        AliveTimer.SetEnabled(false);
        if (!CheckBox1.Checked())
            PostMessage(Handle(), WM_CORVANE_CLOSE_PROGRAM, 0, 0);
    }
}

// One message is posted for each stored line, and WMDisplayLine takes one line for each message,
// which keeps the two in step. At 500 waiting lines the next is refused and no message goes out.
bool TfoMain::QueueDisplayLine(const std::string& text)
{
    std::lock_guard<std::recursive_mutex> g(m_Lock);
    if (m_DisplayLines.size() >= MaxDisplayLines)
        return false;
    m_DisplayLines.push_back(text);
    PostMessage(Handle(), WM_CORVANE_DISPLAY_LINE, 0, 0);
    return true;
}

size_t TfoMain::DisplayLineCount()
{
    std::lock_guard<std::recursive_mutex> g(m_Lock);
    return m_DisplayLines.size();
}

// Both texts change together under the lock, so the reader never pairs an old kind with a new
// detail. After two quick calls, both messages show the newer pair.
void TfoMain::PostConnectionText(const std::string& kind, const std::string& detail)
{
    {
        std::lock_guard<std::recursive_mutex> g(m_Lock);
        m_sConnKind = kind;
        m_sConnDetail = detail;
    }
    PostMessage(Handle(), WM_CORVANE_CONNECTION_TEXT, 0, 0);
}

// At most one statistics message is under way at a time; records arriving meanwhile replace the
// stored one. The code reads the byte count at offset 4 and the file number at offset 24, copying
// them out because a byte array has no guaranteed alignment.
void TfoMain::PostTransferStatistics(const uint8_t (&record)[kTransferStatisticsSize])
{
    std::lock_guard<std::recursive_mutex> g(m_Lock);
    if (m_bStatisticsPending) {
        // A record of another file (its number changed, or its bytes went
        // back to a new start) keeps the pending one: that file's end.
        uint32_t bytes, pendingBytes;
        int32_t file, pendingFile;
        std::memcpy(&bytes, record + 4, 4);
        std::memcpy(&pendingBytes, m_Statistics.data() + 4, 4);
        std::memcpy(&file, record + 24, 4);
        std::memcpy(&pendingFile, m_Statistics.data() + 24, 4);
        // With file 3 at 9000 bytes pending, file 3 at 12000 simply replaces it. File 4, or file 3
        // at 200 bytes, first moves the pending record to m_EndedFiles, where the oldest is
        // dropped once four are held.
        if (file != pendingFile || bytes < pendingBytes) {
            if (m_EndedFiles.size() >= kEndedFilesKept)
                m_EndedFiles.pop_front();
            m_EndedFiles.push_back(m_Statistics);
        }
    }
    std::memcpy(m_Statistics.data(), record, kTransferStatisticsSize);
    if (m_bStatisticsPending)
        return; // the message already on its way takes this record
    // Takes the result of the post: if it failed, the flag stays false and the next record tries
    // again.
    m_bStatisticsPending = PostMessage(Handle(), WM_CORVANE_TRANSFER_STATISTICS, 0, 0);
}

// The line is moved out under the lock but shown after its release, so threads that queue lines do
// not wait for the display.
void TfoMain::WMDisplayLine(WPARAM)
{
    std::string line;
    {
        std::lock_guard<std::recursive_mutex> g(m_Lock);
        // A message without a line means that queue and messages are out of step, which is logged
        // as a system error.
        if (m_DisplayLines.empty()) {
            TLogEvent ev(12);
            ev.LogSystemError(50, 51000, 209, 0, 0);
            return;
        }
        line = std::move(m_DisplayLines.front());
        m_DisplayLines.pop_front();
    }
    RollEdit1.AddTextLine(line);
    CORVANE_TRACE('I') << line;
}

// Gives the last part of the link's data directory, used in the tray tip. The result is "?"
// without a link, and the whole text when it holds no earlier backslash.
std::string TfoMain::GetDataDirectoryId()
{
    if (!m_pLinkThread)
        return "?";
    std::string dir;
    {
        std::lock_guard<std::recursive_mutex> g(m_Lock);
        dir = m_pLinkThread->GetDataDirectory();
    }
    // Guards the subtraction below, which would wrap round for a text shorter than two characters.
    if (dir.size() < 2)
        return dir;
    // The search starts before the last character, so a closing backslash is not taken for the
    // separator. "C:\Data\42\" gives "42\" and "C:\Data\42" gives "42".
    size_t p = dir.find_last_of('\\', dir.size() - 2);
    if (p == std::string::npos)
        return dir;
    return dir.substr(p + 1);
}

void TfoMain::WMConnectionText()
{
    std::string kind, detail;
    {
        std::lock_guard<std::recursive_mutex> g(m_Lock);
        kind = m_sConnKind;
        detail = m_sConnDetail;
    }
    paConnType.Caption = kind;
    // The tip names the data directory for the queue transport, the listening state while waiting
    // for a call, and otherwise the number of the connected Orv, or "?" without a link.
    if (g_CorvaneParams.IsQueueIPC())
        m_sTrayTip = detail + " Id :" + GetDataDirectoryId();
    else if (m_bWaitingForCall)
        m_sTrayTip = detail + " listening";
    else
        m_sTrayTip = detail + "->Orv #" +
                     (m_pLinkThread ? std::to_string(m_pLinkThread->GetOrvNumber()) : std::string("?"));
    SetTip(m_sTrayTip);
}

void TfoMain::UpdateStatus()
{
    if (!m_pLinkThread) {
        StatusBar1.Panels[0].Text = IdleText();
        return;
    }
    int state = m_pLinkThread->GetLinkState();
    if (state == LINK_IDLE)
        StatusBar1.Panels[0].Text = IdleText();
    else if (const char* t = LinkStateText(state))
        StatusBar1.Panels[0].Text = t;
    {
        // The directory is copied under the lock into a member of the main thread, from which
        // StatusBar1Resize takes its text; it must therefore be refreshed before that call.
        std::lock_guard<std::recursive_mutex> g(m_Lock);
        m_sDataDirectory = m_pLinkThread->GetDataDirectory();
    }
    StatusBar1Resize();
    // The comparison relies on the numeric order of the link states, as those in tiTrayTimer do.
    if (state >= LINK_CONNECTING && state <= LINK_HANGUP)
        paOrvSerNum.Caption = std::string(OrvTypeText(m_pLinkThread->GetOrvType())) + "  #" +
                              std::to_string(m_pLinkThread->GetOrvNumber());
    else
        paOrvSerNum.Caption = "No Orv connected";
}

void TfoMain::StatusBar1Resize()
{
    auto& panels = StatusBar1.Panels;
    // The middle panel takes what the outer two leave: 520 - 100 - 170 = 250 at the unscaled start
    // size. The directory name is then shortened to fit beside its label.
    panels[1].Width = StatusBar1.Width - panels[0].Width - panels[2].Width;
    const std::string label = "Working dir :";
    if (m_pLinkThread)
        panels[1].Text = label + MinimizeName(m_sDataDirectory, panels[1].Width - TextWidth(label));
    else
        panels[1].Text = label + "N/A";
}

void TfoMain::UpdateThroughput()
{
    StatusBar1.Panels[2].Text = "Throughput: " + std::to_string(m_iThroughput) + " Bytes/s";
}

// Runs once a second, so adding 1.0 counts the connection time in seconds. Time spent listening is
// not counted.
void TfoMain::tiTrayTimer()
{
    int state = m_pLinkThread ? m_pLinkThread->GetLinkState() : -1;
    // The icon alternates while data flows on a live link; m_bTrayIconOn holds which picture comes
    // next. The throughput keeps its last value after a transfer, hence the extra test of the
    // state.
    if (m_iThroughput != 0 && m_pLinkThread && state >= LINK_CONNECTING && state <= LINK_WAIT_REQUEST) {
        SetIcon(m_bTrayIconOn ? "TRAYICONON" : "TRAYICONOFF");
        m_bTrayIconOn = !m_bTrayIconOn;
    } else {
        SetIcon("TRAYICONOFF");
    }
    if (!m_pLinkThread)
        return;
    if (state >= LINK_CONNECTING && state <= LINK_HANGUP)
        m_ConnectionTime += 1.0;
    if (state == LINK_LISTEN)
        paConnTime.Caption = "Waiting for call";
    else
        paConnTime.Caption =
            com::util::FormatNonZero(m_ConnectionTime, "[%0%][%8% day(s) ][%3%h ][%4%m ][%5%s ]", "%5%s");
    UpdateStatus();
}

// Takes the records out under the lock and clears the flag, so a record arriving from now on posts
// a message of its own. Files that ended are forwarded before the newest record, which keeps the
// suite's view in order of time.
void TfoMain::WMTransferStatistics(const MSG& msg)
{
    std::array<uint8_t, kTransferStatisticsSize> rec{};
    std::deque<std::array<uint8_t, kTransferStatisticsSize>> ended;
    {
        std::lock_guard<std::recursive_mutex> g(m_Lock);
        if (!m_bStatisticsPending)
            return;
        rec = m_Statistics;
        ended.swap(m_EndedFiles);
        m_bStatisticsPending = false;
    }
    if (m_pIPC) {
        for (auto& e : ended) {
            MSG m = msg;
            // The forwarded message points at a local copy, which is valid only until this handler
            // returns.
            m.lParam = reinterpret_cast<LPARAM>(e.data());
            m_pIPC->ForwardRecord(m);
        }
    }
    int32_t throughput;
    std::memcpy(&throughput, rec.data() + 20, sizeof throughput);
    m_iThroughput = throughput;
    UpdateThroughput();
    if (m_pIPC) {
        MSG m = msg;
        m.lParam = reinterpret_cast<LPARAM>(rec.data());
        m_pIPC->ForwardRecord(m);
    }
}

// Does not touch m_bManualExit: with manual exit on, FormCloseQuery still hides the window instead
// of closing it.
void TfoMain::WMCloseProgram()
{
    m_bHideOnClose = false;
    Close();
}

void TfoMain::WMCopyData(WPARAM, LPARAM lParam)
{
    const COPYDATASTRUCT* cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    if (!cds || !m_pIPC)
        return;
    const char* data = static_cast<const char*>(cds->lpData);
    // The length is bounded by cbData, so a text without a closing zero is not read past its end;
    // null data becomes an empty text.
    size_t n = data ? strnlen(data, cds->cbData) : 0;
    std::string text(data ? data : "", n);
    CORVANE_TRACE('D') << "Message Recieved: " << text;
    m_pIPC->ProcessPloverMessage(text, m_pLinkThread.get());
}

// wParam is the length in bytes, lParam the order: a code of two bytes, low byte first, then its
// data. Bytes 34 12 (hex) followed by four more give code 0x1234 with a data length of 4. A length
// of 2 passes null data, and a shorter one is ignored.
void TfoMain::WMIpcData(WPARAM wParam, LPARAM lParam)
{
    const uint8_t* order = reinterpret_cast<const uint8_t*>(lParam);
    if (wParam < 2 || !order || !m_pIPC)
        return;
    uint16_t code = static_cast<uint16_t>(order[0] | order[1] << 8);
    m_pIPC->ProcessMessage(code, wParam > 2 ? order + 2 : nullptr, m_pLinkThread.get(),
                           static_cast<int>(wParam - 2));
}

void TfoMain::WMOrderTooLong(size_t characters, size_t limit)
{
    const std::string text = "working directory of " + std::to_string(characters) + " characters, at most " +
                             std::to_string(limit);
    CORVANE_TRACE('E') << "Order refused: " << text;
    TLogEvent ev(kFunctionPipe);
    ev.SetText(0, std::to_string(characters) + " characters, at most " + std::to_string(limit));
    ev.LogSystemError(50, kEventOrderTooLong, kBadCommandLength, OrvCommon::IDS_MSG_STATUS, 0);
    if (!m_pIPC)
        return;
    m_pIPC->SendActionResponse(kBadCommandLength, true);
    // With no link the order ends here, as one whose link ended: 48 goes
    // out and the program closes when a failed order would close it.  A
    // link waiting for its next order sends 48 when it ends.
    if (!m_pLinkThread) {
        // Sets the idle time anew as OnEndSession does, because no link thread will end and bring
        // that call.
        if (const int timeout = g_CorvaneParams.GetAutoCloseTimeout(); timeout > 0)
            AliveTimer.SetInterval(static_cast<uint32_t>(timeout));
        m_pIPC->SendActionResponse(0, false);
        m_pIPC->Flush();
    }
}

// Turns window messages into calls on the main thread. The tests of m_pIPC matter because messages
// can come before Init has created the dispatcher or after the destructor has released it.
LRESULT TfoMain::Dispatch(UINT message, WPARAM wParam, LPARAM lParam)
{
    MSG msg{Handle(), message, wParam, lParam};
    switch (message) {
    // The result 1 tells the sender of WM_COPYDATA that the message was handled.
    case WM_COPYDATA: WMCopyData(wParam, lParam); return 1;
    case WM_USER:
        if (m_pIPC)
            m_pIPC->ProcessMessage(static_cast<uint16_t>(wParam), nullptr, nullptr, 0);
        return 0;
    case WM_CORVANE_IPC_DATA: WMIpcData(wParam, lParam); return 0;
    case WM_CORVANE_ORDER_TOO_LONG: WMOrderTooLong(wParam, static_cast<size_t>(lParam)); return 0;
    case WM_CORVANE_DISPLAY_LINE: WMDisplayLine(wParam); return 0;
    case WM_CORVANE_TRANSACTION_RESULT:
        if (m_pIPC)
            m_pIPC->SendActionResponse(static_cast<uint32_t>(lParam), true);
        return 0;
    case WM_CORVANE_END_SESSION: OnEndSession(static_cast<int>(wParam)); return 0;
    case WM_CORVANE_RECORD_PROGRESS:
        if (m_pIPC)
            m_pIPC->SendProgress(msg);
        return 0;
    case WM_CORVANE_ABORT_CONNECTION: AbortConnection(); return 0;
    case WM_CORVANE_TRANSFER_STATISTICS: WMTransferStatistics(msg); return 0;
    case WM_CORVANE_REMOTE_STATUS:
        if (m_pIPC && lParam)
            m_pIPC->ForwardRecord(msg);
        return 0;
    case WM_CORVANE_CONNECTION_TEXT: WMConnectionText(); return 0;
    case WM_CORVANE_INBOUND_CALL:
        if (m_pIPC)
            m_pIPC->SignalInboundCall(msg,
                                      static_cast<uint8_t>(m_pLinkThread ? m_pLinkThread->GetOrvType() : 0));
        return 0;
    case WM_CORVANE_CLOSE_PROGRAM: WMCloseProgram(); return 0;
    default: return TTaskbarIconForm::Dispatch(message, wParam, lParam);
    }
}

// Closing normally just hides the window; a real close needs both flags cleared first. m_bClosing
// refuses a second close requested by a message that is handled while FormClose still waits for
// the link.
void TfoMain::FormCloseQuery(bool& canClose)
{
    if (m_bHideOnClose || m_bManualExit) {
        HideForm();
        canClose = false;
    } else {
        canClose = !m_bClosing;
    }
}

void TfoMain::AnswerOrdersAfterStop()
{
    // Each closed link thread ends at once: the rounds end with the orders.
    while (m_pLinkThread || !m_PendingStarts.empty()) {
        // With no link left, the next waiting order gets one. As m_bStopping is set,
        // StartTransaction closes and aborts it at once, and CloseConnection then waits for its
        // end and handles its messages. Two waiting orders thus take two rounds.
        if (!m_pLinkThread) {
            g_CorvaneParams.SetWorkingDirectory(m_PendingStarts.front());
            m_PendingStarts.pop_front();
            StartTransaction(true, 0);
        }
        CloseConnection();
    }
}

// m_bStopping must be set before any waiting, since orders may arrive while messages are served.
// Reading stops before AnswerOrdersAfterStop, so that a last order delivered by StopReading is
// still answered. An exception is logged and does not keep the application from ending.
void TfoMain::FormClose()
{
    m_bClosing = true;
    m_bStopping = true;
    try {
        AliveTimer.SetEnabled(false);
        m_RetryTimer.SetEnabled(false);
        CloseConnection();
        // An order the suite's reader holds already reaches the window now.
        if (m_pIPC)
            m_pIPC->StopReading();
        AnswerOrdersAfterStop();
    } catch (...) {
        CORVANE_TRACE('X') << "Error while closing Corvane form";
    }
    Application().Terminate();
}

void TfoMain::FormShow()
{
    StatusBar1Resize();
}

// The question is asked only while a link exists, and any answer but yes leaves everything as it
// was. Both flags are cleared because FormCloseQuery would otherwise hide the window.
void TfoMain::RequestShutDown()
{
    if (m_pLinkThread && MessageDlg("Abort connection ?", mtConfirmation, mbYes | mbNo) != mrYes)
        return;
    m_bHideOnClose = false;
    m_bManualExit = false;
    Close();
}

void TfoMain::CloseOnSignal()
{
    CORVANE_TRACE('D') << "Termination signal: closing";
    m_bHideOnClose = false;
    m_bManualExit = false;
    Close();
}

// The shut-down button shows only with manual exit on, when an ordinary close merely hides the
// window.
void TfoMain::CheckBox1Click()
{
    Button1.Visible = CheckBox1.Checked();
    m_bManualExit = CheckBox1.Checked();
}

void TfoMain::cbStayonTopClick()
{
    TopMost = cbStayonTop.Checked();
}

void TfoMain::ShowFromTray()
{
    ShowForm();
}

void TfoMain::Copy1Click()
{
    RollEdit1.CopyToClipboard();
}

void TfoMain::CommDebugExecute()
{
    TDlgDebug dlg;
    dlg.ShowModal();
}

void TfoMain::HelpAboutExecute()
{
    TAboutBox box;
    box.TfrLibVersionList1.Fill(com::sys::TVersionChecker::Instance(), nullptr);
    box.ShowModal();
}
