/*
 * Reads the circuit and sensor configuration files. Circuit records vary in length, so the load
 * walks them once and keeps each one's file position in an index whose slot is the identifier less
 * 30000. Sensor records have a fixed size per table, so an identifier gives the position directly.
 * Lookups by channel key or by starter identifier use decoded entries with two sorted reference
 * lists, built at first need. Each load resets this state before the blocks are walked.
 */
#include "quillset/ConfigFileCircuit.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "quillset/DeviceId.h"
#include "quillset/Exceptions.h"

namespace quillset {

namespace {

enum { CIRCUIT_FIRST = 30000, CIRCUIT_LAST = 30399, NAME_SIZE = 33 };

bool IsCircuit(uint32_t id)
{
    return id >= CIRCUIT_FIRST && id <= CIRCUIT_LAST;
}

} // namespace

// ---------------------------------------------------------------- circuits

TConfigFileCircuit::TConfigFileCircuit(const std::string& path) : TConfigFileTables(path, FILETYPE_CIRCUITS)
{
    Reset();
}

void TConfigFileCircuit::Reset()
{
    m_bIndexed = false;
    m_Index.clear();
    m_Circuits.Reset(BLOCK_CIRCUITS);
    m_lNamesStart = -1;
    m_lNamesLast = -1;
}

int TConfigFileCircuit::ReadContents(uint16_t unit)
{
    // Has to come first: BuildIndex refuses to run when an index exists, so loading the same
    // object again would otherwise fail.
    Reset();
    return TConfigFile::ReadContents(unit);
}

int TConfigFileCircuit::ParseBlock(uint16_t id)
{
    switch (id) {
    case BLOCK_HEAD:
        // The head block must begin with the word 1; with another value the load stops here. The
        // rest of the block is passed over.
        if (ReadBlockWord() != 1)
            RaiseDataError(61900, 501);
        SkipBlock();
        break;
    case BLOCK_CIRCUITS: BuildIndex(); break;
    case BLOCK_NAMES: NoteBlockSpan(&m_lNamesStart, &m_lNamesLast); break;
    default: SkipBlock(); break;
    }
    return 0;
}

// Walks the variable-length records, each a head followed by as many 2-byte members as the word at
// offset 18 says. The index becomes visible only after the last record has passed, so a load that
// throws midway leaves m_bIndexed false.
void TConfigFileCircuit::BuildIndex()
{
    // Refuses a second circuits block. The flag is set for an empty block too, so one that follows
    // an empty block is refused as well.
    if (m_bIndexed || m_Circuits.count > 0)
        RaiseDataError(61901, 503);
    const uint16_t count = ReadBlockWord();
    if (count > MAX_CIRCUITS)
        RaiseDataError(61902, 501);
    // Every record holds at least its head.
    EnsureCountInBlock(count, HEAD_SIZE, 61902);
    std::vector<TEntry> index;
    index.reserve(count);
    int previous = -1;
    for (uint32_t i = 0; i < count; ++i) {
        // Taken before the head is read, so that the index points at the record's start.
        const uint32_t pos = static_cast<uint32_t>(GetPosition());
        uint8_t head[HEAD_SIZE];
        ReadBlockBytes(head, HEAD_SIZE);
        const uint16_t cid = GetU16(head);
        if (!IsCircuit(cid))
            RaiseDataError(61903, 502);
        // With previous starting at -1 the first identifier must be 30000 and each next one higher
        // by one; 30000 followed by 30002 raises. Position relies on this to use the identifier as
        // a slot number.
        if (static_cast<int>(cid - CIRCUIT_FIRST) != previous + 1)
            RaiseDataError(61904, 502);
        previous = cid - CIRCUIT_FIRST;
        const uint16_t members = GetU16(head + 18);
        if (members > 0) {
            // The member list belongs to the record and so to this block.
            EnsureInBlock(2 * static_cast<int64_t>(members));
            // The list is passed over unread, as the load needs no more than the next record's
            // position. EnumCircuit reads it later.
            SeekRelative(2 * static_cast<int64_t>(members));
        }
        index.push_back({cid, pos});
    }
    m_Circuits.count = count;
    // An empty block has no first record, so the position just after the count word stands in.
    m_Circuits.first = index.empty() ? GetPosition() : index.front().pos;
    m_Circuits.dataPos = CurrentBlockPos();
    m_Circuits.length = CurrentBlockLength();
    m_Index.swap(index);
    m_bIndexed = true;
    // Moves past whatever follows the last record in the block.
    SkipBlock();
}

// Turns an identifier into an index slot, 30007 into slot 7. A block that is absent, one that is
// empty and an identifier beyond the end have different location codes.
size_t TConfigFileCircuit::Position(uint32_t id) const
{
    if (!IsCircuit(id))
        ThrowLogException(LOGEXC_DATA, 61907, 502, m_sFileName);
    if (!m_bIndexed)
        ThrowLogException(LOGEXC_DATA, 61908, 23, m_sFileName);
    if (m_Circuits.count == 0)
        ThrowLogException(LOGEXC_DATA, 61909, 502, m_sFileName);
    // The load accepts the circuits only in identifier order without gaps.
    const size_t i = id - CIRCUIT_FIRST;
    if (i < m_Index.size() && m_Index[i].id == id)
        return i;
    ThrowLogException(LOGEXC_DATA, 61910, 502, m_sFileName);
}

int TConfigFileCircuit::GetName(uint32_t id, char* buffer, int32_t size)
{
    // Tested before Position so that an identifier outside the range is reported as
    // LOGEXC_INTERNAL, not as LOGEXC_DATA about the file.
    if (!IsCircuit(id))
        ThrowLogException(LOGEXC_INTERNAL, 61905, 101);
    const size_t i = Position(id);
    TQuerySession session(*this);
    uint8_t head[HEAD_SIZE];
    ReadInBlock(m_Circuits, m_Index[i].pos, head, HEAD_SIZE);
    if (GetU16(head) != id)
        RaiseDataError(61906, 502);
    return ReadName(GetU16(head + 2), m_lNamesStart, m_lNamesLast, buffer, size);
}

// The cursor holds the identifier of the circuit returned last, or 0 to begin. Returns the bytes
// of the next circuit that passes the filter, or 0 with the cursor back at 0 after the last one. A
// null buffer asks for the size alone but still moves the cursor, so fetching that same circuit
// takes a call with the earlier cursor value.
int TConfigFileCircuit::EnumCircuit(uint32_t* cursor, uint16_t filter, OrvKiteCircuitInfo_t* buffer,
                                    int32_t size)
{
    if (cursor == nullptr)
        ThrowLogException(LOGEXC_INTERNAL, 61911, 101);
    size_t start = 0;
    if (*cursor != 0) {
        if (!IsCircuit(*cursor))
            ThrowLogException(LOGEXC_INTERNAL, 61912, 502);
        const uint32_t index = *cursor - CIRCUIT_FIRST;
        if (index >= m_Circuits.count)
            ThrowLogException(LOGEXC_INTERNAL, 61913, 502);
        // Continues after the circuit named by the cursor: 30004 has index 4, so the search starts
        // at slot 5.
        start = index + 1;
    }
    if (start >= m_Index.size()) {
        *cursor = 0;
        return 0;
    }
    TQuerySession session(*this);
    for (size_t i = start; i < m_Index.size(); ++i) {
        uint8_t head[HEAD_SIZE];
        ReadInBlock(m_Circuits, m_Index[i].pos, head, HEAD_SIZE);
        const bool threePhase = (head[4] & 0x01) != 0;
        bool taken;
        switch (filter) {
        case 0: taken = true; break;
        case 1: taken = threePhase; break;
        case 2: taken = !threePhase; break;
        default: ThrowLogException(LOGEXC_INTERNAL, 61914, 23);
        }
        if (!taken)
            continue;
        const uint16_t members = GetU16(head + 18);
        // Members take 2 bytes each in the file and 4 in the result, so three members add 12 bytes
        // to the head.
        const int32_t need = ORVKITE_SIZE_CIRCUIT_INFO_HEAD + 4 * members;
        if (buffer == nullptr) {
            *cursor = m_Index[i].id;
            return need;
        }
        // A buffer that is too small leaves the cursor where it was, so
        // that the caller can ask again with room for the circuit.
        if (size < need)
            ThrowLogException(LOGEXC_INTERNAL, 61915, 101);
        // The extra byte keeps the vector from being empty when a circuit has no members.
        std::vector<uint8_t> list(2 * static_cast<size_t>(members) + 1);
        // No position is passed, as the list follows the head just read. It must therefore be read
        // before ReadName or another read can move the file position.
        if (members > 0)
            ReadOnInBlock(m_Circuits, list.data(), 2 * static_cast<int64_t>(members));
        // The circuit is put together in a zeroed buffer of its own and copied out whole. If
        // ReadName throws, the caller's buffer and cursor are unchanged, and bytes not set below
        // are zero.
        std::vector<uint8_t> out(static_cast<size_t>(need), 0);
        OrvKiteCircuitInfo_t* info = reinterpret_cast<OrvKiteCircuitInfo_t*>(out.data());
        ReadName(GetU16(head + 2), m_lNamesStart, m_lNamesLast, info->szName, NAME_SIZE);
        info->ulId = GetU16(head);
        info->ucCircuitType = threePhase ? ORVKITE_CFG_TYPE_CIRCUIT_3PHASE : ORVKITE_CFG_TYPE_CIRCUIT_OTHER;
        info->usValue38 = GetU16(head + 10);
        info->ulValue40 = GetU16(head + 8);
        // A constant, not taken from the record.
        info->sValue44 = -1;
        info->usMemberCount = members;
        for (uint16_t m = 0; m < members; ++m)
            PutU32(out.data() + ORVKITE_SIZE_CIRCUIT_INFO_HEAD + 4 * m, GetU16(list.data() + 2 * m));
        std::memcpy(buffer, out.data(), out.size());
        *cursor = m_Index[i].id;
        return need;
    }
    *cursor = 0;
    return 0;
}

// ---------------------------------------------------------------- sensors

namespace {

// One row per sensor table: block identifier, identifier range, greatest record count and record
// size. As with the channels, limit equals last - base + 1, so 21000 to 22999 allows 2000 records.
struct SensorTableInfo {
    uint16_t block;
    uint32_t base;
    uint32_t last;
    uint32_t limit;
    uint32_t recordSize;
};

// Indexed by Table, so the rows must keep the order of that enumeration.
const SensorTableInfo kSensorTables[TConfigFileSensor::TABLE_COUNT] = {
    {1400, 20000, 20999, 1000, 210},
    {1401, 21000, 22999, 2000, 86},
    {1403, 23000, 23599, 600, 254},
};

// The largest recordSize above; the record buffers of GetSensorKey and BuildTable depend on it.
enum { MAX_SENSOR_RECORD = 254 };

// Drops the top two bits unless both are set: 0x4530 becomes 0x0530, while 0xC530 stays as it is.
// Stored and wanted keys must both pass through here, or equal channels would not match.
uint16_t NormaliseKey(uint16_t key)
{
    return (key & 0xC000) == 0xC000 ? key : static_cast<uint16_t>(key & 0x3FFF);
}

} // namespace

TConfigFileSensor::TConfigFileSensor(const std::string& path) : TConfigFileTables(path, FILETYPE_SENSORS)
{
    Reset();
}

void TConfigFileSensor::Reset()
{
    for (int t = 0; t < TABLE_COUNT; ++t) {
        m_Blocks[t].Reset(kSensorTables[t].block);
        // The flag and the three vectors go together; a flag left set would make BuildTable keep
        // entries of the earlier load.
        m_bBuilt[t] = false;
        m_Tables[t].clear();
        m_ByCarrier[t].clear();
        m_ById[t].clear();
    }
    m_lNamesStart = -1;
    m_lNamesLast = -1;
}

int TConfigFileSensor::ReadContents(uint16_t unit)
{
    Reset();
    return TConfigFile::ReadContents(unit);
}

int TConfigFileSensor::ParseBlock(uint16_t id)
{
    for (int t = 0; t < TABLE_COUNT; ++t) {
        if (id == kSensorTables[t].block) {
            NoteCountedBlock(m_Blocks[t], kSensorTables[t].limit, kSensorTables[t].recordSize,
                             static_cast<uint16_t>(62200 + 2 * t), static_cast<uint16_t>(62201 + 2 * t));
            return 0;
        }
    }
    if (id == BLOCK_NAMES)
        NoteBlockSpan(&m_lNamesStart, &m_lNamesLast);
    else
        SkipBlock();
    return 0;
}

// Finds the table by range and computes the position: 21003 is record 3 of block 1401, 3 * 86 =
// 258 bytes after the first. The callers then compare the identifier stored there, as nothing at
// load time checks the order of sensor records.
int64_t TConfigFileSensor::RecordPosition(uint32_t id, Table* table) const
{
    for (int t = 0; t < TABLE_COUNT; ++t) {
        if (id >= kSensorTables[t].base && id <= kSensorTables[t].last) {
            *table = static_cast<Table>(t);
            const TBlockSpan& b = m_Blocks[t];
            const uint32_t index = id - kSensorTables[t].base;
            if (index >= b.count)
                ThrowLogException(LOGEXC_DATA, 62214, 502, m_sFileName);
            if (!b.Seen())
                ThrowLogException(LOGEXC_DATA, 62215, 23, m_sFileName);
            return b.first + static_cast<int64_t>(index) * kSensorTables[t].recordSize;
        }
    }
    ThrowLogException(LOGEXC_DATA, 62213, 502, m_sFileName);
}

int TConfigFileSensor::GetName(uint32_t id, char* buffer, int32_t size)
{
    if (!DeviceIdIsSensorRange(id))
        ThrowLogException(LOGEXC_INTERNAL, 62206, 101);
    Table table;
    const int64_t pos = RecordPosition(id, &table);
    TQuerySession session(*this);
    uint8_t rec[10];
    ReadInBlock(m_Blocks[table], pos, rec, sizeof rec);
    if (GetU16(rec) != id)
        RaiseDataError(62207, 502);
    return ReadName(GetU16(rec + 2), m_lNamesStart, m_lNamesLast, buffer, size);
}

uint16_t TConfigFileSensor::GetSensorKey(uint32_t id)
{
    if (!DeviceIdIsSensorRange(id))
        ThrowLogException(LOGEXC_INTERNAL, 62208, 101);
    Table table;
    const int64_t pos = RecordPosition(id, &table);
    TQuerySession session(*this);
    uint8_t rec[MAX_SENSOR_RECORD];
    ReadInBlock(m_Blocks[table], pos, rec, kSensorTables[table].recordSize);
    if (GetU16(rec) != id)
        RaiseDataError(static_cast<uint16_t>(62209 + table), 502);
    // Returned as stored; the top bits are not removed here as NormaliseKey does for lookups.
    return GetU16(rec + 10);
}

// Decodes a whole table once and sorts two lists of references to it, one by normalised carrier
// key and one by identifier. The caller must hold a query session.
void TConfigFileSensor::BuildTable(Table table)
{
    if (m_bBuilt[table])
        return;
    const TBlockSpan& b = m_Blocks[table];
    std::vector<TEntry> entries;
    // An absent or empty block gives an empty table that still counts as built, so later queries
    // find nothing without trying again.
    if (b.count > 0 && b.Seen()) {
        entries.reserve(b.count);
        uint8_t rec[MAX_SENSOR_RECORD];
        const uint32_t size = kSensorTables[table].recordSize;
        for (uint32_t i = 0; i < b.count; ++i) {
            // A failed read leaves no table behind: the exception goes to
            // the caller, and the next query builds again.
            ReadInBlock(b, b.first + static_cast<int64_t>(i) * size, rec, size);
            entries.push_back({GetU16(rec), GetU16(rec + 12), GetU16(rec + 6), GetU16(rec + 4)});
        }
    }
    std::vector<TKeyRef> byCarrier;
    std::vector<TKeyRef> byId;
    byCarrier.reserve(entries.size());
    byId.reserve(entries.size());
    // The references are slots in entries, so entries must keep its file order from here on.
    for (size_t i = 0; i < entries.size(); ++i) {
        byCarrier.push_back({NormaliseKey(entries[i].carrier), static_cast<uint32_t>(i)});
        byId.push_back({entries[i].id, static_cast<uint32_t>(i)});
    }
    const auto byKey = [](const TKeyRef& a, const TKeyRef& b) { return a.key < b.key; };
    // Stable sorting keeps records with equal keys in file order, and duplicates stay in. The
    // order of the identifiers from GetSensorsOnChannel and the record that wins in the starter
    // queries depend on it.
    std::stable_sort(byCarrier.begin(), byCarrier.end(), byKey);
    std::stable_sort(byId.begin(), byId.end(), byKey);
    m_Tables[table].swap(entries);
    m_ByCarrier[table].swap(byCarrier);
    m_ById[table].swap(byId);
    m_bBuilt[table] = true;
}

namespace {

template <class Ref>
std::pair<typename std::vector<Ref>::const_iterator, typename std::vector<Ref>::const_iterator>
KeyRange(const std::vector<Ref>& refs, uint32_t key)
{
    // Keys are 16 bits wide, so a larger value must end here with an empty range. Cut to 16 bits,
    // 86536 would turn into 21000 and match a starter that was not asked for.
    if (key > 0xFFFF)
        return {refs.end(), refs.end()};
    // The comparison looks at the key alone, so the 0 for the position has no effect.
    const Ref wanted{static_cast<uint16_t>(key), 0};
    return std::equal_range(refs.begin(), refs.end(), wanted,
                            [](const Ref& a, const Ref& b) { return a.key < b.key; });
}

} // namespace

// Returns before opening a query session when the table is already there.
void TConfigFileSensor::EnsureStarterTable()
{
    if (m_bBuilt[TABLE_STARTER])
        return;
    TQuerySession session(*this);
    BuildTable(TABLE_STARTER);
}

// Returns the number of all matches, even those that did not fit, so a call with null ids tells
// how much room is needed. The size is in bytes: 10 gives room for two identifiers, and with three
// matches two are stored and 3 is returned.
int TConfigFileSensor::GetSensorsOnChannel(uint32_t /*id*/, uint16_t key, uint32_t* ids, int32_t size)
{
    const uint16_t wanted = NormaliseKey(key);
    const int32_t maximum = size > 0 ? size / 4 : 0;
    // Fixes the order of the result: matches are grouped by table in this sequence, each group in
    // file order.
    const Table order[TABLE_COUNT] = {TABLE_SENSOR, TABLE_STARTER, TABLE_SENSOR2};
    {
        TQuerySession session(*this);
        for (Table t : order)
            BuildTable(t);
    }
    int count = 0;
    for (Table t : order) {
        const auto range = KeyRange(m_ByCarrier[t], wanted);
        for (auto it = range.first; it != range.second; ++it) {
            if (ids != nullptr && count < maximum)
                ids[count] = m_Tables[t][it->pos].id;
            ++count;
        }
    }
    return count;
}

// Returns 0 in every case; the answer is in *card. An identifier outside the starter range sets
// -1, but one inside it without a record or with card 0 leaves *card alone, so the caller must
// give it a value beforehand.
int TConfigFileSensor::GetCardNumberForPqStarter(uint32_t id, int32_t* card)
{
    if (id < kSensorTables[TABLE_STARTER].base || id > kSensorTables[TABLE_STARTER].last) {
        *card = -1;
        return 0;
    }
    if (m_Blocks[TABLE_STARTER].count == 0)
        return 0;
    EnsureStarterTable();
    const auto range = KeyRange(m_ById[TABLE_STARTER], id);
    for (auto it = range.first; it != range.second; ++it) {
        const TEntry& e = m_Tables[TABLE_STARTER][it->pos];
        // Zero is passed over, so among records with the same identifier the last one with a
        // nonzero card decides.
        if (e.card != 0)
            *card = e.card;
    }
    return 0;
}

// Works like GetCardNumberForPqStarter, except that zero is stored too, so the last record with
// the identifier decides. When none is found, *calcType keeps the caller's value.
int TConfigFileSensor::GetCalcTypeForPqStarter(uint32_t id, int16_t* calcType)
{
    if (id < kSensorTables[TABLE_STARTER].base || id > kSensorTables[TABLE_STARTER].last) {
        *calcType = -1;
        return 0;
    }
    if (m_Blocks[TABLE_STARTER].count == 0)
        return 0;
    EnsureStarterTable();
    const auto range = KeyRange(m_ById[TABLE_STARTER], id);
    for (auto it = range.first; it != range.second; ++it)
        *calcType = static_cast<int16_t>(m_Tables[TABLE_STARTER][it->pos].calcType);
    return 0;
}

} // namespace quillset
