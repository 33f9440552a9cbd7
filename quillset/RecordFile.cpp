/*
 * Reads a record file in two stages: Load checks the header and notes where the outer blocks lie,
 * and the queries fetch contents on first use and keep them. A recorded channel goes from its list
 * entry to an id, from the id to a description in the configuration image, and from there to a
 * name in a string table. Positions and counts use -1 for absent or not yet read. The queries
 * share one file position, so each read selects its block first. The current sub-block members
 * must be set before ReadCount, CheckListCount or SkipSubBlock is used.
 */
#include "quillset/RecordFile.h"

#include <cstring>

#include "quillset/Exceptions.h"
#include "quillset/OrvKite.h"
#include "quillset/Worker.h"

namespace quillset {

namespace {

const uint8_t kMarkerStar = 0x2A;
const uint8_t kMarkerPlus = 0x2B;
const uint8_t kFormatVersion = 3;

} // namespace

TRecordFile::TRecordFile(const std::string& path) : TOrv32File(path)
{
    // The default member initialisers give zero, which would pass for a real position or a count
    // already read; Clear sets the -1 marks.
    Clear();
}

TRecordFile::~TRecordFile() = default;

int TRecordFile::SeekRelative(int64_t offset)
{
    return TOrv32File::SeekRelative(offset);
}

void TRecordFile::Clear()
{
    m_Header6 = 0;
    m_Header7 = 0;
    m_bInfoRead = false;
    std::memset(m_Info, 0, sizeof m_Info);
    m_lPos1000 = m_lPos1001 = m_lPos1002 = m_lPos2000 = -1;
    m_lLen1000 = m_lLen1001 = m_lLen1002 = 0;
    m_lChannelCount = -1;
    m_ChannelList.clear();
    m_lCalcCount = -1;
    m_lCalcPos = -1;
    ClearConfiguration();
}

// Kept apart from Clear so that ParseConfiguration can start again without losing the outer block
// positions or the channel list.
void TRecordFile::ClearConfiguration()
{
    m_bConfigParsed = false;
    m_usVersion = 0;
    m_usVersion2 = 0;
    for (DescriptionList& l : m_Lists)
        l.Clear();
    for (StringSpan& t : m_Tables)
        t = StringSpan();
    m_bSubUnit = false;
    std::memset(m_SubUnit, 0, sizeof m_SubUnit);
    m_TriggerItems.Clear();
    m_TriggerNames = StringSpan();
    m_Circuits.Clear();
    m_CircuitNames = StringSpan();
    m_bCircuitsSeen = false;
    m_bLayout = false;
    std::memset(m_Layout, 0, sizeof m_Layout);
    for (LayoutList& l : m_LayoutLists)
        l = LayoutList();
    m_PageNames = StringSpan();
    m_ChannelNames = StringSpan();
    m_usSubType = 0;
    m_lSubPos = -1;
    m_lSubLength = 0;
}

// ---------------------------------------------------------------- loading

void TRecordFile::Load(bool keepOpen)
{
    // Forget earlier results, so that loading again cannot mix two states.
    Clear();
    Open(true);
    uint8_t h[FILE_HEADER_SIZE];
    Read(h, FILE_HEADER_SIZE, false);
    // The header must hold the words 1 and 4, a byte 4 of 0x2A or 0x2B, and a byte 6 of 3. Byte 7
    // is kept without a check.
    if (GetU16(h) != 1)
        ThrowFileException(62730, 24, -1, m_sFileName);
    if (GetU16(h + 2) != 4)
        ThrowFileException(62731, 27, -1, m_sFileName);
    if (h[4] != kMarkerStar && h[4] != kMarkerPlus)
        ThrowLogException(LOGEXC_DATA, 62732, 25, m_sFileName);
    if (h[6] != kFormatVersion)
        ThrowLogException(LOGEXC_DATA, 62733, 26, m_sFileName);
    m_Header6 = h[6];
    m_Header7 = h[7];

    for (;;) {
        const uint16_t tag = ReadBlockHeader();
        if (tag == 0)
            break;
        switch (tag) {
        case 110:
            // m_Info has exactly this size, so the length is checked before the two reads, of 28
            // and 174 bytes, fill it.
            if (m_lBlockLength != INFO_SIZE)
                ThrowLogException(LOGEXC_DATA, 62735, 27, m_sFileName);
            ReadInBlock(m_Info, INFO_ID_SIZE);
            ReadInBlock(m_Info + INFO_ID_SIZE, INFO_SIZE - INFO_ID_SIZE);
            m_bInfoRead = true;
            break;
        case 1000:
            // Only the place is noted here. If a block type occurs twice, the later one wins.
            m_lPos1000 = m_lBlockPos;
            m_lLen1000 = m_lBlockLength;
            SkipBlock();
            break;
        case 1001:
            m_lPos1001 = m_lBlockPos;
            m_lLen1001 = m_lBlockLength;
            SkipBlock();
            break;
        case 1002:
            m_lPos1002 = m_lBlockPos;
            m_lLen1002 = m_lBlockLength;
            SkipBlock();
            break;
        case 2000: m_lPos2000 = m_lBlockPos; break;
        default:
            // An unknown block without a length cannot be stepped over, so it is an error and not
            // the end of the walk.
            if (m_lBlockLength < 0)
                ThrowLogException(LOGEXC_DATA, 62734, 24, m_sFileName);
            SkipBlock();
            break;
        }
        // A block without a length field runs to the end of the file.
        if (m_lBlockLength < 0)
            break;
    }
    // After closing, the info block and the noted positions remain available; contents not yet
    // read do not.
    if (!keepOpen)
        Close();
}

// ---------------------------------------------------------------- sub-blocks

int64_t TRecordFile::FindSubBlock(uint16_t type, uint16_t endType, int64_t limit)
{
    // The walk starts at the current file position, and limit counts headers as well as data: with
    // 100 bytes and a first sub-block of 20, 92 are left after its header and 72 after its data. A
    // match leaves the file at the start of its data.
    int64_t left = limit;
    uint8_t h[8];
    while (left >= 8) {
        ReadInBlock(h, 8);
        left -= 8;
        const uint16_t t = GetU16(h);
        const int64_t length = GetU32(h + 4);
        // A match may have length 0, which is why "not found" is -1. A matching type whose length
        // overruns the rest fails this test and ends the search below.
        if (t == type && length <= left) {
            m_usSubType = t;
            m_lSubPos = GetPosition();
            m_lSubLength = length;
            return length;
        }
        if (t == endType || length > left)
            return -1;
        Seek(GetPosition() + length);
        left -= length;
    }
    return -1;
}

void TRecordFile::SkipSubBlock()
{
    // The position must lie within the current sub-block, its end included; anything else means
    // the caller lost its place, which is reported as an internal error.
    if (m_usSubType == 0 || m_lSubPos < 0)
        ThrowLogException(LOGEXC_INTERNAL, 62740, 1);
    const int64_t pos = GetPosition();
    if (pos < m_lSubPos)
        ThrowLogException(LOGEXC_INTERNAL, 62741, 1);
    if (pos > m_lSubPos + m_lSubLength)
        ThrowLogException(LOGEXC_INTERNAL, 62742, 1);
    Seek(m_lSubPos + m_lSubLength);
}

uint16_t TRecordFile::ReadCount()
{
    // The count field takes four bytes, which must all lie in the sub-block, but only its first
    // word is used.
    const int64_t pos = GetPosition();
    if (pos < m_lSubPos || pos + 4 > m_lSubPos + m_lSubLength)
        ThrowFileException(62744, 500, -1, m_sFileName);
    uint8_t b[4];
    if (Read(b, 4, true) < 4)
        ThrowFileException(62743, 14, -1, m_sFileName);
    return GetU16(b);
}

void TRecordFile::CheckListCount(uint32_t count, uint32_t recordSize, uint16_t locCode)
{
    // Call this after ReadCount, since the room is measured from the current position. In a
    // sub-block of 124 bytes, 120 remain after the count: 20 entries of 6 bytes fit, 21 do not.
    // The product is formed in 64 bits so that it cannot wrap.
    const int64_t left = m_lSubPos + m_lSubLength - GetPosition();
    if (static_cast<int64_t>(count) * recordSize > left)
        ThrowLogException(LOGEXC_DATA, locCode, 501, m_sFileName);
}

void TRecordFile::NoteSubBlockSpan(StringSpan& span)
{
    span.position = m_lSubPos;
    // An empty table gets a last offset of -1, which ReadTableString treats like a missing one.
    span.last = m_lSubLength - 1;
    SkipSubBlock();
}

void TRecordFile::SelectConfiguration(int64_t position)
{
    // The argument is a position in the file, while SelectBlock takes an offset in the block: with
    // the block at 500, position 740 becomes 240.
    SelectBlock(m_lPos1001, m_lLen1001, position - m_lPos1001);
}

// ---------------------------------------------------------------- channel list

void TRecordFile::ReadChannelList()
{
    if (m_lPos1000 < 0 || m_lLen1000 == 0)
        ThrowLogException(LOGEXC_DATA, 62736, 22, m_sFileName);
    SelectBlock(m_lPos1000, m_lLen1000, 0);
    // The search also sets the current sub-block, on which the two calls below depend.
    if (FindSubBlock(20005, 0, m_lLen1000) < 0)
        ThrowLogException(LOGEXC_DATA, 62737, 22, m_sFileName);
    const uint16_t count = ReadCount();
    CheckListCount(count, LIST_ENTRY_SIZE, 62737);
    std::vector<uint8_t> entries(static_cast<size_t>(count) * LIST_ENTRY_SIZE);
    if (count > 0)
        ReadInBlock(entries.data(), static_cast<int64_t>(entries.size()));
    // The members change only after the whole list has been read. If anything throws earlier, the
    // count stays -1 and the next query tries again.
    m_ChannelList.swap(entries);
    m_lChannelCount = count;
}

void TRecordFile::ReadCalculatedCount()
{
    // Calculated channels are optional: a missing or empty block means a count of 0, whereas a
    // missing channel list is an error.
    if (m_lPos1002 >= 0 && m_lLen1002 > 0) {
        SelectBlock(m_lPos1002, m_lLen1002, 0);
        uint8_t b[4];
        if (m_lLen1002 < 4 || Read(b, 4, true) < 4)
            ThrowFileException(62738, 14, -1, m_sFileName);
        const uint16_t count = GetU16(b);
        // The records must lie inside the block.
        if (static_cast<int64_t>(count) * CALC_CHANNEL_SIZE > m_lLen1002 - 4)
            ThrowLogException(LOGEXC_DATA, 62738, 501, m_sFileName);
        m_lCalcCount = count;
        // The records follow the four-byte count, so a block of 156 bytes has room for two of 76.
        m_lCalcPos = m_lPos1002 + 4;
    } else {
        m_lCalcCount = 0;
        m_lCalcPos = -1;
    }
}

int TRecordFile::GetNumChannels(int32_t* count, bool withCalculated)
{
    *count = 0;
    // The caller's count was set to zero first, so it stays 0 if one of these reads throws.
    if (m_lChannelCount < 0)
        ReadChannelList();
    if (withCalculated && m_lCalcCount < 0)
        ReadCalculatedCount();
    *count = m_lChannelCount;
    if (withCalculated)
        *count += m_lCalcCount;
    return 0;
}

int TRecordFile::GetChannel(int32_t index, OrvKiteRecordChannel_t* out)
{
    if (out == nullptr)
        return ORVKITE_SIZE_RECORD_CHANNEL;
    std::memset(out, 0, sizeof *out);
    if (m_lChannelCount < 0)
        ReadChannelList();
    if (m_lChannelCount < 0)
        ThrowLogException(LOGEXC_INTERNAL, 62809, 1);
    // An index outside the channels is the caller's error, not an empty
    // answer that looks like success.
    if (index < 0)
        ThrowLogException(LOGEXC_INTERNAL, 62807, 101);
    // Indexes run through the recorded channels first and then the calculated ones.
    if (index < m_lChannelCount) {
        const uint8_t* e = m_ChannelList.data() + static_cast<size_t>(index) * LIST_ENTRY_SIZE;
        const uint16_t id = GetU16(e);
        // The description goes first because the list entry then overrides its id, and the test on
        // ucFlagCodeA below needs the code it has filled in.
        GetDescription(id, out);
        out->ulId = id;
        out->usNumber = GetU16(e + 2);
        out->ucBit = e[4];
        out->ucListFlags = e[5];
        // Only the two low bits of the list flags count: 0x05 gives 1 and turns code 1 into 2,
        // while 0x06 gives 2 and leaves it alone.
        if (e[5] != 0xFF && (e[5] & 0x03) == 1 && out->ucFlagCodeA == 1)
            out->ucFlagCodeA = 2;
        return ORVKITE_SIZE_RECORD_CHANNEL;
    }
    if (m_lCalcCount < 0)
        ReadCalculatedCount();
    // With no calculated block the position is -1, so an index past the recorded channels fails
    // here and not at the range check below.
    if (m_lCalcCount < 0 || m_lCalcPos < 0)
        ThrowLogException(LOGEXC_INTERNAL, 62808, 1);
    // With 10 recorded channels, index 11 is calculated channel 1, whose record starts 4 + 76 = 80
    // bytes into the block.
    const int32_t j = index - m_lChannelCount;
    if (j >= m_lCalcCount)
        ThrowLogException(LOGEXC_INTERNAL, 62807, 101);
    SelectBlock(m_lPos1002, m_lLen1002,
                m_lCalcPos - m_lPos1002 + static_cast<int64_t>(CALC_CHANNEL_SIZE) * j);
    uint8_t rec[CALC_CHANNEL_SIZE];
    ReadInBlock(rec, CALC_CHANNEL_SIZE);
    FillCalculatedChannel(rec, out);
    return ORVKITE_SIZE_RECORD_CHANNEL;
}

// ---------------------------------------------------------------- descriptions

void TRecordFile::GetDescription(uint32_t id, OrvKiteRecordChannel_t* out)
{
    if (!m_bConfigParsed)
        ParseConfiguration();
    const int i = FindDescriptionList(id);
    if (i < 0)
        ThrowLogException(LOGEXC_INTERNAL, 62772, 1);
    const DescriptionListInfo& info = kDescriptionLists[i];
    const DescriptionList& list = m_Lists[i];
    // Four codes in a row tell the lookup failures apart. For the list starting at id 10000 they
    // are 62773 (list absent), 62774 (id not in it), 62775 (no position) and 62776 (record holds
    // another id).
    const uint16_t loc = info.recordLookup;
    if (!list.present)
        ThrowLogException(LOGEXC_DATA, loc, 502, m_sFileName);
    const int k = list.Find(static_cast<uint16_t>(id));
    if (k < 0)
        ThrowLogException(LOGEXC_DATA, loc + 1, 502, m_sFileName);
    if (list.position < 0)
        ThrowLogException(LOGEXC_DATA, loc + 2, 23, m_sFileName);
    uint8_t rec[MAX_DESCRIPTION_SIZE];
    // Find gives the record's place in the list: the third record of a 52-byte list has k = 2 and
    // lies 104 bytes after the first.
    SelectConfiguration(list.position + static_cast<int64_t>(k) * info.recordSize);
    ReadInBlock(rec, info.recordSize);
    // The id is compared again with the bytes just read, so a wrong position cannot deliver
    // another channel's data.
    if (GetU16(rec) != id)
        ThrowLogException(LOGEXC_DATA, loc + 3, 502, m_sFileName);
    out->ulId = id;
    FillDescription(info, rec, out);
    const StringSpan& table = m_Tables[info.table];
    ReadTableString(GetU16(rec + info.nameAt), table.position, table.last, out->szName, sizeof out->szName);
}

int TRecordFile::ReadTableString(int64_t offset, int64_t tablePosition, int64_t tableLast, char* buffer,
                                 int32_t size)
{
    if (tablePosition < 0 || tableLast < 0)
        ThrowLogException(LOGEXC_DATA, 62805, 23, m_sFileName);
    if (offset < 0 || offset > tableLast)
        ThrowLogException(LOGEXC_DATA, 62806, 23, m_sFileName);
    SelectConfiguration(tablePosition + offset);
    int32_t count = 0;
    // The loop stops at the terminator, the end of the buffer or the end of the table, whichever
    // comes first. The result counts the terminator: "AB" gives 3 in a large buffer, but in one of
    // 2 bytes the B is overwritten and the result is 2. A size of 0 writes nothing.
    while (count < size && offset + count <= tableLast) {
        char c = 0;
        ReadInBlock(&c, 1);
        buffer[count++] = c;
        if (c == '\0')
            break;
    }
    if (count > 0 && buffer[count - 1] != '\0')
        buffer[count - 1] = '\0';
    return count;
}

int TRecordFile::GetSOrvName(char* buffer, int32_t size)
{
    // Needs room for at least one byte, which TRecord::GetSOrvName checks.
    buffer[0] = '\0';
    if (!m_bConfigParsed)
        ParseConfiguration();
    // A configuration without this sub-block is only a warning; the caller gets 1 and an empty
    // string.
    if (!m_bSubUnit) {
        RecordError(ORVKITE_LOG_WARNING, 62810, 22);
        return 1;
    }
    // At most 24 characters are taken, and one byte is kept for the terminator: size 10 gives n =
    // 9, size 40 gives 24. The second loop zeroes the rest up to and including buffer[n].
    const int32_t n = size > 24 ? 24 : size - 1;
    const char* name = reinterpret_cast<const char*>(m_SubUnit + 12);
    int32_t i = 0;
    for (; i < n && name[i] != '\0'; ++i)
        buffer[i] = name[i];
    for (; i <= n; ++i)
        buffer[i] = '\0';
    return 0;
}

// ---------------------------------------------------------------- configuration image

void TRecordFile::ParseConfiguration()
{
    if (m_lPos1001 < 0 || m_lLen1001 == 0)
        ThrowLogException(LOGEXC_DATA, 62739, 22, m_sFileName);
    // A walk that failed before left lists behind; start from nothing so
    // that the retry does not take them for duplicates.
    ClearConfiguration();
    SelectBlock(m_lPos1001, m_lLen1001, 0);
    int64_t remaining = m_lLen1001;
    while (remaining >= 8) {
        uint8_t h[8];
        ReadInBlock(h, 8);
        remaining -= 8;
        const uint16_t type = GetU16(h);
        const int64_t length = GetU32(h + 4);
        // Type 0 or a length beyond the block ends the walk without an error. What was gathered so
        // far is kept, and a list that was not reached shows up as absent when it is looked up.
        if (type == 0 || remaining < length)
            break;
        // The handlers find their bounds in these members, so they are set before the call.
        m_usSubType = type;
        m_lSubPos = GetPosition();
        m_lSubLength = length;
        HandleSubBlock(type);
        // Handlers may stop anywhere in the sub-block; this puts the walk at the next header
        // regardless.
        Seek(m_lSubPos + length);
        remaining -= length;
    }
    // Reached only if no handler threw, so a failed walk is repeated by the next query.
    m_bConfigParsed = true;
}

void TRecordFile::HandleSubBlock(uint16_t type)
{
    // Description lists are recognised through kDescriptionLists, so they need no case in the
    // switch.
    const int list = FindDescriptionListByBlock(type);
    if (list >= 0) {
        ReadDescriptionList(list);
        return;
    }
    switch (type) {
    case 1: {
        uint8_t b[24];
        if (m_lSubLength < 24)
            ThrowFileException(61008, 500, -1, m_sFileName);
        ReadInBlock(b, 24);
        m_usVersion = GetU16(b + 8);
        m_usVersion2 = GetU16(b + 10);
        break;
    }
    case 1304: NoteSubBlockSpan(m_Tables[TABLE_CHANNELS]); break;
    case 2002: NoteSubBlockSpan(m_Tables[TABLE_PQ]); break;
    case 1402: NoteSubBlockSpan(m_Tables[TABLE_SENSORS]); break;
    case 1700: ReadSubUnit(); break;
    case 1809: ReadTriggerItems(); break;
    case 1810: NoteSubBlockSpan(m_TriggerNames); break;
    case 1501: ReadCircuits(); break;
    case 1502:
        // When this does not apply, nothing is read and the caller's seek steps over the
        // sub-block.
        if (SupportsCircuits())
            NoteSubBlockSpan(m_CircuitNames);
        break;
    case 1701: ReadLayoutHeader(); break;
    case 1702: ReadLayoutList(LAYOUT_PAGES); break;
    case 1703: ReadLayoutList(LAYOUT_STAR); break;
    case 1704: ReadLayoutList(LAYOUT_PLUS); break;
    case 1705: ReadLayoutList(LAYOUT_COMMA); break;
    case 1706: NoteSubBlockSpan(m_PageNames); break;
    case 1707: NoteSubBlockSpan(m_ChannelNames); break;
    default: SkipSubBlock(); break;
    }
}

void TRecordFile::ReadDescriptionList(int listIndex)
{
    const DescriptionListInfo& info = kDescriptionLists[listIndex];
    DescriptionList& list = m_Lists[listIndex];
    // A second list of the same type would replace ids and position already noted, so it is
    // refused.
    if (list.present)
        ThrowLogException(LOGEXC_DATA, info.recordLoc, 22, m_sFileName);
    const uint16_t count = ReadCount();
    if (count > info.maxCount)
        ThrowLogException(LOGEXC_DATA, info.recordLoc + 1, 501, m_sFileName);
    CheckListCount(count, info.recordSize, info.recordLoc + 1);
    // Marked present only after the count has passed both limits, the list's own and the room in
    // the sub-block.
    list.present = true;
    list.count = count;
    list.position = GetPosition();
    list.blockPos = m_lSubPos;
    list.blockLength = m_lSubLength;
    list.ids.resize(count);
    uint8_t rec[MAX_DESCRIPTION_SIZE];
    for (uint16_t i = 0; i < count; ++i) {
        // Whole records are read to advance through the list, but only the ids are kept;
        // GetDescription reads a record again when it is asked for.
        ReadInBlock(rec, info.recordSize);
        list.ids[i] = GetU16(rec);
    }
}

void TRecordFile::ReadSubUnit()
{
    if (ReadCount() != 1)
        ThrowLogException(LOGEXC_DATA, 62745, 501, m_sFileName);
    CheckListCount(1, SUBUNIT_SIZE, 62745);
    ReadInBlock(m_SubUnit, SUBUNIT_SIZE);
    const uint8_t kind = m_SubUnit[4];
    int extra;
    // The kind decides how much follows the fixed 52 bytes. Kind 3 needs 4 + 52 + 24 = 80 bytes in
    // the sub-block, kinds 1 and 2 need 88; m_SubUnit is sized for the larger.
    if (kind == 1 || kind == 2)
        extra = 32;
    else if (kind == 3)
        extra = 24;
    else
        ThrowLogException(LOGEXC_DATA, 62746, 22, m_sFileName);
    // The position is now past the fixed part, so this measures only what is left for the extra
    // bytes.
    CheckListCount(1, extra, 62745);
    ReadInBlock(m_SubUnit + SUBUNIT_SIZE, extra);
    // Set last, so that GetSOrvName does not use a unit that was read only in part.
    m_bSubUnit = true;
}

} // namespace quillset
