// Handles: every HANDLE stands for a platform::win32::KernelObject.
//
// Usage: a stand-in that hands out handles (events, files, mutexes, serial
// lines, ...) derives from KernelObject, creates the object with new and
// returns platform::win32::RegisterHandle(object).  CloseHandle() deletes it;
// LookupHandle() turns a handle back into its object, or nullptr (with
// ERROR_INVALID_HANDLE) for a handle that is not open.  An object that can be
// waited on returns a file descriptor from WaitFd() that poll() reports
// readable while the object is signalled; TryAcquire() then takes the signal
// (an auto-reset event resets itself, a mutex is owned) and returns false
// when another waiter took it first.  Lookup keeps the object alive while in
// use (shared ownership), so a CloseHandle racing with a wait never frees an
// object under the waiter.
#pragma once

#include "platform/win32/Types.h"

#include <memory>

namespace platform::win32 {

class KernelObject {
public:
    KernelObject() = default;
    KernelObject(const KernelObject&) = delete;
    KernelObject& operator=(const KernelObject&) = delete;
    virtual ~KernelObject();

    // A descriptor that poll() reports readable while the object is
    // signalled, or -1 when the object cannot be waited on.
    virtual int WaitFd() const;
    // Called after poll() reported the descriptor readable: takes the signal.
    // Returns false when it was gone (taken by another waiter).
    virtual bool TryAcquire();
    // Gives back a signal taken by TryAcquire (used when a wait for all
    // objects cannot take every one of them).
    virtual void Release();
    // Gives up what the object holds of the system when CloseHandle drops
    // its last user; false, with the last error set, when that failed (a
    // file whose close reports an error).
    virtual bool CloseNow();
};

// Makes a handle for an object created with new; the handle owns it.
HANDLE RegisterHandle(KernelObject* object);
// The object behind an open handle, or null (last error ERROR_INVALID_HANDLE).
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);

} // namespace platform::win32

// Closes a handle: the object goes when no wait uses it any more.  FALSE when
// the handle is unknown or the object's close failed (last error set).
BOOL CloseHandle(HANDLE handle);
