/*
 * Classifies numeric identifiers by looking them up in constant tables of inclusive ranges, and
 * decodes 16-bit terminal codes into short names. GetDeviceType walks one large table that also
 * says how the index is formed. The yes-or-no queries and the range routines search small tables
 * of their own through IndexIn, and most of the queries pass its result through Answer. The bounds
 * are thus written down twice and must be changed together. No call here depends on an earlier
 * one.
 */
#include "quillset/DeviceId.h"

#include <cstdio>
#include <cstring>

#include "quillset/OrvKite.h"
#include "quillset/Worker.h"

namespace quillset {

namespace {

// Decides the index that GetDeviceType reports: SINGLE gives -1, FROM_BASE the distance from the
// first id, and ZERO a fixed 0.
enum IndexRule : uint8_t { SINGLE, FROM_BASE, ZERO };

struct Range {
    uint32_t first;
    uint32_t last;
    uint8_t type;
    IndexRule rule;
};

// Both bounds are inclusive and the rows do not overlap. The search takes the first match, so a
// new row that overlapped an earlier one would be hidden for the shared ids. Gaps such as 1012 to
// 1018 belong to no type.
const Range kRanges[] = {
    {1000, 1000, 1, SINGLE},
    {1001, 1001, 2, SINGLE},
    {1002, 1002, 3, SINGLE},
    {1003, 1003, 4, SINGLE},
    {1004, 1004, 5, SINGLE},
    {1005, 1005, 6, SINGLE},
    {1006, 1011, 7, FROM_BASE},
    {1019, 1019, 47, SINGLE},
    {1100, 1100, 8, SINGLE},
    {1101, 1102, 9, FROM_BASE},
    {1103, 1103, 10, SINGLE},
    {1105, 1105, 11, ZERO},
    {1113, 1113, 12, ZERO},
    {1121, 1121, 13, SINGLE},
    {1200, 1215, 14, FROM_BASE},
    {1300, 1310, 15, FROM_BASE},
    {5000, 5000, 17, SINGLE},
    {5010, 5011, 16, FROM_BASE},
    {5020, 5020, 18, SINGLE},
    {5100, 5105, 19, FROM_BASE},
    {5200, 5247, 20, FROM_BASE},
    {5300, 5347, 21, FROM_BASE},
    {5400, 5447, 22, FROM_BASE},
    {5500, 5523, 23, FROM_BASE},
    {5600, 5623, 24, FROM_BASE},
    {5700, 5719, 48, FROM_BASE},
    {5800, 5800, 50, ZERO},
    {10000, 10383, 25, FROM_BASE},
    {11000, 11767, 26, FROM_BASE},
    {12000, 12511, 27, FROM_BASE},
    {13000, 13399, 28, FROM_BASE},
    {20000, 20999, 30, FROM_BASE},
    {21000, 22999, 31, FROM_BASE},
    {23000, 23599, 32, FROM_BASE},
    {30000, 30399, 34, FROM_BASE},
    {35000, 35039, 37, FROM_BASE},
    {40000, 43999, 33, FROM_BASE},
    {50000, 50099, 35, FROM_BASE},
    {51000, 51000, 45, SINGLE},
    {51010, 51073, 46, FROM_BASE},
    {51074, 51199, 49, FROM_BASE},
    {70000, 70023, 36, FROM_BASE},
    {72000, 72000, 39, SINGLE},
    {100000, 100035, 38, FROM_BASE},
    {1000000, 1000005, 40, FROM_BASE},
    {1000100, 1000199, 41, FROM_BASE},
    {1001000, 1001999, 42, FROM_BASE},
    {1003000, 1003999, 43, FROM_BASE},
    {1005000, 1005999, 44, FROM_BASE},
};

// Index of id within the first of the given ranges that holds it, or -1.
int IndexIn(uint32_t id, const uint32_t (*ranges)[2], int count)
{
    // The index starts again at 0 in each range, so with the channel table both 10000 and 11000
    // give 0. An index alone does not tell which range the id came from.
    for (int i = 0; i < count; ++i)
        if (id >= ranges[i][0] && id <= ranges[i][1])
            return static_cast<int>(id - ranges[i][0]);
    return -1;
}

// Stores the index even when it is -1, so the caller's variable is never left with an old value. A
// null index skips the store.
int Answer(int found, int32_t* index)
{
    if (index != nullptr)
        *index = found;
    return found >= 0 ? 1 : 0;
}

// Narrower tables such as the physical and analog ones repeat rows of this one. A changed bound
// has to be carried into them as well as into kRanges.
const uint32_t kChannelRanges[][2] = {{10000, 10383}, {11000, 11767}, {12000, 12511}, {13000, 13399}};
const uint32_t kPhysicalRanges[][2] = {{10000, 10383}, {11000, 11767}};
const uint32_t kAnalogRanges[][2] = {{10000, 10383}, {12000, 12511}};
const uint32_t kSensorRanges[][2] = {{20000, 20999}, {21000, 22999}, {23000, 23599}};
const uint32_t kSubOrvRange[][2] = {{1006, 1011}};
const uint32_t kPqRange[][2] = {{40000, 43999}};
const uint32_t kCircuitRange[][2] = {{30000, 30399}};
const uint32_t kBoardIndexRanges[][2] = {{5010, 5011}, {5100, 5105}, {5200, 5247},
                                         {5300, 5347}, {5500, 5523}, {5600, 5623}};

// Takes the row count from the array's type, so a table can grow without a separate count to
// maintain.
template <size_t N>
int IndexIn(uint32_t id, const uint32_t (&ranges)[N][2])
{
    return IndexIn(id, ranges, static_cast<int>(N));
}

} // namespace

// The return value tells whether the id is known, not the index: 1000 gives type 1 with index -1,
// 1105 gives type 11 with index 0, and 5103 gives type 19 with index 3.
int GetDeviceType(uint32_t id, int32_t* index)
{
    for (const Range& r : kRanges) {
        if (id >= r.first && id <= r.last) {
            if (index != nullptr)
                *index = r.rule == SINGLE ? -1 : r.rule == ZERO ? 0 : static_cast<int32_t>(id - r.first);
            return r.type;
        }
    }
    if (index != nullptr)
        *index = -1;
    return 0;
}

int IsSubOrvId(uint32_t id, int32_t* index)
{
    return Answer(IndexIn(id, kSubOrvRange), index);
}

// Accepts the whole span 5000 to 5899, which is wider than the ranges that have a board index.
// 5205 answers 1 with index 5, while 5400 answers 1 with index -1, so test the index before using
// it.
int IsHardwareBoardId(uint32_t id, int32_t* index)
{
    if (id < 5000 || id > 5899)
        return Answer(-1, index);
    if (index != nullptr)
        *index = DeviceIdHardwareBoardIndex(id);
    return 1;
}

int IsChannelId(uint32_t id, int32_t* index)
{
    return Answer(IndexIn(id, kChannelRanges), index);
}
int IsPhysicalChannelId(uint32_t id, int32_t* index)
{
    return Answer(IndexIn(id, kPhysicalRanges), index);
}
int IsAnalogChannelId(uint32_t id, int32_t* index)
{
    return Answer(IndexIn(id, kAnalogRanges), index);
}
int IsSensorId(uint32_t id, int32_t* index)
{
    return Answer(IndexIn(id, kSensorRanges), index);
}
int IsPqCalculatedQuantityId(uint32_t id, int32_t* index)
{
    return Answer(IndexIn(id, kPqRange), index);
}
int IsCircuitId(uint32_t id, int32_t* index)
{
    return Answer(IndexIn(id, kCircuitRange), index);
}

bool DeviceIdIsChannelRange(uint32_t id)
{
    return IndexIn(id, kChannelRanges) >= 0;
}
int DeviceIdChannelIndex(uint32_t id)
{
    return IndexIn(id, kChannelRanges);
}
bool DeviceIdIsSensorRange(uint32_t id)
{
    return IndexIn(id, kSensorRanges) >= 0;
}
int DeviceIdSensorIndex(uint32_t id)
{
    return IndexIn(id, kSensorRanges);
}

int DeviceIdHardwareBoardIndex(uint32_t id)
{
    // 5000 is in no row of kBoardIndexRanges and is given index 0 here, whereas GetDeviceType
    // reports -1 for it.
    if (id == 5000)
        return 0;
    return IndexIn(id, kBoardIndexRanges);
}

// Two separate runs of six file types map onto the same indexes 0 to 5: 100009 and 100021 both
// give 2.
int FileTypeSubOrvIndex(uint32_t fileTypeId)
{
    if (fileTypeId >= 100007 && fileTypeId <= 100012)
        return static_cast<int>(fileTypeId - 100007);
    if (fileTypeId >= 100019 && fileTypeId <= 100024)
        return static_cast<int>(fileTypeId - 100019);
    return -1;
}

// Bits 13 to 11 give the first digit, bits 10 to 8 the second, and bit 7 chooses D or A. The
// number comes from the low four bits for D and from bits 4 to 6 for A. Code 0x0185 becomes "12D6"
// and 0x2A35 becomes "53A4". A refused code leaves name untouched.
bool TerminalBlockName(uint16_t code, char name[8])
{
    if ((code & 0xC000) == 0xC000)
        return false;
    name[0] = static_cast<char>('1' + ((code & 0x2000) ? 3 : 0) + ((code >> 11) & 0x3));
    name[1] = static_cast<char>('1' + ((code >> 8) & 0x7));
    const bool digital = (code & 0x80) != 0;
    name[2] = digital ? 'D' : 'A';
    const unsigned number = digital ? (code & 0x0F) + 1u : ((code >> 4) & 0x0F) + 1u;
    // The number is at most 16, so two digits and the NUL fit in the five bytes left after the
    // three characters already set.
    std::snprintf(name + 3, 5, "%u", number);
    return true;
}

int GetTerminalBlockName(uint16_t terminalCode, char* buffer, int32_t size)
{
    char name[8];
    // The name is decoded first, so a bad code is refused even when only the length is asked for.
    // With a null buffer the size is not looked at.
    if (!TerminalBlockName(terminalCode, name) || (buffer != nullptr && size < 1)) {
        RecordError(ORVKITE_LOG_CALL, 61523, 101);
        return 0;
    }
    const int32_t length = static_cast<int32_t>(std::strlen(name));
    if (buffer == nullptr)
        return length + 1;
    // A short buffer gets a cut name that still ends in NUL: "12D6" with size 3 stores "12" and
    // returns 3.
    const int32_t copied = length < size - 1 ? length : size - 1;
    std::memcpy(buffer, name, static_cast<size_t>(copied));
    buffer[copied] = '\0';
    return copied + 1;
}

} // namespace quillset
