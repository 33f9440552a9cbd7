// Triggers, circuits and the display layout of an open record file: the
// record information (block 110), the trigger data of the data header
// (sub-block 20001) and the sub-blocks 1809/1810, 1501/1502 and 1701-1707
// of the configuration image.
#include <algorithm>
#include <cstring>
#include <vector>

#include "quillset/Exceptions.h"
#include "quillset/OrvKite.h"
#include "quillset/RecordFile.h"

namespace quillset {

namespace {

// Size in bytes of one trigger item on file. The limit of 64 items equals the number of ids in
// 51010..51073, the range GetTriggerName looks up in this list.
const uint32_t kTriggerItemSize = 40;
const uint32_t kTriggerItemMax = 64;
// A circuit is a head of 20 bytes (id at 0, name offset at 2, member count at 18) followed by one
// u16 channel id per member, so a circuit with 3 members takes 26 bytes.
const uint32_t kCircuitHeadSize = 20;

// Describes one layout list: its sub-block, its record format and the location codes its errors
// carry. The ids from firstId to lastId are as many as maxCount allows, e.g. 1000100..1000199 for
// 100 records.
struct LayoutListInfo {
    uint16_t block;
    uint32_t recordSize;
    uint32_t maxCount;
    uint32_t firstId;
    uint32_t lastId;
    uint16_t dupLoc;   // too many: +1
    uint16_t rangeLoc; // cursor outside the ids; beyond the records: +1
};

// Indexed by the LAYOUT_ constants, so the order of the rows must match theirs. The record sizes
// are also tied to the fixed buffers of the enumerators: 28 bytes for pages, 52 for the largest
// channel record. Raise those buffers along with a size here.
const LayoutListInfo kLayoutLists[TRecordFile::LAYOUT_LIST_COUNT] = {
    {1702, 28, 100, 1000100, 1000199, 62764, 62824},
    {1703, 36, 1000, 1001000, 1001999, 62766, 62829},
    {1704, 22, 1000, 1003000, 1003999, 62768, 62832},
    {1705, 52, 1000, 1005000, 1005999, 62770, 62835},
};

} // namespace

// ---------------------------------------------------------------- parsing

bool TRecordFile::SupportsCircuits() const
{
    // Circuits exist from version 1.2 on: 1.1 gives false, 1.2 and 2.0 give true.
    return m_usVersion > 1 || (m_usVersion == 1 && m_usVersion2 >= 2);
}

// Keeps just the id of each item and the position of the first one. GetTriggerName finds the index
// of an id in this list and rereads that record from the file. A second sub-block of this kind is
// an error, even if the first was empty.
void TRecordFile::ReadTriggerItems()
{
    if (m_TriggerItems.present)
        ThrowLogException(LOGEXC_DATA, 0, 22, m_sFileName);
    const uint16_t count = ReadCount();
    if (count > kTriggerItemMax)
        ThrowLogException(LOGEXC_DATA, 0, 501, m_sFileName);
    CheckListCount(count, kTriggerItemSize, 0);
    m_TriggerItems.present = true;
    m_TriggerItems.count = count;
    // Taken after the count and before the loop, so it points at item 0; index arithmetic later
    // depends on that.
    m_TriggerItems.position = GetPosition();
    m_TriggerItems.ids.resize(count);
    uint8_t rec[kTriggerItemSize];
    for (uint16_t i = 0; i < count; ++i) {
        ReadInBlock(rec, kTriggerItemSize);
        m_TriggerItems.ids[i] = GetU16(rec);
    }
}

void TRecordFile::ReadCircuits()
{
    if (m_bCircuitsSeen)
        ThrowLogException(LOGEXC_DATA, 0, 22, m_sFileName);
    // Set before the count is looked at, so an empty sub-block, or one in a version without
    // circuits, still makes a second one an error.
    m_bCircuitsSeen = true;
    const uint16_t count = ReadCount();
    if (count == 0 || !SupportsCircuits())
        return;
    m_Circuits.present = true;
    m_Circuits.position = GetPosition();
    m_Circuits.blockPos = m_lSubPos;
    m_Circuits.blockLength = m_lSubLength;
    m_Circuits.ids.reserve(count);
    uint8_t head[kCircuitHeadSize];
    for (uint16_t i = 0; i < count; ++i) {
        // Circuits differ in length, so their total size can't be worked out from the count. Each
        // head is checked by itself, then its members once their number is known.
        CheckListCount(1, kCircuitHeadSize, 0);
        ReadInBlock(head, kCircuitHeadSize);
        const uint16_t members = GetU16(head + 18);
        CheckListCount(members, 2, 0);
        // Members are skipped here, e.g. 6 bytes for 3 members; GetCircuitNamesForChannel reads
        // them when asked.
        Seek(GetPosition() + 2 * static_cast<int64_t>(members));
        m_Circuits.ids.push_back(GetU16(head));
    }
    m_Circuits.count = count;
}

void TRecordFile::ReadLayoutHeader()
{
    const uint16_t count = ReadCount();
    if (count > 1)
        ThrowLogException(LOGEXC_DATA, 62763, 501, m_sFileName);
    if (count == 1) {
        CheckListCount(1, LAYOUT_HEADER_SIZE, 62763);
        ReadInBlock(m_Layout, LAYOUT_HEADER_SIZE);
        m_bLayout = true;
    }
}

// Remembers where the records start and the id of the first one, nothing more. The enumerators
// turn an id into a record index by subtracting firstId, which relies on consecutive ids within a
// list.
void TRecordFile::ReadLayoutList(int which)
{
    const LayoutListInfo& info = kLayoutLists[which];
    LayoutList& list = m_LayoutLists[which];
    if (list.present)
        ThrowLogException(LOGEXC_DATA, info.dupLoc, 22, m_sFileName);
    const uint16_t count = ReadCount();
    if (count > info.maxCount)
        ThrowLogException(LOGEXC_DATA, info.dupLoc + 1, 501, m_sFileName);
    CheckListCount(count, info.recordSize, info.dupLoc + 1);
    list.present = true;
    list.count = count;
    // Must be taken before the first id is read, or it would point 4 bytes into record 0.
    list.position = GetPosition();
    if (count > 0) {
        uint8_t b[4];
        ReadInBlock(b, 4);
        list.firstId = GetU32(b);
    }
}

// ---------------------------------------------------------------- triggers

void TRecordFile::RequireInfo() const
{
    if (!m_bInfoRead)
        ThrowLogException(LOGEXC_INTERNAL, 0, 54);
}

// A u16 of the trigger data (sub-block 20001 of block 1000); 0xFFFF is none.
int TRecordFile::ReadTriggerWord(int offset)
{
    if (m_lPos1000 < 0 || m_lLen1000 == 0)
        ThrowLogException(LOGEXC_DATA, 0, 22, m_sFileName);
    // Nothing is cached: each call selects the block and searches for the sub-block again, which
    // moves the current file position.
    SelectBlock(m_lPos1000, m_lLen1000, 0);
    if (FindSubBlock(20001, 0, m_lLen1000) < TRIGGER_DATA_SIZE)
        ThrowLogException(LOGEXC_DATA, 0, 22, m_sFileName);
    uint8_t b[TRIGGER_DATA_SIZE];
    ReadInBlock(b, TRIGGER_DATA_SIZE);
    const uint16_t id = GetU16(b + offset);
    // The word is returned as signed, so ids above 32767 come out negative: 51010 gives -14526.
    // Converting that to uint16_t, as the id parameter of GetTriggerName does, restores 51010.
    return id == 0xFFFF ? 0 : static_cast<int16_t>(id);
}

int TRecordFile::GetTriggeredChannelId()
{
    return ReadTriggerWord(50);
}
int TRecordFile::GetTriggerId()
{
    return ReadTriggerWord(52);
}

// Returns one bit of the byte even if several are set. The order of the tests is the priority:
// 0x88 gives 8 and 0xC0 gives 128.
int TRecordFile::GetTriggerType()
{
    RequireInfo();
    const uint8_t f = m_Info[87];
    if (f & 0x08)
        return 8;
    if (f & 0x04)
        return 4;
    if (f & 0x80)
        return 128;
    if (f & 0x40)
        return 64;
    return 0;
}

// Uses two other bits of the byte GetTriggerType reads; with both set (0x30) the result is 32.
int TRecordFile::GetSynchroState()
{
    RequireInfo();
    const uint8_t f = m_Info[87];
    if (f & 0x20)
        return 32;
    if (f & 0x10)
        return 16;
    return 0;
}

int TRecordFile::GetTriggerWeight()
{
    RequireInfo();
    const int16_t w = static_cast<int16_t>(GetU16(m_Info + 98));
    // A stored 0xFFFF means no weight and can't be told from a real 0 by the caller; other
    // negative values pass through.
    return w == -1 ? 0 : w;
}

// Returns the length copied, without the NUL. A name too long is cut: 15 characters into a buffer
// of 10 give 9 characters and the result 9.
int TRecordFile::GetTriggeredChannelName(char* buffer, int32_t size)
{
    RequireInfo();
    if (buffer == nullptr || size < 1)
        ThrowLogException(LOGEXC_INTERNAL, 0, 101);
    // Clearing the whole buffer also supplies the terminating NUL, since the copy below brings
    // none.
    std::memset(buffer, 0, static_cast<size_t>(size));
    // The field holds 32 characters; a name that fills it has no NUL.
    const char* name = reinterpret_cast<const char*>(m_Info + 120);
    int32_t n = static_cast<int32_t>(strnlen(name, NAME_MAX));
    if (n == 0)
        return 0;
    if (n >= size)
        n = size - 1;
    std::memcpy(buffer, name, static_cast<size_t>(n));
    return n;
}

// Works in two steps: the id selects a list and its name table, then the record found there gives
// the offset of the name in that table. An id that is in no suitable list, or has no record, gives
// 0 and an empty buffer.
int TRecordFile::GetTriggerName(uint16_t id, char* buffer, int32_t size)
{
    RequireInfo();
    if (buffer == nullptr || size < 1)
        ThrowLogException(LOGEXC_INTERNAL, 0, 101);
    std::memset(buffer, 0, static_cast<size_t>(size));
    if (!m_bConfigParsed)
        ParseConfiguration();
    const DescriptionList* list = nullptr;
    const StringSpan* table = nullptr;
    uint32_t recordSize = 0;
    uint32_t nameAt = 0;
    if (id >= 51010 && id <= 51073) {
        list = &m_TriggerItems;
        table = &m_TriggerNames;
        recordSize = kTriggerItemSize;
        nameAt = 16;
    } else {
        const int i = FindDescriptionList(id);
        // Descriptions whose names lie in another table are not accepted as triggers.
        if (i < 0 || kDescriptionLists[i].table != TABLE_SENSORS)
            return 0;
        list = &m_Lists[i];
        table = &m_Tables[TABLE_SENSORS];
        recordSize = kDescriptionLists[i].recordSize;
        nameAt = kDescriptionLists[i].nameAt;
    }
    if (list->count == 0 || list->position <= 0)
        return 0;
    const int k = list->Find(id);
    if (k < 0)
        return 0;
    // Has to hold a trigger item as well as the largest description, since both are read into it.
    uint8_t rec[MAX_DESCRIPTION_SIZE];
    // Records have a fixed size, so the index leads straight to the file position: trigger item 3
    // starts 120 bytes after the first.
    SelectConfiguration(list->position + static_cast<int64_t>(k) * recordSize);
    ReadInBlock(rec, recordSize);
    // Makes sure that the index, the record size and the position still agree with the file before
    // the name offset is used.
    if (GetU16(rec) != id)
        ThrowLogException(LOGEXC_INTERNAL, 0, 23);
    // Without its name table the item has no name; a name offset outside
    // the table is bad data.  The name is read within the table only.
    if (table->position < 0 || table->last < 0)
        return 0;
    const int64_t offset = GetU16(rec + nameAt);
    if (offset > table->last)
        ThrowLogException(LOGEXC_DATA, 0, 23, m_sFileName);
    SelectConfiguration(table->position + offset);
    // The last valid offset is table->last, so the bytes left include it: with last 99 and offset
    // 90, at most 10 bytes belong to the name.
    return ReadString(buffer, size, table->last + 1 - offset);
}

// ---------------------------------------------------------------- circuits

int TRecordFile::GetCircuitIds(int16_t* ids, int32_t most)
{
    if (ids == nullptr)
        ThrowLogException(LOGEXC_INTERNAL, 0, 101);
    if (!m_bConfigParsed)
        ParseConfiguration();
    if (!SupportsCircuits() || m_Circuits.ids.empty())
        return 0;
    int32_t n = 0;
    for (uint16_t id : m_Circuits.ids) {
        // A limit below 1 means no limit; the array must then have room for all circuits of the
        // record.
        if (most >= 1 && n >= most)
            break;
        ids[n++] = static_cast<int16_t>(id);
    }
    return n;
}

// Fills the buffer with NUL-terminated names one after the other and returns how many there are,
// not how many bytes they take. Works in two passes: collect the name offsets of the circuits that
// contain the channel, then copy the names from the table.
int TRecordFile::GetCircuitNamesForChannel(uint16_t channelId, char* buffer, int32_t size)
{
    if (buffer == nullptr || size < 1)
        ThrowLogException(LOGEXC_INTERNAL, 0, 101);
    std::memset(buffer, 0, static_cast<size_t>(size));
    if (!m_bConfigParsed)
        ParseConfiguration();
    if (m_Circuits.position <= 0 || m_CircuitNames.position <= 0 || m_Circuits.ids.empty() ||
        !SupportsCircuits())
        return 0;

    std::vector<uint16_t> offsets;
    SelectConfiguration(m_Circuits.position);
    uint8_t head[kCircuitHeadSize];
    // Repeats the walk of ReadCircuits, this time reading the members. The inner loop must not
    // stop at a match, because the next head is found only by reading past the last member.
    for (size_t c = 0; c < m_Circuits.ids.size(); ++c) {
        ReadInBlock(head, kCircuitHeadSize);
        const uint16_t members = GetU16(head + 18);
        for (uint16_t m = 0; m < members; ++m) {
            uint8_t b[2];
            ReadInBlock(b, 2);
            if (GetU16(b) == channelId)
                offsets.push_back(GetU16(head + 2));
        }
    }
    // last is the offset of the last byte, so a table with last -1 has size 0; then no offset
    // passes the test below and the result is 0.
    const int64_t tableSize = m_CircuitNames.last + 1;
    std::vector<char> table(static_cast<size_t>(tableSize));
    SelectConfiguration(m_CircuitNames.position);
    if (tableSize > 0)
        ReadInBlock(table.data(), tableSize);

    // unique drops only neighbours, so the sort must come first: 24, 0, 24 becomes 0, 24. Names
    // therefore come out in table order, not circuit order, and circuits sharing an offset count
    // once.
    std::sort(offsets.begin(), offsets.end());
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    int32_t used = 0;
    int written = 0;
    for (uint16_t off : offsets) {
        // A name offset outside the table names nothing; the last name
        // ends with the table even without its NUL.
        if (off >= tableSize)
            continue;
        const size_t len = strnlen(table.data() + off, static_cast<size_t>(tableSize - off));
        // The 1 is for the NUL. Copying ends at the first name that doesn't fit, even if a later
        // one would: with size 16, a name of 7 characters takes 8 bytes, and one of 8 would then
        // need 17.
        if (used + static_cast<int64_t>(len) + 1 > size)
            break;
        std::memcpy(buffer + used, table.data() + off, len);
        buffer[used + len] = '\0';
        used += static_cast<int32_t>(len) + 1;
        ++written;
    }
    return written;
}

// ---------------------------------------------------------------- layout

int TRecordFile::GetLayout(OrvKiteRecordLayout_t* out)
{
    if (!m_bConfigParsed)
        ParseConfiguration();
    // No layout header in the configuration is a normal result, not an error.
    if (!m_bLayout)
        return -1;
    std::memcpy(out->aucData, m_Layout, LAYOUT_HEADER_SIZE);
    return 0;
}

// The cursor holds the id of the page last returned; 0 starts from the beginning. Returns the size
// of a page, or 0 at the end, where the cursor goes back to 0. With a mask, only pages sharing a
// bit with it in their flags are returned.
int TRecordFile::EnumLayoutPage(uint32_t* cursor, uint8_t mask, OrvKiteLayoutPage_t* out)
{
    if (cursor == nullptr)
        ThrowLogException(LOGEXC_INTERNAL, 62823, 101);
    if (!m_bConfigParsed)
        ParseConfiguration();
    const LayoutListInfo& info = kLayoutLists[LAYOUT_PAGES];
    const LayoutList& list = m_LayoutLists[LAYOUT_PAGES];
    if (list.count == 0 || list.position < 0) {
        *cursor = 0;
        return 0;
    }
    int32_t start = 0;
    if (*cursor != 0) {
        if (*cursor < info.firstId || *cursor > info.lastId)
            ThrowLogException(LOGEXC_INTERNAL, 62824, 502);
        // Separates an id that is valid for the list but has no record from one outside the range.
        // With firstId 1000100 and 3 records, 1000101 gives k 1 and the search goes on at record
        // 2, while 1000150 gives k 50 and throws.
        const int64_t k = static_cast<int64_t>(*cursor) - list.firstId;
        if (k < 0 || k >= list.count)
            ThrowLogException(LOGEXC_INTERNAL, 62825, 502);
        start = static_cast<int32_t>(k) + 1;
    }
    uint8_t rec[28];
    for (int32_t i = start; i < list.count; ++i) {
        SelectConfiguration(list.position + static_cast<int64_t>(i) * info.recordSize);
        ReadInBlock(rec, info.recordSize);
        if (mask != 0 && (rec[10] & mask) == 0)
            continue;
        *cursor = GetU32(rec);
        // Without an output record the call just moves the cursor on.
        if (out != nullptr) {
            out->ulId = GetU32(rec);
            out->ulWord4 = GetU32(rec + 4);
            out->ucFlags = rec[10];
            out->ucByte11 = rec[11];
            std::memcpy(out->aucBytes12, rec + 12, 16);
            std::memset(out->szName, 0, sizeof out->szName);
            // An offset outside the name table leaves the name empty instead of failing the page.
            const int64_t offset = GetU16(rec + 8);
            if (m_PageNames.position >= 0 && offset <= m_PageNames.last)
                ReadTableString(offset, m_PageNames.position, m_PageNames.last, out->szName,
                                sizeof out->szName);
        }
        return ORVKITE_SIZE_LAYOUT_PAGE;
    }
    *cursor = 0;
    return 0;
}

// Steps through one channel list with the cursor rules of EnumLayoutPage, but without a mask. The
// three record formats share their first 16 bytes and differ after that.
uint32_t TRecordFile::NextOfLayoutList(int which, uint32_t* cursor, OrvKiteLayoutChannel_t* out)
{
    const LayoutListInfo& info = kLayoutLists[which];
    const LayoutList& list = m_LayoutLists[which];
    if (list.count == 0 || list.position < 0) {
        *cursor = 0;
        return 0;
    }
    int32_t start = 0;
    if (*cursor != 0) {
        if (*cursor < info.firstId || *cursor > info.lastId)
            ThrowLogException(LOGEXC_INTERNAL, info.rangeLoc, 502);
        const int64_t k = static_cast<int64_t>(*cursor) - list.firstId;
        if (k < 0 || k >= list.count)
            ThrowLogException(LOGEXC_INTERNAL, info.rangeLoc + 1, 502);
        start = static_cast<int32_t>(k) + 1;
    }
    // Reached when the cursor names the last record. Setting it to 0 also lets EnumLayoutChannel
    // start the next list at its first record.
    if (start >= list.count) {
        *cursor = 0;
        return 0;
    }
    uint8_t rec[52];
    SelectConfiguration(list.position + static_cast<int64_t>(start) * info.recordSize);
    ReadInBlock(rec, info.recordSize);
    *cursor = GetU32(rec);
    if (out != nullptr) {
        // Written by byte offset, so the numbers below must follow the packed layout of
        // OrvKiteLayoutChannel_t: the common head ends at 20, where the union begins.
        uint8_t* o = reinterpret_cast<uint8_t*>(out);
        o[1] = 0xFF;
        PutU16(o + 2, 0xFFFF);
        std::memcpy(o + 4, rec, 16);
        switch (which) {
        case LAYOUT_STAR:
            o[0] = '*';
            std::memcpy(o + 20, rec + 16, 6);  // u32 at 16, u16 at 20
            // Goes to 28, not 26: usUnused lies between and is not written.
            std::memcpy(o + 28, rec + 24, 12); // u32 at 24, u32 at 28, u8, u8, u16 at 34
            break;
        case LAYOUT_PLUS:
            o[0] = '+';
            std::memcpy(o + 20, rec + 16, 6);
            break;
        default: {
            o[0] = ',';
            char* name = reinterpret_cast<char*>(o + 20);
            std::memset(name, 0, 33);
            const int64_t offset = GetU16(rec + 16);
            if (m_ChannelNames.position >= 0 && offset <= m_ChannelNames.last)
                ReadTableString(offset, m_ChannelNames.position, m_ChannelNames.last, name, 33);
            // The name takes bytes 20 to 52, so this filler sits at 53, the word at 54 and the
            // last 32 bytes at 56, which ends the record at 88.
            o[53] = 0xFF;
            std::memcpy(o + 54, rec + 18, 2);
            std::memcpy(o + 56, rec + 20, 32);
            break;
        }
        }
    }
    return ORVKITE_SIZE_LAYOUT_CHANNEL;
}

// Enumerates one list, or with kind 0 the lists '*', '+' and ',' in that order as a single
// sequence. The id ranges of the lists don't overlap, so the cursor alone tells which list to
// resume.
int TRecordFile::EnumLayoutChannel(uint32_t* cursor, char kind, OrvKiteLayoutChannel_t* out)
{
    if (cursor == nullptr)
        ThrowLogException(LOGEXC_INTERNAL, 62826, 101);
    if (kind != 0 && kind != '*' && kind != '+' && kind != ',')
        ThrowLogException(LOGEXC_INTERNAL, 62827, 101);
    if (!m_bConfigParsed)
        ParseConfiguration();
    // Reads the cursor anew at each call, which makes the chain work. With 10 '*' records and the
    // cursor at the last, the first step returns 0 and clears the cursor, so the '+' list passes
    // this test and gives its first record in the same call.
    const auto inRange = [&](int which) {
        return *cursor == 0 ||
               (*cursor >= kLayoutLists[which].firstId && *cursor <= kLayoutLists[which].lastId);
    };
    uint32_t r = 0;
    if ((kind == '*' || kind == 0) && inRange(LAYOUT_STAR))
        r = NextOfLayoutList(LAYOUT_STAR, cursor, out);
    if (r == 0 && (kind == '+' || kind == 0) && inRange(LAYOUT_PLUS))
        r = NextOfLayoutList(LAYOUT_PLUS, cursor, out);
    if (r != 0 || (kind != ',' && kind != 0))
        return static_cast<int>(r);
    if (inRange(LAYOUT_COMMA))
        return static_cast<int>(NextOfLayoutList(LAYOUT_COMMA, cursor, out));
    // A cursor outside the ranges of the lists asked for ends the enumeration without an error and
    // keeps its value.
    return 0;
}

} // namespace quillset
