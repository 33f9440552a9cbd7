/*
 * Guards disk space and opens and reads the program's binary files. CheckFreeSpace turns the free
 * space of a disk into a quota, and the writers charge their bytes to it through Consume before
 * they write, so it has to run before the first write. Files are opened with retries while another
 * process holds them, and the header checks turn failures into a log entry and a false result. The
 * walkers then step through records from the current position, testing a record's length against
 * the file size before they trust it.
 */
#include "OrvCommon/OrvcomFile.h"

#include "OrvCommon/Exceptions.h"
#include "com/util/Assert.h"
#include "platform/win32/DiskFree.h"
#include "platform/win32/Errors.h"
#include "platform/win32/FileShare.h"
#include "platform/win32/Path.h"
#include "platform/win32/Process.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <string>

namespace OrvCommon {
namespace {

void DefaultSleeper(unsigned milliseconds)
{
    Sleep(milliseconds);
}

// Atomic, so it can be exchanged while other threads are retrying. SetRetrySleeper replaces null
// by the default, so the call in OpenFileRetry needs no test.
std::atomic<RetrySleeper> g_sleeper{&DefaultSleeper};

bool IsSeparator(char c)
{
    return c == '/' || c == '\\';
}

// On this platform the drive of a path without a drive or share root is the
// filesystem that holds it: the nearest folder of the path that exists.
std::string ExistingFolderOf(const char* path)
{
    std::string p(path ? path : "");
    for (char& c : p)
        if (c == '\\')
            c = '/';
    // Drops the last part until something exists: with only /srv/data there, /srv/data/new/x.bin
    // goes by way of /srv/data/new to /srv/data. A null or empty path, or a relative one of which
    // nothing exists, ends as ".".
    while (!p.empty()) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0)
            return p;
        const auto slash = p.find_last_of('/');
        if (slash == std::string::npos)
            break;
        // Keeps the slash when it is the root's own. The return below is then needed, since a
        // further round could not shorten "/" and would not end.
        p.erase(slash == 0 ? 1 : slash);
        if (p == "/")
            return p;
    }
    return ".";
}

uint16_t U16(const unsigned char* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t U32(const unsigned char* p)
{
    // The bytes are widened to unsigned before the shift, so a top byte of 0x80 or more does not
    // reach the sign bit of an int.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// A full read: the file raises 50103 itself while its raise-on-error flag is
// on; with it off a short read is raised here, so that nothing is checked
// against bytes that were never read.
void ReadFull(CFile& file, void* buffer, int count)
{
    if (file.Read(buffer, count, false) != count)
        throw EOrv32FileException(file.GetFileName(), ORV_FILE_SHORT_READ, 14, 0);
}

// Whether a record of `length` bytes lies inside the file from the current
// position: a larger length would seek backwards (as a negative distance) or
// beyond the end.  Raises `number` (error 14) when it does not; false when
// the position or size is unknown (raise-on-error flag off).
bool CheckRecordLength(CFile& file, uint32_t length, int number)
{
    const int position = file.GetPosition();
    const int size = file.GetSize();
    if (position < 0 || size < 0)
        return false;
    // A record may end exactly at the end of the file: at position 96 of 100, a length of 4 passes
    // and 5 raises the error.
    if (length > static_cast<uint64_t>(static_cast<int64_t>(size) - position))
        throw EOrv32LogException(1, number, 14);
    return true;
}

} // namespace

RetrySleeper SetRetrySleeper(RetrySleeper sleeper)
{
    // Hands back the previous function, so a caller can restore it.
    return g_sleeper.exchange(sleeper ? sleeper : &DefaultSleeper);
}

} // namespace OrvCommon

// --------------------------------------------------------------- TDiskSpace

TDiskSpace::TDiskSpace() : m_Quota(0) {}

TDiskSpace::~TDiskSpace() = default;

int GetRootLength(const char* path)
{
    if (!path)
        return 0;
    // "C:\data" gives 2, without the separator, which CheckFreeSpace adds.
    if (const char* colon = std::strchr(path, ':'))
        return static_cast<int>(colon - path) + 1;
    // A share: "\\server\share" (or with "/"), at the start of the path.
    using OrvCommon::IsSeparator;
    // Counts separators after the leading pair and stops at the second: "\\srv\pub\x" gives 9, the
    // length of "\\srv\pub". A share without a further separator counts whole.
    if (IsSeparator(path[0]) && IsSeparator(path[1]) && path[2] && !IsSeparator(path[2])) {
        int separators = 0;
        int i = 2;
        for (; path[i]; ++i) {
            if (IsSeparator(path[i]) && ++separators == 2)
                break;
        }
        return i;
    }
    return 0;
}

void TDiskSpace::CheckFreeSpace(const char* path)
{
    const int rootLength = GetRootLength(path);
    std::string root;
    std::string query;
    if (rootLength > 0) {
        root = std::string(path, rootLength) + "\\";
        query = root;
    } else {
        query = OrvCommon::ExistingFolderOf(path);
        root = query;
    }

    DWORD queryError = ERROR_SUCCESS;
    int32_t quota = 0;
    int32_t freeBytes = 0;
    {
        com::sys::Lock<com::sys::CriticalSection> lock(&m_Lock);
        // Reset first, so that a failed query or too little space leaves no quota from an earlier
        // disk.
        m_Quota = 0;
        DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, totalClusters = 0;
        if (GetDiskFreeSpaceA(query.c_str(), &sectorsPerCluster, &bytesPerSector, &freeClusters,
                              &totalClusters)) {
            // Capped after both multiplications, so neither the 64-bit product nor the final int
            // can overflow. 1,000,000 clusters of 8 sectors of 512 bytes are 4,096,000,000 bytes
            // and count as 2,147,483,647.
            constexpr uint64_t kLimit = INT_MAX;
            uint64_t product = static_cast<uint64_t>(freeClusters) * sectorsPerCluster;
            if (product > kLimit)
                product = kLimit;
            product *= bytesPerSector;
            if (product > kLimit)
                product = kLimit;
            freeBytes = static_cast<int32_t>(product);
            if (freeBytes > ORV_DISK_RESERVE)
                m_Quota = freeBytes - ORV_DISK_RESERVE;
        } else {
            queryError = GetLastError();
            // Zero has to stay reserved for a query that worked, as the code below would otherwise
            // report a full disk.
            if (queryError == ERROR_SUCCESS)
                queryError = ERROR_PATH_NOT_FOUND;
        }
        // Copied under the lock, so that the decision below does not change when another thread
        // consumes quota meanwhile.
        quota = m_Quota;
    }
    // The quota already lacks the reserve, so this asks for twice the reserve in free space. With
    // a reserve of 10,000,000, a disk with 19,950,000 free has a quota of 9,950,000 and fails.
    if (quota >= ORV_DISK_RESERVE)
        return;
    // Code 3 tells that the disk could not be queried, code 13 that it is too full.
    EOrv32FileException e(root.c_str(), ORV_QUOTA_CHECK, queryError != 0 ? 3 : 13,
                          static_cast<int>(queryError));
    if (queryError == ERROR_SUCCESS) {
        // "Disk full: /srv/data/ has 19.9 MB free, at least 20 MB needed":
        // the reserve stays free, and a job needs as much again beyond it.
        // The free space is rounded down, so that it never reads as enough.
        const int32_t tenths = freeBytes / 100000;
        e.Message = OrvCommon::FitFolderText(
            e.Message + ": ", root,
            " has " + std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) +
                " MB free, at least " + std::to_string(2 * ORV_DISK_RESERVE / 1000000) + " MB needed");
    }
    throw e;
}

bool TDiskSpace::Consume(int bytes)
{
    com::sys::Lock<com::sys::CriticalSection> lock(&m_Lock);
    // Calculated in 64 bits and then clamped, so that repeated charges cannot wrap a negative
    // quota round to a positive one.
    int64_t left = static_cast<int64_t>(m_Quota) - bytes;
    if (left < INT32_MIN)
        left = INT32_MIN;
    if (left > INT32_MAX)
        left = INT32_MAX;
    m_Quota = static_cast<int32_t>(left);
    // The charge stands even when it is refused, and using up the quota exactly is a refusal: 100
    // bytes against a quota of 100 leave 0 and give false. Further writes fail until
    // CheckFreeSpace sets a new quota.
    return m_Quota > 0;
}

int32_t TDiskSpace::GetQuota()
{
    com::sys::Lock<com::sys::CriticalSection> lock(&m_Lock);
    return m_Quota;
}

// -------------------------------------------------------------- TOrvcomFile

TOrvcomFile::TOrvcomFile(TDiskSpace* diskSpace) : m_pDiskSpace(diskSpace) {}

bool TOrvcomFile::Write(const void* buffer, int count)
{
    // Raised before anything is written. The disk space object must be set and must outlive the
    // file, which keeps just a pointer to it.
    if (!m_pDiskSpace->Consume(count))
        throw EOrv32FileException(m_szFileName, ORV_QUOTA_WRITE, 13, 0);
    return CFile::Write(buffer, count);
}

// ------------------------------------------------------- WriteFileWithQuota

int WriteFileWithQuota(TDiskSpace& diskSpace, HANDLE file, const void* buffer, int count)
{
    // The log exceptions raised inside end here: they are logged and their log code is returned,
    // with 0 for success. The code is read after logging, through a reference that is not const.
    try {
        if (!diskSpace.Consume(count))
            throw EOrv32LogException(0, ORV_QUOTA_RAW_WRITE, 13);
        const DWORD nNumberOfBytesToWrite = static_cast<DWORD>(count < 0 ? 0 : count);
        DWORD nBytesWritten = 0;
        if (count < 0) {
            // Set before the throw because the exception's constructor reads the thread's last
            // error.
            SetLastError(ERROR_INVALID_PARAMETER);
            throw EOrv32LogException(3, ORV_RAW_WRITE, 16);
        }
        if (!WriteFile(file, buffer, nNumberOfBytesToWrite, &nBytesWritten, nullptr))
            throw EOrv32LogException(3, ORV_RAW_WRITE, 16);
        COM_ASSERT(nBytesWritten == nNumberOfBytesToWrite);
        return 0;
    } catch (EOrv32LogException& e) {
        TLogEvent event(24);
        event.LogException(e, 0, LOG_LEVEL_DEFAULT);
        return e.m_LogCode;
    }
}

// ------------------------------------------------------------ OpenFileRetry

void RemoveFile(const std::string& name)
{
    // The result is not looked at, so a file that is already gone is no error.
    if (!name.empty())
        ::unlink(platform::win32::ResolvePath(name).c_str());
}

bool OpenFileRetry(CFile& file, const char* name, bool readOnly, TLogEvent& event,
                   const unsigned char* headerBlock)
{
    event.SetText(0, name);
    for (unsigned attempt = 1;; ++attempt) {
        try {
            if (!file.Open(name, readOnly, true))
                return false; // only with the raise-on-error flag off
            break;
        } catch (const EOrv32FileException& e) {
            // Closed before a retry as well as before the error goes on, so no attempt starts from
            // a half-open file.
            file.Close();
            // Only a file in use by another is worth waiting for; other errors go to the caller at
            // once.
            if (e.GetOsError() != ERROR_SHARING_VIOLATION)
                throw;
            if (attempt >= 5)
                throw EOrv32FileException(name, ORV_FILE_IN_USE, 11, 0);
            // Waits 100, 300, 500 and 700 milliseconds, 1.6 seconds together. The fifth failure is
            // raised as a file in use instead of waiting again.
            OrvCommon::g_sleeper.load()(attempt * 200 - 100);
        }
    }
    if (headerBlock) {
        // Makes an 8-byte start of the file. Bytes 0 and 2 of headerBlock land at offsets 4 and 6,
        // where OpenAndCheckHeader looks for the kind and the sub-kind.
        const unsigned char format[2] = {1, 0};
        const unsigned char rest[2] = {4, 0};
        file.Write(format, 2);
        file.Write(rest, 2);
        file.Write(headerBlock, 4);
    }
    return true;
}

// ------------------------------------------------------ OpenAndCheckHeader

namespace {

// Opens the file for reading and runs the body's checks on it. On true the file stays open,
// positioned where the body stopped reading. A file or log exception is logged, the file is closed
// and the result is false; other exceptions pass through.
template <class Body>
bool CheckedOpen(CFile& file, const char* name, Body body)
{
    TLogEvent event(26);
    event.SetText(0, name);
    try {
        OpenFileRetry(file, name, true, event, nullptr);
        // Covers an open that failed without raising; nothing is logged for it.
        if (!file.IsOpen())
            return false;
        body(event);
        return true;
    } catch (const EOrv32FileException& e) {
        event.LogFileException(e, 0, 34);
    } catch (EOrv32LogException& e) {
        event.LogException(e, 0, LOG_LEVEL_DEFAULT);
    }
    file.Close();
    return false;
}

} // namespace

bool OpenAndCheckHeader(CFile& file, const char* name, int fileKind, unsigned char subKind, int version,
                        unsigned char block[28])
{
    return CheckedOpen(file, name, [&](TLogEvent&) {
        unsigned char small[8];
        OrvCommon::ReadFull(file, small, 8);
        if (OrvCommon::U16(small) != 1)
            throw EOrv32LogException(1, ORV_HEADER_FORMAT, 24);
        if (small[4] != fileKind)
            throw EOrv32LogException(1, ORV_HEADER_KIND, 25);
        if (small[6] != subKind)
            throw EOrv32LogException(1, ORV_HEADER_SUBKIND, 26);
        unsigned char word[2];
        OrvCommon::ReadFull(file, word, 2);
        // The file holds 16 bits, so the version is cut to the same width before the comparison.
        if (OrvCommon::U16(word) != static_cast<uint16_t>(version))
            throw EOrv32LogException(1, ORV_HEADER_VERSION, 24);
        // Steps over the two bytes at offset 10, whose value is not checked. The block is thus
        // bytes 12 to 39, and the file is left at 40.
        OrvCommon::ReadFull(file, word, 2);
        OrvCommon::ReadFull(file, block, 28);
    });
}

bool OpenAndCheckHeader32(CFile& file, const char* name, int fileTypeId, short version,
                          unsigned char header[32])
{
    return CheckedOpen(file, name, [&](TLogEvent&) {
        // Read straight into the caller's buffer, which is therefore overwritten even when a check
        // below fails.
        OrvCommon::ReadFull(file, header, 32);
        if (OrvCommon::U32(header + 8) != static_cast<uint32_t>(fileTypeId))
            throw EOrv32LogException(1, ORV_HEADER32_TYPE, 25);
        if (OrvCommon::U16(header + 16) != static_cast<uint16_t>(version))
            throw EOrv32LogException(1, ORV_HEADER32_VERSION, 26);
    });
}

// ------------------------------------------------------------------ walkers

int SeekTaggedRecord(CFile& file, short wantedTag, short endTag)
{
    // Compared as unsigned, so that tags from 32768 up, negative as a short, still match what U16
    // returns: -2 becomes 65534.
    const uint16_t wanted = static_cast<uint16_t>(wantedTag);
    const uint16_t end = static_cast<uint16_t>(endTag);
    for (;;) {
        unsigned char bytes[4];
        // Running out of bytes where a tag should begin gives -1, whereas the end tag gives -2.
        if (file.Read(bytes, 2, false) != 2)
            return -1;
        const uint16_t tag = OrvCommon::U16(bytes);
        if (tag == end)
            return -2;
        uint32_t length;
        // The tag decides the width of the length field: tag 999 is followed by 2 bytes, tag 1000
        // by 4.
        const bool wide = tag >= 1000;
        const int lengthNumber = wide ? ORV_TAG_LENGTH32 : ORV_TAG_LENGTH16;
        if (wide) {
            if (file.Read(bytes, 4, true) != 4)
                throw EOrv32LogException(1, lengthNumber, 14);
            length = OrvCommon::U32(bytes);
        } else {
            if (file.Read(bytes, 2, true) != 2)
                throw EOrv32LogException(1, lengthNumber, 14);
            length = OrvCommon::U16(bytes);
        }
        // Checked before the tag is compared, so the length returned for the wanted record has
        // been tested too.
        if (!OrvCommon::CheckRecordLength(file, length, lengthNumber))
            return -1;
        // The file now stands at the first byte of the record's data. A length of 0 is a valid
        // result, so callers must test for negative values.
        if (tag == wanted)
            return static_cast<int>(length);
        // Moves on from the current position, so a further call continues from there and does not
        // find earlier records.
        if (!file.Seek(static_cast<int>(length), 1))
            return -1;
    }
}

int SeekIndexedRecord(CFile& file, short wantedTag, short endTag)
{
    const uint16_t wanted = static_cast<uint16_t>(wantedTag);
    const uint16_t end = static_cast<uint16_t>(endTag);
    for (;;) {
        unsigned char header[8];
        // Here the header has a fixed size, with the tag at 0 and a 32-bit length at 4 whatever
        // the tag; bytes 2 and 3 are not looked at. The end tag also needs its full 8 bytes, or
        // the result is -1 instead of -2.
        if (file.Read(header, 8, false) != 8)
            return -1;
        const uint16_t tag = OrvCommon::U16(header);
        if (tag == end)
            return -2;
        const uint32_t length = OrvCommon::U32(header + 4);
        if (!OrvCommon::CheckRecordLength(file, length, ORV_TAG_LENGTH32))
            return -1;
        if (tag == wanted)
            return static_cast<int>(length);
        if (!file.Seek(static_cast<int>(length), 1))
            return -1;
    }
}
