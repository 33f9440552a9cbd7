// Process and thread identity and the program-name lookup.
#include "platform/win32/Process.h"

#include "platform/win32/Errors.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

namespace {

// getpid is a system call, and every trace line asks for the id: it is kept,
// and forgotten in the child of a fork.
std::atomic<pid_t> g_processId{0};

// Runs in the child after a fork; without it the child would go on reporting its parent's id.
void ForgetProcessId()
{
    g_processId.store(0, std::memory_order_relaxed);
}

} // namespace

// Zero means not yet known. Threads that race here store the same id, so relaxed ordering is
// enough.
DWORD GetCurrentProcessId()
{
    pid_t id = g_processId.load(std::memory_order_relaxed);
    if (id == 0) {
        static const int registered = ::pthread_atfork(nullptr, nullptr, ForgetProcessId);
        (void)registered;
        id = ::getpid();
        g_processId.store(id, std::memory_order_relaxed);
    }
    return static_cast<DWORD>(id);
}

DWORD GetCurrentThreadId()
{
    return static_cast<DWORD>(::syscall(SYS_gettid));
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size)
{
    if (module != nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    std::string path = platform::win32::GetProgramPath();
    // GetProgramPath has already set the last error.
    if (path.empty()) {
        return 0;
    }
    if (buffer == nullptr || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // A 10-character path in a 10-byte buffer gives 9 characters, the NUL and a return of 10. A
    // path that fits returns less than size, so the caller can tell the two apart.
    if (path.size() + 1 > size) {
        std::memcpy(buffer, path.data(), size - 1);
        buffer[size - 1] = '\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return static_cast<DWORD>(path.size());
}

void Sleep(DWORD milliseconds)
{
    struct timespec ts;
    ts.tv_sec = milliseconds / 1000;
    ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    // nanosleep leaves the unslept time in ts, so a signal neither cuts the wait short nor
    // restarts it.
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

DWORD GetTickCount()
{
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // Wraps to 0 after 2^32 ms, about 49.7 days; unsigned subtraction of two ticks still gives the
    // right interval across one wrap.
    return static_cast<DWORD>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                              static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

namespace platform::win32 {

std::string GetProgramPath()
{
    char buf[PATH_MAX + 1];
    // readlink writes no NUL, so the string is built from the returned length.
    ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
    if (n <= 0) {
        SetLastErrorFromErrno();
        return std::string();
    }
    return std::string(buf, static_cast<size_t>(n));
}

std::string GetProgramFileName()
{
    std::string path = GetProgramPath();
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string GetProgramDirectory()
{
    std::string path = GetProgramPath();
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    // A program directly under the root gives "/", not an empty name.
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace platform::win32
