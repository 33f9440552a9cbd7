/*
 * Converts channel flag bytes to and from their two codes, and copies arrays of packed
 * little-endian records out of file bytes into caller arrays. The two flag routines use mirrored
 * bit tables, so a change to one needs the matching change in the other. The three copy routines
 * share one shape: clamp the count, then use a single memcpy or a field-by-field loop, chosen by
 * the host's byte order.
 */
#include "quillset/ChannelCodes.h"

#include <algorithm>
#include <cstring>

#include "quillset/CFile.h"

namespace quillset {

void SplitChannelFlag(uint8_t flag, uint8_t* codeA, uint8_t* codeB)
{
    *codeA = (flag & 0x02) ? 2 : 1;
    // Flag 0x0E has bits 1, 2 and 3 set and gives code A 2 and code B 3.
    switch ((flag >> 2) & 0x03) {
    case 0: *codeB = 1; break;
    case 1: *codeB = 2; break;
    case 3: *codeB = 3; break;
    default: *codeB = 0; break;
    }
}

uint8_t BuildChannelFlag(uint8_t codeA, uint8_t codeB)
{
    uint8_t bits;
    switch (codeB) {
    case 1: bits = 0x00; break;
    case 2: bits = 0x04; break;
    case 3: bits = 0x0C; break;
    // Code B 0, like any value above 3, becomes binary 10, which the split turns back into 0.
    default: bits = 0x08; break;
    }
    if (codeA == 2)
        bits |= 0x02;
    return bits;
}

// The records' packed form is the file's: on a little-endian host a copy of
// the bytes is the copy field by field.
constexpr bool kLittleEndianHost = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
// The bulk memcpy depends on these sizes: padding in the structure would shift every element after
// the first.
static_assert(sizeof(OrvKiteCfgParamFloat_t) == PARAM_FLOAT_SIZE, "float parameter as in the file");
static_assert(sizeof(OrvKiteCfgParamInteger_t) == PARAM_INT_SIZE, "integer parameter as in the file");

void CopyFloatParams(OrvKiteCfgParamFloat_t* dest, int destCount, const uint8_t* src, int srcCount)
{
    const int n = std::min(destCount, srcCount);
    if (kLittleEndianHost) {
        // A negative count cast to size_t would become a huge length.
        if (n > 0)
            std::memcpy(dest, src, static_cast<size_t>(n) * PARAM_FLOAT_SIZE);
        return;
    }
    for (int i = 0; i < n; ++i) {
        const uint8_t* p = src + i * PARAM_FLOAT_SIZE;
        const uint32_t bits = GetU32(p);
        std::memcpy(&dest[i].fValue, &bits, sizeof bits);
        for (int k = 0; k < 4; ++k)
            dest[i].ulValue[k] = GetU32(p + 4 + 4 * k);
        dest[i].ucByte[0] = p[20];
        dest[i].ucByte[1] = p[21];
    }
}

void CopyIntParams(OrvKiteCfgParamInteger_t* dest, int destCount, const uint8_t* src, int srcCount)
{
    const int n = std::min(destCount, srcCount);
    if (kLittleEndianHost) {
        if (n > 0)
            std::memcpy(dest, src, static_cast<size_t>(n) * PARAM_INT_SIZE);
        return;
    }
    for (int i = 0; i < n; ++i) {
        const uint8_t* p = src + i * PARAM_INT_SIZE;
        dest[i].lValue = static_cast<int32_t>(GetU32(p));
        dest[i].ulValue[0] = GetU32(p + 4);
        dest[i].ulValue[1] = GetU32(p + 8);
        dest[i].ucByte[0] = p[12];
        dest[i].ucByte[1] = p[13];
    }
}

void CopyChannelIds(uint16_t* dest, int destCount, const uint8_t* src, int srcCount)
{
    const int n = std::min(destCount, srcCount);
    if (kLittleEndianHost) {
        if (n > 0)
            std::memcpy(dest, src, static_cast<size_t>(n) * 2);
        return;
    }
    for (int i = 0; i < n; ++i)
        dest[i] = GetU16(src + 2 * i);
}

} // namespace quillset
