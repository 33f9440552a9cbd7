/*
 * Wraps one Windows file handle and turns failures into exceptions or plain results, as
 * m_bExceptions directs. Open stores the handle and name that the other operations rely on, and
 * Close drops the handle whatever the system answers. Raise builds the exception from the stored
 * name and an OS error that its caller has read beforehand. CopyFrom moves data between two such
 * objects through their virtual Read and Write.
 */
#include "OrvCommon/CFile.h"

#include "OrvCommon/Exceptions.h"
#include "com/util/Assert.h"
#include "platform/win32/Errors.h"
#include "platform/win32/FileShare.h"

#include <climits>
#include <cstring>
#include <memory>
#include <new>

CFile::CFile() : m_hFile(INVALID_HANDLE_VALUE), m_szFileName{}, m_bExceptions(true) {}

CFile::~CFile()
{
    // The qualified name calls this class's Close; a subclass part is already destroyed here, so
    // its override could not run. A failed close is noted but not raised.
    if (m_hFile != INVALID_HANDLE_VALUE)
        CFile::Close();
}

const char* CFile::GetFileName() const
{
    return m_szFileName;
}

bool CFile::IsOpen() const
{
    return m_hFile != INVALID_HANDLE_VALUE;
}

bool CFile::SetExceptions(bool raise)
{
    const bool previous = m_bExceptions;
    m_bExceptions = raise;
    return previous;
}

void CFile::Raise(int number, int code, DWORD osError) const
{
    EOrv32FileException e(m_szFileName, number, code, static_cast<int>(osError));
    e.Message = OrvCommon::FileErrorText(e.Message, m_szFileName, osError);
    throw e;
}

bool CFile::Open(const char* name, bool readOnly, bool raiseIfEmpty)
{
    // An empty name is governed by raiseIfEmpty alone, whatever m_bExceptions says.
    if (!name || !*name) {
        if (raiseIfEmpty)
            throw EOrv32LogException(0, ORV_FILE_EMPTY_NAME, 1);
        return false;
    }
    COM_ASSERT(m_hFile == INVALID_HANDLE_VALUE);

    HANDLE h;
    // 260 characters plus the terminator just fill the 261-byte name; a longer one takes the
    // common failure path below with its own error code.
    if (std::strlen(name) >= static_cast<size_t>(kNameSize)) {
        // The stored name could not hold it: refused rather than cut.
        h = INVALID_HANDLE_VALUE;
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
    } else if (readOnly) {
        h = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                        nullptr);
    } else {
        h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                        nullptr);
    }
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        OrvCommon::NoteFileFailure(name, err);
        if (m_bExceptions) {
            // Built here and not by Raise, since m_szFileName does not hold the new name yet.
            EOrv32FileException e(name, ORV_FILE_OPEN, 15, static_cast<int>(err));
            e.Message = OrvCommon::FileErrorText(e.Message, name, err);
            throw e;
        }
        return false;
    }
    m_hFile = h;
    std::strncpy(m_szFileName, name, kNameSize - 1);
    m_szFileName[kNameSize - 1] = '\0';
    return true;
}

bool CFile::Close()
{
    if (m_hFile == INVALID_HANDLE_VALUE)
        return true;
    const bool closed = CloseHandle(m_hFile) != FALSE;
    // Cleared even after a failed close, so that a second Close does nothing and returns true.
    m_hFile = INVALID_HANDLE_VALUE;
    if (!closed)
        OrvCommon::NoteFileFailure(m_szFileName, GetLastError());
    return closed;
}

bool CFile::CloseWritten()
{
    if (Close())
        return true;
    const DWORD err = GetLastError();
    OrvCommon::NoteFileFailure(m_szFileName, err);
    if (m_bExceptions)
        Raise(ORV_FILE_WRITE, 16, err);
    return false;
}

bool CFile::Write(const void* buffer, int count)
{
    COM_ASSERT(m_hFile != INVALID_HANDLE_VALUE);
    DWORD written = 0;
    bool ok;
    DWORD err = ERROR_SUCCESS;
    // A negative count would turn into a huge DWORD, so it is refused before the cast.
    if (count < 0) {
        ok = false;
        err = ERROR_INVALID_PARAMETER;
    } else {
        ok = WriteFile(m_hFile, buffer, static_cast<DWORD>(count), &written, nullptr) &&
             written == static_cast<DWORD>(count);
        if (!ok)
            err = GetLastError();
    }
    if (ok)
        return true;
    OrvCommon::NoteFileFailure(m_szFileName, err);
    if (m_bExceptions)
        Raise(ORV_FILE_WRITE, 16, err);
    return false;
}

int CFile::Read(void* buffer, int count, bool shortReadAllowed)
{
    COM_ASSERT(m_hFile != INVALID_HANDLE_VALUE);
    if (count < 0) {
        if (m_bExceptions)
            Raise(ORV_FILE_READ, 21, ERROR_INVALID_PARAMETER);
        return 0;
    }
    DWORD got = 0;
    const bool ok = ReadFile(m_hFile, buffer, static_cast<DWORD>(count), &got, nullptr) != FALSE;
    const DWORD err = ok ? ERROR_SUCCESS : GetLastError();
    // With short reads allowed or raising off, the byte count is the whole answer. Below this
    // point raising is on: a failed call gives 50104, a short one 50103 with OS error 0.
    if ((ok && got == static_cast<DWORD>(count)) || shortReadAllowed || !m_bExceptions)
        return static_cast<int>(got);
    if (!ok)
        Raise(ORV_FILE_READ, 21, err);
    Raise(ORV_FILE_SHORT_READ, 14, 0);
}

bool CFile::Seek(int distance, int origin)
{
    COM_ASSERT(m_hFile != INVALID_HANDLE_VALUE);
    const DWORD method = origin == 1 ? FILE_CURRENT : origin == 2 ? FILE_END : FILE_BEGIN;
    // INVALID_SET_FILE_POINTER can also be a real position, so the cleared error code decides
    // whether the call failed.
    SetLastError(ERROR_SUCCESS);
    if (SetFilePointer(m_hFile, distance, nullptr, method) == INVALID_SET_FILE_POINTER) {
        const DWORD err = GetLastError();
        if (err != ERROR_SUCCESS) {
            if (m_bExceptions)
                Raise(ORV_FILE_SEEK, 9, err);
            return false;
        }
    }
    return true;
}

int CFile::GetPosition()
{
    COM_ASSERT(m_hFile != INVALID_HANDLE_VALUE);
    SetLastError(ERROR_SUCCESS);
    // Moving by 0 only reports the position. 2147483647 is the largest one returned; one more
    // becomes ERROR_FILE_TOO_LARGE.
    const DWORD pos = SetFilePointer(m_hFile, 0, nullptr, FILE_CURRENT);
    DWORD err = ERROR_SUCCESS;
    if (pos == INVALID_SET_FILE_POINTER)
        err = GetLastError();
    if (err == ERROR_SUCCESS && pos > static_cast<DWORD>(INT_MAX))
        err = ERROR_FILE_TOO_LARGE;
    if (err == ERROR_SUCCESS)
        return static_cast<int>(pos);
    if (m_bExceptions)
        Raise(ORV_FILE_POSITION, 9, err);
    return -1;
}

int CFile::GetSize()
{
    COM_ASSERT(m_hFile != INVALID_HANDLE_VALUE);
    DWORD high = 0;
    SetLastError(ERROR_SUCCESS);
    const DWORD low = GetFileSize(m_hFile, &high);
    DWORD err = ERROR_SUCCESS;
    if (low == INVALID_FILE_SIZE)
        err = GetLastError();
    // The high half must be 0 and the low half must fit an int, so -1 stays free to mean failure.
    if (err == ERROR_SUCCESS && (high != 0 || low > static_cast<DWORD>(INT_MAX)))
        err = ERROR_FILE_TOO_LARGE;
    if (err == ERROR_SUCCESS)
        return static_cast<int>(low);
    if (m_bExceptions)
        Raise(ORV_FILE_SIZE, 27, err);
    return -1;
}

bool CFile::SetSize(int size)
{
    COM_ASSERT(m_hFile != NULL);
    // The seek leaves the file pointer at the new end, where SetEndOfFile cuts or extends the
    // file. A failed seek raises its own number, 50105.
    if (!Seek(size, 0))
        return false;
    if (SetEndOfFile(m_hFile))
        return true;
    const DWORD err = GetLastError();
    if (m_bExceptions)
        Raise(ORV_FILE_SET_SIZE, 16, err);
    return false;
}

unsigned CFile::CopyFrom(CFile& source, unsigned count)
{
    std::unique_ptr<unsigned char[]> pbyBuffer(new (std::nothrow) unsigned char[kCopyChunk]);
    COM_ASSERT(pbyBuffer);
    unsigned total = 0;
    unsigned wanted = count;
    int got;
    do {
        // For count 10000 the chunks are 8192 and 1808, and the short second one ends the loop.
        // With count 0 a full chunk asks for another, so a 16384-byte source ends on a read of 0
        // bytes.
        const unsigned chunk = (count != 0 && wanted < kCopyChunk) ? wanted : kCopyChunk;
        got = source.Read(pbyBuffer.get(), static_cast<int>(chunk), true);
        // Read is virtual, so an override's result is forced into 0 to chunk before it serves as a
        // length.
        if (got < 0)
            got = 0;
        if (got > static_cast<int>(chunk))
            got = static_cast<int>(chunk);
        if (got > 0)
            Write(pbyBuffer.get(), got);
        total += static_cast<unsigned>(got);
        if (count != 0)
            wanted -= static_cast<unsigned>(got);
    } while (got == static_cast<int>(kCopyChunk) && (count == 0 || wanted > 0));
    return total;
}
