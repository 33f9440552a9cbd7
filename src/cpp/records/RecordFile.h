// The record temporary file ("tp_<record>.<sub><mode>") that the record
// download writes and the COMTRADE conversion and the Kite post-processing
// read: its kinds, the tags of its blocks, the Kite device-file types it
// carries, and the little-endian writers of its tags and lengths.
#pragma once

#include "src/cpp/base/LittleEndian.h"

#include "OrvCommon/CFile.h"

#include <cstdint>

namespace recordfile {

// The small header of a Kite record temporary file: kind 42, sub-kind 3; its
// version is the identity tag.
constexpr int kKind = 42;
constexpr unsigned char kKiteSubKind = 3;
const unsigned char kKiteHeader[4] = {kKind, 0xFF, kKiteSubKind, 0};

// Tags of the tagged records (u16 tag; u16 length below 1000, else u32).
constexpr uint16_t kTagIdentity = 110;
constexpr uint16_t kTagIdentityLength = 202;
constexpr uint16_t kTagDataHeader = 1000;
constexpr uint16_t kTagConsolid = 1001;
constexpr uint16_t kTagEnd = 2000;

// Sub-blocks of the Kite record behind the end tag (8-byte headers).
constexpr uint16_t kChannelList = 20005;
constexpr uint16_t kSampleBlock = 20006;

// The Kite device-file types: the record (first and second origin) and the
// consolidated record file of sub-unit 0 (one more per sub-unit).
constexpr uint32_t kKiteRecordType = 250201;
constexpr uint32_t kKiteSecondRecordType = 250202;
constexpr uint32_t kKiteConsolidType = 100019;

inline void WriteU16(CFile& f, uint16_t v)
{
    uint8_t b[2];
    le::Put16(b, v);
    f.Write(b, 2);
}

inline void WriteU32(CFile& f, uint32_t v)
{
    uint8_t b[4];
    le::Put32(b, v);
    f.Write(b, 4);
}

} // namespace recordfile
