/*
 * Appends one event to a ring of variable-length entries kept in a shared file.
 * WriteBinaryLogEntry takes the mutex, opens the file, checks its header, builds the entry, evicts
 * older entries in its way and writes the entry before the updated header. LogFileWrite carries
 * the open handle through these steps, and its Fail gives up both file and mutex before throwing.
 * A file marked with a step code is refused by later writes.
 */
#include "OrvCommon/BinaryEventLog.h"

#include "OrvCommon/EventLogState.h"
#include "OrvCommon/Exceptions.h"
#include "com/util/Assert.h"
#include "com/util/Trace.h"
#include "platform/win32/DebugOutput.h"
#include "platform/win32/Errors.h"
#include "platform/win32/Events.h"
#include "platform/win32/FileShare.h"
#include "platform/win32/NamedObjects.h"

#include <cstring>
#include <ctime>

using OrvCommon::detail::LogState;

// Only a true result leaves the mutex held, so UnlockLogFile belongs after true alone. After an
// abandoned mutex the present event is lost, but the next wait can succeed normally.
bool TEventLogging::LockLogFile()
{
    HANDLE m_hOrv32Mutex = LogState().mutex;
    COM_ASSERT(m_hOrv32Mutex);
    const DWORD result = WaitForSingleObject(m_hOrv32Mutex, LOG_LOCK_TIMEOUT_MS);
    if (result == WAIT_OBJECT_0)
        return true;
    if (result == WAIT_TIMEOUT) {
        OutputDebugStringA("Mutex timeout\n");
    } else {
        OutputDebugStringA("Mutex error\n");
        // An abandoned mutex was handed to us: give it back, so that the
        // owner and the other writers are not blocked for good.
        if (result == WAIT_ABANDONED_0)
            ReleaseMutex(m_hOrv32Mutex);
    }
    return false;
}

void TEventLogging::UnlockLogFile()
{
    HANDLE m_hOrv32Mutex = LogState().mutex;
    COM_ASSERT(m_hOrv32Mutex);
    ReleaseMutex(m_hOrv32Mutex);
}

// The offset is that of byState: 12 bytes before the header plus 14 bytes of counts and positions.
// The caller must hold the mutex.
void TEventLogging::MarkLogFileError(HANDLE file, uint8_t stepCode)
{
    HANDLE m_hOrv32Mutex = LogState().mutex;
    COM_ASSERT(m_hOrv32Mutex);
    if (SetFilePointer(file, static_cast<LONG>(LOG_STATE_OFFSET), nullptr, FILE_BEGIN) == LOG_STATE_OFFSET) {
        DWORD written = 0;
        WriteFile(file, &stepCode, 1, &written, nullptr);
    }
}

namespace {

// The open log file of one write; every failure marks the file (when it has
// a step code), closes it, releases the mutex and raises.
class LogFileWrite {
public:
    explicit LogFileWrite(HANDLE file) : m_file(file) {}
    // Closes the handle only; the mutex is released by Fail or at the end of WriteBinaryLogEntry.
    ~LogFileWrite()
    {
        if (m_file != INVALID_HANDLE_VALUE)
            CloseHandle(m_file);
    }

    // The OS error is the one of the failed call, taken before the step
    // code is written (marking moves the file pointer and writes).
    [[noreturn]] void Fail(uint8_t step, int code, bool withOsError)
    {
        const DWORD err = GetLastError();
        if (step != 0)
            TEventLogging::MarkLogFileError(m_file, step);
        CloseHandle(m_file);
        m_file = INVALID_HANDLE_VALUE;
        TEventLogging::UnlockLogFile();
        if (withOsError)
            throw EEventLog(code, static_cast<int>(err));
        throw EEventLog(code);
    }

    bool MoveTo(uint32_t position)
    {
        SetLastError(ERROR_SUCCESS);
        const DWORD at = SetFilePointer(m_file, static_cast<LONG>(position), nullptr, FILE_BEGIN);
        if (at == position)
            return true;
        // A move to the wrong place without an OS error still needs a code for Fail to report.
        if (GetLastError() == ERROR_SUCCESS)
            SetLastError(ERROR_SEEK);
        return false;
    }

    // 0 on success, 1 when the call failed, 2 when it read fewer bytes.
    int ReadAll(void* buffer, DWORD count)
    {
        DWORD got = 0;
        if (!ReadFile(m_file, buffer, count, &got, nullptr))
            return 1;
        return got == count ? 0 : 2;
    }

    bool WriteAll(const void* buffer, DWORD count)
    {
        DWORD written = 0;
        if (!WriteFile(m_file, buffer, count, &written, nullptr))
            return false;
        if (written != count) {
            SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        return true;
    }

    HANDLE Handle() const { return m_file; }

    // Closes the file after a complete write.
    void Close()
    {
        CloseHandle(m_file);
        m_file = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE m_file;
};

} // namespace

void WriteBinaryLogEntry(uint8_t level, int functionId, int errorCode, int number, uint16_t orvNumber,
                         uint8_t orvType, uint8_t subOrvMask, int messageId, int16_t cStrings,
                         const char (*texts)[LOG_TEXT_SIZE])
{
    COM_ASSERT(cStrings <= LOG_MAX_SUBSTRINGS);
    COM_ASSERT(cStrings >= 0);

    if (!TEventLogging::LockLogFile()) {
        CORVANE_TRACE('E') << "event lost: the event-log mutex was not acquired (function " << functionId
                           << ", error " << errorCode << ", number " << number << ")";
        return;
    }

    OrvCommon::detail::EventLogState& state = LogState();
    // Share mode 0 keeps the file exclusive while it is open. No LogFileWrite exists yet, so a
    // failed open must release the mutex by hand.
    HANDLE h = CreateFileA(state.logFileName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_RANDOM_ACCESS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        TEventLogging::UnlockLogFile();
        throw EEventLog(10201, static_cast<int>(err));
    }
    LogFileWrite file(h);

    // Header.
    TLogFileHeader header{};
    if (!file.MoveTo(LOG_HEADER_OFFSET))
        file.Fail(1, 10203, true);
    switch (file.ReadAll(&header, sizeof header)) {
    case 1: file.Fail(2, 10204, true);
    case 2: file.Fail(3, 10204, false);
    default: break;
    }
    // Step 0 leaves the state byte alone, which keeps the step code of the earlier failure.
    if (header.byState != 0 && header.byState != 0xFF)
        file.Fail(0, 10205, false);

    // The entry.
    TLogEntryHeader entry{};
    // Bytes not set below, byFF and byFiller, keep 0xFF.
    std::memset(&entry, 0xFF, sizeof entry);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    entry.byYear = static_cast<uint8_t>(local.tm_year & 0xFF);
    entry.byMonth = static_cast<uint8_t>(local.tm_mon + 1);
    entry.byDay = static_cast<uint8_t>(local.tm_mday);
    entry.byHour = static_cast<uint8_t>(local.tm_hour);
    entry.byMinute = static_cast<uint8_t>(local.tm_min);
    entry.bySecond = static_cast<uint8_t>(local.tm_sec);
    entry.byFlags = 0;
    entry.byLevel = level;
    entry.usFunction = static_cast<uint16_t>(functionId);
    entry.usErrorCode = static_cast<uint16_t>(errorCode);
    entry.usNumber = static_cast<uint16_t>(number);
    entry.usOrvNumber = orvNumber;
    entry.byOrvType = orvType;
    entry.bySubOrvMask = subOrvMask;
    entry.usMessageId = static_cast<uint16_t>(messageId);
    entry.byTextCount = static_cast<uint8_t>(cStrings);
    entry.usZero = 0;

    char textBytes[LOG_MAX_SUBSTRINGS * LOG_TEXT_SIZE];
    uint32_t textLength = 0;
    for (int i = 0; i < cStrings; ++i) {
        // Each text is cut to LOG_TEXT_SIZE - 1 characters and given a 0 byte, so the longest
        // texts just fill the buffer. With a null texts pointer the entry still holds cStrings
        // empty texts.
        const size_t n = texts ? strnlen(texts[i], LOG_TEXT_SIZE - 1) : 0;
        if (n)
            std::memcpy(textBytes + textLength, texts[i], n);
        textLength += static_cast<uint32_t>(n);
        textBytes[textLength++] = '\0';
    }
    // The texts "AB" and "" take 3 + 1 bytes, giving 36 + 4 + 2 = 42; the final 2 are the repeated
    // length.
    const uint16_t length = static_cast<uint16_t>(LOG_ENTRY_HEADER_SIZE + textLength + 2);
    entry.usLength = length;

    // The header must describe a ring inside the file: the positions may not
    // point before the ring (that would overwrite the header) nor beyond the
    // end of the file.
    DWORD sizeHigh = 0;
    SetLastError(ERROR_SUCCESS);
    const DWORD fileSize = GetFileSize(file.Handle(), &sizeHigh);
    if (fileSize == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS)
        file.Fail(2, 10204, true);
    const uint64_t size = (static_cast<uint64_t>(sizeHigh) << 32) | fileSize;
    // usNextIndex is the number of entries in the current lap, and these are all still counted, so
    // a sound count cannot be smaller.
    if (header.usCount < header.usNextIndex || header.ulNextPos < LOG_RING_START ||
        header.ulOldestPos < LOG_RING_START || header.ulNextPos > size || header.ulOldestPos > size)
        file.Fail(10, 10205, false);

    // Place it.
    const uint32_t position = header.ulNextPos;
    bool closesLap = false;
    ++header.usNextIndex;
    // With capacity 3, the third entry brings the index to 3: it wraps to 0, the next entry goes
    // to offset 44, and this one is flagged as the last of its lap.
    if (header.usNextIndex >= header.usCapacity) {
        header.usNextIndex = 0;
        header.ulNextPos = LOG_RING_START;
        entry.byFlags |= LOG_FLAG_LAST_OF_LAP;
        closesLap = true;
    } else {
        header.ulNextPos = position + length;
    }

    // Evict the entries it overwrites.
    if (header.usCount != 0 && position <= header.ulOldestPos) {
        while (static_cast<uint64_t>(position) + length > header.ulOldestPos || closesLap) {
            TLogEntryHeader oldest{};
            if (!file.MoveTo(header.ulOldestPos))
                file.Fail(20, 10203, true);
            switch (file.ReadAll(&oldest, sizeof oldest)) {
            case 1: file.Fail(21, 10204, true);
            case 2: file.Fail(22, 10204, false);
            default: break;
            }
            if (header.usCount == 0)
                file.Fail(23, 10205, false);
            // usNextIndex already includes the new entry, which usCount does not, so a smaller
            // count means no old entry is left to evict.
            if (header.usCount < header.usNextIndex)
                file.Fail(24, 10205, false);
            --header.usCount;
            if (oldest.byFlags & LOG_FLAG_LAST_OF_LAP) {
                header.ulOldestPos = LOG_RING_START;
                break;
            }
            header.ulOldestPos += oldest.usLength;
        }
    }
    ++header.usCount;

    // Write it.
    if (!file.MoveTo(position))
        file.Fail(30, 10203, true);
    // The header goes last: if an entry write fails, the positions in the file are still the old
    // ones.
    if (!file.WriteAll(&entry, sizeof entry))
        file.Fail(31, 10202, true);
    if (textLength && !file.WriteAll(textBytes, textLength))
        file.Fail(32, 10202, true);
    if (!file.WriteAll(&length, sizeof length))
        file.Fail(40, 10202, true);
    // SetEndOfFile cuts at the current file pointer, so it must come before the move back to the
    // header.
    if (closesLap && !SetEndOfFile(file.Handle()))
        file.Fail(41, 10202, true);
    if (!file.MoveTo(LOG_HEADER_OFFSET))
        file.Fail(42, 10203, true);
    if (!file.WriteAll(&header, sizeof header))
        file.Fail(43, 10202, true);

    // The file is closed before the mutex is released, or the next writer's exclusive open could
    // fail. The event follows both, so that the woken owner is not held up by this write.
    file.Close();
    TEventLogging::UnlockLogFile();
    SetEvent(state.event);
}
