// The offset maps of the Wren series: where each channel's values lie in
// the ten-minute block, the statistic section and the histogram section of
// its own PQ card.  The card writes its quantities back to back in the order
// of its configuration; every rank of one harmonic group shares the group's
// start.  Offsets restart at 0 with each PQ card.
//
// Usage: cfg.OffsetMap10MinBlockPtr.reset(new OffsetMap10minBlockWren(channels));
#pragma once

#include "pq2pqdif/src/cpp/PqConfig.h"

// Whether `it` is the last channel of its harmonic group: false when the next
// element exists, both are Wren channels, and both have the same phase,
// circuit, quantity type, channel type and PQ card.
bool IsLastOfGroup(TPqChannelList::const_iterator it, TPqChannelList::const_iterator end);

class OffsetMapWren : public OffsetMap {
public:
    // Size in bytes of a quantity type in the block, 0 when it has none.
    typedef uint32_t (*SizeOf)(TPqChannel::PqQuantityType);

    uint32_t GetRunningOffset() const { return runningOffset; }

protected:
    // Walks the channels; throws EOrv32LogException (2, 55601, 1323) for a
    // channel of another series and (2, 55602, 1323) for a block beyond
    // 2 GB (with its own trace).  longFlicker: a long-term flicker channel
    // shares the offset of the short-term flicker channel just before it.
    void Build(const TPqChannelList& channels, SizeOf size, const char* text, bool longFlicker);

    uint32_t runningOffset = 0;
};

class OffsetMap10minBlockWren : public OffsetMapWren {
public:
    explicit OffsetMap10minBlockWren(const TPqChannelList& channels);
    static uint32_t Size(TPqChannel::PqQuantityType type);
};

class OffsetMapStatBlockWren : public OffsetMapWren {
public:
    explicit OffsetMapStatBlockWren(const TPqChannelList& channels);
    static uint32_t Size(TPqChannel::PqQuantityType type);
};

class OffsetMapHistoBlockWren : public OffsetMapWren {
public:
    explicit OffsetMapHistoBlockWren(const TPqChannelList& channels);
    static uint32_t Size(TPqChannel::PqQuantityType type);
};

// The names the rest of the program uses.
typedef OffsetMap10minBlockWren OffsetMap10MinBlockWren;
