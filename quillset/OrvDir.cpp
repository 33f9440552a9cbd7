/*
 * Reads a recorder's directory file, in its long or compact form, one entry after the other.
 * TOrvDir is the process-wide object behind the calls and owns a TOrvDirFile, which knows the
 * block layout and converts the fields. Open checks the header, keeps the info block in memory and
 * leaves the file positioned at the first entry. Each GetEntry then reads on from the current
 * position, so nothing may move that position between calls. The entry count from the info block
 * ends the walk, and Close releases the file.
 */
#include "quillset/OrvDir.h"

#include <cstring>
#include <new>

#include "quillset/OrvKite.h"
#include "platform/win32/Path.h"
#include "quillset/Worker.h"

namespace quillset {

namespace {

const char kLongName[] = "Orvdir";
const char kCompactName[] = "Orvdir_c";
// A u16 tick field can hold up to 65535, so the values from 60000 up are representable but
// invalid; ConvertDirTime rejects them.
const uint32_t kTicksPerSecond = 60000;

void PutTime(uint8_t* dest, const OrvKiteTime_t& t)
{
    std::memcpy(dest, &t, sizeof t);
}

} // namespace

// The stored time is a u32 of seconds followed by a u16 of ticks. The file is passed in only so
// that the error can be raised in its name.
void ConvertDirTime(const uint8_t* p, OrvKiteTime_t* out, TConfigFile& file)
{
    const uint32_t ticks = GetU16(p + 4);
    // A tick count of a whole second or more is no time of the recorder;
    // it would give a microsecond part of a second or more.
    if (ticks >= kTicksPerSecond)
        file.RaiseDataError(61310, 502);
    out->ulSeconds = GetU32(p);
    // Adding half the divisor rounds to the nearest microsecond: 1 tick gives 17, and 59999 ticks
    // give 999983, still below a full second. The product can reach about 6e10, hence the 64-bit
    // arithmetic.
    out->lMicroseconds = static_cast<int32_t>(
        (static_cast<uint64_t>(ticks) * 1000000u + kTicksPerSecond / 2) / kTicksPerSecond);
}

// ---------------------------------------------------------------- TOrvDirFile

TOrvDirFile::TOrvDirFile(const std::string& path, bool compact)
    : TConfigFile(path, compact ? FILETYPE_DIRECTORY2 : FILETYPE_DIRECTORY, 1), m_bCompact(compact),
      m_bDirLoaded(false), m_Info{}
{}

uint16_t TOrvDirFile::GetCurrentVersion(uint16_t* minor)
{
    if (minor)
        *minor = 0;
    return 1;
}

void TOrvDirFile::LoadKeepOpen(uint16_t unit)
{
    // Cleared first and set again only at the end, so a load that throws midway does not leave the
    // directory marked as loaded.
    m_bDirLoaded = false;
    Open(true);
    uint16_t minor = 0;
    CheckHeader(m_ulTypeId, unit, GetCurrentVersion(&minor), GetLowestVersion(&minor));
    uint32_t length = 0;
    if (NextBlock(false, &length) != BLOCK_INFO)
        ThrowFileException(61312, 24, -1, m_sFileName);
    ReadBlockBytes(m_Info, INFO_SIZE);
    // The entries follow the header of their block, which stays current.
    SkipBlock();
    // The tag must match the form chosen at construction, because ReadEntry derives the entry
    // length from that form and would lose step with the other one.
    const uint16_t entries = m_bCompact ? BLOCK_COMPACT_ENTRIES : BLOCK_LONG_ENTRIES;
    if (NextBlock(false, &length) != entries)
        ThrowFileException(61313, 24, -1, m_sFileName);
    m_bDirLoaded = true;
    m_byLoaded = 1;
}

void TOrvDirFile::FillInfo(OrvKiteDirInfo_t* out)
{
    // All three times are converted before the first write, so an invalid one throws with the
    // output untouched.
    OrvKiteTime_t t20, t32, t44;
    ConvertDirTime(m_Info + 20, &t20, *this);
    ConvertDirTime(m_Info + 32, &t32, *this);
    ConvertDirTime(m_Info + 44, &t44, *this);
    uint8_t* o = reinterpret_cast<uint8_t*>(out);
    // File and output record share their offsets. Only the times at 20, 32 and 44 are rewritten, 8
    // bytes each, and the bytes between them are copied as they are.
    std::memcpy(o, m_Info, 20);
    PutTime(o + 20, t20);
    std::memcpy(o + 28, m_Info + 28, 4);
    PutTime(o + 32, t32);
    std::memcpy(o + 40, m_Info + 40, 4);
    PutTime(o + 44, t44);
    std::memcpy(o + 52, m_Info + 52, INFO_SIZE - 52);
}

int TOrvDirFile::ReadEntry(OrvKiteDirEntry_t* out)
{
    uint8_t e[ENTRY_SIZE + LONG_EXTRA_SIZE] = {};
    ReadBlockBytes(e, ENTRY_SIZE);
    // A long entry has its extra part directly behind the common one. It must be read even if
    // unused, or the next call would start in the middle of an entry.
    if (!m_bCompact)
        ReadBlockBytes(e + ENTRY_SIZE, LONG_EXTRA_SIZE);
    OrvKiteTime_t time;
    ConvertDirTime(e + 8, &time, *this);

    out->ulRecordNumber = GetU32(e);
    out->ulSamplingRate = GetU32(e + 28);
    out->ulPreTriggerSamples = GetU32(e + 32);
    out->ulSamples = GetU32(e + 36);
    out->usWordsPerRow = GetU16(e + 24);
    // The word size is a property of the whole directory, taken from the info block and repeated
    // in each entry.
    out->ucBytesPerWord = m_Info[4];
    out->ucFlags = e[6];
    out->Time = time;
    const uint16_t subUnit = GetU16(e + 4);
    // Tags 1006 to 1011 become sub-units 0 to 5, so 1008 gives 2; another value gives 255.
    out->ucSubUnit = (subUnit >= 1006 && subUnit <= 1011) ? static_cast<uint8_t>(subUnit - 1006) : 255;
    for (int i = 0; i < 4; ++i)
        out->usWord30[i] = GetU16(e + 16 + 2 * i);
    // The compact form has no extra part, so its fields are set to 0 and the second flag byte
    // comes from the common part instead.
    if (m_bCompact) {
        out->usTriggerWeight = 0;
        out->usWord40 = 0;
        out->ulChannelId2 = 0;
        out->ulWord46 = 0;
        out->usWord50 = 0;
        out->ulTriggeredChannelId = 0;
        out->ulWord56 = 0;
        out->usWord60 = 0;
        out->ucFlags2 = e[26];
    } else {
        const uint8_t* x = e + ENTRY_SIZE;
        out->usTriggerWeight = GetU16(x);
        out->usWord40 = GetU16(x + 2);
        out->ulChannelId2 = GetU16(x + 4);
        out->ulWord46 = GetU16(x + 6);
        out->usWord50 = GetU16(x + 8);
        out->ulTriggeredChannelId = GetU16(x + 10);
        out->ulWord56 = GetU16(x + 12);
        out->usWord60 = GetU16(x + 14);
        out->ucFlags2 = x[16];
    }
    return ORVKITE_SIZE_DIR_ENTRY;
}

// ---------------------------------------------------------------- TOrvDir

TOrvDir& TheOrvDir()
{
    static TOrvDir instance;
    return instance;
}

TOrvDir::TOrvDir() : m_bOpen(false), m_usUnit(0), m_lEntries(0), m_lEntriesRead(0) {}

TOrvDir::~TOrvDir()
{
    Release();
}

void TOrvDir::Release()
{
    if (m_pFile)
        m_pFile->Close();
    m_pFile.reset();
    // With both counters at 0, GetEntry refuses at its first check once the directory is closed.
    m_lEntries = 0;
    m_lEntriesRead = 0;
}

int TOrvDir::Open(const char* folder, uint16_t unit, uint8_t compact, int32_t* count)
{
    if (m_bOpen) {
        RecordError(ORVKITE_LOG_CALL, 61300, 15);
        return 1;
    }
    return RunWorker(61302, 1, [&] {
        Release();
        m_usUnit = unit;
        m_sFolder = platform::win32::FolderPath(folder);
        // The name is appended without a separator, so FolderPath has to deliver the folder with
        // its trailing one.
        const std::string path = m_sFolder + (compact ? kCompactName : kLongName);
        m_pFile.reset(new (std::nothrow) TOrvDirFile(path, compact != 0));
        if (!m_pFile) {
            RecordError(ORVKITE_LOG_CALL, 61303, 1);
            return 1;
        }
        m_lEntriesRead = 0;
        try {
            m_pFile->LoadKeepOpen(unit);
            const int32_t entries = static_cast<int32_t>(GetU32(m_pFile->Info()));
            // The count is stored unsigned; 0x80000000 and above turn negative in the cast and are
            // refused.
            if (entries < 0) {
                m_lEntries = 0;
                ThrowLogException(LOGEXC_INTERNAL, 61301, 1);
            }
            m_lEntries = entries;
        } catch (...) {
            // A failed opening must not keep the file open. The exception goes on to the worker
            // after the cleanup.
            Release();
            throw;
        }
        if (count != nullptr)
            *count = m_lEntries;
        m_bOpen = true;
        return 0;
    });
}

int TOrvDir::Close()
{
    const bool wasOpen = m_bOpen;
    Release();
    m_bOpen = false;
    return wasOpen ? 0 : -1;
}

int TOrvDir::GetTime(int32_t* time)
{
    if (time == nullptr) {
        RecordError(ORVKITE_LOG_CALL, 61307, 101);
        return 1;
    }
    if (!m_bOpen) {
        RecordError(ORVKITE_LOG_CALL, 61306, 54);
        return 1;
    }
    if (!m_pFile || !m_pFile->IsOpen()) {
        RecordError(ORVKITE_LOG_CALL, 61305, 54);
        return 1;
    }
    return RunWorker(61304, 1, [&] {
        *time = static_cast<int32_t>(m_pFile->GetTime());
        return 0;
    });
}

int TOrvDir::GetInfo(OrvKiteDirInfo_t* out)
{
    if (out == nullptr)
        return ORVKITE_SIZE_DIR_INFO;
    if (!m_bOpen) {
        RecordError(ORVKITE_LOG_CALL, 61308, 54);
        return 0;
    }
    if (!m_pFile || !m_pFile->IsDirLoaded()) {
        RecordError(ORVKITE_LOG_CALL, 61314, 54);
        return 0;
    }
    return RunWorker(61308, 0, [&] {
        OrvKiteDirInfo_t info;
        m_pFile->FillInfo(&info);
        std::memcpy(out, &info, sizeof info);
        return static_cast<int>(ORVKITE_SIZE_DIR_INFO);
    });
}

int TOrvDir::GetEntry(OrvKiteDirEntry_t* out)
{
    if (out == nullptr)
        return ORVKITE_SIZE_DIR_ENTRY;
    // Tested before the file itself, so a call after the last entry returns 0 with this error and
    // reads nothing.
    if (m_lEntriesRead >= m_lEntries) {
        RecordError(ORVKITE_LOG_CALL, 61311, 1);
        return 0;
    }
    if (!m_pFile || !m_pFile->IsOpen() || !m_pFile->IsDirLoaded()) {
        RecordError(ORVKITE_LOG_CALL, 61315, 54);
        return 0;
    }
    return RunWorker(61309, 0, [&] {
        // Filled into a copy first: a failed read leaves the caller's
        // record and the count of entries read as they were, and the bytes
        // marked not written keep the caller's values.
        OrvKiteDirEntry_t entry;
        std::memcpy(&entry, out, sizeof entry);
        const int64_t position = m_pFile->GetPosition();
        try {
            m_pFile->ReadEntry(&entry);
        } catch (...) {
            // Back to the entry's start, so that a retry reads the same entry.
            m_pFile->Seek(position);
            throw;
        }
        std::memcpy(out, &entry, sizeof entry);
        ++m_lEntriesRead;
        return static_cast<int>(ORVKITE_SIZE_DIR_ENTRY);
    });
}

} // namespace quillset
