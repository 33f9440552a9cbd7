// ChannelCodes.h - routines shared by the readers that hand out channel
// descriptions: the split of a channel flag byte into its two codes and the
// inverse, and the copies of parameter arrays from file bytes.
//
// How to use: SplitChannelFlag(flag, &a, &b) gives code A (1 or 2) and
// code B (0..3) of bits 1..3; BuildChannelFlag(a, b) rebuilds those bits
// (all others 0) when a file is written.  The Copy... routines copy
// min(destination count, source count) elements, field by field, from their
// packed little-endian file form.
#ifndef QUILLSET_CHANNELCODES_H
#define QUILLSET_CHANNELCODES_H

#include <cstdint>

#include "quillset/OrvKiteConfigRecords.h"

namespace quillset {

enum { PARAM_FLOAT_SIZE = 22, PARAM_INT_SIZE = 14 };

void SplitChannelFlag(uint8_t flag, uint8_t* codeA, uint8_t* codeB);
uint8_t BuildChannelFlag(uint8_t codeA, uint8_t codeB);

void CopyFloatParams(OrvKiteCfgParamFloat_t* dest, int destCount, const uint8_t* src, int srcCount);
void CopyIntParams(OrvKiteCfgParamInteger_t* dest, int destCount, const uint8_t* src, int srcCount);
void CopyChannelIds(uint16_t* dest, int destCount, const uint8_t* src, int srcCount);

} // namespace quillset

#endif
