// Named mutexes and events shared with other processes.  The mutexes and the
// event-log owner's event are opened (never created) by this program.
//
// Usage: HANDLE m = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, "Name");
// WaitForSingleObject(m, 10000) == WAIT_OBJECT_0 owns it, ReleaseMutex(m)
// gives it back; HANDLE e = OpenEventA(EVENT_ALL_ACCESS, FALSE, "Other");
// SetEvent(e) signals it; CloseHandle closes both.  CreateEventA with a name
// (through platform::win32::CreateNamedEvent) creates the event's FIFO, or
// opens it when another process made it (last error ERROR_ALREADY_EXISTS).
//
// The process that owns the objects creates them as files in one folder:
//   <folder>/<name>.lock  a regular file; the mutex is an exclusive flock on it
//   <folder>/<name>.fifo  a FIFO; every signal is one 8-byte little-endian
//                         count of 1 written into it (atomically), which the
//                         owner reads; waiting on the event in this process
//                         takes one such signal (auto-reset)
// The folder is the program's runtime folder (RuntimeFolder.h), made when
// missing; a folder that is not this user's own is refused: every open and
// create fails with ERROR_ACCESS_DENIED, the reason goes to the debug
// output, and nothing is made inside.  A missing object fails
// with ERROR_FILE_NOT_FOUND, a name of the wrong kind with ERROR_INVALID_HANDLE,
// a name holding "/" with ERROR_INVALID_NAME ("Global\" and "Local\" prefixes
// are dropped).
//
// Inside the process the mutex belongs to the thread that took it and may be
// taken again by that thread (counted, as on the system); other threads wait.
// A holder that ends loses its flock with its descriptor, so an abandoned
// mutex is simply free again.  A wait polls the lock in steps of a few
// milliseconds, so it returns at most that much after the holder released it.
#pragma once

#include "platform/win32/Events.h"

#include <mutex>
#include <string>
#include <thread>

#define SYNCHRONIZE 0x00100000u
#define MUTEX_ALL_ACCESS 0x001F0001u
#define EVENT_ALL_ACCESS 0x001F0003u
#define EVENT_MODIFY_STATE 0x00000002u

HANDLE OpenMutexA(DWORD access, BOOL inheritHandle, LPCSTR name);
BOOL ReleaseMutex(HANDLE mutex);
HANDLE OpenEventA(DWORD access, BOOL inheritHandle, LPCSTR name);

namespace platform::win32 {

// Name of the environment variable that names the objects' folder.
constexpr const char* kNamedObjectsVariable = "CORVANE_RUNTIME_DIR";

// The folder that holds the named objects (see above), or "" when refused.
std::string NamedObjectsDirectory();

class NamedMutexObject : public KernelObject {
public:
    explicit NamedMutexObject(int fd);
    ~NamedMutexObject() override;
    int WaitFd() const override;
    bool TryAcquire() override;
    void Release() override;
    // Gives up one level of the calling thread's ownership; false (with
    // ERROR_NOT_OWNER) when the thread does not own the mutex.
    bool ReleaseOwned();

private:
    bool TryLock();

    int m_fd;
    int m_readyFd; // always readable: the wait then tries the lock
    std::mutex m_state;
    std::thread::id m_owner;
    unsigned m_depth = 0;
};

// A named event: an EventObject whose descriptor is the FIFO, so that
// SetEvent, ResetEvent and the waits work on it unchanged (a full FIFO holds
// pending signals and counts as set).
class NamedEventObject : public EventObject {
public:
    // Takes ownership of the FIFO's descriptor; valid() tells whether it
    // took the place of the event's own descriptor.
    NamedEventObject(bool manualReset, int fifoFd);
    bool Valid() const { return m_valid; }

private:
    bool m_valid;
};

} // namespace platform::win32
