// RecordChannel.h - the description lists of a consolidated configuration
// (record configuration image and consolidated record file) and how their
// records fill OrvKiteRecordChannel_t.
//
// How to use: FindDescriptionList(id) gives the index of the list whose id
// range holds id (or -1); kDescriptionLists[index] tells its block, record
// size, limits, device type and LocCodes; FillDescription fills a record's
// fields (not the name, not the list fields) from the raw description;
// FillCalculatedChannel does the same for a 76-byte record of block 1002.
#ifndef QUILLSET_RECORDCHANNEL_H
#define QUILLSET_RECORDCHANNEL_H

#include <cstdint>
#include <vector>

#include "quillset/RecordTypes.h"

namespace quillset {

enum NameTable { TABLE_CHANNELS, TABLE_PQ, TABLE_SENSORS, TABLE_COUNT };

struct DescriptionListInfo {
    uint16_t block; // block (sub-block) type of the list
    uint32_t recordSize;
    uint32_t maxCount;
    uint32_t firstId;
    uint32_t lastId;
    uint8_t deviceType;
    NameTable table;       // string table of its names
    uint16_t nameAt;       // offset of the u16 name offset in the record
    uint16_t recordLoc;    // record file: duplicate; too many = +1
    uint16_t recordLookup; // record file: first of the four lookup codes
    uint16_t consolidLoc;  // consolidated file: duplicate; too many = +1
    uint16_t consolidLookup;
};

enum { DESCRIPTION_LIST_COUNT = 8, CALC_CHANNEL_SIZE = 76, MAX_DESCRIPTION_SIZE = 284 };

extern const DescriptionListInfo kDescriptionLists[DESCRIPTION_LIST_COUNT];
// Block ids of the string tables, by NameTable.
extern const uint16_t kNameTableBlocks[TABLE_COUNT];

int FindDescriptionList(uint32_t id);
int FindDescriptionListByBlock(uint16_t block);

// What a reader keeps of one description list.
struct DescriptionList {
    int32_t count = 0;
    int64_t position = -1; // first record, -1 when absent
    int64_t blockPos = -1; // data of the block holding it
    int64_t blockLength = 0;
    bool present = false;
    std::vector<uint16_t> ids;
    void Clear() { *this = DescriptionList(); }
    // Index of the first record with id, or -1.
    int Find(uint16_t id) const;
};

// A string table's data position and last valid offset (-1 when absent).
struct StringSpan {
    int64_t position = -1;
    int64_t last = -1;
};

void FillDescription(const DescriptionListInfo& list, const uint8_t* rec, OrvKiteRecordChannel_t* out);
// The kind-29 fields; ucDeviceType becomes 29 only when rec+3 is 10.
void FillCalculatedChannel(const uint8_t* rec, OrvKiteRecordChannel_t* out);

} // namespace quillset

#endif
