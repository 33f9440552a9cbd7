// Thread wrapper of the library over POSIX threads.  A thread object starts
// one system thread that calls its Run, tells whether that thread still runs,
// waits for it and stops it cooperatively: Kill sets the stop request, which
// Run polls through IsStopRequested, and waits a bounded time for the end.
//
//   class Worker : public HarlVontar::Thread {
//   public:
//       Worker() : Thread("Worker") {}
//       ~Worker() override { StopAndJoin(); }   // before the members go
//       void Run() override { while (!IsStopRequested()) { ... } }
//   };
#pragma once

#include "platform/win32/Types.h"

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>

namespace HarlVontar {

class Runnable {
public:
    virtual void Run() = 0;
    virtual void Hook() {}

protected:
    ~Runnable() = default;
};

// Holds the stop request of a thread.
class basic_Handle {
public:
    basic_Handle() : m_bStopRequest(false) {}

protected:
    std::atomic<bool> m_bStopRequest;
};

class Thread : public Runnable, public basic_Handle {
public:
    class start_error : public std::runtime_error {
    public:
        explicit start_error(const std::string& threadName);
    };

    // Exit code of a run that ended by an exception.
    static constexpr DWORD ExitFailure = 0xFFFFFFFFu;
    // How long Kill waits for a stopped thread to end.
    static constexpr DWORD StopTimeoutMs = 5000;

    Thread();
    explicit Thread(const char* name);
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts the thread unless it runs already; returns its handle.
    HANDLE Start();
    bool IsRunning() const;
    // Waits at most timeoutMs (INFINITE allowed) for the end; true when the
    // thread has ended (its handle is then closed).
    bool Wait(DWORD timeoutMs);
    // Asks a running thread to stop and waits StopTimeoutMs for it.
    void Kill();
    void RequestStop() { m_bStopRequest = true; }
    bool IsStopRequested() const { return m_bStopRequest; }
    const char* GetName() const { return m_sName.c_str(); }
    // 0 after a normal end, ExitFailure after an exception; 259 while running.
    DWORD GetExitCode() const;
    HANDLE GetHandle() const;

    void Run() override;

protected:
    // Stops the thread and waits for its end without limit.  A derived thread
    // calls it first in its own destructor, so that Run never sees the
    // derived members go.
    void StopAndJoin();

private:
    struct Execution;
    static void* ThreadProc(void* argument);
    void CloseHandle();

    std::string m_sName;
    Runnable* m_pRunnable;
    std::shared_ptr<Execution> m_execution;
    DWORD m_dwLastExitCode;
};

} // namespace HarlVontar
