/*
 * Maps file kinds to type identifiers and file names, compares versions, and walks configuration
 * files made of a 32-byte header followed by tagged blocks. Load opens the file or takes it into
 * memory, ReadContents checks the header, and ParseBlocks then hands each non-empty block to
 * ParseBlock. NextBlock and FindBlockAndMark record the current block's id, data start and length;
 * the bounds checks, SkipBlock and NoteBlockSpan measure against that record, so a block must be
 * current before they are used. Block results merge into one value, while data that breaks a
 * block's bounds is reported by exception.
 */
#include "quillset/ConfigFile.h"

#include <cstring>

#include "quillset/Exceptions.h"
#include "quillset/OrvKite.h"

namespace quillset {

namespace {

struct KindEntry {
    uint8_t kind;
    uint32_t typeId;
};

// Kinds that map one to one; the numbered families are handled apart.
const KindEntry kKinds[] = {
    {0, FILETYPE_SYSTEM},   {1, FILETYPE_HARDWARE},  {2, FILETYPE_CHANNELS},     {3, FILETYPE_SENSORS},
    {4, FILETYPE_CIRCUITS}, {5, FILETYPE_DFR},       {6, FILETYPE_RTU},          {7, FILETYPE_PQ},
    {8, FILETYPE_COMM},     {9, FILETYPE_OPERATORS}, {22, FILETYPE_SESSIONLIST}, {23, FILETYPE_SENSORCODE},
    {24, FILETYPE_PQCODE},  {25, FILETYPE_PMU},      {26, FILETYPE_PMUCODE},
};

struct NameEntry {
    uint32_t typeId;
    uint32_t count; // identifiers typeId .. typeId + count - 1 share the name of number 1
    const char* name;
};

const NameEntry kNames[] = {
    {FILETYPE_SYSTEM, 1, "cfgsystem.bin"},     {FILETYPE_HARDWARE, 1, "cfghardware.bin"},
    {FILETYPE_CHANNELS, 1, "cfgchannels.bin"}, {FILETYPE_SENSORS, 1, "cfgsensors.bin"},
    {FILETYPE_CIRCUITS, 1, "cfgcircuits.bin"}, {FILETYPE_DFR, 1, "cfgdfr.bin"},
    {FILETYPE_SUBORV1, 6, "cfgsuborv1.bin"},   {FILETYPE_RECCONSOLID1, 6, "RecConsolid1.bin"},
    {FILETYPE_RTU, 1, "cfgrtu.bin"},           {FILETYPE_PQ, 1, "cfgpq.bin"},
    {FILETYPE_COMM, 1, "cfgcomm.bin"},         {FILETYPE_OPERATORS, 1, "cfgoperators.bin"},
    {FILETYPE_PMU, 1, "cfgpmu.bin"},           {FILETYPE_SENSORCODE, 1, "cfgsensorcode.bin"},
    {FILETYPE_PQCODE, 1, "cfgpqcode.bin"},     {FILETYPE_PMUCODE, 1, "cfgpmucode.bin"},
};

} // namespace

uint32_t FileKindToFileTypeId(uint8_t kind)
{
    // The numbered families are computed by offset, so their identifiers must stay consecutive:
    // kind 12 gives FILETYPE_SUBORV1 + 2.
    if (kind >= 10 && kind <= 15)
        return FILETYPE_SUBORV1 + (kind - 10);
    if (kind >= 16 && kind <= 21)
        return FILETYPE_RECCONSOLID1 + (kind - 16);
    for (const KindEntry& e : kKinds)
        if (e.kind == kind)
            return e.typeId;
    return FILETYPE_NONE;
}

int FileTypeIdToFileName(uint32_t typeId, std::string& name)
{
    for (const NameEntry& e : kNames) {
        // The first comparison keeps the unsigned subtraction from wrapping when typeId is below
        // the entry's first identifier.
        if (typeId >= e.typeId && typeId - e.typeId < e.count) {
            std::string s(e.name);
            if (e.count > 1) {
                // The first '1' in the name is the digit that gets replaced, so a family's name
                // must contain one and have no earlier '1'. The third member of cfgsuborv1.bin
                // becomes cfgsuborv3.bin. One character is written, which limits a family to nine
                // members.
                const std::string::size_type one = s.find('1');
                s[one] = static_cast<char>('1' + (typeId - e.typeId));
            }
            name = s;
            return 0;
        }
    }
    // An unknown identifier leaves the caller's string unchanged.
    return 1;
}

bool IsCodeFileType(uint32_t typeId)
{
    return typeId == FILETYPE_SENSORCODE || typeId == FILETYPE_PQCODE || typeId == FILETYPE_PMUCODE;
}

int CompareFileVersions(uint16_t major1, uint16_t minor1, uint16_t major2, uint16_t minor2, uint16_t third1,
                        uint16_t third2, uint16_t fourth1, uint16_t fourth2)
{
    const uint16_t first[4] = {major1, minor1, third1, fourth1};
    const uint16_t second[4] = {major2, minor2, third2, fourth2};
    for (int i = 0; i < 4; ++i) {
        if (first[i] != second[i])
            return 3 + 2 * i + (first[i] > second[i] ? 0 : 1);
    }
    return 0;
}

// Keeps the most severe result: 1 outranks -1, and -1 outranks 0. The order of the arguments does
// not matter.
int CombineResults(int a, int b)
{
    if (a == 1 || b == 1)
        return 1;
    if (a == -1 || b == -1)
        return -1;
    return 0;
}

TConfigFile::TConfigFile(const std::string& path, uint32_t typeId, uint8_t raiseOnError)
    : COrvKiteFile(path, raiseOnError, 0), m_ulTypeId(typeId), m_byLoaded(0), m_ulBlockId(0), m_ulBlockPos(0),
      m_ulBlockLength(0)
{}

uint16_t TConfigFile::GetLowestVersion(uint16_t* minor)
{
    if (minor)
        *minor = 0;
    return 1;
}

int TConfigFile::GetRecorderType() const
{
    return (IsHeaderRead() && HeaderSeries() == ORV_SERIES_KITE) ? ORV_TYPE_KITE : 0;
}

int TConfigFile::Load(uint16_t unit)
{
    // A load reads the file as it is now, also after an earlier load.
    DropImage();
    if (KeepsImage() ? LoadImage() != 0 : Open(true) != 0)
        return 1;
    int result;
    try {
        result = ReadContents(unit);
    } catch (...) {
        // The file is closed on the way out, so a throwing parse does not leave it open; the
        // exception still reaches the caller.
        Close();
        throw;
    }
    Close();
    return result;
}

int TConfigFile::ReadContents(uint16_t unit)
{
    uint16_t minor = 0;
    const uint16_t lowest = GetLowestVersion(&minor);
    const uint16_t current = GetCurrentVersion(&minor);
    if (CheckHeader(m_ulTypeId, unit, current, lowest) != 0)
        return 1;
    const int result = ParseBlocks();
    // Set once the header was accepted and the blocks were walked, even if the walk's result is
    // not 0; an exception skips it.
    m_byLoaded = 1;
    return result;
}

int TConfigFile::CompareVersion(uint16_t expectedMajor, uint16_t expectedMinor) const
{
    // Without an accepted header the file counts as version 0.0.
    const uint16_t major = IsHeaderRead() ? HeaderWord(20) : 0;
    const uint16_t minor = IsHeaderRead() ? HeaderWord(22) : 0;
    return CompareFileVersions(major, minor, expectedMajor, expectedMinor, 0, 0, 0, 0);
}

int64_t TConfigFile::FindBlockAndMark(uint16_t wantedId, uint16_t endId, int64_t limit)
{
    const int64_t result = FindBlock(wantedId, endId, limit);
    // After a hit the file stands at the block's data, so the current position is the data start
    // to record. The results -1 and -2 leave the current block as it was.
    if (result >= 0)
        SetCurrentBlock(wantedId, static_cast<uint32_t>(GetPosition()), static_cast<uint32_t>(result));
    return result;
}

int TConfigFile::GetName(uint32_t, char*, int32_t)
{
    ThrowLogException(LOGEXC_INTERNAL, 61706, 1);
}

uint16_t TConfigFile::GetSensorKey(uint32_t)
{
    ThrowLogException(LOGEXC_INTERNAL, 61709, 1);
}

// Walks the blocks until NextBlock returns id 0, which stands for a header that could not be read
// in full as well as for a stored id of 0. Blocks of length 0 are stepped over without calling the
// handler.
int TConfigFile::ParseBlocks()
{
    int result = 0;
    for (;;) {
        uint32_t length = 0;
        const uint16_t id = NextBlock(true, &length);
        if (id == 0)
            break;
        // Taken before the handler runs, because a handler that looks up another block changes
        // m_ulBlockPos. The sum is made in 64 bits so that a large length from the file cannot
        // wrap it.
        const uint64_t end = static_cast<uint64_t>(m_ulBlockPos) + length;
        if (length != 0) {
            result = CombineResults(ParseBlock(id), result);
            // Whatever the handler read, the next block header is at this
            // block's end.
            Seek(static_cast<int64_t>(end));
        }
    }
    return CombineResults(EndOfBlocks(), result);
}

uint16_t TConfigFile::NextBlock(bool quiet, uint32_t* length)
{
    uint16_t id = 0;
    uint32_t len = 0;
    // With raising off, a failed read returns -1 instead of throwing; ReadBlockHeader then reports
    // id 0 and the walk ends normally.
    if (quiet)
        SetExceptions(0);
    try {
        ReadBlockHeader(&id, &len);
    } catch (...) {
        SetExceptions(1);
        throw;
    }
    SetExceptions(1);
    if (length)
        *length = len;
    // The header has just been consumed, so the position is the first data byte.
    SetCurrentBlock(id, static_cast<uint32_t>(GetPosition()), len);
    return id;
}

int TConfigFile::WriteBlockHeader(uint16_t id, uint32_t length, bool withWord)
{
    uint8_t b[8];
    PutU16(b, id);
    PutU16(b + 2, 0xFFFF);
    // The stored length also covers the 4-byte marker that the caller writes next, when there is
    // one.
    PutU32(b + 4, withWord ? length + 4 : length);
    return Write(b, 8);
}

int TConfigFile::WriteArrayBlockHeader(uint16_t id, uint16_t elementSize, uint32_t count)
{
    // Three elements of 22 bytes give a stored length of 3 * 22 + 4 = 70, followed by the marker
    // {22, 0xFFFF}.
    if (WriteBlockHeader(id, static_cast<uint32_t>(elementSize) * count, true) != 0)
        return 1;
    return WriteBlockMarker(elementSize);
}

// Consumes the whole 4-byte marker at the start of an array block but returns its first word
// alone, leaving the file at the first element.
uint16_t TConfigFile::ReadBlockWord()
{
    EnsureInBlock(4);
    uint8_t b[4];
    if (Read(b, 4, false) < 4)
        ThrowFileException(61700, 14, -1, m_sFileName);
    return GetU16(b);
}

// Moves to the end of the current block from anywhere inside it. A position before its data or
// past its end means that reading and the recorded block no longer agree, and throws instead of
// seeking.
int TConfigFile::SkipBlock()
{
    if (m_ulBlockId == 0)
        ThrowLogException(LOGEXC_INTERNAL, 61703, 1);
    const int64_t pos = GetPosition();
    const int64_t end = static_cast<int64_t>(m_ulBlockPos) + m_ulBlockLength;
    if (pos < static_cast<int64_t>(m_ulBlockPos))
        ThrowLogException(LOGEXC_INTERNAL, 61704, 1);
    if (pos > end)
        ThrowLogException(LOGEXC_INTERNAL, 61705, 1);
    return Seek(end);
}

int TConfigFile::ParseBlock(uint16_t)
{
    // The fallback for a block without a handler: the 1 carries through CombineResults to the
    // result of the load, but the remaining blocks are still visited.
    return 1;
}

int TConfigFile::CheckHeader(uint32_t expectedTypeId, uint16_t unit, uint16_t current, int32_t lowest)
{
    uint8_t h[HEADER_SIZE];
    if (Read(h, HEADER_SIZE, false) < HEADER_SIZE)
        return 1;
    if (GetU16(h) != 1)
        return Raise(61100, 24);
    if (GetU32(h + 4) != 24)
        return Raise(61101, 27);
    // An expected type or unit of 0 switches that comparison off.
    if (expectedTypeId != 0 && GetU32(h + 8) != expectedTypeId)
        return Raise(61102, 25);
    if (unit != 0 && GetU16(h + 12) != unit)
        return Raise(61103, 30);
    if (GetU16(h + 14) != ORV_SERIES_KITE)
        return Raise(61104, 31);
    const uint16_t v = GetU16(h + 16);
    // A negative lowest demands the exact current version. With lowest 1 and current 3, version 2
    // passes and version 4 is refused.
    const bool accepted = v == current || (lowest >= 0 && lowest <= v && v <= current);
    if (!accepted)
        return Raise(61105, 26);
    // Kept after the last check, so a refused header does not replace the stored fields.
    KeepHeaderTail(h);
    return 0;
}

int TConfigFile::ReadBlockHeader(uint16_t* id, uint32_t* length)
{
    uint8_t b[8];
    if (Read(b, 8, true) < 8) {
        *id = 0;
        *length = 0;
        return 1;
    }
    *id = GetU16(b);
    *length = GetU32(b + 4);
    return 0;
}

void TConfigFile::EnsureInBlock(int64_t n)
{
    const uint64_t pos = static_cast<uint64_t>(GetPosition());
    const uint64_t end = static_cast<uint64_t>(m_ulBlockPos) + m_ulBlockLength;
    // Ending exactly at the block's end is allowed. A negative n is refused first, since its
    // unsigned form would wrap the sum.
    if (n < 0 || pos + static_cast<uint64_t>(n) > end)
        ThrowFileException(61702, 500, -1, m_sFileName);
}

// Checks an element count against the bytes left in the block before the elements are read. The
// product is formed in 64 bits, so a huge count cannot wrap to a small one. Ten elements of 22
// bytes need 220, so 200 bytes left raises cause 501.
void TConfigFile::EnsureCountInBlock(uint32_t count, uint32_t elementSize, uint16_t locCode)
{
    const uint64_t pos = static_cast<uint64_t>(GetPosition());
    const uint64_t end = static_cast<uint64_t>(m_ulBlockPos) + m_ulBlockLength;
    const uint64_t left = pos <= end ? end - pos : 0;
    if (static_cast<uint64_t>(count) * elementSize > left)
        RaiseDataError(locCode, 501);
}

void TConfigFile::ReadBlockBytes(void* buffer, int64_t n)
{
    EnsureInBlock(n);
    if (Read(buffer, n, false) < n)
        ThrowFileException(61701, 14, -1, m_sFileName);
}

// Records where the unread rest of the block lies, for later ReadStringAt calls, and skips it.
// With data at 100, length 50 and 4 bytes already read, start is 104 and lastOffset is 150 - 104 -
// 1 = 45. An empty block leaves both outputs untouched.
void TConfigFile::NoteBlockSpan(int32_t* start, int32_t* lastOffset)
{
    const int64_t pos = GetPosition();
    const int64_t end = static_cast<int64_t>(m_ulBlockPos) + m_ulBlockLength;
    const uint32_t length = m_ulBlockLength;
    SkipBlock();
    if (length != 0) {
        *start = static_cast<int32_t>(pos);
        // The span ends with its block, also when the caller already read
        // part of the block.
        *lastOffset = static_cast<int32_t>(end - pos - 1);
    }
}

// Reads the string at an offset within a span noted earlier and returns the bytes stored,
// including the final NUL. Reading stops at a NUL, a full buffer or the span's end; in the last
// two cases the last byte stored is overwritten by the NUL. With size 3, "abcd" yields "ab" and
// returns 3. A null buffer stores nothing and returns 0.
int TConfigFile::ReadStringAt(int32_t offset, int32_t start, int32_t lastOffset, char* buffer, int32_t size)
{
    if (start < 0 || lastOffset < 0)
        ThrowLogException(LOGEXC_DATA, 61707, 23, m_sFileName);
    if (offset < 0 || offset > lastOffset)
        ThrowLogException(LOGEXC_DATA, 61708, 23, m_sFileName);
    if (buffer == nullptr)
        size = 0;
    Seek(static_cast<int64_t>(start) + offset);
    int32_t count = 0;
    if (HasImage()) {
        // The same walk over the bytes in memory.
        int64_t available = 0;
        const uint8_t* p = ImageAt(static_cast<int64_t>(start) + offset, &available);
        // lastOffset is itself a valid offset, hence the + 1: offset 40 with lastOffset 45 leaves
        // 6 bytes.
        const int64_t inSpan = static_cast<int64_t>(lastOffset) - offset + 1;
        const int64_t wanted = size < inSpan ? size : inSpan;
        const int64_t n = wanted < available ? wanted : available;
        const void* nul = n > 0 ? std::memchr(p, '\0', static_cast<size_t>(n)) : nullptr;
        count = static_cast<int32_t>(nul ? static_cast<const uint8_t*>(nul) - p + 1 : n);
        if (count > 0)
            std::memcpy(buffer, p, static_cast<size_t>(count));
        // The image ended before a NUL, the buffer's size or the span's end was reached, which
        // counts as a failed read, as in the loop below.
        if (!nul && n < wanted)
            ThrowFileException(61605, 14, -1, m_sFileName);
        // Leaves the position just after the bytes taken, where the byte-by-byte loop would leave
        // it.
        SeekRelative(count);
        if (count > 0 && buffer[count - 1] != '\0')
            buffer[count - 1] = '\0';
        return count;
    }
    while (count < size && static_cast<int64_t>(offset) + count <= lastOffset) {
        char c = 0;
        if (Read(&c, 1, false) < 1)
            ThrowFileException(61701, 14, -1, m_sFileName);
        buffer[count++] = c;
        if (c == '\0')
            break;
    }
    if (count > 0 && buffer[count - 1] != '\0')
        buffer[count - 1] = '\0';
    return count;
}

void TConfigFile::RaiseDataError(uint16_t locCode, uint16_t cause)
{
    ThrowLogException(LOGEXC_DATA, locCode, cause, m_sFileName);
}

void TConfigFile::GetHeaderVersion(uint16_t version[4]) const
{
    // Code files carry a four-part version in header words 16 to 22. The other types give two
    // parts, from words 20 and 22, and zeros for the rest.
    if (IsCodeFileType(m_ulTypeId)) {
        version[0] = HeaderWord(16);
        version[1] = HeaderWord(18);
        version[2] = HeaderWord(20);
        version[3] = HeaderWord(22);
    } else {
        version[0] = HeaderWord(20);
        version[1] = HeaderWord(22);
        version[2] = 0;
        version[3] = 0;
    }
}

void TConfigFile::SetCurrentBlock(uint32_t id, uint32_t pos, uint32_t length)
{
    m_ulBlockId = id;
    m_ulBlockPos = pos;
    m_ulBlockLength = length;
}

} // namespace quillset
