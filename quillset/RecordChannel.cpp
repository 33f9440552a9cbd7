/*
 * Decodes raw channel descriptions into OrvKiteRecordChannel_t, driven by a table with one row for
 * each description list. A reader picks the row by id or by block type, uses its record size to
 * load the raw bytes, and passes both to FillDescription, which chooses the field offsets by
 * device type. Calculated channels have a fixed layout of their own and skip the table. The fill
 * functions write only the fields their kind has, so the caller must clear the structure first.
 */
#include "quillset/RecordChannel.h"

#include <cstring>

#include "quillset/CFile.h"
#include "quillset/ChannelCodes.h"

namespace quillset {

// In the order of their lookup LocCodes.
const DescriptionListInfo kDescriptionLists[DESCRIPTION_LIST_COUNT] = {
    {1300, 52, 384, 10000, 10383, 25, TABLE_CHANNELS, 8, 62747, 62773, 62607, 62627},
    {1302, 164, 512, 12000, 12511, 27, TABLE_CHANNELS, 8, 62751, 62777, 62611, 62631},
    {1301, 18, 768, 11000, 11767, 26, TABLE_CHANNELS, 8, 62749, 62781, 62609, 62635},
    {1303, 76, 400, 13000, 13399, 28, TABLE_CHANNELS, 8, 62753, 62785, 62613, 62639},
    {2001, 284, 4000, 40000, 43999, 33, TABLE_PQ, 8, 62755, 62789, 62615, 62643},
    {1400, 210, 1000, 20000, 20999, 30, TABLE_SENSORS, 2, 62757, 62793, 62617, 62647},
    {1401, 86, 2000, 21000, 22999, 31, TABLE_SENSORS, 2, 62759, 62797, 62619, 62651},
    {1403, 254, 600, 23000, 23599, 32, TABLE_SENSORS, 2, 62761, 62801, 62621, 62655},
};

// Must follow the order of NameTable. TRecordFile::HandleSubBlock spells out the same pairs, so a
// change here needs one there.
const uint16_t kNameTableBlocks[TABLE_COUNT] = {1304, 2002, 1402};

// The ranges do not overlap, so the first match is the only one: 12005 misses 10000 to 10383 and
// falls in 12000 to 12511, giving index 1. An id in a gap, such as 10384, gives -1. Each range is
// exactly as wide as its row's maxCount.
int FindDescriptionList(uint32_t id)
{
    for (int i = 0; i < DESCRIPTION_LIST_COUNT; ++i)
        if (id >= kDescriptionLists[i].firstId && id <= kDescriptionLists[i].lastId)
            return i;
    return -1;
}

int FindDescriptionListByBlock(uint16_t block)
{
    for (int i = 0; i < DESCRIPTION_LIST_COUNT; ++i)
        if (kDescriptionLists[i].block == block)
            return i;
    return -1;
}

int DescriptionList::Find(uint16_t id) const
{
    // The index found is also the record's place in the file, so ids must keep file order.
    for (size_t i = 0; i < ids.size(); ++i)
        if (ids[i] == id)
            return static_cast<int>(i);
    return -1;
}

namespace {

void Codes(uint8_t flag, OrvKiteRecordChannel_t* out)
{
    SplitChannelFlag(flag, &out->ucFlagCodeA, &out->ucFlagCodeB);
}

void Attributes(const uint8_t* rec, OrvKiteRecordChannel_t* out)
{
    out->ucAttr1 = rec[13];
    out->ucAttr2 = rec[14];
    // The cast keeps the sign: a byte of 0xFE becomes -2.
    out->cExponent = static_cast<int8_t>(rec[15]);
}

void Values(const uint8_t* rec, int count, OrvKiteRecordChannel_t* out)
{
    // Seven values fill bytes 16 to 43 and three fill 16 to 27, ending just before the word at 44
    // or 28 that the callers read next.
    for (int i = 0; i < count; ++i)
        out->ulValue[i] = GetU32(rec + 16 + 4 * i);
}

} // namespace

void FillDescription(const DescriptionListInfo& list, const uint8_t* rec, OrvKiteRecordChannel_t* out)
{
    out->ucDeviceType = list.deviceType;
    switch (list.deviceType) {
    case 25: // physical analog
        out->usKey = GetU16(rec + 44);
        Codes(rec[12], out);
        Attributes(rec, out);
        Values(rec, 7, out);
        out->usAux = GetU16(rec + 44);
        break;
    case 26: // physical digital
        out->usKey = GetU16(rec + 12);
        out->ucAttr1 = rec[15];
        out->usAux = GetU16(rec + 12);
        break;
    case 27: // calculated analog
        out->usKey = GetU16(rec + 32);
        Codes(rec[12], out);
        Attributes(rec, out);
        Values(rec, 3, out);
        out->usCalcType = GetU16(rec + 28);
        out->usAux = GetU16(rec + 160);
        break;
    case 28: // calculated digital
        out->usKey = GetU16(rec + 16);
        out->usCalcType = GetU16(rec + 12);
        out->usAux = GetU16(rec + 74);
        break;
    case 33: // PQ quantity
        out->usKey = GetU16(rec + 32);
        Codes(rec[12], out);
        Attributes(rec, out);
        Values(rec, 3, out);
        out->usCalcType = GetU16(rec + 28);
        out->usAux = GetU16(rec + 278);
        break;
    default: // sensors 30, 31, 32
        // The sensor kinds share these early offsets but differ in length. Types 30 and 32 take
        // usAux from the last word of their 210 and 254 bytes; type 31 has only 86 bytes, so it
        // gets 0xFFFF.
        out->usKey = GetU16(rec + 10);
        out->usCalcType = GetU16(rec + 4);
        out->usAux = list.deviceType == 30   ? GetU16(rec + 208)
                     : list.deviceType == 32 ? GetU16(rec + 252)
                                             : 0xFFFF;
        break;
    }
}

void FillCalculatedChannel(const uint8_t* rec, OrvKiteRecordChannel_t* out)
{
    out->usNumber = GetU16(rec);
    out->ucBit = rec[2];
    if (rec[3] == 10)
        out->ucDeviceType = 29;
    std::memcpy(out->szName, rec + 4, sizeof out->szName);
    // The stored name may fill its field without a terminator, so the last byte is forced to zero.
    out->szName[sizeof out->szName - 1] = '\0';
    Codes(rec[38], out);
    out->ucAttr1 = rec[39];
    out->ucCalcMark = 0xFF;
    out->ulValue[0] = GetU32(rec + 44);
    out->ulValue[1] = GetU32(rec + 48);
    // Entries 2 to 6 of ulValue are not written and keep what the caller put there.
    out->ulValue[7] = GetU32(rec + 52);
    out->ulValue[8] = GetU32(rec + 56);
    std::memcpy(out->szText, rec + 60, sizeof out->szText);
    out->szText[sizeof out->szText - 1] = '\0';
    out->ucCalcByte = rec[67];
}

} // namespace quillset
