// The handle table: handle values map to shared kernel objects.
#include "platform/win32/Handles.h"

#include "platform/win32/Errors.h"

#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace platform::win32 {

namespace {

struct HandleTable {
    std::mutex mutex;
    std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> objects;
    uintptr_t next = 0x1000;
};

HandleTable& Table()
{
    // Never destroyed: handles may be closed by static destructors.
    static HandleTable* table = new HandleTable;
    return *table;
}

} // namespace

KernelObject::~KernelObject() = default;

int KernelObject::WaitFd() const
{
    return -1;
}

bool KernelObject::TryAcquire()
{
    return true;
}

void KernelObject::Release() {}

bool KernelObject::CloseNow()
{
    return true;
}

HANDLE RegisterHandle(KernelObject* object)
{
    if (object == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::shared_ptr<KernelObject> owned(object);
    HandleTable& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    // Handle values are not reused soon, so a stale handle is not mistaken
    // for a newer object.
    uintptr_t value = t.next;
    t.next += 4;
    if (t.next == 0 || t.next == static_cast<uintptr_t>(-1)) {
        t.next = 0x1000;
    }
    t.objects.emplace(value, std::move(owned));
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle)
{
    HandleTable& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
    if (it == t.objects.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return it->second;
}

} // namespace platform::win32

BOOL CloseHandle(HANDLE handle)
{
    std::shared_ptr<platform::win32::KernelObject> object;
    {
        platform::win32::HandleTable& t = platform::win32::Table();
        std::lock_guard<std::mutex> lock(t.mutex);
        auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
        if (it == t.objects.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        object = std::move(it->second);
        t.objects.erase(it);
    }
    // The object is released outside the table's lock (its destructor may
    // close descriptors or take locks of its own).
    const bool closed = object.use_count() == 1 ? object->CloseNow() : true;
    object.reset();
    return closed ? TRUE : FALSE;
}
