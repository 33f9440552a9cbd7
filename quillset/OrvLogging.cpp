/*
 * Opens a unit's logging file, keeps it open and hands its entries out in file order, a batch per
 * call. TOrvLogging holds the open state, the entry count and a cursor; TOrvLoggingFile finds the
 * two blocks and reads from them. Open loads the information record and remembers where the
 * entries start, and GetEntry later reads from that place at the cursor. Calls that touch the file
 * run inside RunWorker. Open and GetTime return 0 for success, while GetInfo and GetEntry return a
 * byte count, with 0 for failure.
 */
#include "quillset/OrvLogging.h"

#include <climits>
#include <cstring>
#include <new>
#include <vector>

#include "quillset/Exceptions.h"
#include "quillset/OrvKite.h"
#include "platform/win32/Path.h"
#include "quillset/Worker.h"

namespace quillset {

TOrvLogging& TheOrvLogging()
{
    static TOrvLogging instance;
    return instance;
}

// ---------------------------------------------------------------- the file

TOrvLoggingFile::TOrvLoggingFile(const std::string& path)
    : TConfigFile(path, FILETYPE_LOGGING, 1), m_Info{}, m_ulEntriesPos(0), m_ulEntriesLength(0)
{}

uint16_t TOrvLoggingFile::GetCurrentVersion(uint16_t* minor)
{
    if (minor)
        *minor = 0;
    return 1;
}

// The information block must come first and the entries block second. No entry is read here; only
// the position and length of their block are kept for ReadEntries.
void TOrvLoggingFile::OpenAndLoad(uint16_t unit)
{
    Open(true);
    uint16_t minor = 0;
    const uint16_t lowest = GetLowestVersion(&minor);
    const uint16_t current = GetCurrentVersion(&minor);
    CheckHeader(FILETYPE_LOGGING, unit, current, lowest);
    if (NextBlock(true, nullptr) != BLOCK_INFO)
        RaiseDataError(61412, 24);
    ReadBlockBytes(m_Info, INFO_SIZE);
    // The entries' block header follows the information record directly.
    if (NextBlock(true, nullptr) != BLOCK_ENTRIES)
        RaiseDataError(61413, 24);
    m_ulEntriesPos = CurrentBlockPos();
    m_ulEntriesLength = CurrentBlockLength();
    m_byLoaded = 1;
}

void TOrvLoggingFile::ReadEntries(int32_t index, int32_t n, uint8_t* out)
{
    // Selects the entries block again from the saved values, so a batch doesn't depend on where
    // the previous read stopped. For index 10 and n 5 the read starts 640 bytes into the block and
    // needs 320 bytes.
    SetCurrentBlock(BLOCK_ENTRIES, m_ulEntriesPos, m_ulEntriesLength);
    Seek(static_cast<int64_t>(m_ulEntriesPos) + static_cast<int64_t>(index) * ENTRY_SIZE);
    EnsureInBlock(static_cast<int64_t>(n) * ENTRY_SIZE);
    // A block length from the file may promise more than the file holds:
    // check before making room for the entries.
    const int64_t end = static_cast<int64_t>(m_ulEntriesPos) + static_cast<int64_t>(index + n) * ENTRY_SIZE;
    if (end > GetSize())
        ThrowFileException(61701, 14, -1, m_sFileName);
    std::vector<uint8_t> raw(static_cast<size_t>(n) * ENTRY_SIZE);
    ReadBlockBytes(raw.data(), static_cast<int64_t>(raw.size()));
    // Drops the first 4 bytes of each 64-byte file entry and packs the remaining 60 without gaps:
    // entry 1 comes from raw offset 68 and goes to output offset 60.
    for (int32_t i = 0; i < n; ++i)
        std::memcpy(out + static_cast<size_t>(i) * ENTRY_RECORD,
                    raw.data() + static_cast<size_t>(i) * ENTRY_SIZE + 4, ENTRY_RECORD);
}

// ---------------------------------------------------------------- the object

TOrvLogging::TOrvLogging() : m_bOpen(false), m_usUnit(0), m_lEntries(0), m_lNext(0) {}

TOrvLogging::~TOrvLogging()
{
    Reset();
}

void TOrvLogging::Reset()
{
    m_pReader.reset();
    m_sFolder.clear();
    m_lEntries = 0;
    m_lNext = 0;
    m_bOpen = false;
}

int TOrvLogging::Open(const char* folder, uint16_t unit, int32_t* count)
{
    // A second Open is refused before anything is reset, so the file already open and its cursor
    // stay usable.
    if (m_bOpen) {
        RecordError(ORVKITE_LOG_CALL, 61400, 15);
        return 1;
    }
    Reset();
    m_usUnit = unit;
    m_sFolder = platform::win32::FolderPath(folder);
    try {
        m_pReader = std::make_unique<TOrvLoggingFile>(m_sFolder + "Orvlog");
    } catch (const std::bad_alloc&) {
        RecordError(ORVKITE_LOG_CALL, 61403, 1);
        return 1;
    }
    m_lNext = 0;
    const int result = RunWorker(61402, 1, [&] {
        m_pReader->OpenAndLoad(m_usUnit);
        // The entry count is the first 32-bit word of the information record. Values from
        // 0x80000000 up turn negative here and are refused.
        const int32_t n = static_cast<int32_t>(GetU32(m_pReader->Info()));
        if (n < 0) {
            m_lEntries = 0;
            ThrowLogException(LOGEXC_INTERNAL, 61401, 1);
        }
        m_lEntries = n;
        return 0;
    });
    // A failed load drops the reader and leaves the object closed, with the caller's count
    // untouched.
    if (result != 0) {
        Reset();
        return 1;
    }
    if (count != nullptr)
        *count = m_lEntries;
    m_bOpen = true;
    return 0;
}

// Resets in either case; -1 tells the caller that nothing was open.
int TOrvLogging::Close()
{
    const bool wasOpen = m_bOpen;
    Reset();
    return wasOpen ? 0 : -1;
}

int TOrvLogging::GetTime(int32_t* time)
{
    if (time == nullptr) {
        RecordError(ORVKITE_LOG_CALL, 61407, 101);
        return 1;
    }
    if (!m_bOpen) {
        RecordError(ORVKITE_LOG_CALL, 61406, 54);
        return 1;
    }
    if (!m_pReader || !m_pReader->IsOpen()) {
        RecordError(ORVKITE_LOG_CALL, 61405, 54);
        return 1;
    }
    return RunWorker(61404, 1, [&] {
        *time = static_cast<int32_t>(m_pReader->GetTime());
        return 0;
    });
}

int TOrvLogging::GetInfo(void* info)
{
    // The size query comes before the state checks, so it works with no file open.
    if (info == nullptr)
        return TOrvLoggingFile::INFO_SIZE;
    if (!m_bOpen) {
        RecordError(ORVKITE_LOG_CALL, 61408, 54);
        return 0;
    }
    if (!m_pReader || !m_pReader->IsLoaded()) {
        RecordError(ORVKITE_LOG_CALL, 61414, 54);
        return 0;
    }
    std::memcpy(info, m_pReader->Info(), TOrvLoggingFile::INFO_SIZE);
    return TOrvLoggingFile::INFO_SIZE;
}

int TOrvLogging::GetEntry(void* entries, int32_t wanted)
{
    if (entries == nullptr) {
        if (wanted <= 0)
            return 0;
        if (wanted > INT_MAX / TOrvLoggingFile::ENTRY_SIZE) {
            RecordError(ORVKITE_LOG_CALL, 61409, 101);
            return 0;
        }
        return TOrvLoggingFile::ENTRY_SIZE * wanted;
    }
    if (m_lNext >= m_lEntries) {
        RecordError(ORVKITE_LOG_CALL, 61411, 1);
        return 0;
    }
    if (!m_bOpen) {
        RecordError(ORVKITE_LOG_CALL, 61410, 54);
        return 0;
    }
    // The last batch may be short: with 10 entries, the cursor at 8 and 5 wanted, 2 are stored,
    // 120 is returned, and the next call fails with 61411.
    const int32_t left = m_lEntries - m_lNext;
    const int32_t n = wanted < left ? wanted : left;
    if (!m_pReader || !m_pReader->IsLoaded() || !m_pReader->IsOpen()) {
        RecordError(ORVKITE_LOG_CALL, 61415, 54);
        return 0;
    }
    // The cursor moves only by entries actually handed out: never back for
    // a negative count, never past entries that a failed read did not store.
    if (n < 1)
        return 0;
    return RunWorker(61409, 0, [&] {
        m_pReader->ReadEntries(m_lNext, n, static_cast<uint8_t*>(entries));
        m_lNext += n;
        return TOrvLoggingFile::ENTRY_RECORD * n;
    });
}

} // namespace quillset
