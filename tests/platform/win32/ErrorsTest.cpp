// Win32 error numbers: the errno table, the per-thread last error, texts
// and the message formatter.
#include "platform/win32/Errors.h"
#include "platform/win32/Process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

using namespace platform::win32;

// Checks how a failed system call becomes a Win32 error and then a text. The errno value is
// translated by one of two tables, for general calls or for sockets; SetLastErrorFromErrno stores
// the result for the calling thread, GetLastError reads it back, and FormatMessageA turns a number
// into its message. The last test covers the process and thread numbers and the program's path,
// whose functions report a short buffer through the same last error.
TEST(Errors, ErrnoTable)
{
    struct Case {
        int err;
        DWORD win32;
        // Differs from the general code where sockets have their own: EAGAIN is
        // ERROR_LOCK_VIOLATION for one and WSAEWOULDBLOCK for the other, while ENOENT gives the
        // same code in both.
        DWORD wsa;
    } cases[] = {
        {0, ERROR_SUCCESS, ERROR_SUCCESS},
        {ENOENT, ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND},
        {ENOTDIR, ERROR_PATH_NOT_FOUND, ERROR_PATH_NOT_FOUND},
        {EACCES, ERROR_ACCESS_DENIED, WSAEACCES},
        {ETXTBSY, ERROR_SHARING_VIOLATION, ERROR_SHARING_VIOLATION},
        {ENOSPC, ERROR_DISK_FULL, ERROR_DISK_FULL},
        {EBADF, ERROR_INVALID_HANDLE, WSAEBADF},
        {EEXIST, ERROR_FILE_EXISTS, ERROR_FILE_EXISTS},
        {EINVAL, ERROR_INVALID_PARAMETER, WSAEINVAL},
        {ETIMEDOUT, ERROR_TIMEOUT, WSAETIMEDOUT},
        {ECONNREFUSED, ERROR_CONNECTION_REFUSED, WSAECONNREFUSED},
        {ECONNRESET, ERROR_NETNAME_DELETED, WSAECONNRESET},
        {EAGAIN, ERROR_LOCK_VIOLATION, WSAEWOULDBLOCK},
        {EADDRINUSE, ERROR_GEN_FAILURE, WSAEADDRINUSE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Win32ErrorFromErrno(c.err), c.win32) << std::strerror(c.err);
        EXPECT_EQ(WsaErrorFromErrno(c.err), c.wsa) << std::strerror(c.err);
    }
}

TEST(Errors, CapturedWhereTheFailureHappensAndKeptPerThread)
{
    ASSERT_LT(::open("/nonexistent-folder-of-corvane/x", O_RDONLY), 0);
    // Has to follow the failed open directly, as another library call in between could change
    // errno.
    EXPECT_EQ(SetLastErrorFromErrno(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // Starts as something other than ERROR_SUCCESS, so the check below shows that the thread
    // really stored its answer.
    DWORD other = 1;
    std::thread t([&] {
        other = GetLastError(); // a fresh thread has no error
        SetLastError(ERROR_ACCESS_DENIED);
    });
    t.join();
    EXPECT_EQ(other, ERROR_SUCCESS);
    // The thread's ERROR_ACCESS_DENIED did not reach this one.
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    SetLastError(ERROR_SUCCESS);
}

TEST(Errors, MessageFormatter)
{
    char* text = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the function allocates the text and stores its address
    // through the buffer argument, hence the cast of a pointer to a pointer. The caller frees it
    // with LocalFree.
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, 32, 1024,
                             reinterpret_cast<LPSTR>(&text), 0, nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text, n),
              "The process cannot access the file because it is being used by another process.\r\n");
    LocalFree(text);

    char buffer[64];
    // The count leaves out the terminator: 17 characters of text and the CR LF make 19.
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 5, 0, buffer, sizeof buffer, nullptr), 19u);
    EXPECT_STREQ(buffer, "Access is denied.\r\n");
    // Ten bytes cannot hold the text, so the call fails instead of cutting it.
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 32, 0, buffer, 10, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 999999, 0, buffer, sizeof buffer, nullptr),
              0u);
    EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
    // A text with an insert needs its arguments or IGNORE_INSERTS.
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_BAD_EXE_FORMAT, 0, buffer,
                             sizeof buffer, nullptr),
              0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_GT(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             ERROR_BAD_EXE_FORMAT, 0, buffer, sizeof buffer, nullptr),
              0u);
    EXPECT_STREQ(buffer, "%1 is not a valid Win32 application.\r\n");
}

TEST(Process, IdentityAndProgramName)
{
    EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(::getpid()));
    // The test program has to be built under this name.
    EXPECT_EQ(GetProgramFileName(), "platform_win32_test");
    EXPECT_EQ(GetProgramDirectory() + "/" + GetProgramFileName(), GetProgramPath());
    char path[4096];
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    EXPECT_EQ(std::string(path, n), GetProgramPath());
    char small[4];
    // A path that is cut returns the full buffer size, here three characters and the terminator,
    // so a result equal to the size means it did not fit.
    EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof small), 4u);
    EXPECT_EQ(small[3], '\0');
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    DWORD tid = 0;
    std::thread t([&] { tid = GetCurrentThreadId(); });
    t.join();
    EXPECT_NE(tid, GetCurrentThreadId());
}
