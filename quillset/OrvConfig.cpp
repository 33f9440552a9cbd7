/*
 * Keeps the process-wide configuration set: its folder and unit, its last-error record, its
 * readers, and the queries answered by the system and sub-unit readers. Open notes folder and unit
 * but loads no file. A query checks its arguments and the open flag, then works inside RunWorker,
 * where Use creates and loads the reader it needs on first demand. Failed checks go to the error
 * record through SetError, and the free Record functions lead to that same record. Close only
 * drops the open flag, so the readers live on until the next Open or the destructor deletes them.
 */
#include "quillset/OrvConfig.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/win32/Path.h"
#include "quillset/SystemReaders.h"
#include "quillset/Worker.h"

namespace quillset {

// A function-local static is built on the first call, so an error can be recorded even while other
// static objects are still being initialised.
TOrvConfig& TheOrvConfig()
{
    static TOrvConfig instance;
    return instance;
}

void RecordError(uint16_t logType, uint16_t locCode, int32_t cause, const char* fileName)
{
    TheOrvConfig().SetError(logType, locCode, cause, fileName);
}

void RecordFileException(const CMyFileException& e)
{
    TheOrvConfig().SetErrorFromFileException(e);
}
void RecordLogException(const CLogException& e)
{
    TheOrvConfig().SetErrorFromLogException(e);
}

namespace {

// The whole 280-byte field is cleared before at most 279 characters are copied. The result is
// therefore always terminated, a longer name is cut, and nothing of an earlier name remains. A
// null name leaves the field empty.
void CopyFileName(char (&dest)[280], const char* name)
{
    std::memset(dest, 0, sizeof dest);
    if (name != nullptr)
        std::strncpy(dest, name, sizeof dest - 1);
}

} // namespace

TOrvConfig::TOrvConfig() : m_bOpen(false), m_usUnit(0), m_byErrorPending(0), m_LastError{} {}

TOrvConfig::~TOrvConfig()
{
    DeleteReaders();
}

// ---------------------------------------------------------------- error record

void TOrvConfig::SetError(uint16_t logType, uint16_t locCode, int32_t cause, const char* fileName)
{
    m_LastError.LogType = logType;
    m_LastError.LocCode = locCode;
    m_LastError.Cause = cause;
    // This path is given no operating-system code, so -1 replaces one that an earlier exception
    // may have left in the record.
    m_LastError.OsError = -1;
    CopyFileName(m_LastError.FileName, fileName);
    m_byErrorPending = 1;
}

void TOrvConfig::SetErrorFromFileException(const CMyFileException& e)
{
    m_LastError.LogType = ORVKITE_LOG_ERROR;
    m_LastError.Cause = e.GetCause();
    m_LastError.LocCode = e.GetLocCode();
    m_LastError.OsError = e.GetOsError();
    CopyFileName(m_LastError.FileName, e.GetFileName().c_str());
    m_byErrorPending = 1;
}

void TOrvConfig::SetErrorFromLogException(const CLogException& e)
{
    // Only the two data classes count as errors of the file's content; an exception of another
    // class is logged as a call error.
    const bool data = e.GetClass() == LOGEXC_DATA1 || e.GetClass() == LOGEXC_DATA;
    m_LastError.LogType = data ? ORVKITE_LOG_ERROR : ORVKITE_LOG_CALL;
    m_LastError.Cause = static_cast<int32_t>(e.GetCause());
    m_LastError.LocCode = e.GetLocCode();
    m_LastError.OsError = e.GetOsError();
    CopyFileName(m_LastError.FileName, e.GetFileName().c_str());
    m_byErrorPending = 1;
}

// A null record asks for the size. Otherwise 0 means that nothing has been recorded yet. Reading
// does not clear the pending flag, so repeated calls return the same record until another error
// overwrites it.
int TOrvConfig::GetLastError(OrvKiteLastError_t* record) const
{
    if (record == nullptr)
        return ORVKITE_SIZE_LAST_ERROR;
    if (!m_byErrorPending)
        return 0;
    std::memcpy(record, &m_LastError, sizeof m_LastError);
    return ORVKITE_SIZE_LAST_ERROR;
}

// ---------------------------------------------------------------- reader slots

TConfigFile* TOrvConfig::CreateReader(ReaderSlot slot)
{
    // The slot owns the reader, and the returned pointer is good only until DeleteReaders runs.
    // Running out of memory is turned into null, which callers report as "not created"; other
    // exceptions pass through. An empty slot is tried again on the next call.
    if (!m_Readers[slot]) {
        try {
            m_Readers[slot] = MakeReader(slot);
        } catch (const std::bad_alloc&) {
            m_Readers[slot].reset();
        }
    }
    return m_Readers[slot].get();
}

TConfigFile* TOrvConfig::UseReader(ReaderSlot slot)
{
    TConfigFile* reader = CreateReader(slot);
    // Load is attempted again on each use while the reader is not loaded, and what it throws goes
    // to the caller. A non-null result alone does not prove a loaded file, which is why the
    // sub-unit queries test IsLoaded once more.
    if (reader != nullptr && !reader->IsLoaded())
        reader->Load(m_usUnit);
    return reader;
}

void TOrvConfig::DeleteReaders()
{
    for (std::unique_ptr<TConfigFile>& r : m_Readers)
        r.reset();
}

// ---------------------------------------------------------------- open and close

int TOrvConfig::Open(const char* folder, uint16_t unit)
{
    // An open set is never switched in place: the caller has to call Close first.
    if (m_bOpen) {
        SetError(ORVKITE_LOG_CALL, 61200, 15, nullptr);
        return 1;
    }
    return RunWorker(61200, 1, [&] {
        // Readers were built for the old folder and loaded with the old unit, so they go even when
        // the same folder is opened again.
        DeleteReaders();
        std::string path = platform::win32::FolderPath(folder);
        // The files of the set opened last stay open for its next opening;
        // those of another folder are of no further use.
        if (path != m_sFolder)
            CloseKeptFiles();
        m_sFolder.clear();
        m_usUnit = unit;
        // The swap cannot fail, and the open flag is set after everything that can throw. A failed
        // opening thus leaves the set closed.
        m_sFolder.swap(path);
        m_bOpen = true;
        return 0;
    });
}

// Closing a set that is not open returns -1 and leaves the error record alone.
int TOrvConfig::Close()
{
    const bool wasOpen = m_bOpen;
    m_bOpen = false;
    return wasOpen ? 0 : -1;
}

// ---------------------------------------------------------------- system file

int TOrvConfig::GetCreateConfigStatus(uint8_t* status)
{
    // 2 is what the caller receives on each failing path, because value changes only once the
    // system reader has answered.
    uint8_t value = 2;
    int result;
    if (!m_bOpen) {
        SetError(ORVKITE_LOG_CALL, 61203, 54, nullptr);
        result = 1;
    } else {
        result = RunWorker(61201, 1, [&] {
            TConfigFileSystem* sys = Use<TConfigFileSystem>(SLOT_SYSTEM);
            if (sys == nullptr) {
                SetError(ORVKITE_LOG_CALL, 61202, 1, nullptr);
                return 1;
            }
            value = sys->CreationStatus();
            return 0;
        });
    }
    if (status != nullptr)
        *status = value;
    return result;
}

int TOrvConfig::IsConfigFileUsed(uint8_t kind, uint8_t* used)
{
    uint8_t value = 0;
    int result;
    // Kinds 0 to 2 are answered before the open flag is looked at, so they succeed on a closed set
    // too.
    if (kind <= 2) {
        value = 1;
        result = 0;
    } else if (!m_bOpen) {
        SetError(ORVKITE_LOG_CALL, 61207, 54, nullptr);
        result = 1;
    } else {
        result = RunWorker(61205, 1, [&] {
            TConfigFileSystem* sys = Use<TConfigFileSystem>(SLOT_SYSTEM);
            if (sys == nullptr) {
                SetError(ORVKITE_LOG_CALL, 61206, 1, nullptr);
                return 1;
            }
            const uint8_t b54 = sys->FileUseByte54();
            const uint8_t b55 = sys->FileUseByte55();
            const uint8_t mask = sys->SubOrvMask();
            int bit;
            switch (kind) {
            case 3: bit = b55 & 0x01; break;
            case 4: bit = b55 & 0x04; break;
            case 5: bit = b54 & 0x01; break;
            case 6: bit = b54 & 0x02; break;
            case 7: bit = b54 & 0x04; break;
            case 8: bit = b55 & 0x10; break;
            case 9: bit = b55 & 0x20; break;
            // A sub-unit's files are used when the sub-unit's own bit of the
            // mask is set.
            case 10:
            case 11:
            case 12:
            case 13:
            case 14:
            // Kinds 10 to 15 map to bits 0 to 5. With a mask of 0x05, kind 12 tests 0x04 and is
            // used, while kind 11 tests 0x02 and is not.
            case 15: bit = mask & (1u << (kind - 10)); break;
            case 16:
            case 17:
            case 18:
            case 19:
            case 20:
            // The second group of six kinds shares the same mask bits: kind 18 tests 0x04 just as
            // kind 12 does.
            case 21: bit = mask & (1u << (kind - 16)); break;
            case 23: bit = b55 & 0x02; break;
            case 24: bit = b54 & 0x08; break;
            case 25: bit = b54 & 0x10; break;
            case 26: bit = b54 & 0x20; break;
            // Kind 22 and those above 26 end here. The open flag is checked earlier, so on a
            // closed set they are reported with cause 54, not 101.
            default: SetError(ORVKITE_LOG_CALL, 61204, 101, nullptr); return 1;
            }
            value = bit != 0 ? 1 : 0;
            return 0;
        });
        if (result != 0)
            value = 0;
    }
    if (used != nullptr)
        *used = value;
    return result;
}

int TOrvConfig::GetSystemInfo(OrvKiteSystemInfo_t* info)
{
    if (info == nullptr) {
        SetError(ORVKITE_LOG_CALL, 61211, 101, nullptr);
        return 1;
    }
    if (!m_bOpen) {
        SetError(ORVKITE_LOG_CALL, 61210, 54, nullptr);
        return 1;
    }
    return RunWorker(61208, 1, [&] {
        TConfigFileSystem* sys = Use<TConfigFileSystem>(SLOT_SYSTEM);
        if (sys == nullptr) {
            SetError(ORVKITE_LOG_CALL, 61209, 1, nullptr);
            return 1;
        }
        // A loaded system file may still lack this record. The exception carries the file name,
        // which SetError with a null name would not give.
        if (!sys->HasSystemRecord())
            ThrowLogException(LOGEXC_DATA, 62408, 23, sys->GetFileName());
        const uint8_t* rec = sys->Record();
        OrvKiteSystemInfo_t out;
        std::memset(&out, 0, sizeof out);
        out.usUnit = GetU16(rec + 4);
        out.usSeries = GetU16(rec + 6);
        out.usWord8 = GetU16(rec + 8);
        out.usFiller6 = 0xFFFF;
        const char* name = reinterpret_cast<const char*>(rec + 12);
        // A name filling all 24 bytes has no terminator in the file, so the scan is bounded. The
        // cleared record supplies the terminator, which requires szName to be longer than 24.
        const size_t len = strnlen(name, 24);
        std::memcpy(out.szName, name, len);
        out.ucFiller33 = 0xFF;
        out.ucValueG = rec[52];
        out.ucFiller35 = 0xFF;
        out.usValueE = GetU16(rec + 48);
        out.usValueF = GetU16(rec + 50);
        std::memset(out.ucFiller40, 0xFF, sizeof out.ucFiller40);
        std::memcpy(info, &out, sizeof out);
        return 0;
    });
}

// ---------------------------------------------------------------- sub-units

int TOrvConfig::GetSOrvName(int32_t index, char* buffer, int32_t size)
{
    if (index < 0 || index > 5 || buffer == nullptr || size < 1) {
        SetError(ORVKITE_LOG_CALL, 61219, 101, nullptr);
        return 1;
    }
    if (!m_bOpen) {
        SetError(ORVKITE_LOG_CALL, 61218, 54, nullptr);
        return 1;
    }
    // Emptied before the worker starts, so that a failure or an unloaded file leaves a valid empty
    // string. The size check above guarantees the one byte needed.
    buffer[0] = '\0';
    return RunWorker(61216, 1, [&] {
        // The six sub-unit slots must stay consecutive in ReaderSlot: index 5 has to land on
        // SLOT_SUBORV6.
        auto* r = Use<TConfigFileSubOrv>(static_cast<ReaderSlot>(SLOT_SUBORV1 + index));
        if (r == nullptr) {
            SetError(ORVKITE_LOG_CALL, 61217, 1, nullptr);
            return 1;
        }
        if (r->IsLoaded()) {
            // The terminator replaces the last byte copied. A size of 10 gives at most 9
            // characters, and sizes from 24 up give at most 23.
            const int32_t n = std::min<int32_t>(size, 24);
            std::memcpy(buffer, r->NameField(), static_cast<size_t>(n));
            buffer[n - 1] = '\0';
        }
        return 0;
    });
}

int TOrvConfig::GetSOrvType(int32_t index, int16_t* type, int16_t* subType)
{
    if (index < 0 || index > 5) {
        SetError(ORVKITE_LOG_CALL, 61223, 101, nullptr);
        return 1;
    }
    if (!m_bOpen) {
        SetError(ORVKITE_LOG_CALL, 61222, 54, nullptr);
        return 1;
    }
    return RunWorker(61220, 1, [&] {
        auto* r = Use<TConfigFileSubOrv>(static_cast<ReaderSlot>(SLOT_SUBORV1 + index));
        if (r == nullptr) {
            SetError(ORVKITE_LOG_CALL, 61221, 1, nullptr);
            return 1;
        }
        // An unloaded sub-unit file is not a failure: both values become 0 and the call succeeds.
        // Either output pointer may be null.
        const bool loaded = r->IsLoaded() != 0;
        if (type != nullptr)
            *type = static_cast<int16_t>(loaded ? r->GetType() : 0);
        if (subType != nullptr)
            *subType = static_cast<int16_t>(loaded ? r->GetBoardIndex() : 0);
        return 0;
    });
}

int TOrvConfig::GetSOrvAcqSpeed(int32_t index, int32_t* speed)
{
    // The speed is the only result, so a null pointer is refused here, unlike the optional outputs
    // of GetSOrvType.
    if (index < 0 || index > 5 || speed == nullptr) {
        SetError(ORVKITE_LOG_CALL, 61227, 101, nullptr);
        return 1;
    }
    if (!m_bOpen) {
        SetError(ORVKITE_LOG_CALL, 61226, 54, nullptr);
        return 1;
    }
    return RunWorker(61224, 1, [&] {
        auto* r = Use<TConfigFileSubOrv>(static_cast<ReaderSlot>(SLOT_SUBORV1 + index));
        if (r == nullptr) {
            SetError(ORVKITE_LOG_CALL, 61225, 1, nullptr);
            return 1;
        }
        *speed = r->IsLoaded() ? r->GetAcqSpeed() : 0;
        return 0;
    });
}

} // namespace quillset
