/*
 * Turns the PQ blocks of a configuration file into a compact index during the load, then answers
 * queries by going from identifier to index entry to record bytes. ReadContents clears the old
 * state, ParseBlock picks the handler by block number, and BuildIndex fills m_Index and
 * m_RunBefore; FindRecord throws until that has happened. GetName, GetSensorKey and
 * GetPqCalculatedQuantityInfo check the range, find the entry, open a query session, read within
 * the block and compare the record's identifier with the expected one. GetPqInfo needs only the
 * bytes that ParseInfo kept.
 */
#include "quillset/ConfigFilePq.h"

#include <algorithm>
#include <cstring>

#include "quillset/ChannelCodes.h"
#include "quillset/Exceptions.h"

namespace quillset {

namespace {

// The range holds 43999 - 40000 + 1 = 4000 identifiers, the same number as MAX_QUANTITIES.
enum { PQ_FIRST = 40000, PQ_LAST = 43999, PQ_FUNCTION_ID = 1005, NAME_SIZE = 33 };
// Byte offsets within a 284-byte record; the control word at 280 fills its last four bytes.
enum { OFF_FLOAT = 56, OFF_INT = 188, OFF_CONTROL = 280 };

bool IsQuantity(uint32_t id)
{
    return id >= PQ_FIRST && id <= PQ_LAST;
}

} // namespace

TConfigFilePq::TConfigFilePq(const std::string& path) : TConfigFileTables(path, FILETYPE_PQ)
{
    Reset();
}

void TConfigFilePq::Reset()
{
    std::memset(m_Info, 0, sizeof m_Info);
    m_bInfoRead = false;
    m_bIndexed = false;
    m_Index.clear();
    m_RunBefore.clear();
    m_Quantities.Reset(BLOCK_QUANTITIES);
    m_lNamesStart = -1;
    m_lNamesLast = -1;
}

// The reset must come first: with m_bIndexed still set from an earlier load, BuildIndex would
// refuse the quantity block as a repeat.
int TConfigFilePq::ReadContents(uint16_t unit)
{
    Reset();
    return TConfigFile::ReadContents(unit);
}

int TConfigFilePq::ParseBlock(uint16_t id)
{
    switch (id) {
    case BLOCK_INFO: ParseInfo(); break;
    case BLOCK_QUANTITIES: BuildIndex(); break;
    case BLOCK_NAMES: NoteBlockSpan(&m_lNamesStart, &m_lNamesLast); break;
    default: SkipBlock(); break;
    }
    return 0;
}

void TConfigFilePq::ParseInfo()
{
    if (ReadBlockWord() != 1)
        RaiseDataError(62100, 501);
    uint8_t rec[INFO_SIZE];
    ReadBlockBytes(rec, INFO_SIZE);
    if (GetU32(rec) != PQ_FUNCTION_ID)
        RaiseDataError(62101, 502);
    // An out-of-range byte is replaced rather than refused: 23 stays 23, 24 becomes 0.
    if (rec[4] >= 24)
        rec[4] = 0;
    std::memcpy(m_Info, rec, INFO_SIZE);
    m_bInfoRead = true;
    SkipBlock();
}

void TConfigFilePq::BuildIndex()
{
    // The flag catches a repeat after a block of zero records, where the count alone would still
    // be 0.
    if (m_Quantities.count > 0 || m_bIndexed)
        RaiseDataError(62103, 503);
    const uint16_t count = ReadBlockWord();
    if (count > MAX_QUANTITIES)
        RaiseDataError(62104, 501);
    EnsureCountInBlock(count, RECORD_SIZE, 62104);
    std::vector<TEntry> index;
    index.reserve(count);
    uint32_t endOfRun = 0;
    int previous = -1;
    // The records straight from the file's bytes in memory when they are all
    // there; else read one by one, so that a short file fails where it ends.
    const int64_t first = GetPosition();
    int64_t available = 0;
    const uint8_t* inMemory = HasImage() ? ImageAt(first, &available) : nullptr;
    if (available < static_cast<int64_t>(count) * RECORD_SIZE)
        inMemory = nullptr;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t pos;
        uint8_t copy[RECORD_SIZE];
        const uint8_t* rec = copy;
        if (inMemory != nullptr) {
            pos = static_cast<uint32_t>(first + static_cast<int64_t>(i) * RECORD_SIZE);
            rec = inMemory + static_cast<size_t>(i) * RECORD_SIZE;
        } else {
            pos = static_cast<uint32_t>(GetPosition());
            ReadBlockBytes(copy, RECORD_SIZE);
        }
        const uint16_t qid = GetU16(rec);
        if (!IsQuantity(qid))
            RaiseDataError(62105, 502);
        // Strictly increasing identifiers rule out duplicates and are what the binary search in
        // FindRecord depends on. Starting previous at -1 lets 40000 itself pass.
        if (static_cast<int>(qid - PQ_FIRST) <= previous)
            RaiseDataError(62106, 502);
        previous = qid - PQ_FIRST;
        uint16_t run = 0;
        // A record inside an open run is a modifier and keeps run 0. If 40000 has a low control
        // byte of 10, endOfRun is 40010: a record 40004 is a modifier, while 40010 opens a run of
        // its own.
        if (qid >= endOfRun) {
            run = static_cast<uint16_t>(GetU32(rec + OFF_CONTROL) & 0xFF);
            endOfRun = qid + run;
        }
        index.push_back({qid, pos, run});
    }
    // Records taken through the pointer do not move the file position, so it is set to where
    // reading them one by one would have ended.
    if (inMemory != nullptr)
        Seek(first + static_cast<int64_t>(count) * RECORD_SIZE);
    m_Quantities.count = count;
    m_Quantities.first = index.empty() ? GetPosition() : index.front().pos;
    m_Quantities.dataPos = CurrentBlockPos();
    m_Quantities.length = CurrentBlockLength();
    // The index is swapped in after the loop, so a record refused there leaves no half-filled
    // m_Index.
    m_Index.swap(index);
    m_RunBefore.assign(m_Index.size(), -1);
    // With entries 40000 (run 10), 40004 (modifier) and 40010 (run 1), all three get 0, the
    // position of 40000; a run of 1 has no further members to look up.
    int32_t lastRun = -1;
    for (size_t i = 0; i < m_Index.size(); ++i) {
        if (m_Index[i].runLength > 1)
            lastRun = static_cast<int32_t>(i);
        m_RunBefore[i] = lastRun;
    }
    m_bIndexed = true;
    SkipBlock();
}

// Returns the position of the identifier's own record or, failing that, of the nearest earlier run
// of more than one. The run's length is not compared here, so the result may start a run that ends
// before id; GetPqCalculatedQuantityInfo makes that check itself.
size_t TConfigFilePq::FindRecord(uint32_t id) const
{
    if (!IsQuantity(id))
        ThrowLogException(LOGEXC_DATA, 62119, 502, m_sFileName);
    if (!m_bIndexed)
        ThrowLogException(LOGEXC_DATA, 62120, 23, m_sFileName);
    if (m_Quantities.count == 0)
        ThrowLogException(LOGEXC_DATA, 62121, 502, m_sFileName);
    // Records of consecutive identifiers sit at their offset from the first.
    const uint32_t guess = id - m_Index.front().id;
    // For an id below the first entry the unsigned guess wraps round, so the comparison with the
    // front comes first.
    if (id >= m_Index.front().id && guess < m_Index.size() && m_Index[guess].id == id)
        return guess;
    // The exact record, else the run that the last run start before it opens.
    const auto after = std::upper_bound(m_Index.begin(), m_Index.end(), id,
                                        [](uint32_t v, const TEntry& e) { return v < e.id; });
    if (after != m_Index.begin()) {
        const size_t last = static_cast<size_t>(after - m_Index.begin()) - 1;
        if (m_Index[last].id == id)
            return last;
        // In the example at the end of BuildIndex, 40006 lands on entry 1 (40004), which is no
        // match, and m_RunBefore leads back to entry 0.
        if (m_RunBefore[last] >= 0)
            return static_cast<size_t>(m_RunBefore[last]);
    }
    ThrowLogException(LOGEXC_DATA, 62122, 502, m_sFileName);
}

int TConfigFilePq::GetName(uint32_t id, char* buffer, int32_t size)
{
    if (!IsQuantity(id))
        ThrowLogException(LOGEXC_INTERNAL, 62108, 101);
    const size_t i = FindRecord(id);
    TQuerySession session(*this);
    uint8_t rec[12];
    ReadInBlock(m_Quantities, m_Index[i].pos, rec, sizeof rec);
    if (GetU16(rec) != m_Index[i].id)
        RaiseDataError(62109, 502);
    // For a run member this is the name number of the run's record, so members share its name.
    return ReadName(GetU16(rec + 8), m_lNamesStart, m_lNamesLast, buffer, size);
}

uint16_t TConfigFilePq::GetSensorKey(uint32_t id)
{
    if (!IsQuantity(id))
        ThrowLogException(LOGEXC_INTERNAL, 62110, 101);
    const size_t i = FindRecord(id);
    // Settled from the index without reading the record; the value agrees with the first channel
    // that GetPqCalculatedQuantityInfo writes for a member.
    if (m_Index[i].id != id)
        return 0xFFFF;
    TQuerySession session(*this);
    uint8_t rec[RECORD_SIZE];
    ReadInBlock(m_Quantities, m_Index[i].pos, rec, RECORD_SIZE);
    if (GetU16(rec) != id)
        RaiseDataError(62111, 502);
    return GetU16(rec + 32);
}

bool TConfigFilePq::GetPqInfo(OrvKitePqInfo_t* info)
{
    if (!m_bInfoRead)
        RaiseDataError(62107, 23);
    info->ucPresent = 1;
    info->ucValue1 = m_Info[4];
    info->ucValue2 = m_Info[5];
    info->ucValue3 = m_Info[6];
    info->lValue4 = static_cast<int32_t>(GetU32(m_Info + 12));
    info->lValue8 = static_cast<int32_t>(GetU32(m_Info + 16));
    std::memset(info->ucFiller12, 0xFF, sizeof info->ucFiller12);
    return false;
}

int TConfigFilePq::GetPqCalculatedQuantityInfo(uint32_t id, OrvKitePqCalcQtyInfo_t* info)
{
    if (!IsQuantity(id))
        ThrowLogException(LOGEXC_INTERNAL, 62112, 502);
    const size_t i = FindRecord(id);
    TQuerySession session(*this);
    uint8_t copy[RECORD_SIZE];
    const uint8_t* rec = RecordInBlock(m_Quantities, m_Index[i].pos, copy, RECORD_SIZE);
    const uint16_t first = GetU16(rec);
    if (first != m_Index[i].id)
        RaiseDataError(62113, 502);
    // A modifier has its own index entry, so asking for its identifier skips this branch and
    // returns its record as stored. Only identifiers without a record are rebuilt.
    if (first != id) {
        // The member's values go into a copy of the run's record.
        if (rec != copy)
            std::memcpy(copy, rec, RECORD_SIZE);
        rec = copy;
        // A run member: the run's record with the member's own values.
        const uint32_t control = GetU32(rec + OFF_CONTROL);
        const uint32_t runLength = control & 0xFF;
        if (id < first || id > first + runLength - 1 || runLength == 0)
            ThrowLogException(LOGEXC_INTERNAL, 62114, 502);
        PutU16(copy, static_cast<uint16_t>(id));
        PutU16(copy + 32, 0xFFFF);
        // The control word packs the run length and three parameter positions: 0x0001230A gives
        // length 10, s = 3, a = 2 and b = 1. Positions of 6 or more are refused because there are
        // six parameters of each kind.
        const uint32_t s = (control >> 8) & 0x0F;
        const uint32_t a = (control >> 12) & 0x0F;
        const uint32_t b = (control >> 16) & 0x0F;
        if (s >= 6)
            ThrowLogException(LOGEXC_INTERNAL, 62115, 507);
        if (a >= 6)
            ThrowLogException(LOGEXC_INTERNAL, 62116, 507);
        if (b >= 6)
            ThrowLogException(LOGEXC_INTERNAL, 62117, 507);
        const uint32_t offset = id - first;
        const bool odd = (offset & 1) != 0;
        PutU32(copy + OFF_INT + PARAM_INT_SIZE * s, offset);
        uint8_t valueA[4];
        uint8_t valueB[4];
        std::memcpy(valueA, rec + OFF_FLOAT + PARAM_FLOAT_SIZE * a, 4);
        std::memcpy(valueB, rec + OFF_FLOAT + PARAM_FLOAT_SIZE * b, 4);
        uint8_t modCopy[RECORD_SIZE];
        // Modifiers up to and including id are applied in order, so the last match wins. Bit 30
        // selects odd offsets and bit 31 even ones, counted from the run's first identifier. For
        // 40006 in a run from 40000 the offset is 6, so a modifier at 40004 counts if bit 31 is
        // set, and one at 40008 is not reached.
        for (size_t j = i + 1; j < m_Index.size() && m_Index[j].id <= id; ++j) {
            const uint8_t* mod = RecordInBlock(m_Quantities, m_Index[j].pos, modCopy, RECORD_SIZE);
            const uint32_t modControl = GetU32(mod + OFF_CONTROL);
            if ((odd && (modControl & 0x40000000u)) || (!odd && (modControl & 0x80000000u))) {
                std::memcpy(valueA, mod + OFF_FLOAT + PARAM_FLOAT_SIZE * a, 4);
                std::memcpy(valueB, mod + OFF_FLOAT + PARAM_FLOAT_SIZE * b, 4);
            }
        }
        std::memcpy(copy + OFF_FLOAT + PARAM_FLOAT_SIZE * a, valueA, 4);
        std::memcpy(copy + OFF_FLOAT + PARAM_FLOAT_SIZE * b, valueB, 4);
    }
    if (GetU16(rec) != id)
        RaiseDataError(62118, 502);
    // Every field is written below; only the name's bytes after its end are
    // cleared here.
    OrvKitePqCalcQtyInfo_t& out = *info;
    // The sizes add up only if there is no padding and no unlisted field, so a new member stops
    // the build until it is listed here; fill it below as well, since info is not cleared as a
    // whole.
    static_assert(sizeof out == sizeof out.ulId + sizeof out.ucDeviceType + sizeof out.szName +
                                    sizeof out.ucFlagCodeA + sizeof out.ucFlagCodeB + sizeof out.ucByte +
                                    sizeof out.ucFiller43 + sizeof out.ulValue + sizeof out.usValue56 +
                                    sizeof out.usValue58 + sizeof out.ulValue60 + sizeof out.usChannel +
                                    sizeof out.FloatParam + sizeof out.IntParam + sizeof out.usValue304 +
                                    sizeof out.ucFiller306,
                  "the fields below cover the whole record");
    static_assert(ORVKITE_CFG_CHANNEL_PQCALC_NUM_PARAM_CHANNELS == 12 &&
                      ORVKITE_CFG_CHANNEL_PQCALC_NUM_PARAM_FLOAT == 6 &&
                      ORVKITE_CFG_CHANNEL_PQCALC_NUM_PARAM_INT == 6,
                  "every channel and parameter comes from the file");
    std::memset(out.szName, 0, sizeof out.szName);
    ReadName(GetU16(rec + 8), m_lNamesStart, m_lNamesLast, out.szName, NAME_SIZE);
    out.ulId = GetU16(rec);
    out.ucDeviceType = 33;
    SplitChannelFlag(rec[12], &out.ucFlagCodeA, &out.ucFlagCodeB);
    out.ucByte[0] = rec[13];
    out.ucByte[1] = rec[14];
    out.ucByte[2] = rec[15];
    out.ucFiller43 = 0xFF;
    for (int k = 0; k < 3; ++k)
        out.ulValue[k] = GetU32(rec + 16 + 4 * k);
    // The output does not follow the record's order: usValue58 comes from offset 276, behind the
    // parameters, and usValue304 from 272.
    out.usValue56 = GetU16(rec + 28);
    out.usValue58 = GetU16(rec + 276);
    out.ulValue60 = GetU16(rec + 30);
    CopyChannelIds(out.usChannel, ORVKITE_CFG_CHANNEL_PQCALC_NUM_PARAM_CHANNELS, rec + 32, 12);
    CopyFloatParams(out.FloatParam, ORVKITE_CFG_CHANNEL_PQCALC_NUM_PARAM_FLOAT, rec + OFF_FLOAT, 6);
    CopyIntParams(out.IntParam, ORVKITE_CFG_CHANNEL_PQCALC_NUM_PARAM_INT, rec + OFF_INT, 6);
    out.usValue304 = GetU16(rec + 272);
    std::memset(out.ucFiller306, 0xFF, sizeof out.ucFiller306);
    return ORVKITE_SIZE_PQ_CALC_QTY_INFO;
}

} // namespace quillset
