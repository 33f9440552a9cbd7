/*
 * Runs one link to a recorder on a worker thread, which the main window controls from outside. The
 * constructor starts Execute, which either opens links itself for its orders (ExecuteRequestFiles)
 * or waits for an incoming call and serves orders over it (ProcessAutoAnswer); both loop over
 * reading a request file, running its requests, ending the order and waiting for another. Control
 * arrives through the new-request flag and the link state, guarded by m_Lock, and through events
 * that wake the waits; a close is final and overrides later state changes. An order's error has to
 * be in the transaction log before EndOrder runs. At its end the body posts the end message and
 * then sets the end event, on which the destructor waits before it joins the thread and closes the
 * handles.
 */
#include "src/cpp/orders/LinkThread.h"

#include "src/cpp/base/LogFunctions.h"
#include "src/cpp/orders/RequestFile.h"
#include "src/cpp/shell/CommandLine.h"
#include "src/cpp/shell/MainWindow.h"

#include "OrvCommon/EventLog.h"
#include "OrvCommon/Exceptions.h"
#include "com/util/Trace.h"
#include "platform/vcl/Exception.h"
#include "platform/win32/Events.h"
#include "platform/win32/Path.h"
#include "platform/window/Window.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>

namespace {

// Event-log functions of the link.
constexpr int kFunctionAutoAnswer = 56;

// Lines waiting in the main window's queue: the most, and the count below
// which a later overflow is reported again.
constexpr size_t kMaxWaitingLines = 500;
constexpr size_t kDrainedLines = 250;

// Guards g_StateObserver, which one thread may replace while a link thread reports a state.
// g_SecondLength is atomic and needs no lock.
std::mutex g_HookLock;
std::function<void(int)> g_StateObserver;
std::atomic<uint32_t> g_SecondLength{1000};

// Held while the factory runs, so a factory must not call SetConnectionFactory or CreateLinkThread
// itself: the mutex is not recursive.
std::mutex g_FactoryLock;
TConnectionFactory g_ConnectionFactory;

// The format must hold exactly one conversion for an unsigned value, such as %u. Results longer
// than 159 characters are cut to fit the buffer and its terminating NUL.
std::string Format(const char* format, unsigned value)
{
    char text[160];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// 0 while there is no main window; the thread can run without one.
HWND MainWindowHandle()
{
    return foMain ? foMain->Handle() : 0;
}

// The connection of a build whose link layer is not linked in: nothing can
// be reached, and every opening says so as the transaction's error.
class TNoLinkConnection : public IConnectionMgr {
public:
    TConnectionParams& ConnectionParams() override { return m_Params; }
    bool OpenConnection(TLinkThread* link) override
    {
        link->DisplayMessage(DISPLAY_SUMMARY, "Connection to Orv failed");
        link->GetTransactionLog().SetTransactionError(
            EOrv32LogException(6, kNumberNoLink, ERR_FATAL_REQUEST));
        return false;
    }
    void CloseConnection() override {}
    void AbortConnection() override {}
    void ResetForNewRequest() override {}
    int WaitForCall(TLinkThread* link, HANDLE) override
    {
        link->DisplayMessage(DISPLAY_CONNECTION, "No recorder link in this build");
        // Execute takes 1 as "no call": the answer mode then ends with LINK_END_NO_CALL and never
        // reaches AcceptCall.
        return 1;
    }
    // Negative, because Execute takes a result of 0 or more as an accepted call.
    int AcceptCall(uint16_t&, uint32_t&) override { return -1; }
    void SetAutoCallAnswer(uint8_t) override {}
    void AnswerAutoCall() override {}
    bool OpenSession() override { return false; }
    bool OpenMmsLink(bool) override { return false; }
    bool IsAborted() override { return true; }
    std::string GetConnectTimeText() override { return "00:00:00"; }
    uint32_t GetSessionValue() override { return 0; }
    TOrvIdentify GetIdentity() override { return TOrvIdentify(); }
    const uint8_t* GetWrenVersions() override { return m_Versions; }
    int SendInstruction(int) override { return kNoLink; }
    int SendInstructionParams(int, const uint8_t*, int) override { return kNoLink; }
    int SendInstructionData(int, uint16_t, const uint8_t*) override { return kNoLink; }
    int AskDataBlock(int, uint8_t*, uint8_t, uint16_t& length, uint16_t) override
    {
        // Zeroed so that a caller that looks at the length after the failure finds no bytes to
        // read.
        length = 0;
        return kNoLink;
    }
    int ReceiveBlocks(CFile&) override { return kNoLink; }
    int ReceiveFile(CFile&, uint32_t& bytes, bool) override
    {
        bytes = 0;
        return kNoLink;
    }
    int RequestRecord(const TRecordRequest&) override { return kNoLink; }
    int SendRemoteCommand(int, uint8_t, const uint8_t*) override { return kNoLink; }
    int AskDateTime(uint8_t*) override { return kNoLink; }
    int SendConfigFile(CFile&) override { return kNoLink; }
    int MmsGetFile(MmsFileRequest&, uint32_t) override { return kNoLink; }
    int MmsSendFile(const std::string&, uint32_t) override { return kNoLink; }
    int MmsRequest(int, void*) override { return kNoLink; }
    int GetParameters(int, uint8_t, uint8_t*, uint16_t, uint16_t) override { return kNoLink; }
    // The result is a reference, so there is no error code to return: the failure has to be
    // thrown.
    TGetParams& GetParams() override { throw EOrv32LogException(0, kNumberNoLink, kNoLink); }
    int FetchSystemParams() override { return kNoLink; }
    std::string GetParamFileName(uint8_t) override { return std::string(); }
    uint8_t GetPqCardCount() override { return 0; }
    void ResetProgress(uint8_t, uint32_t) override {}
    void BeginTransfer() override {}
    void SetTransferFile(int32_t, uint32_t, uint8_t) override {}
    void AddExpectedSize(uint32_t) override {}
    void SetProgressStep(uint16_t) override {}
    void UpdateProgress(uint32_t, bool) override {}

private:
    // "Invalid connection state"; the link's opening is refused as 52001.
    static constexpr int kNoLink = 1287;
    static constexpr int kNumberNoLink = 52001;
    TConnectionParams m_Params;
    uint8_t m_Versions[5] = {};
};

} // namespace

// Takes effect for link threads created afterwards; a running one keeps the connection it was
// given. An empty function brings back the connection that refuses every opening.
void SetConnectionFactory(TConnectionFactory factory)
{
    std::lock_guard<std::mutex> g(g_FactoryLock);
    g_ConnectionFactory = std::move(factory);
}

std::unique_ptr<ILinkThread> CreateLinkThread(bool answerMode, int16_t line)
{
    std::unique_ptr<IConnectionMgr> connection;
    {
        std::lock_guard<std::mutex> g(g_FactoryLock);
        if (g_ConnectionFactory)
            connection = g_ConnectionFactory();
    }
    // Also covers a factory that returned null. TLinkThread uses its connection without a null
    // check, so it must get one in every case.
    if (!connection)
        connection = std::make_unique<TNoLinkConnection>();
    return std::make_unique<TLinkThread>(answerMode, line, std::move(connection));
}

void TLinkThread::SetStateObserver(std::function<void(int)> observer)
{
    std::lock_guard<std::mutex> g(g_HookLock);
    g_StateObserver = std::move(observer);
}

void TLinkThread::SetSecondLength(uint32_t milliseconds)
{
    // Zero is raised to 1 because a second of no length would put the hang-up deadline at the
    // start of the wait, and no new request could arrive in time.
    g_SecondLength = milliseconds ? milliseconds : 1;
}

TLinkThread::TLinkThread(bool answerMode, int16_t line, std::unique_ptr<IConnectionMgr> connection)
    : m_bAnswerMode(answerMode), m_bNewRequest(!answerMode), m_ConnectionMgr(std::move(connection))
{
    // Manual reset: once the body has ended, the event stays set, so that every later
    // WaitForExecuteEnd returns at once, however many callers ask.
    m_hEndEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // Auto reset: a wake-up ends one wait and is then used up. That loses nothing, since the
    // waiting loop decides by the flag and the state and not by the event.
    m_hWakeEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // Made here rather than by the thread body, so that a CloseLine right
    // after the construction always finds it.
    if (answerMode)
        m_hStopListenEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (answerMode) {
        TConnectionParams& p = m_ConnectionMgr->ConnectionParams();
        if (line < 0) {
            p.AccessType = ACCESS_TCP;
        } else {
            p.AccessType = ACCESS_MODEM;
            p.ComPort = static_cast<uint32_t>(line);
        }
    }
    // Last step of the constructor: the body may run at once and uses the events, the connection
    // and its parameters.
    m_Thread = std::thread([this] { Execute(); });
}

TLinkThread::~TLinkThread()
{
    CORVANE_TRACE('D') << "Begin of ~TLinkThread()";
    int state = GetLinkState();
    if (state != LINK_HANGUP) {
        // While connecting or connected, the thread may be busy inside the connection, where the
        // events of CloseLine do not reach it; the abort is meant for that case. In the other
        // states CloseLine alone ends the waits.
        if (state == LINK_CONNECTING || state == LINK_CONNECTED)
            AbortConnection();
        CloseLine();
    }
    // Waits in slices of 500 ms so that a slow end shows in the trace. A missing event or a failed
    // wait also leaves the loop; the join below then does the waiting.
    while (WaitForExecuteEnd(500) == 1)
        CORVANE_TRACE('D') << "Waiting for LinkThread::Execute()";
    if (m_Thread.joinable())
        m_Thread.join();
    CORVANE_TRACE('D') << "End of ~TLinkThread()";
    // After the join, since the body sets the end event as one of its last steps and waits on the
    // others before that.
    for (HANDLE h : {m_hStopListenEvent, m_hEndEvent, m_hWakeEvent})
        if (h)
            CloseHandle(h);
}

int TLinkThread::GetLinkState()
{
    com::sys::Lock<com::sys::CriticalSection> lock(m_Lock);
    return m_LinkState;
}

// Stores the state unless the line was closed, in which case LINK_HANGUP is stored instead. After
// a CloseLine, a late SetLinkState(LINK_CONNECTED) thus finds LINK_HANGUP already stored, changes
// nothing and reports nothing.
void TLinkThread::SetLinkState(int state)
{
    bool changed;
    {
        com::sys::Lock<com::sys::CriticalSection> lock(m_Lock);
        if (m_bLineClosed)
            state = LINK_HANGUP;
        changed = m_LinkState != state;
        m_LinkState = state;
    }
    // Outside the link lock, and only for a real change, so that the observer may ask for the
    // state and does not hear the same state twice from here.
    if (changed)
        NotifyState(state);
}

void TLinkThread::NotifyState(int state)
{
    std::function<void(int)> observer;
    {
        std::lock_guard<std::mutex> g(g_HookLock);
        // Copied so that the call below runs without g_HookLock; an observer may therefore replace
        // itself while it is being called.
        observer = g_StateObserver;
    }
    if (observer)
        observer(state);
}

bool TLinkThread::NewRequestPending()
{
    com::sys::Lock<com::sys::CriticalSection> lock(m_Lock);
    return m_bNewRequest;
}

void TLinkThread::TriggerNewRequest()
{
    // Before the flag is set: the link thread may start the next order as soon as it sees the
    // flag, and must then find the connection already reset.
    m_ConnectionMgr->ResetForNewRequest();
    com::sys::Lock<com::sys::CriticalSection> lock(m_Lock);
    // The flag carries the request and the event merely ends the sleep. A request that comes while
    // the thread is not waiting is thus still found when the next wait begins.
    m_bNewRequest = true;
    SetEvent(m_hWakeEvent);
}

// Marks the line closed for good and wakes the waits, but does not touch the connection. A
// transfer in progress goes on until the next StopCaught check, unless AbortConnection is called
// as well.
void TLinkThread::CloseLine()
{
    bool changed;
    {
        com::sys::Lock<com::sys::CriticalSection> lock(m_Lock);
        changed = m_LinkState != LINK_HANGUP;
        m_LinkState = LINK_HANGUP;
        m_bLineClosed = true;
        // The stop event exists in answer mode alone; it ends the wait for a call, while the wake
        // event ends the hang-up wait.
        if (m_bAnswerMode)
            SetEvent(m_hStopListenEvent);
        SetEvent(m_hWakeEvent);
    }
    if (changed)
        NotifyState(LINK_HANGUP);
}

void TLinkThread::AbortConnection()
{
    // Called without the link lock, so that the main window does not hold up the link thread's own
    // state changes while the connection handles the abort.
    m_ConnectionMgr->AbortConnection();
}

EOrv32LogException TLinkThread::OrderAborted()
{
    return EOrv32LogException(6, 52001, ERR_ORDER_ABORTED);
}

bool TLinkThread::StopCaught()
{
    if (platform::window::TerminationSignalCaught() != 0)
        return true;
    com::sys::Lock<com::sys::CriticalSection> lock(m_Lock);
    return m_bLineClosed;
}

// The result tells whether to stop, not whether an error was stored: an error that the transaction
// already has is kept, and the caller gets true all the same.
bool TLinkThread::AbortIfClosed()
{
    if (!StopCaught())
        return false;
    if (!m_TransactionLog.Stopped() && m_TransactionLog.GetHeader().Error == 0)
        m_TransactionLog.SetTransactionError(OrderAborted());
    return true;
}

int TLinkThread::WaitForExecuteEnd(uint32_t milliseconds)
{
    HANDLE end;
    {
        // The lock covers the copy of the handle and not the wait. Execute needs the same lock to
        // set this event, so waiting with it held would keep the event from ever being set in that
        // time.
        com::sys::Lock<com::sys::CriticalSection> lock(m_Lock);
        end = m_hEndEvent;
    }
    if (!end)
        return 2;
    DWORD r = WaitForSingleObject(end, milliseconds);
    if (r == WAIT_OBJECT_0)
        return 0;
    if (r == WAIT_TIMEOUT)
        return 1;
    // 3 stands for a wait that failed. The destructor's loop repeats on 1 alone.
    return r == WAIT_ABANDONED_0 ? 2 : 3;
}

std::string TLinkThread::GetDataDirectory()
{
    if (!foMain)
        return m_DataDirectory;
    // This member is read under the main window's lock, not the link lock; a caller must not hold
    // the link lock here, as the main window's comes first.
    std::lock_guard<std::recursive_mutex> g(foMain->GetCriticalSection());
    return m_DataDirectory;
}

void TLinkThread::SetAutoCallAnswer(uint8_t answer)
{
    m_ConnectionMgr->SetAutoCallAnswer(answer);
}

// ---------------------------------------------------------------- reporting

void TLinkThread::DisplayMessage(uint16_t displayClass, const std::string& text)
{
    // Traced before any of the filters below, so that lines hidden from the window still reach the
    // trace.
    CORVANE_TRACE(displayClass <= 2 ? 'I' : 'd') << text;
    TfoMain* window = foMain;
    if (!window)
        return;
    // The class is a bit of the mask: with a mask of 9, classes 1 and 8 are shown and class 16 is
    // not.
    if ((displayClass & g_DebugMask) == 0 || !window->IsShowingLines() || text.empty())
        return;
    try {
        // Held over both the count and the queueing, so that the count still fits when the line is
        // added.
        std::lock_guard<std::recursive_mutex> g(window->GetCriticalSection());
        size_t waiting = window->DisplayLineCount();
        if (waiting < kMaxWaitingLines && window->QueueDisplayLine(text)) {
            // The two limits keep a queue that hovers near its maximum from logging again and
            // again. At 500 waiting lines the overflow is logged once; a line queued at 300 leaves
            // the flag set, and one queued at 249 clears it.
            if (waiting < kDrainedLines)
                m_bQueueFullReported = false;
        } else if (!m_bQueueFullReported) {
            m_bQueueFullReported = true;
            TLogEvent ev(kFunctionTransaction);
            ev.LogSystemError(49, LINK_DISPLAY_OVERLOAD, ERR_DISPLAY_OVERLOAD, 0, 0);
        }
    } catch (const std::bad_alloc&) {
        // Running out of memory for a display line is logged and ends here, so that it does not
        // break off the order that wanted to show it.
        TLogEvent ev(kFunctionTransaction);
        ev.LogMemoryError(LINK_DISPLAY_MEMORY);
    }
}

// Unlisted codes show nothing. The codes 3 to 10 go in pairs that share a text: 5 and 6 for file 7
// both give "Minor revision of file 7 different in Orv and PC".
void TLinkThread::ShowFileVersionStatus(unsigned fileNumber, uint16_t status)
{
    if ((g_DebugMask & DISPLAY_DEBUG) == 0)
        return;
    static const char* const kTail = " revision of file %u different in Orv and PC";
    std::string format;
    switch (status) {
    case 0: format = "File %u is up-to-date"; break;
    case 1: format = "File %u not present in Orv"; break;
    case 2: format = "File %u present in Orv but not on PC"; break;
    case 3:
    case 4: format = std::string("Major") + kTail; break;
    case 5:
    case 6: format = std::string("Minor") + kTail; break;
    case 7:
    case 8: format = std::string("Release") + kTail; break;
    case 9:
    case 10: format = std::string("Built") + kTail; break;
    default: return;
    }
    DisplayMessage(DISPLAY_DEBUG, Format(format.c_str(), fileNumber));
}

void TLinkThread::LogException(const EAException& e, bool abortTransaction)
{
    m_TransactionLog.SetRequestError(e, abortTransaction, -1);
}

void TLinkThread::FillIdentityRecord(OrvIdentityRecord& record)
{
    record.OrvNumber = m_wOrvNumber;
    record.OrvType = static_cast<uint8_t>(m_OrvType & 0xFF);
    record.Marker = 255;
    // Cleared first so that the rest of the field is zero: a name of 5 characters leaves 19 zero
    // bytes. One of 24 or more fills the field and leaves no NUL, so readers must limit the length
    // themselves.
    std::memset(record.DeviceName, 0, sizeof record.DeviceName);
    std::memcpy(record.DeviceName, m_DeviceName.data(),
                m_DeviceName.size() < sizeof record.DeviceName ? m_DeviceName.size()
                                                               : sizeof record.DeviceName);
}

// Builds the two texts under the main window's lock, if there is a window, and posts copies after
// letting go of it. An access type without a case keeps the texts of the previous call.
void TLinkThread::PostConnectionText()
{
    TfoMain* window = foMain;
    const TConnectionParams& p = m_ConnectionMgr->ConnectionParams();
    std::string kind, detail;
    {
        std::unique_lock<std::recursive_mutex> g;
        if (window)
            g = std::unique_lock<std::recursive_mutex>(window->GetCriticalSection());
        switch (p.AccessType) {
        case ACCESS_TCP:
            m_ConnectionKindText = "TCP/IP";
            m_ConnectionDetailText = "TCP/IP";
            break;
        case ACCESS_SERIAL:
            m_ConnectionKindText = "RS232";
            m_ConnectionDetailText = "COM" + std::to_string(p.ComPort);
            break;
        case ACCESS_MODEM:
            m_ConnectionKindText = "Modem";
            m_ConnectionDetailText = "Line: " + std::to_string(p.ComPort);
            break;
        case ACCESS_RAS:
            m_ConnectionKindText = "RAS";
            m_ConnectionDetailText = p.RasEntryName;
            break;
        default: break;
        }
        kind = m_ConnectionKindText;
        detail = m_ConnectionDetailText;
    }
    if (window)
        window->PostConnectionText(kind, detail);
}

// ---------------------------------------------------------------- the body

void TLinkThread::Execute()
{
    CORVANE_TRACE_ENTER_EXIT("TLinkThread::Execute");
    // A call-out thread reports this value even when an order failed; the failure itself is in the
    // transaction log.
    int endResult = LINK_END_SESSION;
    bool unexpected = false;
    try {
        if (m_bAnswerMode) {
            bool listening = false;
            {
                com::sys::Lock<com::sys::CriticalSection> lock(m_Lock);
                // A CloseLine before the body started leaves the state as it
                // set it; its stop event then ends the wait at once.
                if (m_LinkState != LINK_HANGUP) {
                    m_LinkState = LINK_LISTEN;
                    listening = true;
                }
            }
            // The state was set directly under the lock above, so its report has to be made here,
            // after the lock is released.
            if (listening)
                NotifyState(LINK_LISTEN);
            PostConnectionText();
            int callResult = m_ConnectionMgr->WaitForCall(this, m_hStopListenEvent);
            if (callResult == 0 || callResult == 1) {
                endResult = LINK_END_NO_CALL;
            } else if (callResult == 2) {
                SetLinkState(LINK_CONNECTING);
                // Stands if AcceptCall fails; an accepted call replaces it with the result of
                // ProcessAutoAnswer.
                endResult = LINK_END_SYNC_ERROR;
                uint16_t number = 0;
                uint32_t type = 0;
                int call = m_ConnectionMgr->AcceptCall(number, type);
                m_wOrvNumber = number;
                m_OrvType = type;
                if (call >= 0) {
                    // Posted before ProcessAutoAnswer starts to wait, since the main window has to
                    // learn of the caller before it can hand over a request for it.
                    PostMessage(MainWindowHandle(), WM_CORVANE_INBOUND_CALL,
                                static_cast<WPARAM>(m_wOrvNumber), static_cast<LPARAM>(call));
                    m_ConnectionMgr->SetAutoCallAnswer(0);
                    endResult = ProcessAutoAnswer();
                }
                if (endResult != 0)
                    DisplayMessage(DISPLAY_CONNECTION, "  ...dropped (" + std::to_string(endResult) + ")");
                // Reached for an accepted and for a refused call alike.
                m_ConnectionMgr->CloseConnection();
            } else {
                CORVANE_TRACE('E') << "invalid CallResult : " << callResult;
                endResult = LINK_END_NO_CALL;
            }
            // Becomes LINK_HANGUP if the line was closed meanwhile, as SetLinkState lets a close
            // win.
            SetLinkState(LINK_IDLE);
        } else {
            ExecuteRequestFiles();
        }
    } catch (const Sysutils::Exception& e) {
        CORVANE_TRACE('X') << "Exception found in execute :" << e.Message;
        unexpected = true;
    } catch (const std::exception& e) {
        CORVANE_TRACE('X') << "Exception found in execute :" << e.what();
        unexpected = true;
    } catch (...) {
        CORVANE_TRACE('X') << "Exception found in execute : No additional info";
        unexpected = true;
    }
    if (unexpected) {
        // Whatever ended the body, the line is hung up and the main window
        // learns that the thread has ended.
        endResult = m_bAnswerMode ? LINK_END_NO_CALL : LINK_END_SESSION;
        SetLinkState(LINK_HANGUP);
        // A second failure must not leave the body here: the end message and the end event below
        // still have to go out, or the destructor would wait without end.
        try {
            if (!g_CorvaneParams.IsNoConnection() || m_bAnswerMode)
                m_ConnectionMgr->CloseConnection();
        } catch (...) {
            CORVANE_TRACE('X') << "Exception found in execute : closing the connection failed";
        }
    }
    // Posted before the end event is set. A main window that deletes the object on this message is
    // held in the destructor until the body is through, so the members used below stay valid.
    PostMessage(MainWindowHandle(), WM_CORVANE_END_SESSION, static_cast<WPARAM>(endResult), 0);
    m_ModemConfig.clear();
    {
        com::sys::Lock<com::sys::CriticalSection> lock(m_Lock);
        SetEvent(m_hEndEvent);
        CORVANE_TRACE('D') << "End of TLinkThread::Execute()";
    }
}

// The flag must match the real type of the exception, because the casts below are unchecked. The
// error is stored before EndOrder so that the order ends with it.
void TLinkThread::HandleLoopException(const EAException& e, bool fileException)
{
    TLogEvent ev(kFunctionTransaction);
    if (fileException)
        ev.LogFileException(static_cast<const EOrv32FileException&>(e), 0, 34);
    else
        ev.LogException(const_cast<EOrv32LogException&>(static_cast<const EOrv32LogException&>(e)), 0,
                        LOG_LEVEL_DEFAULT);
    m_TransactionLog.SetTransactionError(e);
    EndOrder();
}

void TLinkThread::ExecuteRequestFiles()
{
    CORVANE_TRACE_ENTER_EXIT("TLinkThread::ExecuteRequestFiles");
    const bool noConnection = g_CorvaneParams.IsNoConnection();
    try {
        for (;;) {
            ReadRequestFile();
            PostConnectionText();
            // LINK_WAIT_REQUEST at this point means that WaitForNewRequest returned 0 in the
            // previous round and left the line open. On the first round it is false and the link
            // gets opened.
            bool held = GetLinkState() == LINK_WAIT_REQUEST;
            if (held && !noConnection && !m_ConnectionMgr->ServeHeldOrder()) {
                // What the link fetched for itself cannot be had for this
                // order's folders: the order gets a link of its own.
                DisplayMessage(DISPLAY_CONNECTION,
                               "  ...held line closed: the link is opened anew for this order");
                m_ConnectionMgr->CloseConnection();
                held = false;
            }
            if (held) {
                SetLinkState(LINK_CONNECTED);
            } else {
                if (!EnterConnecting()) {
                    // Closed before the link opened (a close or a signal
                    // while the order waited for its folders): aborted.
                    m_TransactionLog.SetTransactionError(OrderAborted());
                    EndOrder();
                    break;
                }
                // Without a connection, the opening and the step to LINK_CONNECTED are both
                // skipped, and the requests run all the same.
                if (!noConnection) {
                    if (!m_ConnectionMgr->OpenConnection(this)) {
                        // The response file tells the failure even when the
                        // link layer stored no error of its own.
                        if (m_TransactionLog.GetHeader().Error == 0)
                            m_TransactionLog.SetTransactionError(
                                EOrv32LogException(6, 52001, ERR_FATAL_REQUEST));
                        // An opening cut short by an abort (the suite's
                        // cancel, a close) is the order's abort.
                        if (m_ConnectionMgr->IsAborted() || AbortIfClosed())
                            m_TransactionLog.SetTransactionError(OrderAborted());
                        EndOrder();
                        break;
                    }
                    DisplayMessage(DISPLAY_SUMMARY, Format("Orv %u connected", m_wOrvNumber));
                    SetLinkState(LINK_CONNECTED);
                }
            }
            m_TransactionLog.SetSessionRights(static_cast<int>(m_ConnectionMgr->GetSessionValue()));
            m_ConnectionMgr->ResetProgress(0, 0);
            if (g_DebugMask & DISPLAY_TIME)
                DisplayMessage(DISPLAY_TIME,
                               "Transaction started at " + m_ConnectionMgr->GetConnectTimeText());
            ExecuteAllRequests();
            // Before the wait, so that the finished order has its response and its data folders
            // are free while the line is held for the next one.
            EndOrder();
            // A dead line is tested first and skips the wait altogether. Every way out of the loop
            // leads to the hang-up below.
            if ((!noConnection && LineDeadAfterOrder()) || WaitForNewRequest() != 0)
                break;
        }
    } catch (const EOrv32FileException& e) {
        HandleLoopException(e, true);
    } catch (const EOrv32LogException& e) {
        HandleLoopException(e, false);
    }
    // Also after a failure: the line is not left open.
    SetLinkState(LINK_HANGUP);
    if (!noConnection)
        m_ConnectionMgr->CloseConnection();
}

bool TLinkThread::LineDeadAfterOrder()
{
    // A line that can carry no further order is not held for the next one,
    // which opens its own link.
    if (!m_ConnectionMgr->LineDead())
        return false;
    DisplayMessage(DISPLAY_CONNECTION, "  ...line closed: the link can carry no further order");
    return true;
}

// Holds the line for the next order. On 0 the state stays LINK_WAIT_REQUEST, by which
// ExecuteRequestFiles recognises the held line; after a time-out or a close it is LINK_HANGUP.
// When waiting is switched off, the state is left untouched.
int TLinkThread::WaitForNewRequest()
{
    CORVANE_TRACE_ENTER_EXIT("TLinkThread::WaitForNewRequest");
    if (m_HangupTimeout == 0 || g_CorvaneParams.GetRequestMode() == 0)
        return 2;
    SetLinkState(LINK_WAIT_REQUEST);
    using Clock = std::chrono::steady_clock;
    const uint32_t second = g_SecondLength;
    // With the default of 30 and a second of 1000 ms the deadline is 30000 ms away. The product is
    // formed in 64 bits, since a timeout of 5000000 would give 5000000000 and overflow 32 bits.
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(uint64_t(m_HangupTimeout) * second);
    for (;;) {
        if (NewRequestPending() || GetLinkState() != LINK_WAIT_REQUEST)
            break;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            break;
        // Sleeps for one second at most, or for what is left if that is less: with 400 ms to go it
        // waits 400 ms. The flag and the state are thus looked at again even without a wake-up.
        WaitForSingleObject(m_hWakeEvent, static_cast<DWORD>(left.count() < second ? left.count() : second));
    }
    // Asked once more after the loop, so that a request that arrives right at the deadline is
    // served and not dropped.
    if (NewRequestPending())
        return 0;
    // Read before the next line overwrites it: a state that is still waiting means the time ran
    // out, another one means the line was closed from outside.
    bool timedOut = GetLinkState() == LINK_WAIT_REQUEST;
    SetLinkState(LINK_HANGUP);
    return timedOut ? 1 : 2;
}

int TLinkThread::ProcessAutoAnswer()
{
    CORVANE_TRACE_ENTER_EXIT("TLinkThread::ProcessAutoAnswer");
    TLogEvent ev(kFunctionAutoAnswer);
    ev.SetRecorder(m_wOrvNumber, static_cast<uint8_t>(m_OrvType), 0);
    // Stands if the wait ends by a close before any request came. The first request turns it into
    // LINK_END_SESSION, which a later close keeps, while a time-out in any round sets
    // LINK_END_SYNC_ERROR.
    int result = LINK_END_CALL_BEFORE_REQUEST;
    bool answered = false;
    bool sessionOpen = false;
    try {
        int w;
        do {
            w = WaitForNewRequest();
            if (w == 1) {
                ev.LogSystemError(17, LINK_NO_REQUEST_IN_TIME, ERR_SYNCHRONIZATION, 0, 0);
                result = LINK_END_SYNC_ERROR;
            } else if (m_OrvType == ORV_TYPE_KITE && !answered) {
                // Once per call, after the first wait that did not time out, even if that wait was
                // ended by a close.
                m_ConnectionMgr->AnswerAutoCall();
                answered = true;
            }
            if (w == 0) {
                result = LINK_END_SESSION;
                ReadRequestFile();
                bool served = true;
                // A session that failed to open leaves this false, so the next order on the same
                // call tries again, provided the line is not dead.
                if (!sessionOpen) {
                    // A Kite is served over MMS; the TC57 series open their
                    // own session (a Lark by its reset).
                    sessionOpen = m_OrvType == ORV_TYPE_KITE ? m_ConnectionMgr->OpenMmsLink(true)
                                                             : m_ConnectionMgr->OpenSession();
                } else {
                    served = m_ConnectionMgr->ServeHeldOrder();
                }
                // The requests run only with an open session that can serve this order. Otherwise
                // an error is stored, unless the opening has already left a more exact one.
                if (sessionOpen && served) {
                    SetLinkState(LINK_CONNECTED);
                    ExecuteAllRequests();
                } else if (m_TransactionLog.GetHeader().Error == 0) {
                    EOrv32LogException e(6, 52001, ERR_FATAL_REQUEST);
                    // An answered call cannot be placed again: the order
                    // that the session cannot serve in its folders fails,
                    // and the call ends.
                    if (!served) {
                        const std::string cause = m_ConnectionMgr->FailureCause();
                        e.Message +=
                            ": no session information for this order" + (cause.empty() ? "" : ": " + cause);
                    }
                    m_TransactionLog.SetTransactionError(e);
                }
                // Runs for served and failed orders alike, since each request file that was read
                // needs its order ended.
                EndOrder();
                if (!served || LineDeadAfterOrder())
                    break;
            }
        } while (w == 0);
    } catch (const EOrv32FileException& e) {
        HandleLoopException(e, true);
    } catch (const EOrv32LogException& e) {
        HandleLoopException(e, false);
    }
    // After an exception this is the result reached so far; the caller closes the connection in
    // either case.
    return result;
}
