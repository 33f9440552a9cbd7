/*
 * Carries one record file over the MMS transport connection, either reading a local file in chunks
 * for sending or writing received octets to the caller's descriptor. A start call stores the
 * parameter record, the announced length and the time limits; ReadChunk or WriteData then moves
 * the data and renews the stall timer. CheckTimeout applies two limits, one on the pause since the
 * last data and one on the whole file. Completion, read failure and time-out all end in Close,
 * which sets ucState to 0.
 */
#include "src/mms/container/RfcFileService.h"

#include "src/mms/MmsGlue.h"

#include "OrvCommon/EventLog.h"
#include "OrvCommon/Exceptions.h"
#include "platform/win32/Errors.h"

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

constexpr int kFunctionOpenRecordFile = 26;
constexpr int kFunctionReadFile = 51;
constexpr uint8_t kLevelFile = 34;
constexpr int kLocationWriteError = 50701;
constexpr int kMessageOsError = 10501;

uint32_t Le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Writes all octets to the descriptor; false on the first failure.
bool WriteAll(intptr_t fd, const uint8_t* data, int count, int* error)
{
    // write may take fewer octets than asked, so the loop advances by what was taken. A return of
    // 0 counts as EIO, otherwise the loop might never end.
    while (count > 0) {
        ssize_t n = ::write(int(fd), data, size_t(count));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *error = n < 0 ? errno : EIO;
            return false;
        }
        data += n;
        count -= int(n);
    }
    return true;
}

} // namespace

CRfcFileService::CRfcFileService() = default;

CRfcFileService::~CRfcFileService()
{
    // Only the file is closed here. Unlike Close, the destructor does not touch m_pParams, so
    // ucState stays as it was.
    m_DataFile.SetExceptions(false);
    m_DataFile.Close();
}

int CRfcFileService::StartSend(TRfcFileParams* params, const char* path, bool slowLink)
{
    m_pParams = params;
    assert(params->ucCommand == Rfc1006SendFile && "pParams->ucCommand == Rfc1006SendFile");
    try {
        m_DataFile.SetExceptions(true);
        m_DataFile.Open(path, true, false);
        uint8_t head[8];
        uint8_t common[24];
        std::memset(common, 0, sizeof(common));
        // A file shorter than its header is sent as it is; the type id is then 0.
        int n = m_DataFile.Read(head, sizeof(head), true);
        if (n == int(sizeof(head)))
            m_DataFile.Read(common, sizeof(common), true);
        // The type id is the four octets at file offset 8, little-endian, unlike the big-endian
        // length in a received answer.
        params->ulFileTypeId = Le32(common);
        m_ulFileLength = uint32_t(m_DataFile.GetSize());
        params->ulFileLength = m_ulFileLength;
        // The header was read only for the type id; the rewind makes ReadChunk send the file from
        // its first octet.
        m_DataFile.Seek(0, 0);
        m_pucBuffer.reset(new uint8_t[RFC_FILE_BUFFER]);
    } catch (const EOrv32FileException& e) {
        TLogEvent ev(kFunctionOpenRecordFile);
        ev.LogFileException(e, 0, kLevelFile);
        Close();
        // 0 means success to the caller, so an exception without an error code is turned into
        // RFC_RESULT_READ_ERROR.
        return e.GetErrorCode() ? e.GetErrorCode() : int(RFC_RESULT_READ_ERROR);
    } catch (const EOrv32Exception& e) {
        Close();
        return e.GetErrorCode() ? e.GetErrorCode() : int(RFC_RESULT_READ_ERROR);
    }
    char line[300];
    std::snprintf(line, sizeof(line), "Start sending %s", path);
    StackTrace(line, MMS_TRACE_SUMMARY);
    ClockNow(&m_Stamp);
    m_ulTimeout = slowLink ? 60000 : 20000;
    StartWholeFile();
    return 0;
}

// Returns false both at the end of the file and after a failed read; m_bReadFailed tells them
// apart. Either way the service is closed, so a further call stops at the first check.
bool CRfcFileService::ReadChunk(int maximum)
{
    m_usCount = 0;
    if (!m_pucBuffer || !m_DataFile.IsOpen())
        return false;
    if (maximum > RFC_FILE_BUFFER)
        maximum = RFC_FILE_BUFFER;
    try {
        int n = m_DataFile.Read(m_pucBuffer.get(), maximum, true);
        m_usCount = uint16_t(n > 0 ? n : 0);
    } catch (const EOrv32FileException& e) {
        TLogEvent ev(kFunctionReadFile);
        ev.LogFileException(e, 0, kLevelFile);
        m_bReadFailed = true;
        m_usCount = 0;
    }
    FileTransferProgress(m_usCount, m_usCount == 0);
    if (m_usCount == 0)
        Close();
    ClockNow(&m_Stamp);
    return m_usCount > 0;
}

// Takes the length from offset 8 and the name from offset 24 of the answer. A false return comes
// before any member is changed.
bool CRfcFileService::StartReceive(TRfcFileParams* params, const uint8_t* answer, int length)
{
    if (!answer || length < int(RFC_FILE_ANSWER_MIN) || answer[0] != 0)
        return false;
    // The name must end inside the answer.
    const void* end = std::memchr(answer + 24, 0, size_t(length - 24));
    if (!end)
        return false;
    m_ulFileLength = ReadBe32(answer + 8);
    m_ulReceived = 0;
    m_pParams = params;
    char line[300];
    std::snprintf(line, sizeof(line), "Receiving file %.200s (length = %u)",
                  reinterpret_cast<const char*>(answer + 24), m_ulFileLength);
    StackTrace(line, MMS_TRACE_DATA);
    StackTrace(" ", MMS_TRACE_DATA);
    m_ulTimeout = 20000;
    ClockNow(&m_Stamp);
    // Needs m_ulFileLength, so it must follow the parsing of the answer.
    StartWholeFile();
    params->ucState = 2;
    // The progress wants the type, size and file number words in the
    // order of the machine; the size is the one read above.
    uint8_t header[20] = {};
    std::memcpy(header, answer + 4, 4);
    std::memcpy(header + 8, &m_ulFileLength, 4);
    std::memcpy(header + 16, answer + 16, 4);
    uint32_t timeout = 0;
    FileTransferStarted(header, sizeof(header), &timeout);
    // A nonzero value from the progress side only selects the 60 s stall limit; the value itself
    // is not used, and the whole-file limit stays.
    if (timeout)
        m_ulTimeout = 60000;
    return true;
}

// Returns true only when the file is complete; false means more is expected or the call was
// refused. An announced length of 0 completes on the first call, even with count 0.
bool CRfcFileService::WriteData(const uint8_t* data, int count)
{
    if (!m_pParams || count < 0)
        return false;
    // Octets beyond the announced length are not part of the file.
    uint32_t left = m_ulFileLength - m_ulReceived;
    // With 1000 octets announced, 900 received and 200 arriving, left is 100, so 100 are written
    // and the file is complete.
    uint32_t take = uint32_t(count) < left ? uint32_t(count) : left;
    m_ulReceived += take;
    char line[64];
    std::snprintf(line, sizeof(line), "\r%u bytes received", m_ulReceived);
    StackTrace(line, MMS_TRACE_DATA);
    bool complete = m_ulReceived >= m_ulFileLength;
    FileTransferProgress(take, complete);
    ClockNow(&m_Stamp);
    assert(m_pParams->hFile != 0 && "m_pParams->hFile != NULL");
    // After a failed write the octets are still counted but no longer written, so the transfer
    // runs to its announced end with m_bWriteFailed set.
    if (!m_bWriteFailed && take > 0) {
        int error = 0;
        if (!WriteAll(m_pParams->hFile, data, int(take), &error)) {
            m_bWriteFailed = true;
            TLogEvent ev(kFunctionCommTransaction);
            ev.LogError(kLevelFile, kLocationWriteError, int(RFC_RESULT_WRITE_ERROR), kMessageOsError, 0,
                        platform::win32::SetLastErrorFromErrno(error));
        }
    }
    if (complete) {
        StackTrace(" ", MMS_TRACE_COMMANDS);
        Close();
        return true;
    }
    return false;
}

// Sets the whole-file limit: the allowance plus the length at the slowest rate. 240000 octets at
// 2400 per second add 100000 ms. A rate of 0 leaves -1, meaning no limit.
void CRfcFileService::StartWholeFile()
{
    ClockNow(&m_Start);
    m_lWholeMs = -1;
    if (m_ulSlowestRate == 0)
        return;
    // The product needs 64 bits: length times 1000 exceeds 32 bits from about 4.3 million octets.
    const uint64_t ms = uint64_t(m_ulAllowanceMs) + uint64_t(m_ulFileLength) * 1000u / m_ulSlowestRate;
    m_lWholeMs = ms > uint64_t(INT32_MAX) ? INT32_MAX : int32_t(ms);
}

// The nearer of the two limits, so that a wait of this length does not run past either.
int32_t CRfcFileService::RemainingMs() const
{
    int32_t left = ClockMsUntilElapsed(&m_Stamp, int32_t(m_ulTimeout));
    if (m_lWholeMs >= 0) {
        const int32_t whole = ClockMsUntilElapsed(&m_Start, m_lWholeMs);
        if (whole < left)
            left = whole;
    }
    return left;
}

bool CRfcFileService::CheckTimeout()
{
    TClockStamp now{};
    ClockNow(&now);
    const bool tooSlow = m_lWholeMs >= 0 && ClockElapsed(&m_Start, &now, m_lWholeMs);
    if (!tooSlow && !ClockElapsed(&m_Stamp, &now, int32_t(m_ulTimeout)))
        return false;
    // When both limits have passed, the whole-file limit wins and the transfer is reported as too
    // slow.
    m_bTooSlow = tooSlow;
    if (tooSlow) {
        char line[96];
        std::snprintf(line, sizeof(line), "File transfer too slow: %u of %u bytes in %d ms", m_ulReceived,
                      m_ulFileLength, int(m_lWholeMs));
        StackTrace(line, MMS_TRACE_SUMMARY);
    }
    Close();
    StackTrace(" ", MMS_TRACE_SUMMARY);
    StackTrace("File transfer timeout", MMS_TRACE_SUMMARY);
    return true;
}

// May be called repeatedly. It does not close the receive descriptor hFile.
void CRfcFileService::Close()
{
    m_pucBuffer.reset();
    m_DataFile.SetExceptions(false);
    if (m_DataFile.IsOpen())
        m_DataFile.Close();
    if (m_pParams)
        m_pParams->ucState = 0;
}

void DeleteFileService(void** holder)
{
    if (!holder || !*holder)
        return;
    CRfcFileService* s = static_cast<CRfcFileService*>(*holder);
    *holder = nullptr;
    // Close comes before delete because the destructor does not set ucState to 0.
    s->Close();
    delete s;
}
