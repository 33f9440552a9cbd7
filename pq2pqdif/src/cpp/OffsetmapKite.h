// The offset maps of the Kite series: where each channel's values lie in the
// ten-minute blocks, the statistic sections and the histogram sections of its
// PQ card.  A card writes its channels back to back without tags, in a fixed
// order of quantity groups; the maps sort the configuration's channels into
// that order and size each record by its quantity type.  The ranks of one
// harmonic quantity share one offset; offsets restart at 0 with each card.
//
// Usage (the Kite configuration, after its channels and layout flag exist):
//   cfg.OffsetMap10MinBlockPtr.reset(new OffsetMap10MinBlockKite(channels, cfg.HasLayoutFlag()));
// Throws EOrv32LogException (2, 55601, 1323) for a channel of another series.
#pragma once

#include "pq2pqdif/src/cpp/PqConfig.h"

#include <cstdint>
#include <map>
#include <vector>

class TPqChannelKite;

// The group of a quantity type in the card's order (0 for a type without
// one, which is then added to the table with group 0).
unsigned char KiteOrderGroup(TPqChannel::PqQuantityType type);

// Whether x goes before y under comparator A, B, C or D of the card order.
bool KiteOrderA(const TPqChannelKite* x, const TPqChannelKite* y);
bool KiteOrderB(const TPqChannelKite* x, const TPqChannelKite* y);
bool KiteOrderC(const TPqChannelKite* x, const TPqChannelKite* y);
bool KiteOrderD(const TPqChannelKite* x, const TPqChannelKite* y);

// The stable bottom-up merge sort the card order is defined by (runs of 1,
// 2, 4, ... merged from the front); with the partial comparators C and D
// its result differs from other stable sorts.
void KiteMergeSort(std::vector<TPqChannelKite*>& list,
                   bool (*before)(const TPqChannelKite*, const TPqChannelKite*));

class OffsetMapKite : public OffsetMap {
public:
    enum Block { TenMinute, Statistic, Histogram };

    // Bytes of one record of the quantity type in the block, and of the
    // whole group for the harmonic types (0 for other types).
    static uint32_t RecordSize(Block block, TPqChannel::PqQuantityType type);
    static uint32_t GroupSize(Block block, TPqChannel::PqQuantityType type);

protected:
    OffsetMapKite(const TPqChannelList& channels, bool layoutFlag, Block block);
};

class OffsetMap10MinBlockKite : public OffsetMapKite {
public:
    OffsetMap10MinBlockKite(const TPqChannelList& channels, bool layoutFlag);
};

class OffsetMapStatBlockKite : public OffsetMapKite {
public:
    OffsetMapStatBlockKite(const TPqChannelList& channels, bool layoutFlag);
};

class OffsetMapHistoBlockKite : public OffsetMapKite {
public:
    OffsetMapHistoBlockKite(const TPqChannelList& channels, bool layoutFlag);
};

typedef OffsetMap10MinBlockKite OffsetMap10minBlockKite;
