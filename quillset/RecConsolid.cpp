/*
 * Looks up record descriptions by id in a file that stays open between queries. Loading runs
 * through the blocks once, and ParseBlock keeps the ids and positions of each description list and
 * the extent of each name table. A lookup then picks the list from the id, finds the record's
 * index, reads that record and follows its name offset into the list's table. TRecConsolid guards
 * this with the open state and runs the work inside RunWorker.
 */
#include "quillset/RecConsolid.h"

#include <cstring>
#include <new>

#include "quillset/OrvKite.h"
#include "quillset/Worker.h"

namespace quillset {

// ---------------------------------------------------------------- TRecConsolidFile

TRecConsolidFile::TRecConsolidFile(const std::string& path) : TConfigFile(path, FILETYPE_NONE, 1) {}

uint16_t TRecConsolidFile::GetCurrentVersion(uint16_t* minor)
{
    if (minor)
        *minor = 0;
    return 1;
}

// Must run before each load: ParseBlock takes a list that is already marked present as a duplicate
// and raises an error.
void TRecConsolidFile::Reset()
{
    for (DescriptionList& l : m_Lists)
        l.Clear();
    for (StringSpan& t : m_Tables)
        t = StringSpan();
    m_byLoaded = 0;
}

void TRecConsolidFile::LoadKeepOpen()
{
    Reset();
    Open(true);
    ReadContents(0);
}

// Sorts a block into one of three cases: a description list, whose ids are collected; a name
// table, of which only the start and end are noted; or anything else, which is skipped.
int TRecConsolidFile::ParseBlock(uint16_t id)
{
    const int i = FindDescriptionListByBlock(id);
    if (i >= 0) {
        const DescriptionListInfo& info = kDescriptionLists[i];
        DescriptionList& list = m_Lists[i];
        if (list.present)
            RaiseDataError(info.consolidLoc, 22);
        const uint16_t count = ReadBlockWord();
        if (count > info.maxCount)
            RaiseDataError(info.consolidLoc + 1, 501);
        EnsureCountInBlock(count, info.recordSize, info.consolidLoc + 1);
        list.present = true;
        list.count = count;
        // Taken after the count word, so it points at record 0, and ReadDescription can compute
        // every other record from it.
        list.position = GetPosition();
        list.blockPos = m_ulBlockPos;
        list.blockLength = m_ulBlockLength;
        list.ids.resize(count);
        uint8_t rec[MAX_DESCRIPTION_SIZE];
        for (uint16_t k = 0; k < count; ++k) {
            ReadBlockBytes(rec, info.recordSize);
            list.ids[k] = GetU16(rec);
        }
        return 0;
    }
    for (int t = 0; t < TABLE_COUNT; ++t) {
        if (kNameTableBlocks[t] == id) {
            int32_t start = -1, last = -1;
            NoteBlockSpan(&start, &last);
            m_Tables[t].position = start;
            m_Tables[t].last = last;
            return 0;
        }
    }
    SkipBlock();
    return 0;
}

// Each failed step raises its own code, from loc for a missing list to loc + 3 for a record that
// does not carry the id.
int TRecConsolidFile::ReadDescription(uint32_t id, uint8_t* rec, uint16_t outOfRangeLoc)
{
    const int i = FindDescriptionList(id);
    if (i < 0)
        RaiseDataError(outOfRangeLoc, 502);
    const DescriptionListInfo& info = kDescriptionLists[i];
    const DescriptionList& list = m_Lists[i];
    const uint16_t loc = info.consolidLookup;
    if (!list.present)
        RaiseDataError(loc, 502);
    const int k = list.Find(static_cast<uint16_t>(id));
    if (k < 0)
        RaiseDataError(loc + 1, 502);
    if (list.position < 0)
        RaiseDataError(loc + 2, 23);
    // The record is read within the block of its list.
    SetCurrentBlock(info.block, static_cast<uint32_t>(list.blockPos),
                    static_cast<uint32_t>(list.blockLength));
    // Index k in ids is also the record's index in the file: with 20-byte records, k = 3 lies 60
    // bytes after position.
    Seek(list.position + static_cast<int64_t>(k) * info.recordSize);
    ReadBlockBytes(rec, info.recordSize);
    // Find saw only the low 16 bits, while this compares the whole id with what the file holds
    // now.
    if (GetU16(rec) != id)
        RaiseDataError(loc + 3, 502);
    return i;
}

// With a null buffer the id is still looked up, so an unknown one raises its error, but a known
// one gives 0.
int TRecConsolidFile::ReadName(uint32_t id, char* buffer, int32_t size)
{
    uint8_t rec[MAX_DESCRIPTION_SIZE];
    const int i = ReadDescription(id, rec, 62623);
    if (buffer == nullptr)
        return 0;
    const StringSpan& table = m_Tables[kDescriptionLists[i].table];
    return ReadStringAt(GetU16(rec + kDescriptionLists[i].nameAt), static_cast<int32_t>(table.position),
                        static_cast<int32_t>(table.last), buffer, size);
}

void TRecConsolidFile::FillChannel(uint32_t id, OrvKiteRecordChannel_t* out)
{
    uint8_t rec[MAX_DESCRIPTION_SIZE];
    const int i = ReadDescription(id, rec, 62625);
    out->ulId = id;
    FillDescription(kDescriptionLists[i], rec, out);
    const StringSpan& table = m_Tables[kDescriptionLists[i].table];
    ReadStringAt(GetU16(rec + kDescriptionLists[i].nameAt), static_cast<int32_t>(table.position),
                 static_cast<int32_t>(table.last), out->szName, sizeof out->szName);
}

// ---------------------------------------------------------------- TRecConsolid

TRecConsolid& TheRecConsolid()
{
    static TRecConsolid instance;
    return instance;
}

TRecConsolid::TRecConsolid() : m_bOpen(false) {}

TRecConsolid::~TRecConsolid()
{
    Close();
}

// Marks the object open only after the whole file has loaded. A null path is refused before it
// could reach the string assignment.
int TRecConsolid::Open(const char* path)
{
    if (m_bOpen) {
        RecordError(ORVKITE_LOG_CALL, 62600, 15);
        return 1;
    }
    if (path == nullptr) {
        RecordError(ORVKITE_LOG_CALL, 62601, 101);
        return 1;
    }
    return RunWorker(62601, 1, [&] {
        m_pFile.reset();
        m_sPath = path;
        m_pFile.reset(new (std::nothrow) TRecConsolidFile(m_sPath));
        if (!m_pFile) {
            RecordError(ORVKITE_LOG_CALL, 62602, 1);
            return 1;
        }
        try {
            m_pFile->LoadKeepOpen();
        } catch (...) {
            // Drops the half-loaded file, then rethrows so that RunWorker still handles the error.
            m_pFile.reset();
            throw;
        }
        m_bOpen = true;
        return 0;
    });
}

// May be called at any time, and the destructor uses it too; -1 only says that nothing was open.
int TRecConsolid::Close()
{
    const bool wasOpen = m_bOpen;
    if (m_pFile)
        m_pFile->Close();
    m_pFile.reset();
    m_bOpen = false;
    return wasOpen ? 0 : -1;
}

// Both checks come before the worker, so m_pFile is set whenever ReadName runs.
int TRecConsolid::GetChannelName(int32_t id, char* buffer, int32_t size)
{
    if (!m_bOpen) {
        RecordError(ORVKITE_LOG_CALL, 62604, 54);
        return 0;
    }
    // A buffer must be able to take at least the terminator.
    if (buffer != nullptr && size < 1) {
        RecordError(ORVKITE_LOG_CALL, 62603, 101);
        return 0;
    }
    return RunWorker(62603, 0, [&] { return m_pFile->ReadName(static_cast<uint32_t>(id), buffer, size); });
}

int TRecConsolid::GetChannel(int32_t id, OrvKiteRecordChannel_t* out)
{
    if (out == nullptr)
        return ORVKITE_SIZE_RECORD_CHANNEL;
    // Cleared before the open check, so after that failure the caller holds zeros and not old
    // data.
    std::memset(out, 0, sizeof *out);
    if (!m_bOpen) {
        RecordError(ORVKITE_LOG_CALL, 62606, 54);
        return 0;
    }
    return RunWorker(62605, 0, [&] {
        m_pFile->FillChannel(static_cast<uint32_t>(id), out);
        return static_cast<int>(ORVKITE_SIZE_RECORD_CHANNEL);
    });
}

} // namespace quillset
