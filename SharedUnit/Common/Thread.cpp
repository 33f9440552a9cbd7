/*
 * Runs an object's Run on a POSIX thread and lets its owner wait for the end. Start creates an
 * Execution shared by the object and the new thread; ThreadProc records the end there under the
 * lock and wakes waiters. Wait then joins the thread through CloseHandle, which keeps the exit
 * code. m_execution itself has no lock, so calls that start, stop or wait for one object must not
 * overlap.
 */
#include "SharedUnit/Common/Thread.h"

#include "SharedUnit/Common/Hvsdebug.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace HarlVontar {

namespace {
const char* const HV_SOURCE = "Thread";
constexpr DWORD StillActive = 259;
} // namespace

// One run of the system thread: its id and the state word it reports.
struct Thread::Execution {
    pthread_t id{};
    std::mutex lock;
    std::condition_variable ended;
    bool running = true;
    DWORD exitCode = StillActive;
};

namespace {
// keep is untyped because Execution is private to Thread and cannot be named here; ThreadProc
// casts it back.
struct StartArgument {
    Thread* thread;
    std::shared_ptr<void> keep;
};
} // namespace

Thread::start_error::start_error(const std::string& threadName)
    : std::runtime_error("Cannot start thread " +
                         (threadName.empty() ? std::string("[anonymous]") : threadName))
{}

Thread::Thread() : Thread("") {}

Thread::Thread(const char* name) : m_sName(name ? name : ""), m_pRunnable(this), m_dwLastExitCode(0) {}

// Kill gives up after StopTimeoutMs, so a thread still running is then waited for without limit;
// CloseHandle joins one that had already ended.
Thread::~Thread()
{
    try {
        Kill();
        if (IsRunning()) {
            HV_TRACE_LOC('W', "Thread [" << m_sName << "] did not stop; waiting for its end");
            Wait(INFINITE);
        }
        CloseHandle();
    } catch (...) {
    }
}

void Thread::Run()
{
    // The constructors make a Thread its own runnable, and calling Run on itself would recurse
    // without end.
    if (m_pRunnable && m_pRunnable != this)
        m_pRunnable->Run();
}

void* Thread::ThreadProc(void* argument)
{
    std::unique_ptr<StartArgument> start(static_cast<StartArgument*>(argument));
    Thread* thread = start->thread;
    auto execution = std::static_pointer_cast<Execution>(start->keep);
    DWORD exitCode = 0;
    try {
        thread->Run();
        thread->m_bStopRequest = false;
    } catch (...) {
        HV_TRACE_LOC('W', "Unhandled exception encountered in thread: " << thread->m_sName);
        exitCode = ExitFailure;
    }
    {
        std::lock_guard<std::mutex> guard(execution->lock);
        execution->running = false;
        execution->exitCode = exitCode;
    }
    execution->ended.notify_all();
    return nullptr;
}

HANDLE Thread::Start()
{
    if (IsRunning())
        return GetHandle();
    CloseHandle();
    // Cleared before the thread exists, so that Run neither sees the last run's request nor loses
    // a new one.
    m_bStopRequest = false;
    auto execution = std::make_shared<Execution>();
    // The new thread frees the argument; it stays ours only if creation fails.
    auto* argument = new StartArgument{this, execution};
    if (pthread_create(&execution->id, nullptr, &Thread::ThreadProc, argument) != 0) {
        delete argument;
        throw start_error(m_sName);
    }
    m_execution = execution;
    return GetHandle();
}

HANDLE Thread::GetHandle() const
{
    return m_execution.get();
}

bool Thread::IsRunning() const
{
    if (!m_execution)
        return false;
    std::lock_guard<std::mutex> guard(m_execution->lock);
    return m_execution->running;
}

DWORD Thread::GetExitCode() const
{
    if (!m_execution)
        return m_dwLastExitCode;
    std::lock_guard<std::mutex> guard(m_execution->lock);
    return m_execution->exitCode;
}

bool Thread::Wait(DWORD timeoutMs)
{
    if (!m_execution)
        return true;
    {
        // This lock must be released before CloseHandle, which may destroy the Execution that
        // holds it.
        std::unique_lock<std::mutex> guard(m_execution->lock);
        auto ended = [this] { return !m_execution->running; };
        if (timeoutMs == INFINITE)
            m_execution->ended.wait(guard, ended);
        else if (!m_execution->ended.wait_for(guard, std::chrono::milliseconds(timeoutMs), ended))
            return false;
    }
    CloseHandle();
    return true;
}

void Thread::Kill()
{
    if (!IsRunning())
        return;
    HV_TRACE_LOC('W', "Killing thread [" << m_sName << "]");
    RequestStop();
    Wait(StopTimeoutMs);
}

void Thread::StopAndJoin()
{
    Kill();
    Wait(INFINITE);
}

void Thread::CloseHandle()
{
    if (!m_execution)
        return;
    std::shared_ptr<Execution> execution;
    execution.swap(m_execution);
    // The thread has ended (or is about to leave ThreadProc): collect it.
    pthread_join(execution->id, nullptr);
    // Needs no lock: the join orders the thread's writes before this read.
    m_dwLastExitCode = execution->exitCode;
}

} // namespace HarlVontar
