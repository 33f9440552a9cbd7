#include "src/cpp/suite/IPC_Hopper.h"

#include "src/cpp/base/LogFunctions.h"
#include "src/cpp/suite/WoxMessages.h"

#include "OrvCommon/EventLog.h"
#include "OrvCommon/StringTable.h"
#include "platform/io/PeerWait.h"
#include "com/util/Trace.h"
#include "platform/window/Window.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

void LogReaderFailure(int number, const std::string& text)
{
    TLogEvent ev(kFunctionPipe);
    ev.SetText(0, text);
    ev.LogSystemError(50, number, 1, OrvCommon::IDS_MSG_STATUS, 0);
}

// The readers that did not end at a teardown: kept for the rest of the
// process, as their threads still use them.
std::vector<std::unique_ptr<TIPC_HopperReadThread>>& LeftBehindReaders()
{
    static auto* readers = new std::vector<std::unique_ptr<TIPC_HopperReadThread>>;
    return *readers;
}

} // namespace

// ---------------------------------------------------------------- reader

void TIPC_HopperRequestGuids::Push(const _GUID& guid)
{
    std::lock_guard<std::mutex> g(m_Lock);
    if (m_Guids.size() >= kMaxPending)
        m_Guids.pop_front();
    m_Guids.push_back(guid);
}

bool TIPC_HopperRequestGuids::Pop(_GUID& guid)
{
    std::lock_guard<std::mutex> g(m_Lock);
    if (m_Guids.empty()) {
        // An answer without a waiting request (a start at start-up, say)
        // carries the GUID of the last request, as before.
        guid = m_Last;
        return false;
    }
    guid = m_Guids.front();
    m_Guids.pop_front();
    m_Last = guid;
    return true;
}

TIPC_HopperReadThread::TIPC_HopperReadThread(const HarlVontar::Hopper::TQueue& queue, UINT message,
                                             HWND window, std::shared_ptr<TIPC_HopperRequestGuids> guids)
    : m_Queue(queue), m_Message(message), m_WndHandle(window), m_pGuids(std::move(guids)),
      m_DoneFd(::eventfd(0, EFD_CLOEXEC))
{}

TIPC_HopperReadThread::~TIPC_HopperReadThread()
{
    m_bStop = true;
    // The owner waits for the end within its bound and abandons a reader
    // that did not end (TIPC_Hopper's destructor), so a thread met here has
    // ended: its join does not wait.
    bool leftBehind = false;
    if (m_Thread.joinable() && !WaitFor(TIPC_Hopper::kTeardownBoundMs)) {
        CORVANE_TRACE('E') << "TIPC_HopperReadThread: the reader did not end; left behind";
        m_Thread.detach();
        leftBehind = true;
    }
    // A thread left behind still signals its end here.
    if (m_DoneFd >= 0 && !leftBehind)
        ::close(m_DoneFd);
}

void TIPC_HopperReadThread::Abandon()
{
    m_bStop = true;
    if (m_Thread.joinable())
        m_Thread.detach();
}

void TIPC_HopperReadThread::Start()
{
    m_Thread = std::thread([this] {
        Execute();
        // The reader's handle goes with its end; a reader left behind by the
        // teardown holds the last one, and the queue is deleted here.
        m_Queue = HarlVontar::Hopper::TQueue();
        uint64_t one = 1;
        ssize_t r = ::write(m_DoneFd, &one, sizeof one);
        (void)r;
    });
}

bool TIPC_HopperReadThread::WaitFor(int timeoutMs)
{
    if (!m_Thread.joinable())
        return true;
    // On the loop thread the orders the reader hands over are served while
    // it waits; elsewhere the wait is on the reader's end alone.  Either way
    // the wait has its bound, and only a reader that ended is joined.
    bool ended;
    if (platform::window::MessageLoop::IsLoopThread()) {
        ended = platform::window::MessageLoop::WaitServingSent(m_DoneFd, timeoutMs);
    } else {
        const com::io::Deadline deadline(timeoutMs);
        ended = com::io::WaitForPeer(m_DoneFd, POLLIN, -1, deadline) == com::io::PeerReady;
    }
    if (ended)
        m_Thread.join();
    return ended;
}

void TIPC_HopperReadThread::Execute()
{
    // Set while reads keep failing: only the first failure of a series is
    // logged, so a lost service does not fill the event log, and the first
    // good read after it traces that the service is back.
    bool failing = false;
    auto recovered = [&] {
        if (failing)
            CORVANE_TRACE('I') << "TIPC_HopperReadThread::Execute() : the queue is read again";
        failing = false;
    };
    while (!m_bStop) {
        std::string text;
        try {
            text = m_Queue.GetMessage(kWaitSliceMs);
        } catch (const HarlVontar::Hopper::TQueue::queue_timeout&) {
            recovered();
            continue;
        } catch (const std::exception& e) {
            // The reader goes on with the next message (the library connects
            // again), so a lost service does not leave it deaf; nothing of
            // the failed read is handed on.
            if (m_bStop)
                break;
            CORVANE_TRACE('X') << "TIPC_HopperReadThread::Execute() : " << e.what();
            if (!failing)
                LogReaderFailure(50302, e.what());
            failing = true;
            for (int i = 0; i < 10 && !m_bStop; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        recovered();
        if (m_bStop)
            break; // a read that ended after the stop hands nothing on
        uint16_t code = 0;
        std::string payload;
        _GUID guid{};
        ParseSuiteMessage(text, code, payload, &guid);
        if (code == 21)
            m_pGuids->Push(guid);
        else if (code == 0 && m_bStop)
            break;
        // Bytes 0-1 the code, then the payload (the directory and its NUL).
        std::vector<uint8_t> order(2);
        order[0] = static_cast<uint8_t>(code);
        order[1] = static_cast<uint8_t>(code >> 8);
        if (code == 21) {
            order.insert(order.end(), payload.begin(), payload.end());
            order.push_back(0);
        }
        if (m_bStop)
            break; // the program is closing: the self-sent "Shutdown" ends here
        if (m_WndHandle)
            ::SendMessage(m_WndHandle, m_Message, static_cast<WPARAM>(order.size()),
                          reinterpret_cast<LPARAM>(order.data()));
    }
}

// ---------------------------------------------------------------- transport

TIPC_Hopper::TIPC_Hopper(const std::string& serverName, uint16_t port, const std::string& suiteQueue,
                         int32_t capacity, const std::string& ownQueue, int32_t timeout)
    : m_pServer(HarlVontar::Hopper::MakeServer(serverName, port, timeout)),
      m_SuiteQueue(m_pServer->GetQueue(suiteQueue)), m_OwnQueue(m_pServer->CreateQueue(ownQueue, capacity))
{}

TIPC_Hopper::~TIPC_Hopper()
{
    // A server that accepts and then says nothing must not hold the program:
    // past the bound the server's connection is closed, which ends the
    // exchange in progress at once (the reader's own connection is closed
    // below in any case).
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> guard(lock);
        if (!done.wait_for(guard, std::chrono::milliseconds(kTeardownBoundMs), [&] { return finished; })) {
            CORVANE_TRACE('E') << "TIPC_Hopper: the queue server did not answer in time; "
                                  "its connection is closed";
            m_pServer->Close();
        }
    });
    if (m_pReader) {
        m_pReader->Terminate();
        SendShutdownToReader();
        // The reader may wait on a server that no longer answers: closing
        // its connection wakes it, asking alone would not.
        m_OwnQueue.Close();
        if (m_pReader->WaitFor(kTeardownBoundMs)) {
            m_pReader.reset();
        } else {
            // A reader that does not end (its order's handler does not
            // return) must not hold the program: it is left behind with its
            // own handles of the queue and the GUID list, and touches
            // nothing of this object; the queue goes when it ends.
            CORVANE_TRACE('E') << "TIPC_Hopper: the queue reader did not end in time; left behind";
            m_pReader->Abandon();
            LeftBehindReaders().push_back(std::move(m_pReader));
        }
    }
    // The own queue is deleted on the server here, under the same bound
    // (with a reader left behind, when that reader ends).
    m_OwnQueue = HarlVontar::Hopper::TQueue();
    m_SuiteQueue = HarlVontar::Hopper::TQueue();
    {
        std::lock_guard<std::mutex> guard(lock);
        finished = true;
    }
    done.notify_all();
    watchdog.join();
}

bool TIPC_Hopper::Start(HWND window, UINT message)
{
    m_pReader = std::make_unique<TIPC_HopperReadThread>(m_OwnQueue, message, window, m_pGuids);
    m_pReader->Start();
    return true;
}

bool TIPC_Hopper::SendMessage(uint16_t code, uint32_t value)
{
    std::string text;
    try {
        if (code == 20) {
            Mirel::Wox::Started::TRequest started;
            text = Mirel::Wox::WriteWoxMessage(started, Mirel::Wox::kStartedRoot);
            if (!text.empty())
                CORVANE_TRACE('D') << "message sorrel_SORRELLINK_STARTED written";
        } else if (code == 22) {
            Mirel::Wox::Action::TResponse response;
            m_pGuids->Pop(response.m_MessageGuid);
            response.m_iResponseCode = static_cast<int32_t>(value);
            text = Mirel::Wox::WriteWoxMessage(response, Mirel::Wox::kActionResponseRoot);
            if (!text.empty())
                CORVANE_TRACE('D') << "message sorrel_SORRELLINK_ACTION_RESPONSE written";
        }
        if (text.empty())
            return false;
        m_SuiteQueue.PutMessage(text);
        CORVANE_TRACE('D') << "Message sent :" << text;
        return true;
    } catch (const std::exception&) {
        // A put that failed is reported as a failure: the answer is lost.
        CORVANE_TRACE('D') << " Exception in SendMessage";
        return false;
    }
}

void TIPC_Hopper::SendShutdownToReader()
{
    try {
        Mirel::Wox::Shutdown::TRequest shutdown;
        std::string text = Mirel::Wox::WriteWoxMessage(shutdown, Mirel::Wox::kShutdownRoot);
        if (text.empty())
            throw std::logic_error("buffer.Write(&root)");
        m_OwnQueue.PutMessage(text);
    } catch (const std::exception&) {
        CORVANE_TRACE('D') << " Exception in SendShutdownToReader";
    }
}
