/*
 * Loads the channel and hardware configuration files by noting where each block lies, then answers
 * queries by decoding single records at fixed byte offsets. A channel identifier picks one of four
 * number ranges, and its distance from the range's base is the record index. A terminal code
 * instead goes through a table sorted by code and built at the first such lookup. The hardware
 * reader goes from the code to a card, from the card to its module and from there to one
 * position's values. Both classes reset their spans and tables before a load, because these
 * describe the earlier file contents.
 */
#include "quillset/ConfigFileChannel.h"

#include <algorithm>
#include <cstring>

#include "quillset/ChannelCodes.h"
#include "quillset/DeviceId.h"
#include "quillset/Exceptions.h"

namespace quillset {

namespace {

// One row per channel kind. In each row limit equals last - base + 1, for example 10383 - 10000 +
// 1 = 384, so a full block covers its identifier range exactly. A change to one of the three needs
// the others changed too.
struct KindInfo {
    uint32_t base;
    uint32_t last;
    uint32_t limit;
    uint32_t recordSize;
    int layoutSize;
    uint8_t deviceType;
    // Offset of the 16-bit word that GetSensorKey returns. For analog and digital it is the
    // terminal code that Fill also reads, at 44 and 12; for the calculated kinds it is the first
    // entry of the channel list, at 32 and 16.
    uint16_t keyOffset;
};

// Rows are indexed by Kind and by block identifier minus BLOCK_FIRST, so their order must follow
// both.
const KindInfo kKinds[TConfigFileChannel::KIND_COUNT] = {
    {10000, 10383, 384, 52, ORVKITE_SIZE_CHANNEL_ANALOG, 25, 44},
    {11000, 11767, 768, 18, ORVKITE_SIZE_CHANNEL_DIGITAL, 26, 12},
    {12000, 12511, 512, 164, ORVKITE_SIZE_CHANNEL_CALC_ANALOG, 27, 32},
    {13000, 13399, 400, 76, ORVKITE_SIZE_CHANNEL_CALC_DIGITAL, 28, 16},
};

// MAX_RECORD is the largest recordSize in kKinds, so a buffer of that size holds a record of each
// kind. Raise it together with the table.
enum { MAX_RECORD = 164, NAME_SIZE = 33 };

// Sorts entries by key and keeps the first of each key in file order.
template <class Entry, class Key>
void SortKeepingFirst(std::vector<Entry>& entries, Key key)
{
    // The sort has to be stable, since unique keeps the first of each equal run. Keys 5, 3, 5 at
    // records 0, 1, 2 leave 3 (record 1) and 5 (record 0); an unstable sort could leave record 2
    // instead.
    std::stable_sort(entries.begin(), entries.end(),
                     [&](const Entry& a, const Entry& b) { return key(a) < key(b); });
    entries.erase(std::unique(entries.begin(), entries.end(),
                              [&](const Entry& a, const Entry& b) { return key(a) == key(b); }),
                  entries.end());
}

// The entry with key k of a table sorted by SortKeepingFirst, or null.
template <class Entry, class Key, class K>
const Entry* FindKey(const std::vector<Entry>& entries, Key key, K k)
{
    auto it =
        std::lower_bound(entries.begin(), entries.end(), k, [&](const Entry& e, K v) { return key(e) < v; });
    // lower_bound stops at the first key not below k, which may be a larger key or the end, so
    // both are tested.
    return it != entries.end() && key(*it) == k ? &*it : nullptr;
}

// Leaves *kind untouched when the identifier lies in none of the ranges, so callers must test the
// result before using it.
bool KindOf(uint32_t id, TConfigFileChannel::Kind* kind)
{
    for (int k = 0; k < TConfigFileChannel::KIND_COUNT; ++k) {
        if (id >= kKinds[k].base && id <= kKinds[k].last) {
            *kind = static_cast<TConfigFileChannel::Kind>(k);
            return true;
        }
    }
    return false;
}

} // namespace

// ---------------------------------------------------------------- channels

TConfigFileChannel::TConfigFileChannel(const std::string& path) : TConfigFileTables(path, FILETYPE_CHANNELS)
{
    Reset();
}

void TConfigFileChannel::Reset()
{
    for (int k = 0; k < KIND_COUNT; ++k)
        m_Blocks[k].Reset(static_cast<uint16_t>(BLOCK_FIRST + k));
    for (int k = 0; k < 2; ++k) {
        m_bByTerminal[k] = false;
        m_ByTerminal[k].clear();
    }
    // Both stay -1 until a names block is noted, and ReadName is handed these values as they are.
    m_lNamesStart = -1;
    m_lNamesLast = -1;
}

int TConfigFileChannel::ReadContents(uint16_t unit)
{
    Reset();
    return TConfigFile::ReadContents(unit);
}

int TConfigFileChannel::ParseBlock(uint16_t id)
{
    if (id >= BLOCK_FIRST && id < BLOCK_FIRST + KIND_COUNT) {
        const int k = id - BLOCK_FIRST;
        // Each kind has its own pair of location codes: block 1302 gives k = 2 and the codes 61804
        // and 61805.
        NoteCountedBlock(m_Blocks[k], kKinds[k].limit, kKinds[k].recordSize,
                         static_cast<uint16_t>(61800 + 2 * k), static_cast<uint16_t>(61801 + 2 * k));
    } else if (id == BLOCK_NAMES) {
        NoteBlockSpan(&m_lNamesStart, &m_lNamesLast);
    } else {
        SkipBlock();
    }
    return 0;
}

int TConfigFileChannel::LayoutSize(uint32_t id)
{
    Kind k;
    return KindOf(id, &k) ? kKinds[k].layoutSize : 0;
}

// Computes the position without reading the file. Identifier 11005 is digital with index 5, so its
// record starts 5 * 18 = 90 bytes after the first. That presumes records stored in identifier
// order, which the callers confirm by comparing the identifier in the record itself.
int64_t TConfigFileChannel::RecordPosition(uint32_t id, Kind* kind) const
{
    if (!KindOf(id, kind))
        ThrowLogException(LOGEXC_DATA, 61823, 502, m_sFileName);
    const TBlockSpan& b = m_Blocks[*kind];
    // Cannot wrap below zero, because KindOf accepted the identifier as not less than the base.
    const uint32_t index = id - kKinds[*kind].base;
    if (index >= b.count)
        ThrowLogException(LOGEXC_DATA, 61824, 502, m_sFileName);
    if (!b.Seen())
        ThrowLogException(LOGEXC_DATA, 61825, 23, m_sFileName);
    return b.first + static_cast<int64_t>(index) * kKinds[*kind].recordSize;
}

int TConfigFileChannel::GetName(uint32_t id, char* buffer, int32_t size)
{
    if (!DeviceIdIsChannelRange(id))
        ThrowLogException(LOGEXC_INTERNAL, 61808, 101);
    Kind kind;
    const int64_t pos = RecordPosition(id, &kind);
    TQuerySession session(*this);
    // Twelve bytes reach past the two fields needed here, the identifier at 0 and the name offset
    // at 8, and both sit at the same place in the records of all four kinds.
    uint8_t rec[12];
    ReadInBlock(m_Blocks[kind], pos, rec, sizeof rec);
    if (GetU16(rec) != id)
        RaiseDataError(61809, 502);
    return ReadName(GetU16(rec + 8), m_lNamesStart, m_lNamesLast, buffer, size);
}

uint16_t TConfigFileChannel::GetSensorKey(uint32_t id)
{
    if (!DeviceIdIsChannelRange(id))
        ThrowLogException(LOGEXC_INTERNAL, 61810, 101);
    Kind kind;
    const int64_t pos = RecordPosition(id, &kind);
    TQuerySession session(*this);
    uint8_t rec[MAX_RECORD];
    ReadInBlock(m_Blocks[kind], pos, rec, kKinds[kind].recordSize);
    if (GetU16(rec) != id)
        RaiseDataError(static_cast<uint16_t>(61811 + kind), 502);
    return GetU16(rec + kKinds[kind].keyOffset);
}

int TConfigFileChannel::GetChannelInfo(uint32_t id, OrvKiteChannelInfo_t* info)
{
    Kind kind;
    const int64_t pos = RecordPosition(id, &kind);
    TQuerySession session(*this);
    uint8_t copy[MAX_RECORD];
    // Later reads go through the returned pointer. The copy buffer is storage offered for the
    // record and has to live as long as rec is used.
    const uint8_t* rec = RecordInBlock(m_Blocks[kind], pos, copy, kKinds[kind].recordSize);
    if (GetU16(rec) != id)
        RaiseDataError(static_cast<uint16_t>(61816 + kind), 502);
    // Clearing the whole structure first gives zero to whatever Fill does not set for this kind,
    // including the bytes beyond the kind's layout.
    ClearBytes(info, sizeof *info);
    ReadName(GetU16(rec + 8), m_lNamesStart, m_lNamesLast, info->szName, NAME_SIZE);
    Fill(kind, rec, info);
    return kKinds[kind].layoutSize;
}

int TConfigFileChannel::GetPhysicalChannelInfo(uint16_t terminalCode, OrvKiteChannelInfo_t* info)
{
    // The top two bits take no part in the lookup, and bit 0x80 tells digital from analog. For
    // analog the low four bits are dropped as well: 0x4537 becomes 0x0537 and then 0x0530, while
    // the digital code 0x05A3 stays whole.
    uint16_t code = static_cast<uint16_t>(terminalCode & 0x3FFF);
    const bool digital = (code & 0x80) != 0;
    const Kind kind = digital ? KIND_DIGITAL : KIND_ANALOG;
    if (!digital)
        code = static_cast<uint16_t>(code & ~0x000F);
    const TBlockSpan& b = m_Blocks[kind];
    if (!b.Seen())
        RaiseDataError(digital ? 61827 : 61826, 23);
    // Opened before the table is asked for, because the first lookup of a kind reads the key of
    // each record.
    TQuerySession session(*this);
    const TCodeEntry* entry = FindKey(
        TerminalTable(kind), [](const TCodeEntry& e) { return e.code; }, code);
    if (entry == nullptr)
        ThrowLogException(LOGEXC_INTERNAL, digital ? 61821 : 61822, 1);
    uint8_t rec[MAX_RECORD];
    const uint32_t size = kKinds[kind].recordSize;
    ReadInBlock(b, b.first + static_cast<int64_t>(entry->index) * size, rec, size);
    ClearBytes(info, sizeof *info);
    ReadName(GetU16(rec + 8), m_lNamesStart, m_lNamesLast, info->szName, NAME_SIZE);
    Fill(kind, rec, info);
    return kKinds[kind].layoutSize;
}

// Slot 1 belongs to digital and slot 0 to analog. Collects the code and index of each record in a
// local vector and swaps it in once complete, so a read that throws leaves the flag clear and the
// next lookup builds again.
const std::vector<TConfigFileChannel::TCodeEntry>& TConfigFileChannel::TerminalTable(Kind kind)
{
    const int t = kind == KIND_DIGITAL ? 1 : 0;
    if (m_bByTerminal[t])
        return m_ByTerminal[t];
    const TBlockSpan& b = m_Blocks[kind];
    const uint32_t size = kKinds[kind].recordSize;
    std::vector<TCodeEntry> entries;
    entries.reserve(b.count);
    for (uint32_t i = 0; i < b.count; ++i) {
        uint8_t key[2];
        ReadInBlock(b, b.first + static_cast<int64_t>(i) * size + kKinds[kind].keyOffset, key, 2);
        entries.push_back({GetU16(key), i});
    }
    SortKeepingFirst(entries, [](const TCodeEntry& e) { return e.code; });
    m_ByTerminal[t].swap(entries);
    m_bByTerminal[t] = true;
    return m_ByTerminal[t];
}

// Decodes one raw record into the part of the union that matches its kind. The caller must pass a
// whole record of that kind and a cleared structure, and sets the name itself.
void TConfigFileChannel::Fill(Kind kind, const uint8_t* rec, OrvKiteChannelInfo_t* info)
{
    info->ulId = GetU16(rec);
    info->ucDeviceType = kKinds[kind].deviceType;
    switch (kind) {
    case KIND_ANALOG: {
        OrvKiteChannelAnalog_t& a = info->u.Analog;
        a.usTerminalCode = GetU16(rec + 44);
        SplitChannelFlag(rec[12], &a.ucFlagCodeA, &a.ucFlagCodeB);
        a.ucByte42 = rec[13];
        a.ucByte43 = rec[14];
        // The byte is taken as signed, so 0xFD gives -3.
        a.cExponent = static_cast<int8_t>(rec[15]);
        std::memset(a.ucFiller45, 0xFF, sizeof a.ucFiller45);
        for (int i = 0; i < 7; ++i)
            a.ulValue[i] = GetU32(rec + 16 + 4 * i);
        // The channel file has no hardware values. These stay zero until
        // TConfigFileHardware::GetChannelLocation fills them, so it has to run after Fill.
        a.ucHwValid = 0;
        a.ucHwByte = 0;
        a.ulHwValue1 = 0;
        a.ulHwValue2 = 0;
        std::memset(a.ucFiller86, 0xFF, sizeof a.ucFiller86);
        break;
    }
    case KIND_DIGITAL: {
        OrvKiteChannelDigital_t& d = info->u.Digital;
        d.usTerminalCode = GetU16(rec + 12);
        // The two bytes change places: record byte 15 comes first in the layout and byte 14
        // second.
        d.ucByte40 = rec[15];
        d.ucByte41 = rec[14];
        std::memset(d.ucFiller42, 0xFF, sizeof d.ucFiller42);
        break;
    }
    case KIND_CALC_ANALOG: {
        OrvKiteChannelCalcAnalog_t& c = info->u.CalcAnalog;
        SplitChannelFlag(rec[12], &c.ucFlagCodeA, &c.ucFlagCodeB);
        c.ucByte[0] = rec[13];
        c.ucByte[1] = rec[14];
        c.ucByte[2] = rec[15];
        c.ucFiller43 = 0xFF;
        for (int i = 0; i < 3; ++i)
            c.ulValue[i] = GetU32(rec + 16 + 4 * i);
        c.usValue56 = GetU16(rec + 28);
        c.ulValue58 = GetU16(rec + 30);
        // The parts follow each other without gaps: 12 identifiers of 2 bytes from 32 to 56, two
        // float parameters of 22 bytes to 100, four integer parameters of 14 bytes to 156.
        CopyChannelIds(c.usChannel, 12, rec + 32, 12);
        CopyFloatParams(c.FloatParam, 2, rec + 56, 2);
        CopyIntParams(c.IntParam, 4, rec + 100, 4);
        c.usValue186 = GetU16(rec + 156);
        std::memset(c.ucFiller188, 0xFF, sizeof c.ucFiller188);
        break;
    }
    // Takes KIND_CALC_DIGITAL, the one kind left, since KindOf yields no value beyond the four.
    // Its list runs from 16 to 40 and its two integer parameters from there to 68.
    default: {
        OrvKiteChannelCalcDigital_t& c = info->u.CalcDigital;
        c.usValue38 = GetU16(rec + 12);
        c.ulValue40 = GetU16(rec + 14);
        CopyChannelIds(c.usChannel, 12, rec + 16, 12);
        CopyIntParams(c.IntParam, 2, rec + 40, 2);
        c.usValue96 = GetU16(rec + 68);
        std::memset(c.ucFiller98, 0xFF, sizeof c.ucFiller98);
        break;
    }
    }
}

// ---------------------------------------------------------------- hardware

namespace {

// Most records of blocks 1200..1208 and the record sizes this library knows.
const uint32_t kHardwareLimit[9] = {1, 2, 6, 48, 48, 48, 24, 24, 1};
// Indexed by block identifier minus 1200. Cards (1203) and modules (1204) are the two blocks whose
// records this class decodes.
const uint32_t kHardwareRecordSize[9] = {
    0, 0, 0, TConfigFileHardware::CARD_SIZE, TConfigFileHardware::MODULE_SIZE, 0, 0, 0, 0};
// LocCodes (seen twice; too many records are the next code).
const uint16_t kHardwareLoc[9] = {62000, 62004, 62006, 62008, 62010, 62012, 62014, 62016, 62002};

} // namespace

TConfigFileHardware::TConfigFileHardware(const std::string& path) : TConfigFileTables(path, FILETYPE_HARDWARE)
{
    Reset();
}

void TConfigFileHardware::Reset()
{
    for (int i = 0; i < 9; ++i)
        m_Blocks[i].Reset(static_cast<uint16_t>(BLOCK_MAIN + i));
    // The module table holds record indexes into the noted block, so it must not outlive the
    // spans.
    m_bTables = false;
    m_Cards.clear();
    m_Modules.clear();
}

// Needs an open query session. Both tables are sorted locally and swapped in together at the end,
// so an exception while reading leaves neither half in use.
void TConfigFileHardware::BuildTables()
{
    if (m_bTables)
        return;
    const TBlockSpan& cards = m_Blocks[3];
    const TBlockSpan& modules = m_Blocks[4];
    std::vector<TKeyEntry> byCard;
    std::vector<TKeyEntry> byModule;
    // Sized for a module record of 96 bytes, which also has room for a card record of 24.
    uint8_t rec[MODULE_SIZE];
    // A block that was not seen gives an empty table here; GetChannelLocation reports its absence
    // itself.
    for (uint32_t i = 0; cards.Seen() && i < cards.count; ++i) {
        ReadInBlock(cards, cards.first + static_cast<int64_t>(i) * CARD_SIZE, rec, CARD_SIZE);
        // The card number at 12 is the key and the module identifier at 0 the value, which is then
        // looked up in the module table.
        byCard.push_back({GetU16(rec + 12), GetU32(rec)});
    }
    for (uint32_t i = 0; modules.Seen() && i < modules.count; ++i) {
        ReadInBlock(modules, modules.first + static_cast<int64_t>(i) * MODULE_SIZE, rec, MODULE_SIZE);
        byModule.push_back({GetU32(rec + 4), i});
    }
    const auto key = [](const TKeyEntry& e) { return e.key; };
    SortKeepingFirst(byCard, key);
    SortKeepingFirst(byModule, key);
    m_Cards.swap(byCard);
    m_Modules.swap(byModule);
    m_bTables = true;
}

int TConfigFileHardware::ReadContents(uint16_t unit)
{
    Reset();
    return TConfigFile::ReadContents(unit);
}

int TConfigFileHardware::ParseBlock(uint16_t id)
{
    if (id >= BLOCK_MAIN && id <= BLOCK_LAST) {
        const int i = id - BLOCK_MAIN;
        NoteCountedBlock(m_Blocks[i], kHardwareLimit[i], kHardwareRecordSize[i], kHardwareLoc[i],
                         static_cast<uint16_t>(kHardwareLoc[i] + 1));
    } else {
        SkipBlock();
    }
    return 0;
}

// Code 0x0530 means card 5, position 3, so the module record supplies byte 23 and the 32-bit
// values at 40 and 72. Nothing in info is written until both lookups and the read have succeeded,
// so ucHwValid keeps its earlier value when this throws.
void TConfigFileHardware::GetChannelLocation(uint16_t terminalCode, OrvKiteChannelInfo_t* info)
{
    const uint16_t card = (terminalCode >> 8) & 0x3F;
    const int position = (terminalCode >> 4) & 0x07;
    const TBlockSpan& cards = m_Blocks[3];
    const TBlockSpan& modules = m_Blocks[4];
    if (!cards.Seen())
        RaiseDataError(62020, 23);
    TQuerySession session(*this);
    BuildTables();
    const auto key = [](const TKeyEntry& e) { return e.key; };
    const TKeyEntry* cardEntry = FindKey(m_Cards, key, static_cast<uint32_t>(card));
    if (cardEntry == nullptr)
        ThrowLogException(LOGEXC_INTERNAL, 62018, 1);
    if (!modules.Seen())
        RaiseDataError(62021, 23);
    const TKeyEntry* moduleEntry = FindKey(m_Modules, key, cardEntry->value);
    if (moduleEntry == nullptr)
        ThrowLogException(LOGEXC_INTERNAL, 62019, 1);
    uint8_t copy[MODULE_SIZE];
    const uint8_t* rec = RecordInBlock(
        modules, modules.first + static_cast<int64_t>(moduleEntry->value) * MODULE_SIZE, copy, MODULE_SIZE);
    OrvKiteChannelAnalog_t& a = info->u.Analog;
    // Three arrays of eight entries, one for each value of the 3-bit position: bytes from 20,
    // 32-bit values from 28 and from 60, ending at 92 within the 96-byte record.
    a.ucHwByte = rec[20 + position];
    a.ulHwValue1 = GetU32(rec + 28 + 4 * position);
    a.ulHwValue2 = GetU32(rec + 60 + 4 * position);
    a.ucHwValid = 1;
}

} // namespace quillset
