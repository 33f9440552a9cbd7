/*
 * Gives file access in three layers: a raw POSIX descriptor, a C stream on top of the same
 * interface, and a class that chooses one of the two or serves reads from a copy of the whole file
 * in memory. A failing call throws or returns an error code depending on m_byRaise, so callers
 * that switch exceptions off must check results. Loading a copy draws on two process-wide stores
 * guarded by mutexes, one for memory buffers and one for open descriptors. Once a copy is held,
 * opening for reading, seeking and closing touch only its flags and position, until it is dropped.
 */
#include "quillset/CFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>
#include <new>

#include "quillset/Exceptions.h"
#include "platform/win32/Path.h"

namespace quillset {

// ---------------------------------------------------------------- CFile

CFile::CFile(const std::string& fileName, uint8_t raiseOnError)
    : m_sFileName(fileName), m_byRaise(raiseOnError), m_hFile(-1)
{}

// A failing close goes unnoticed here; call Close first when its result matters.
CFile::~CFile()
{
    if (m_hFile != -1)
        ::close(m_hFile);
}

bool CFile::IsOpen() const
{
    return m_hFile != -1;
}

// Returns the former setting so that a caller can switch exceptions off for a while and then
// restore it.
uint8_t CFile::SetExceptions(uint8_t raiseOnError)
{
    const uint8_t previous = m_byRaise;
    m_byRaise = raiseOnError;
    return previous;
}

int CFile::Create()
{
    // Opening over a live descriptor would lose it without closing it.
    QS_ASSERT(m_hFile == -1);
    if (m_sFileName.empty()) {
        if (m_byRaise)
            ThrowLogException(LOGEXC_INTERNAL, 62500, 1);
        return 1;
    }
    const std::string name = platform::win32::ResolvePath(m_sFileName);
    // There is no O_TRUNC, so an existing file keeps its content and is overwritten from the
    // start.
    m_hFile = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (m_hFile == -1) {
        if (m_byRaise)
            ThrowFileException(62501, 20, errno, m_sFileName);
        return 1;
    }
    return 0;
}

int CFile::Open(bool readOnly)
{
    QS_ASSERT(m_hFile == -1);
    if (m_sFileName.empty()) {
        if (m_byRaise)
            ThrowLogException(LOGEXC_INTERNAL, 62502, 1);
        return 1;
    }
    const std::string name = platform::win32::ResolvePath(m_sFileName);
    m_hFile = ::open(name.c_str(), (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    if (m_hFile == -1) {
        if (m_byRaise)
            ThrowFileException(62503, 15, errno, m_sFileName);
        return 1;
    }
    return 0;
}

// Closing a file that is not open gives -1 here, while the stream version gives 0.
int CFile::Close()
{
    if (m_hFile == -1)
        return -1;
    const int result = ::close(m_hFile);
    // Cleared even when close reported an error, because the descriptor must not be closed a
    // second time: its number may already belong to another file.
    m_hFile = -1;
    return result;
}

// Loops because write may accept only part of the data. On failure, the pieces already accepted
// stay in the file.
int CFile::Write(const void* buffer, int64_t count)
{
    QS_ASSERT(m_hFile != -1);
    const char* p = static_cast<const char*>(buffer);
    int64_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(m_hFile, p + done, static_cast<size_t>(count - done));
        // A signal interrupted the call before anything was transferred, so the same piece is
        // tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write of 0 bytes sets no errno, so it is reported as a full disk; retrying it
            // could loop forever.
            const int err = n < 0 ? errno : ENOSPC;
            if (m_byRaise)
                ThrowFileException(62504, 16, err, m_sFileName);
            return 1;
        }
        done += n;
    }
    return 0;
}

// Returns the number of bytes read, which is below count only at the end of the file, or -1 on a
// read error. With exceptions off, a forbidden short read is visible only in that number.
int64_t CFile::Read(void* buffer, int64_t count, bool shortReadAllowed)
{
    QS_ASSERT(m_hFile != -1);
    char* p = static_cast<char*>(buffer);
    int64_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(m_hFile, p + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            if (m_byRaise)
                ThrowFileException(62506, 21, errno, m_sFileName);
            return -1;
        }
        if (n == 0)
            break;
        done += n;
    }
    // The end of the file is no system error, hence -1 in place of errno.
    if (done < count && !shortReadAllowed && m_byRaise)
        ThrowFileException(62505, 14, -1, m_sFileName);
    return done;
}

int CFile::SeekRelative(int64_t offset)
{
    QS_ASSERT(m_hFile != -1);
    if (::lseek(m_hFile, offset, SEEK_CUR) == static_cast<off_t>(-1)) {
        if (m_byRaise)
            ThrowFileException(62507, 9, errno, m_sFileName);
        return 1;
    }
    return 0;
}

// A position behind the end is accepted; the file grows only when something is written there.
int CFile::Seek(int64_t position)
{
    QS_ASSERT(m_hFile != -1);
    if (::lseek(m_hFile, position, SEEK_SET) == static_cast<off_t>(-1)) {
        if (m_byRaise)
            ThrowFileException(62508, 9, errno, m_sFileName);
        return 1;
    }
    return 0;
}

int CFile::SeekToEnd()
{
    QS_ASSERT(m_hFile != -1);
    if (::lseek(m_hFile, 0, SEEK_END) == static_cast<off_t>(-1)) {
        if (m_byRaise)
            ThrowFileException(62509, 9, errno, m_sFileName);
        return 1;
    }
    return 0;
}

// A move by 0 bytes makes lseek report the current offset.
int64_t CFile::GetPosition()
{
    QS_ASSERT(m_hFile != -1);
    const off_t pos = ::lseek(m_hFile, 0, SEEK_CUR);
    if (pos == static_cast<off_t>(-1)) {
        if (m_byRaise)
            ThrowFileException(62510, 9, errno, m_sFileName);
        return -1;
    }
    return pos;
}

int64_t CFile::GetSize()
{
    QS_ASSERT(m_hFile != -1);
    struct stat st;
    if (::fstat(m_hFile, &st) != 0) {
        if (m_byRaise)
            ThrowFileException(62520, 27, -1, m_sFileName);
        return -1;
    }
    return st.st_size;
}

int64_t CFile::GetTime()
{
    QS_ASSERT(m_hFile != -1);
    struct stat st;
    if (::fstat(m_hFile, &st) != 0) {
        if (m_byRaise)
            ThrowFileException(62521, 27, -1, m_sFileName);
        return -1;
    }
    return st.st_mtime;
}

// Writes in pieces of at most 512 bytes: a count of 1200 goes out as 512, 512 and 176. The
// position ends up behind the last zero.
int CFile::WriteZeros(int64_t position, int64_t count)
{
    if (Seek(position) != 0)
        return 1;
    static const char zeros[512] = {};
    while (count > 0) {
        const int64_t piece = count < 512 ? count : 512;
        if (Write(zeros, piece) != 0)
            return 1;
        count -= piece;
    }
    return 0;
}

// An empty name or an open descriptor can raise, but a failed removal only returns 1, whatever
// m_byRaise says.
int CFile::Delete()
{
    if (m_sFileName.empty()) {
        if (m_byRaise)
            ThrowLogException(LOGEXC_INTERNAL, 62522, 1);
        return 1;
    }
    if (m_hFile != -1) {
        if (m_byRaise)
            ThrowLogException(LOGEXC_INTERNAL, 62523, 1);
        return 1;
    }
    return std::remove(platform::win32::ResolvePath(m_sFileName).c_str()) == 0 ? 0 : 1;
}

// Copies from the current position of source to the current position here; a count of 0 means up
// to the end of source. A count of 5000 is copied as 2000, 2000 and 1000. A read or write error
// that does not throw ends the loop, so callers must compare the returned total with what they
// expected.
int64_t CFile::CopyFrom(CFile& source, int64_t count)
{
    constexpr int64_t PIECE = 2000;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[PIECE]);
    // Thrown even with exceptions off, since the return value is a byte total and has no code for
    // this case.
    if (!buffer)
        throw CMemoryException(62519);
    int64_t total = 0;
    int64_t wanted = count;
    for (;;) {
        const int64_t piece = (count != 0 && wanted < PIECE) ? wanted : PIECE;
        // Short reads are allowed because the end of source is the normal way to finish when count
        // is 0.
        const int64_t got = source.Read(buffer.get(), piece, true);
        if (got < 0)
            break;
        if (got > 0 && Write(buffer.get(), got) != 0)
            break;
        total += got;
        if (count != 0)
            wanted -= got;
        // A piece shorter than 2000 bytes means either the end of source or the last part of
        // count.
        if (got < PIECE || (count != 0 && wanted <= 0))
            break;
    }
    return total;
}

// ---------------------------------------------------------------- CBufferedFile

CBufferedFile::CBufferedFile(const std::string& fileName, uint8_t raiseOnError)
    : CFile(fileName, raiseOnError), m_hBufferedFile(nullptr)
{}

// Closes only the stream; the base destructor runs afterwards and looks after the descriptor
// member.
CBufferedFile::~CBufferedFile()
{
    if (m_hBufferedFile != nullptr)
        std::fclose(m_hBufferedFile);
}

bool CBufferedFile::IsOpen() const
{
    return m_hBufferedFile != nullptr;
}

int CBufferedFile::Create()
{
    QS_ASSERT(m_hBufferedFile == NULL);
    if (m_sFileName.empty()) {
        if (m_byRaise)
            ThrowLogException(LOGEXC_INTERNAL, 61600, 1);
        return 1;
    }
    // Mode w+ empties an existing file. The e keeps the stream from being inherited by programs
    // started with exec.
    m_hBufferedFile = std::fopen(platform::win32::ResolvePath(m_sFileName).c_str(), "w+be");
    if (m_hBufferedFile == nullptr) {
        if (m_byRaise)
            ThrowFileException(61601, 20, errno, m_sFileName);
        return 1;
    }
    return 0;
}

int CBufferedFile::Open(bool readOnly)
{
    QS_ASSERT(m_hBufferedFile == NULL);
    if (m_sFileName.empty()) {
        if (m_byRaise)
            ThrowLogException(LOGEXC_INTERNAL, 61602, 1);
        return 1;
    }
    // The name as given first; the case-insensitive search of its folders
    // only when there is no such file.
    std::string direct = m_sFileName;
    std::replace(direct.begin(), direct.end(), '\\', '/');
    m_hBufferedFile = std::fopen(direct.c_str(), readOnly ? "rbe" : "r+be");
    // Other errors, such as denied access, are reported as they are, because the file was found
    // and a search by name would not help.
    if (m_hBufferedFile == nullptr && errno == ENOENT)
        m_hBufferedFile =
            std::fopen(platform::win32::ResolvePath(m_sFileName).c_str(), readOnly ? "rbe" : "r+be");
    if (m_hBufferedFile == nullptr) {
        if (m_byRaise)
            ThrowFileException(61603, 15, errno, m_sFileName);
        return 1;
    }
    return 0;
}

// fclose also flushes, so a write error held back by the buffer can first show up in this result.
int CBufferedFile::Close()
{
    if (m_hBufferedFile == nullptr)
        return 0;
    const int result = std::fclose(m_hBufferedFile);
    m_hBufferedFile = nullptr;
    return result;
}

// Success means the stream took the bytes, not that they are on disk. On a stream open for both
// directions, C requires a seek between a read and a following write, and a seek or flush the
// other way round.
int CBufferedFile::Write(const void* buffer, int64_t count)
{
    QS_ASSERT(m_hBufferedFile != NULL);
    if (count <= 0)
        return 0;
    // Cleared so that the exception cannot carry a leftover error from an earlier call.
    errno = 0;
    const size_t n = std::fwrite(buffer, 1, static_cast<size_t>(count), m_hBufferedFile);
    if (static_cast<int64_t>(n) < count) {
        if (m_byRaise)
            ThrowFileException(61604, 16, errno, m_sFileName);
        return 1;
    }
    return 0;
}

// fread does not tell an error from the end of the file, so both appear as a short count and -1 is
// never returned.
int64_t CBufferedFile::Read(void* buffer, int64_t count, bool shortReadAllowed)
{
    QS_ASSERT(m_hBufferedFile != NULL);
    if (count <= 0)
        return 0;
    const size_t n = std::fread(buffer, 1, static_cast<size_t>(count), m_hBufferedFile);
    if (static_cast<int64_t>(n) < count && !shortReadAllowed && m_byRaise)
        ThrowFileException(61605, 14, -1, m_sFileName);
    return static_cast<int64_t>(n);
}

int CBufferedFile::SeekRelative(int64_t offset)
{
    QS_ASSERT(m_hBufferedFile != NULL);
    if (std::fseek(m_hBufferedFile, static_cast<long>(offset), SEEK_CUR) != 0) {
        if (m_byRaise)
            ThrowFileException(61607, 9, errno, m_sFileName);
        return 1;
    }
    return 0;
}

int CBufferedFile::Seek(int64_t position)
{
    QS_ASSERT(m_hBufferedFile != NULL);
    if (std::fseek(m_hBufferedFile, static_cast<long>(position), SEEK_SET) != 0) {
        if (m_byRaise)
            ThrowFileException(61608, 9, errno, m_sFileName);
        return 1;
    }
    return 0;
}

int CBufferedFile::SeekToEnd()
{
    QS_ASSERT(m_hBufferedFile != NULL);
    if (std::fseek(m_hBufferedFile, 0, SEEK_END) != 0) {
        if (m_byRaise)
            ThrowFileException(61609, 9, errno, m_sFileName);
        return 1;
    }
    return 0;
}

// ftell takes the stream's buffer into account, which the offset of the underlying descriptor
// would not.
int64_t CBufferedFile::GetPosition()
{
    QS_ASSERT(m_hBufferedFile != NULL);
    const long pos = std::ftell(m_hBufferedFile);
    if (pos < 0) {
        if (m_byRaise)
            ThrowFileException(61610, 9, errno, m_sFileName);
        return -1;
    }
    return pos;
}

// The status is asked for by name, so it counts only what the stream has already flushed.
int64_t CBufferedFile::GetSize()
{
    QS_ASSERT(m_hBufferedFile != NULL);
    struct stat st;
    if (::stat(platform::win32::ResolvePath(m_sFileName).c_str(), &st) != 0) {
        if (m_byRaise)
            ThrowFileException(61611, 27, -1, m_sFileName);
        return -1;
    }
    return st.st_size;
}

int64_t CBufferedFile::GetTime()
{
    QS_ASSERT(m_hBufferedFile != NULL);
    struct stat st;
    if (::stat(platform::win32::ResolvePath(m_sFileName).c_str(), &st) != 0) {
        if (m_byRaise)
            ThrowFileException(61612, 27, -1, m_sFileName);
        return -1;
    }
    return st.st_mtime;
}

// ---------------------------------------------------------------- COrvKiteFile

COrvKiteFile::COrvKiteFile(const std::string& fileName, uint8_t raiseOnError, uint8_t unbuffered)
    : CBufferedFile(fileName, raiseOnError), m_byUnbuffered(unbuffered), m_byHeaderRead(0), m_HeaderTail{}
{}

// While an image is held, no real file is open and m_bImageOpen alone stands for the open state.
bool COrvKiteFile::IsOpen() const
{
    if (m_bImage)
        return m_bImageOpen;
    return m_byUnbuffered ? CFile::IsOpen() : CBufferedFile::IsOpen();
}
int COrvKiteFile::Create()
{
    // A held image would otherwise keep answering reads in place of the new file.
    DropImage();
    return m_byUnbuffered ? CFile::Create() : CBufferedFile::Create();
}
int COrvKiteFile::Open(bool readOnly)
{
    // Reopening for reading only rewinds the image, so changes made on disk since the load are not
    // seen. Opening for writing drops the image and goes to the real file.
    if (m_bImage && readOnly) {
        m_bImageOpen = true;
        m_lImagePos = 0;
        return 0;
    }
    DropImage();
    return m_byUnbuffered ? CFile::Open(readOnly) : CBufferedFile::Open(readOnly);
}
int COrvKiteFile::Close()
{
    // The bytes stay in memory for the next read-only Open; DropImage is what gives them up.
    if (m_bImage) {
        m_bImageOpen = false;
        return 0;
    }
    return m_byUnbuffered ? CFile::Close() : CBufferedFile::Close();
}

namespace {

// Buffers of images that were dropped, kept for the next loads: a set opened
// again loads files of the same sizes, and a fresh buffer of that size would
// be mapped and faulted in page by page every time.
class TImagePool {
public:
    // At most 16 buffers of up to 4 MiB each are held, so the pool never keeps more than 64 MiB.
    enum { MAX_BUFFERS = 16, MAX_ROOM = 4 << 20 };

    // Picks the smallest buffer that is large enough: with rooms of 8000 and 3000 and a need of
    // 2500, the one of 3000. The caller owns it until Give and must pass back the room reported
    // here. Old content is not cleared.
    uint8_t* Take(size_t need, size_t* room)
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            size_t best = m_Buffers.size();
            for (size_t i = 0; i < m_Buffers.size(); ++i)
                if (m_Buffers[i].room >= need &&
                    (best == m_Buffers.size() || m_Buffers[i].room < m_Buffers[best].room))
                    best = i;
            if (best < m_Buffers.size()) {
                const TBuffer b = m_Buffers[best];
                m_Buffers.erase(m_Buffers.begin() + static_cast<std::ptrdiff_t>(best));
                *room = b.room;
                return b.data;
            }
        }
        *room = need > 0 ? need : 1;
        // Allocated outside the lock, with at least one byte, so an empty file also gets a real
        // pointer.
        return new uint8_t[*room];
    }

    void Give(uint8_t* data, size_t room)
    {
        // DropImage comes here with null whenever there was no image.
        if (data == nullptr)
            return;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            if (room <= MAX_ROOM && m_Buffers.size() < MAX_BUFFERS) {
                m_Buffers.push_back({data, room});
                return;
            }
        }
        // Too large for the pool, or the pool is full.
        delete[] data;
    }

private:
    struct TBuffer {
        uint8_t* data;
        size_t room;
    };
    std::mutex m_Mutex;
    std::vector<TBuffer> m_Buffers;
};

// The pool is created at the first call and never destroyed, so destructors of static file objects
// can still return buffers at exit.
TImagePool& ImagePool()
{
    static TImagePool* pool = new TImagePool; // outlives every file object
    return *pool;
}

// Descriptors of files read whole, kept after their load: a set opened again
// reads the same files, and opening a file costs several times what reading
// a small one does.  A kept descriptor is used again only while the name
// still leads to the same file, unchanged in owner, mode and status-change
// time (any write, truncation, rename onto the name, or change of access
// bumps one of these); the file's bytes are read again through it at every
// load, so what a load sees is always the file as it is then.
class TKeptDescriptors {
public:
    enum { MAX_KEPT = 16 };

    // A kept descriptor of name that still leads to the same file, its
    // status in st; else -1 (a stale one is closed).
    int Take(const std::string& name, struct stat* st)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        for (size_t i = 0; i < m_Kept.size(); ++i) {
            if (m_Kept[i].name != name)
                continue;
            const TKept k = m_Kept[i];
            // Removed before it is handed out, so no two loads use one descriptor and CloseAll
            // cannot close it during a read. The caller must return it with Give or close it.
            m_Kept.erase(m_Kept.begin() + static_cast<std::ptrdiff_t>(i));
            if (::stat(name.c_str(), st) == 0 && Same(k.status, *st))
                return k.fd;
            ::close(k.fd);
            return -1;
        }
        return -1;
    }

    // Keeps fd (status st) for name, or closes it when it is no regular file.
    void Give(const std::string& name, int fd, const struct stat& st)
    {
        if (!S_ISREG(st.st_mode)) {
            ::close(fd);
            return;
        }
        std::lock_guard<std::mutex> lock(m_Mutex);
        // When 16 are held, the one at the front, kept longest, is closed to bound the number of
        // open descriptors.
        if (m_Kept.size() >= MAX_KEPT) {
            ::close(m_Kept.front().fd);
            m_Kept.erase(m_Kept.begin());
        }
        m_Kept.push_back({name, fd, st});
    }

    void CloseAll()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        for (const TKept& k : m_Kept)
            ::close(k.fd);
        m_Kept.clear();
    }

private:
    struct TKept {
        std::string name;
        int fd;
        struct stat status;
    };
    // Device and inode identify the file; the other fields reveal a change to it. The nanoseconds
    // matter for two changes within one second.
    static bool Same(const struct stat& a, const struct stat& b)
    {
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mode == b.st_mode &&
               a.st_uid == b.st_uid && a.st_gid == b.st_gid && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
               a.st_ctim.tv_nsec == b.st_ctim.tv_nsec && a.st_nlink == b.st_nlink;
    }
    std::mutex m_Mutex;
    std::vector<TKept> m_Kept;
};

TKeptDescriptors& KeptDescriptors()
{
    static TKeptDescriptors* kept = new TKeptDescriptors; // outlives every file object
    return *kept;
}

} // namespace

// Frees the descriptors only. Images already loaded are unaffected, and the next load opens its
// file anew.
void CloseKeptFiles()
{
    KeptDescriptors().CloseAll();
}

__attribute__((noinline)) void ClearBytes(void* dest, size_t n)
{
    std::memset(dest, 0, n);
}

// The two ranges must not overlap, as memcpy requires.
__attribute__((noinline)) void CopyBytes(void* dest, const void* src, size_t n)
{
    std::memcpy(dest, src, n);
}

// Returns the image buffer to the pool; the base destructors then close whatever stream or
// descriptor is left.
COrvKiteFile::~COrvKiteFile()
{
    DropImage();
}

// Turns an open file into an image and closes the real file. On failure the file stays open and no
// image is set, so the caller has to close it.
int COrvKiteFile::TakeImage()
{
    QS_ASSERT(!m_bImage);
    QS_ASSERT(IsOpen());
    // The whole file in one read from its start, whatever the stream holds.
    const int fd = m_byUnbuffered ? m_hFile : ::fileno(m_hBufferedFile);
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        if (m_byRaise)
            ThrowFileException(61611, 27, -1, m_sFileName);
        return 1;
    }
    if (ReadImage(fd, st) != 0)
        return 1;
    // Must come before m_bImage is set: with the flag on, Close would only clear m_bImageOpen and
    // leave the real file open.
    Close();
    m_bImage = true;
    m_bImageOpen = true;
    return 0;
}

// Loads the file and leaves the object open for reading at position 0. An image already held must
// be dropped first.
int COrvKiteFile::LoadImage()
{
    QS_ASSERT(!m_bImage);
    // An empty name takes this path too, so that Open reports it with its usual code.
    if (m_byUnbuffered || m_sFileName.empty()) {
        if (Open(true) != 0)
            return 1;
        try {
            if (TakeImage() != 0) {
                Close();
                return 1;
            }
        } catch (...) {
            Close();
            throw;
        }
        return 0;
    }
    // The stream's open without the stream: the name as given first, the
    // case-insensitive search of its folders only when there is no such file.
    std::string direct = m_sFileName;
    std::replace(direct.begin(), direct.end(), '\\', '/');
    struct stat st;
    // A hit also fills st with the current status, so the fstat below is needed only after a fresh
    // open.
    int fd = KeptDescriptors().Take(direct, &st);
    bool keep = true;
    if (fd == -1) {
        fd = ::open(direct.c_str(), O_RDONLY | O_CLOEXEC);
        // A file found by the search is not kept: Take checks the name as given, which leads
        // nowhere in that case.
        keep = fd != -1; // kept only under the name it was opened by
        if (fd == -1 && errno == ENOENT)
            fd = ::open(platform::win32::ResolvePath(m_sFileName).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd == -1) {
            if (m_byRaise)
                ThrowFileException(61603, 15, errno, m_sFileName);
            return 1;
        }
        if (::fstat(fd, &st) != 0) {
            ::close(fd);
            if (m_byRaise)
                ThrowFileException(61611, 27, -1, m_sFileName);
            return 1;
        }
    }
    int result;
    try {
        result = ReadImage(fd, st);
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (result != 0) {
        ::close(fd);
        return result;
    }
    if (keep)
        KeptDescriptors().Give(direct, fd, st);
    else
        ::close(fd);
    m_bImage = true;
    m_bImageOpen = true;
    return 0;
}

// Reads up to the size in st; bytes appended after that status was taken are left out. The image
// members are set only after success, so a failed read leaves the object without an image.
int COrvKiteFile::ReadImage(int fd, const struct stat& st)
{
    const size_t size = static_cast<size_t>(st.st_size > 0 ? st.st_size : 0);
    size_t room = 0;
    uint8_t* image = ImagePool().Take(size, &room);
    size_t done = 0;
    while (done < size) {
        // pread takes its own offset, so neither a reused descriptor's position nor that of an
        // open stream matters or changes.
        const ssize_t n = ::pread(fd, image + done, size - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // Saved first, because returning the buffer may change errno.
            const int error = errno;
            ImagePool().Give(image, room);
            if (m_byRaise)
                ThrowFileException(61606, 21, error, m_sFileName);
            return 1;
        }
        if (n == 0)
            break; // the file shrank since: what it holds now
        done += static_cast<size_t>(n);
    }
    m_pImage = image;
    // The size is what was really read, while the room is the buffer's capacity. The pool needs
    // the latter to reuse the buffer correctly.
    m_nImageSize = done;
    m_nImageRoom = room;
    m_lImageTime = st.st_mtime;
    m_lImagePos = 0;
    return 0;
}

// Can be called without an image. It ends the validity of every pointer obtained from ImageAt,
// since the buffer may be reused by another file or freed.
void COrvKiteFile::DropImage()
{
    m_bImage = false;
    m_bImageOpen = false;
    m_lImagePos = 0;
    ImagePool().Give(m_pImage, m_nImageRoom);
    m_pImage = nullptr;
    m_nImageSize = 0;
    m_nImageRoom = 0;
}

// In an image of 100 bytes, position 90 gives a pointer with 10 bytes available; position 100
// already gives null and 0.
const uint8_t* COrvKiteFile::ImageAt(int64_t position, int64_t* available) const
{
    const int64_t size = static_cast<int64_t>(m_nImageSize);
    if (!m_bImage || position < 0 || position >= size) {
        *available = 0;
        return nullptr;
    }
    *available = size - position;
    return m_pImage + position;
}

int COrvKiteFile::Write(const void* buffer, int64_t count)
{
    // An image cannot be written; Open for writing or Create drops it beforehand.
    QS_ASSERT(!m_bImage);
    return m_byUnbuffered ? CFile::Write(buffer, count) : CBufferedFile::Write(buffer, count);
}

int64_t COrvKiteFile::Read(void* buffer, int64_t count, bool shortReadAllowed)
{
    if (m_bImage) {
        QS_ASSERT(m_bImageOpen);
        if (count <= 0)
            return 0;
        int64_t available = 0;
        const uint8_t* from = ImageAt(m_lImagePos, &available);
        const int64_t n = available < count ? available : count;
        // Skipped at or behind the end, where from is null. Near the end the remaining bytes are
        // copied and the position moves even if the short read then throws.
        if (n > 0) {
            std::memcpy(buffer, from, static_cast<size_t>(n));
            m_lImagePos += n;
        }
        // The stream's own codes, so that a short read reports as before.
        if (n < count && !shortReadAllowed && m_byRaise)
            ThrowFileException(61605, 14, -1, m_sFileName);
        return n;
    }
    return m_byUnbuffered ? CFile::Read(buffer, count, shortReadAllowed)
                          : CBufferedFile::Read(buffer, count, shortReadAllowed);
}

int COrvKiteFile::SeekRelative(int64_t offset)
{
    // The sum is checked in Seek, so a target before the start fails there with the code of an
    // absolute seek.
    if (m_bImage)
        return Seek(m_lImagePos + offset);
    return m_byUnbuffered ? CFile::SeekRelative(offset) : CBufferedFile::SeekRelative(offset);
}

int COrvKiteFile::Seek(int64_t position)
{
    if (m_bImage) {
        QS_ASSERT(m_bImageOpen);
        // Mirrors fseek: a negative target is refused, one behind the end is accepted and the next
        // Read finds no bytes. The upper bound is the largest offset a stream could take.
        if (position < 0 || position > LONG_MAX) {
            if (m_byRaise)
                ThrowFileException(61608, 9, EINVAL, m_sFileName);
            return 1;
        }
        m_lImagePos = position;
        return 0;
    }
    return m_byUnbuffered ? CFile::Seek(position) : CBufferedFile::Seek(position);
}
int COrvKiteFile::SeekToEnd()
{
    if (m_bImage) {
        m_lImagePos = static_cast<int64_t>(m_nImageSize);
        return 0;
    }
    return m_byUnbuffered ? CFile::SeekToEnd() : CBufferedFile::SeekToEnd();
}
int64_t COrvKiteFile::GetPosition()
{
    if (m_bImage)
        return m_lImagePos;
    return m_byUnbuffered ? CFile::GetPosition() : CBufferedFile::GetPosition();
}
int64_t COrvKiteFile::GetSize()
{
    // The number of bytes loaded, whatever the file on disk holds by now.
    if (m_bImage)
        return static_cast<int64_t>(m_nImageSize);
    return m_byUnbuffered ? CFile::GetSize() : CBufferedFile::GetSize();
}
int64_t COrvKiteFile::GetTime()
{
    // The modification time from the status taken for the load.
    if (m_bImage)
        return m_lImageTime;
    return m_byUnbuffered ? CFile::GetTime() : CBufferedFile::GetTime();
}

// Walks blocks made of a 2-byte id, 2 bytes ignored here, a 4-byte length and the data. Returns
// the length of the wanted block with the position at its data, -2 on endId, and -1 when the limit
// or the file ends first or a read or seek fails. A negative limit means none. With a limit of
// 100, skipping a block of 20 data bytes leaves 100 - 8 - 20 = 72.
int64_t COrvKiteFile::FindBlock(uint16_t wantedId, uint16_t endId, int64_t limit)
{
    const bool limited = limit >= 0;
    int64_t left = limit;
    uint8_t b[4];
    for (;;) {
        if (limited && left < 2)
            return -1;
        // Running out of bytes at an id is an ordinary end and raises nothing, unlike a header
        // that breaks off further on.
        if (Read(b, 2, true) < 2)
            return -1;
        const uint16_t id = GetU16(b);
        left -= 2;
        // Tested before the length is read, because an end marker has none. It also wins if both
        // ids are equal.
        if (id == endId)
            return -2;
        if (limited && left < 2)
            return -1;
        if (Read(b, 2, true) < 2) {
            Raise(61110, 14);
            return -1;
        }
        left -= 2;
        if (limited && left < 4)
            return -1;
        if (Read(b, 4, true) < 4) {
            Raise(61111, 14);
            return -1;
        }
        left -= 4;
        const uint32_t length = GetU32(b);
        // The 64-bit result holds every 32-bit length, so none can be mistaken for -1 or -2.
        if (id == wantedId)
            return length;
        if (limited && left < static_cast<int64_t>(length))
            return -1;
        if (SeekRelative(length) != 0)
            return -1;
        left -= length;
    }
}

// Writes only 4 bytes, without a length. FindBlock stops after the id, so the 0xFFFF is still
// unread when it returns -2.
int COrvKiteFile::WriteBlockMarker(uint16_t id)
{
    uint8_t b[4];
    PutU16(b, id);
    PutU16(b + 2, 0xFFFF);
    return Write(b, 4);
}

// With exceptions off it just returns 1, and the caller must still report the failure itself.
int COrvKiteFile::Raise(uint16_t locCode, int32_t cause)
{
    if (m_byRaise)
        ThrowFileException(locCode, cause, -1, m_sFileName);
    return 1;
}

// Takes an offset in the file, while the kept bytes start at file offset 8: offset 10 reads bytes
// 2 and 3. An offset outside the kept part gives 0, which looks the same as a stored 0.
uint16_t COrvKiteFile::HeaderWord(int fileOffset) const
{
    const int i = fileOffset - 8;
    if (i < 0 || i + 2 > HEADER_TAIL_SIZE)
        return 0;
    return GetU16(m_HeaderTail + i);
}

uint32_t COrvKiteFile::HeaderDword(int fileOffset) const
{
    const int i = fileOffset - 8;
    // All four bytes must lie inside the kept part, so the last valid offset is two lower than for
    // a word.
    if (i < 0 || i + 4 > HEADER_TAIL_SIZE)
        return 0;
    return GetU32(m_HeaderTail + i);
}

// The header must hold at least 8 + HEADER_TAIL_SIZE bytes. Until this has run the kept bytes are
// zero, so HeaderWord and HeaderDword return 0.
void COrvKiteFile::KeepHeaderTail(const uint8_t* header)
{
    std::memcpy(m_HeaderTail, header + 8, HEADER_TAIL_SIZE);
    m_byHeaderRead = 1;
}

} // namespace quillset
