/*
 * Exercises Win32-style file handles on top of POSIX files: sharing between opens, creation
 * dispositions, error codes and the file pointer. Each test works in its own temporary folder and
 * opens files through one helper that fixes the arguments that do not vary. Refusals are checked
 * in pairs, first the invalid handle and then GetLastError, which has to be read before another
 * call can change it. Sharing is tested both inside one process and against a child process that
 * holds a flock on the file.
 */
#include "platform/win32/FileShare.h"

#include "tests/shared/cpp/com/util/TestSupport.h"

#include "platform/win32/Errors.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

class ShareModeFiles : public ::testing::Test {
protected:
    // Must be declared before dir, which is initialised from it.
    corvane::test::TempDir temp;
    std::string dir = temp.Path();
    std::string Path(const std::string& name) const { return temp.File(name); }
    static std::string Contents(const std::string& path) { return corvane::test::ReadFile(path); }
    static HANDLE Open(const std::string& path, DWORD access, DWORD share, DWORD disposition)
    {
        return CreateFileA(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
};

TEST_F(ShareModeFiles, ShareModesBetweenOpens)
{
    const std::string p = Path("f.bin");
    HANDLE w = Open(p, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
    ASSERT_NE(w, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(w, "abcdef", 6, &n, nullptr));
    EXPECT_EQ(n, 6u);
    // Shared with no one: every other open is refused, and CREATE_ALWAYS
    // does not empty the file it cannot have.
    EXPECT_EQ(Open(p, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(Open(p, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    // The refused CREATE_ALWAYS must leave the six bytes in place, so truncation may happen only
    // after the share check succeeds.
    EXPECT_EQ(Contents(p), "abcdef");
    ASSERT_TRUE(CloseHandle(w));

    HANDLE r1 = Open(p, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    HANDLE r2 = Open(p, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    ASSERT_NE(r1, INVALID_HANDLE_VALUE);
    ASSERT_NE(r2, INVALID_HANDLE_VALUE);
    // Both readers share reading only, so a writer is refused even though it offers to share
    // reading itself.
    EXPECT_EQ(Open(p, GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    // An open that lets others read and write takes no lock at all.
    HANDLE free = Open(p, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    EXPECT_NE(free, INVALID_HANDLE_VALUE);
    CloseHandle(free);
    char buf[8] = {};
    ASSERT_TRUE(ReadFile(r2, buf, 8, &n, nullptr));
    // Eight bytes were asked for and six exist: a read that meets the end of the file succeeds
    // with a short count.
    EXPECT_EQ(n, 6u);
    EXPECT_EQ(std::string(buf, 6), "abcdef");
    CloseHandle(r1);
    CloseHandle(r2);
}

TEST_F(ShareModeFiles, AnotherProcessHoldingTheFileIsASharingViolation)
{
    const std::string p = Path("held.bin");
    std::ofstream(p) << "x";
    // The child writes one byte to this pipe once it has the lock.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(p.c_str(), O_RDWR);
        ::flock(fd, LOCK_EX);
        (void)!::write(ready[1], "l", 1);
        ::sleep(30);
        ::_exit(0);
    }
    char c;
    // Blocks until the child's byte arrives; without it the open below could run before the lock
    // is taken.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_EQ(Open(p, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // The kernel drops the flock when the killed child's descriptor closes, and waitpid has made
    // sure that the child is gone, so this open cannot race with it.
    HANDLE h = Open(p, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST_F(ShareModeFiles, DispositionsAndErrors)
{
    const std::string p = Path("d.bin");
    EXPECT_EQ(Open(p, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // A missing folder is reported differently from a missing file in an existing folder, as in
    // the case above.
    EXPECT_EQ(Open(Path("no/d.bin"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    HANDLE h = Open(p, GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    // CREATE_NEW made the file a moment ago, so repeating it must fail rather than open the
    // existing one.
    EXPECT_EQ(Open(p, GENERIC_WRITE, 0, CREATE_NEW), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
    // A folder cannot be opened as a file and reports access denied.
    EXPECT_EQ(Open(dir, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // 300 characters exceed the usual limit of 255 for a single file name.
    EXPECT_EQ(Open(dir + "/" + std::string(300, 'n'), GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
    // Backslashes and the case of the file name.
    std::ofstream(Path("MiXed.TXT")) << "hello";
    h = Open(dir + "\\mixed.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileSize(h, nullptr), 5u);
    CloseHandle(h);
    EXPECT_FALSE(ReadFile(reinterpret_cast<HANDLE>(0x7777), nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(ShareModeFiles, PointerSizeAndEnd)
{
    HANDLE h = Open(Path("p.bin"), GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n;
    ASSERT_TRUE(WriteFile(h, "0123456789", 10, &n, nullptr));
    EXPECT_EQ(SetFilePointer(h, 4, nullptr, FILE_BEGIN), 4u);
    // The pointer moves from the end, 10 - 1 = 9, and the next call goes back two from there to 7.
    EXPECT_EQ(SetFilePointer(h, -1, nullptr, FILE_END), 9u);
    EXPECT_EQ(SetFilePointer(h, -2, nullptr, FILE_CURRENT), 7u);
    // 7 - 8 would be -1, so the move is refused; the zero move below shows that the pointer stayed
    // at 7.
    EXPECT_EQ(SetFilePointer(h, -8, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 7u);
    // Cuts the file at the pointer, dropping the last three of the ten bytes.
    ASSERT_TRUE(SetEndOfFile(h));
    EXPECT_EQ(GetFileSize(h, nullptr), 7u);
    // The high half counts units of 2^32 bytes, so high 1 with low 0 is an offset of 4 GiB. The
    // low half comes back as the result and the high half through the pointer.
    LONG high = 1;
    EXPECT_EQ(SetFilePointer(h, 0, &high, FILE_BEGIN), 0u); // 4 GiB
    EXPECT_EQ(high, 1);
    // SetEndOfFile also extends: the file grows from 7 bytes to 4 GiB.
    ASSERT_TRUE(SetEndOfFile(h));
    DWORD sizeHigh = 0;
    EXPECT_EQ(GetFileSize(h, &sizeHigh), 0u);
    EXPECT_EQ(sizeHigh, 1u);
    // Without a place for the high half the size does not fit the result, so the call fails
    // instead of returning a misleading 0.
    EXPECT_EQ(GetFileSize(h, nullptr), INVALID_FILE_SIZE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_TOO_LARGE));
    CloseHandle(h);
}

} // namespace
