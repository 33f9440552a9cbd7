// Files with share modes kept by flock between processes.
#include "platform/win32/FileShare.h"

#include "platform/win32/Errors.h"
#include "platform/win32/Path.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

namespace platform::win32 {

// Implements the file calls over plain descriptors, each owned by a FileObject that the handle
// leads to. CreateFileA opens the file, refuses folders, takes the flock that stands for the share
// mode, empties the file if asked and only then registers the handle. The other calls find the
// FileObject again through Lookup and work on its descriptor, whose kernel file position is the
// file pointer that reads, writes, SetFilePointer and SetEndOfFile share. Failures are reported
// through the thread's last error.
FileObject::FileObject(int fd) : m_fd(fd) {}

FileObject::~FileObject()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool FileObject::CloseNow()
{
    if (m_fd < 0)
        return true;
    const int fd = m_fd;
    // Cleared before the close, whatever its result, so that neither a second call nor the
    // destructor closes a number that may by then belong to another file.
    m_fd = -1;
    if (::close(fd) == 0)
        return true;
    SetLastErrorFromErrno();
    return false;
}

} // namespace platform::win32

namespace {

using platform::win32::FileObject;
using platform::win32::SetLastErrorFromErrno;

// The folder part of a path ("." when it has none).
std::string FolderOf(const std::string& path)
{
    // "/tmp/a.cfg" gives "/tmp", "/a.cfg" gives "/" and "a.cfg" gives ".".
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// The system tells a missing file (2) from a missing folder (3).
void SetNotFoundError(const std::string& path, int err)
{
    struct stat st {};
    // ENOENT alone does not tell which part is missing, so the folder is looked up separately;
    // ENOTDIR already means that a part of the path before the last is no folder.
    if (err == ENOTDIR || (err == ENOENT && ::stat(FolderOf(path).c_str(), &st) != 0))
        SetLastError(ERROR_PATH_NOT_FOUND);
    else
        SetLastErrorFromErrno(err);
}

FileObject* Lookup(HANDLE file, std::shared_ptr<platform::win32::KernelObject>& keep)
{
    // The returned pointer is valid only as long as the caller holds `keep`, which shares
    // ownership of the object. An object of another type, such as an event, gives
    // ERROR_INVALID_HANDLE.
    keep = platform::win32::LookupHandle(file);
    auto* f = dynamic_cast<FileObject*>(keep.get());
    if (!f && keep)
        SetLastError(ERROR_INVALID_HANDLE);
    return f;
}

} // namespace

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES attributes,
                   DWORD disposition, DWORD flags, HANDLE templateFile)
{
    (void)attributes;
    (void)flags;
    (void)templateFile;
    if (!name || !*name) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    const std::string path = platform::win32::ResolvePath(name);
    if (path.size() > MAX_PATH) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return INVALID_HANDLE_VALUE;
    }

    int oflags = O_CLOEXEC;
    const bool canWrite = (access & GENERIC_WRITE) != 0;
    const bool canRead = (access & GENERIC_READ) != 0;
    oflags |= canWrite ? (canRead ? O_RDWR : O_WRONLY) : O_RDONLY;
    // Emptying is put off instead of passing O_TRUNC, which would wipe the contents during the
    // open, before the lock shows whether another process holds the file.
    bool truncate = false;
    switch (disposition) {
    case CREATE_NEW: oflags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS:
        oflags |= O_CREAT;
        truncate = true;
        break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: oflags |= O_CREAT; break;
    case TRUNCATE_EXISTING:
        // Emptying needs a descriptor open for writing, so this disposition is refused without
        // GENERIC_WRITE.
        if (!canWrite) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_HANDLE_VALUE;
        }
        truncate = true;
        break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
    }

    int fd = ::open(path.c_str(), oflags, 0666);
    if (fd < 0) {
        // Saved at once, because the stat made while choosing the error can overwrite errno.
        const int err = errno;
        if (err == EEXIST)
            SetLastError(ERROR_FILE_EXISTS);
        else if (err == ENOENT || err == ENOTDIR)
            SetNotFoundError(path, err);
        else
            SetLastErrorFromErrno(err);
        return INVALID_HANDLE_VALUE;
    }
    struct stat st {};
    // Opening a folder read-only succeeds on POSIX systems, so it has to be turned away here.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }

    // The share mode: what this open lets others do.
    const bool othersRead = (shareMode & FILE_SHARE_READ) != 0;
    const bool othersWrite = (shareMode & FILE_SHARE_WRITE) != 0;
    int lock = 0;
    // Sharing both reading and writing takes no lock. A read-only open with FILE_SHARE_READ takes
    // LOCK_SH, so several such readers coexist; the remaining cases take LOCK_EX, for example a
    // writer that shares only reading.
    if (!(othersRead && othersWrite))
        lock = (!canWrite && othersRead) ? LOCK_SH : LOCK_EX;
    if (lock) {
        int rc;
        // LOCK_NB makes a conflict fail at once with EWOULDBLOCK instead of waiting; only an
        // interrupted call is repeated.
        do
            rc = ::flock(fd, lock | LOCK_NB);
        while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            const int err = errno;
            ::close(fd);
            if (err == EWOULDBLOCK)
                SetLastError(ERROR_SHARING_VIOLATION);
            else
                SetLastErrorFromErrno(err);
            return INVALID_HANDLE_VALUE;
        }
    }
    // Only a regular file has contents to empty (devices such as the null
    // device are opened as they are).
    if (truncate && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) {
        // The error is stored before the close, which could change errno. Closing also gives up
        // the lock.
        SetLastErrorFromErrno();
        ::close(fd);
        return INVALID_HANDLE_VALUE;
    }
    SetLastError(ERROR_SUCCESS);
    return platform::win32::RegisterHandle(new FileObject(fd));
}

namespace {

// Moves count bytes with `step` (read or write of one call) until all are
// done, the end of the file is met (a step of 0) or a call fails.
template <class Step>
BOOL TransferAll(HANDLE file, DWORD count, LPDWORD done, bool nullBuffer, bool zeroIsFull, Step step)
{
    // Set to 0 first, so that the early failures below also report that nothing was moved.
    if (done)
        *done = 0;
    std::shared_ptr<platform::win32::KernelObject> keep;
    FileObject* f = Lookup(file, keep);
    if (!f)
        return FALSE;
    // A null buffer is accepted when count is 0; the loop then does not run and the call succeeds.
    if (count && nullBuffer) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    DWORD moved = 0;
    BOOL ok = TRUE;
    while (moved < count) {
        // One call may move fewer bytes than asked, so each step continues at the offset reached:
        // if 300 of 1000 bytes are done, the next asks for 700 at offset 300.
        const ssize_t n = step(f->Fd(), moved, count - moved);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            SetLastErrorFromErrno();
            ok = FALSE;
            break;
        }
        // For a read this is the end of the file and still a success; the caller sees it by a
        // count smaller than asked, or 0.
        if (n == 0) {
            if (zeroIsFull) { // a write that makes no progress: the disk is full
                SetLastError(ERROR_DISK_FULL);
                ok = FALSE;
            }
            break;
        }
        moved += static_cast<DWORD>(n);
    }
    // Set after a failure as well, so the caller learns how much was moved before it.
    if (done)
        *done = moved;
    return ok;
}

} // namespace

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD read, LPVOID overlapped)
{
    (void)overlapped;
    auto* p = static_cast<char*>(buffer);
    return TransferAll(file, count, read, buffer == nullptr, false,
                       [p](int fd, DWORD at, DWORD n) { return ::read(fd, p + at, n); });
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD written, LPVOID overlapped)
{
    (void)overlapped;
    const auto* p = static_cast<const char*>(buffer);
    return TransferAll(file, count, written, buffer == nullptr, true,
                       [p](int fd, DWORD at, DWORD n) { return ::write(fd, p + at, n); });
}

DWORD SetFilePointer(HANDLE file, LONG distance, LONG* high, DWORD method)
{
    std::shared_ptr<platform::win32::KernelObject> keep;
    FileObject* f = Lookup(file, keep);
    if (!f)
        return INVALID_SET_FILE_POINTER;
    // With high given, the two halves form one signed 64-bit distance. The low half goes through
    // uint32_t so that its sign does not spread into the high half: high -1 with distance -16
    // gives -16, and high 1 with distance 0 gives 4294967296.
    int64_t move = high ? (static_cast<int64_t>(*high) << 32) | static_cast<uint32_t>(distance)
                        : static_cast<int64_t>(distance);
    int whence;
    switch (method) {
    case FILE_BEGIN: whence = SEEK_SET; break;
    case FILE_CURRENT: whence = SEEK_CUR; break;
    case FILE_END: whence = SEEK_END; break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_SET_FILE_POINTER;
    }
    const off_t here = ::lseek(f->Fd(), 0, SEEK_CUR);
    off_t base = 0;
    if (whence == SEEK_CUR)
        base = here;
    else if (whence == SEEK_END) {
        struct stat st {};
        if (::fstat(f->Fd(), &st) != 0) {
            SetLastErrorFromErrno();
            return INVALID_SET_FILE_POINTER;
        }
        base = st.st_size;
    }
    // The target is computed before anything moves, so a refused one leaves the position as it
    // was. In a file of 100 bytes, FILE_END with -10 gives 90, while -101 gives -1 and fails.
    const int64_t target = static_cast<int64_t>(base) + move;
    if (target < 0) {
        SetLastError(ERROR_NEGATIVE_SEEK);
        return INVALID_SET_FILE_POINTER;
    }
    // Without high the result must fit the return value, and 0xFFFFFFFF is excluded because it
    // equals INVALID_SET_FILE_POINTER.
    if (!high && target > 0xFFFFFFFELL) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    if (::lseek(f->Fd(), static_cast<off_t>(target), SEEK_SET) < 0) {
        SetLastErrorFromErrno();
        return INVALID_SET_FILE_POINTER;
    }
    if (high)
        *high = static_cast<LONG>(target >> 32);
    // With high given, a valid low part can equal INVALID_SET_FILE_POINTER; the cleared last error
    // lets the caller tell it from a failure.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(target & 0xFFFFFFFFu);
}

DWORD GetFileSize(HANDLE file, LPDWORD high)
{
    std::shared_ptr<platform::win32::KernelObject> keep;
    FileObject* f = Lookup(file, keep);
    if (!f)
        return INVALID_FILE_SIZE;
    struct stat st {};
    if (::fstat(f->Fd(), &st) != 0) {
        SetLastErrorFromErrno();
        return INVALID_FILE_SIZE;
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    // A size of 5 GiB gives high 1 and returns 1073741824. Without high, such a size fails rather
    // than being returned cut short.
    if (high)
        *high = static_cast<DWORD>(size >> 32);
    else if (size >> 32) {
        SetLastError(ERROR_FILE_TOO_LARGE);
        return INVALID_FILE_SIZE;
    }
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(size & 0xFFFFFFFFu);
}

BOOL SetEndOfFile(HANDLE file)
{
    std::shared_ptr<platform::win32::KernelObject> keep;
    FileObject* f = Lookup(file, keep);
    if (!f)
        return FALSE;
    // The cut is made at the current file pointer, so callers move it with SetFilePointer first.
    // ftruncate leaves the pointer in place, and a part added beyond the old end reads as zeros.
    const off_t here = ::lseek(f->Fd(), 0, SEEK_CUR);
    if (here < 0 || ::ftruncate(f->Fd(), here) != 0) {
        SetLastErrorFromErrno();
        return FALSE;
    }
    return TRUE;
}
