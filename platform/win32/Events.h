// Events over eventfd and waits over poll().
//
// Usage: HANDLE e = CreateEventA(nullptr, manualReset, initialState, nullptr);
// SetEvent(e); ResetEvent(e); WaitForSingleObject(e, 500) returns
// WAIT_OBJECT_0 or WAIT_TIMEOUT; WaitForMultipleObjects waits on any mix of
// handles whose objects have a descriptor (events, sockets, lines, ...).
// A name given to CreateEventA is served by the named-object stand-in when it
// is linked in (platform::win32::CreateNamedEvent); otherwise the call fails
// with ERROR_NOT_SUPPORTED.  platform::win32::GetEventFd() gives an event's
// descriptor, for code that adds it to its own poll() set.
#pragma once

#include "platform/win32/Handles.h"

#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED_0 0x00000080u
#define WAIT_FAILED 0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 64

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

namespace platform::win32 {

// An event: manual-reset events stay signalled until reset, auto-reset
// events release one waiter and reset themselves.
class EventObject : public KernelObject {
public:
    EventObject(bool manualReset, bool initialState);
    ~EventObject() override;
    int WaitFd() const override;
    bool TryAcquire() override;
    void Release() override;
    bool Set();
    bool Reset();
    bool IsManualReset() const { return m_manual; }

private:
    int m_fd;
    bool m_manual;
};

// The descriptor of an event handle, or -1.
int GetEventFd(HANDLE event);

// Served by the named-object stand-in (named events shared between
// processes); declared weak so that this library links without it.
HANDLE CreateNamedEvent(bool manualReset, bool initialState, const char* name) __attribute__((weak));

} // namespace platform::win32
