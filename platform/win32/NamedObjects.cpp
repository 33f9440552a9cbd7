// Named mutexes (flock on a lock file) and events (a FIFO) of another process.
#include "platform/win32/NamedObjects.h"

#include "platform/win32/DebugOutput.h"
#include "platform/win32/RuntimeFolder.h"

#include "platform/win32/Errors.h"
#include "platform/win32/Events.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace platform::win32 {

std::string NamedObjectsDirectory()
{
    std::string why;
    const std::string dir = RuntimeFolder(&why);
    if (dir.empty())
        OutputDebugStringA(("Named objects: " + why + "\n").c_str());
    return dir;
}

namespace {

// The file of a named object, or empty (last error set) for a bad name.
std::string ObjectPath(const char* name, const char* extension)
{
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return {};
    }
    std::string n(name);
    for (const char* prefix : {"Global\\", "Local\\"}) {
        if (n.compare(0, std::strlen(prefix), prefix) == 0) {
            n.erase(0, std::strlen(prefix));
            break;
        }
    }
    if (n.empty() || n == "." || n == ".." || n.find('/') != std::string::npos ||
        n.find('\\') != std::string::npos) {
        SetLastError(ERROR_INVALID_NAME);
        return {};
    }
    // A folder that is not ours is never used: nothing is opened or made in it.
    const std::string folder = NamedObjectsDirectory();
    if (folder.empty()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return {};
    }
    return folder + "/" + n + extension;
}

// Opens an existing object file and checks its kind.
int OpenObject(const std::string& path, int flags, bool wantFifo)
{
    int fd;
    do
        fd = ::open(path.c_str(), flags | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            SetLastError(ERROR_FILE_NOT_FOUND);
        else
            SetLastErrorFromErrno();
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || (wantFifo ? !S_ISFIFO(st.st_mode) : !S_ISREG(st.st_mode))) {
        ::close(fd);
        SetLastError(ERROR_INVALID_HANDLE);
        return -1;
    }
    return fd;
}

} // namespace

NamedMutexObject::NamedMutexObject(int fd) : m_fd(fd), m_readyFd(::eventfd(1, EFD_NONBLOCK | EFD_CLOEXEC)) {}

NamedMutexObject::~NamedMutexObject()
{
    ::close(m_fd); // drops the flock if this process still held it
    if (m_readyFd >= 0)
        ::close(m_readyFd);
}

int NamedMutexObject::WaitFd() const
{
    return m_readyFd;
}

bool NamedMutexObject::TryLock()
{
    std::lock_guard<std::mutex> guard(m_state);
    const std::thread::id me = std::this_thread::get_id();
    if (m_depth > 0) {
        if (m_owner != me)
            return false;
        ++m_depth;
        return true;
    }
    int rc;
    do
        rc = ::flock(m_fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc != 0)
        return false;
    m_owner = me;
    m_depth = 1;
    return true;
}

bool NamedMutexObject::TryAcquire()
{
    // The wait descriptor is always readable; keep trying for a short while
    // here so that a waiting thread does not spin.
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + std::chrono::milliseconds(10);
    for (;;) {
        if (TryLock())
            return true;
        if (Clock::now() >= until)
            return false;
        ::usleep(1000);
    }
}

void NamedMutexObject::Release()
{
    ReleaseOwned();
}

bool NamedMutexObject::ReleaseOwned()
{
    std::lock_guard<std::mutex> guard(m_state);
    if (m_depth == 0 || m_owner != std::this_thread::get_id()) {
        SetLastError(ERROR_NOT_OWNER);
        return false;
    }
    if (--m_depth == 0) {
        m_owner = std::thread::id();
        ::flock(m_fd, LOCK_UN);
    }
    return true;
}

NamedEventObject::NamedEventObject(bool manualReset, int fifoFd)
    : EventObject(manualReset, false), m_valid(false)
{
    // The FIFO takes the number of the event's own descriptor (which dup3
    // closes), so everything EventObject does goes to the FIFO.
    const int own = WaitFd();
    if (own >= 0 && ::dup3(fifoFd, own, O_CLOEXEC) == own)
        m_valid = true;
    else
        SetLastErrorFromErrno();
    ::close(fifoFd);
}

namespace {

HANDLE RegisterNamedEvent(bool manualReset, int fifoFd)
{
    auto* event = new NamedEventObject(manualReset, fifoFd);
    if (!event->Valid()) {
        delete event;
        return nullptr;
    }
    return RegisterHandle(event);
}

// Read and write, so that opening never waits for a reader and signals stay
// in the FIFO until the owner reads them.
constexpr int kFifoFlags = O_RDWR | O_NONBLOCK;

} // namespace

HANDLE CreateNamedEvent(bool manualReset, bool initialState, const char* name)
{
    const std::string path = ObjectPath(name, ".fifo");
    if (path.empty())
        return nullptr;
    bool existed = false;
    if (::mkfifo(path.c_str(), 0600) != 0) {
        if (errno != EEXIST) {
            SetLastErrorFromErrno();
            return nullptr;
        }
        existed = true;
    }
    const int fd = OpenObject(path, kFifoFlags, true);
    if (fd < 0)
        return nullptr;
    HANDLE handle = RegisterNamedEvent(manualReset, fd);
    if (!handle)
        return nullptr;
    if (initialState)
        SetEvent(handle);
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

} // namespace platform::win32

HANDLE OpenMutexA(DWORD access, BOOL inheritHandle, LPCSTR name)
{
    (void)access;
    (void)inheritHandle;
    const std::string path = platform::win32::ObjectPath(name, ".lock");
    if (path.empty())
        return nullptr;
    const int fd = platform::win32::OpenObject(path, O_RDWR, false);
    if (fd < 0)
        return nullptr;
    auto* mutex = new platform::win32::NamedMutexObject(fd);
    if (mutex->WaitFd() < 0) {
        platform::win32::SetLastErrorFromErrno();
        delete mutex;
        return nullptr;
    }
    return platform::win32::RegisterHandle(mutex);
}

BOOL ReleaseMutex(HANDLE mutex)
{
    std::shared_ptr<platform::win32::KernelObject> object = platform::win32::LookupHandle(mutex);
    auto* named = dynamic_cast<platform::win32::NamedMutexObject*>(object.get());
    if (!named) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return named->ReleaseOwned() ? TRUE : FALSE;
}

HANDLE OpenEventA(DWORD access, BOOL inheritHandle, LPCSTR name)
{
    (void)access;
    (void)inheritHandle;
    const std::string path = platform::win32::ObjectPath(name, ".fifo");
    if (path.empty())
        return nullptr;
    const int fd = platform::win32::OpenObject(path, platform::win32::kFifoFlags, true);
    if (fd < 0)
        return nullptr;
    // The kind of an event made by another process is not known here; it is
    // opened for signalling and waits take one signal at a time.
    return platform::win32::RegisterNamedEvent(false, fd);
}
