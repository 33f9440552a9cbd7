// Events over eventfd; waits over poll().
#include "platform/win32/Events.h"

#include "platform/win32/Errors.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

namespace platform::win32 {

// Builds events on an eventfd whose counter holds the state: non-zero makes the descriptor
// readable and so signalled, zero does not. Set adds one, Reset reads the counter back to zero,
// and TryAcquire does the same read for a waiter when the event is auto-reset. The wait functions
// resolve handles to objects, poll their descriptors and then call TryAcquire, because a readable
// descriptor only says that a signal was there; another waiter may take it first. The descriptor
// is non-blocking, which Reset and TryAcquire need in order to return at once from an unset event.
EventObject::EventObject(bool manualReset, bool initialState)
    : m_fd(::eventfd(initialState ? 1 : 0, EFD_NONBLOCK | EFD_CLOEXEC)), m_manual(manualReset)
{}

EventObject::~EventObject()
{
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

int EventObject::WaitFd() const
{
    return m_fd;
}

bool EventObject::Set()
{
    // Repeated calls add up in the counter, but one read takes the whole sum, so three calls
    // before a wait still release a single auto-reset waiter.
    uint64_t one = 1;
    for (;;) {
        ssize_t r = ::write(m_fd, &one, sizeof one);
        if (r == static_cast<ssize_t>(sizeof one)) {
            return true;
        }
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r < 0 && errno == EAGAIN) {
            return true; // the counter is saturated: the event is set anyway
        }
        SetLastErrorFromErrno();
        return false;
    }
}

bool EventObject::Reset()
{
    uint64_t value;
    for (;;) {
        ssize_t r = ::read(m_fd, &value, sizeof value);
        // A successful read zeroes the counter. EAGAIN means it was zero already, so resetting an
        // unset event succeeds too.
        if (r == static_cast<ssize_t>(sizeof value) || (r < 0 && errno == EAGAIN)) {
            return true;
        }
        if (r < 0 && errno == EINTR) {
            continue;
        }
        SetLastErrorFromErrno();
        return false;
    }
}

bool EventObject::TryAcquire()
{
    // A manual-reset event is not consumed and not checked again here: the answer relies on the
    // caller having just seen it signalled in poll.
    if (m_manual) {
        return true;
    }
    uint64_t value;
    for (;;) {
        ssize_t r = ::read(m_fd, &value, sizeof value);
        if (r == static_cast<ssize_t>(sizeof value)) {
            return true;
        }
        if (r < 0 && errno == EINTR) {
            continue;
        }
        return false; // another waiter took the signal
    }
}

void EventObject::Release()
{
    // Undoes a TryAcquire when a wait on all objects cannot complete. A manual-reset event lost
    // nothing, so it needs nothing back.
    if (!m_manual) {
        Set();
    }
}

int GetEventFd(HANDLE event)
{
    std::shared_ptr<KernelObject> object = LookupHandle(event);
    return object ? object->WaitFd() : -1;
}

namespace {

std::shared_ptr<EventObject> LookupEvent(HANDLE handle)
{
    // The cast gives null both for a handle without an object and for an object of another type,
    // so one test covers both.
    std::shared_ptr<EventObject> event = std::dynamic_pointer_cast<EventObject>(LookupHandle(handle));
    if (!event) {
        SetLastError(ERROR_INVALID_HANDLE);
    }
    return event;
}

} // namespace

} // namespace platform::win32

using platform::win32::EventObject;

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES /*attributes*/, BOOL manualReset, BOOL initialState, LPCSTR name)
{
    // An empty name counts as no name. CreateNamedEvent is a weak symbol whose address is null
    // when nothing defines it, so it must be tested before the call.
    if (name != nullptr && *name != '\0') {
        if (platform::win32::CreateNamedEvent != nullptr) {
            return platform::win32::CreateNamedEvent(manualReset != FALSE, initialState != FALSE, name);
        }
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    EventObject* event = new EventObject(manualReset != FALSE, initialState != FALSE);
    if (event->WaitFd() < 0) {
        // The error is stored before the delete, so that the cleanup cannot change errno first.
        platform::win32::SetLastErrorFromErrno();
        delete event;
        return nullptr;
    }
    return platform::win32::RegisterHandle(event);
}

BOOL SetEvent(HANDLE event)
{
    auto e = platform::win32::LookupEvent(event);
    return e && e->Set() ? TRUE : FALSE;
}

BOOL ResetEvent(HANDLE event)
{
    auto e = platform::win32::LookupEvent(event);
    return e && e->Reset() ? TRUE : FALSE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds)
{
    using Clock = std::chrono::steady_clock;
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    // These shared pointers keep the objects from being destroyed while the wait still uses them.
    std::vector<std::shared_ptr<platform::win32::KernelObject>> objects(count);
    std::vector<pollfd> all(count);
    for (DWORD i = 0; i < count; ++i) {
        objects[i] = platform::win32::LookupHandle(handles[i]);
        int fd = objects[i] ? objects[i]->WaitFd() : -1;
        if (fd < 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        all[i].fd = fd;
        all[i].events = POLLIN;
    }
    const bool infinite = milliseconds == INFINITE;
    // A fixed deadline keeps repeated rounds from stretching the wait: of 500 ms, a round that
    // ends after 200 ms leaves about 300 ms for the next poll.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(infinite ? 0 : milliseconds);

    // For a wait on all objects, only those not yet seen signalled are
    // polled (a signalled object stays readable and would make poll spin).
    std::vector<DWORD> pending;
    for (DWORD i = 0; i < count; ++i) {
        pending.push_back(i);
    }
    for (;;) {
        int timeout = -1;
        if (!infinite) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            timeout = left > 0 ? static_cast<int>(left > 0x7FFFFFFF ? 0x7FFFFFFF : left) : 0;
        }
        std::vector<pollfd> fds;
        // Each object has been seen signalled by now, but perhaps at different moments, so this
        // round polls all of them together without waiting.
        if (waitAll && pending.empty()) {
            timeout = 0;
        }
        if (waitAll && !pending.empty()) {
            for (DWORD i : pending) {
                fds.push_back(all[i]);
            }
        } else {
            fds = all;
        }
        int r = ::poll(fds.data(), fds.size(), timeout);
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            platform::win32::SetLastErrorFromErrno();
            return WAIT_FAILED;
        }
        const short ready = POLLIN | POLLERR | POLLHUP;
        if (!waitAll) {
            // The lowest signalled index wins. If its signal was taken by another waiter, the
            // search goes on with the next one.
            for (DWORD i = 0; i < count; ++i) {
                if ((fds[i].revents & ready) && objects[i]->TryAcquire()) {
                    return WAIT_OBJECT_0 + i;
                }
            }
        } else if (!pending.empty()) {
            std::vector<DWORD> still;
            for (size_t k = 0; k < fds.size(); ++k) {
                if (!(fds[k].revents & ready)) {
                    still.push_back(pending[k]);
                }
            }
            pending.swap(still);
            if (pending.empty()) {
                continue; // every object was seen signalled: check them together
            }
        } else {
            // Objects that lost their signal meanwhile become pending again: if only the second of
            // three is unset, pending is {1} and the next round waits for that one alone.
            for (DWORD i = 0; i < count; ++i) {
                if (!(fds[i].revents & ready)) {
                    pending.push_back(i);
                }
            }
            if (pending.empty()) {
                DWORD taken = 0;
                while (taken < count && objects[taken]->TryAcquire()) {
                    ++taken;
                }
                if (taken == count) {
                    return WAIT_OBJECT_0;
                }
                // The signals are taken one by one, so a failure at index 2 gives back those of 0
                // and 1 and then waits for 2 again.
                for (DWORD i = 0; i < taken; ++i) {
                    objects[i]->Release();
                }
                pending.push_back(taken);
            }
        }
        // Tested only after a poll, so a timeout of 0 still checks the objects once.
        if (!infinite && Clock::now() >= deadline) {
            return WAIT_TIMEOUT;
        }
    }
}
