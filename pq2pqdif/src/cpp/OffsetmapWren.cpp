/*
 * Assigns byte offsets to the channels of a configuration by adding up record sizes in list order.
 * The three constructors differ in the size table and trace text they pass to Build, and in
 * whether long-term flicker borrows an offset. Build walks the list once, looks one element ahead
 * through IsLastOfGroup and one back for flicker, and stores the results in m_Offsets. List order
 * is therefore part of the result: channels of one card, and the ranks of one harmonic group, must
 * stand next to each other.
 */
#include "pq2pqdif/src/cpp/OffsetmapWren.h"

#include "pq2pqdif/src/cpp/PqChannelWren.h"

#include "OrvCommon/Exceptions.h"
#include "com/util/Trace.h"

#include <cstdint>
#include <iterator>

typedef TPqChannel Q;

// Compares with the direct neighbour only, so a group split by another channel counts as two
// groups. `it` must not equal `end`, because it is advanced and dereferenced.
bool IsLastOfGroup(TPqChannelList::const_iterator it, TPqChannelList::const_iterator end)
{
    auto next = it;
    ++next;
    if (next == end)
        return true;
    const TPqChannelWren* a = dynamic_cast<const TPqChannelWren*>(*it);
    const TPqChannelWren* b = dynamic_cast<const TPqChannelWren*>(*next);
    if (a == nullptr || b == nullptr)
        return true;
    return !(a->GetPhase() == b->GetPhase() && a->GetCircuit() == b->GetCircuit() &&
             a->GetQuantityType() == b->GetQuantityType() && a->GetChannelType() == b->GetChannelType() &&
             a->GetPqCard() == b->GetPqCard());
}

void OffsetMapWren::Build(const TPqChannelList& channels, SizeOf size, const char* text, bool longFlicker)
{
    runningOffset = 0;
    bool haveCard = false;
    uint8_t lastCard = 0;
    const TPqChannelList list(channels);
    for (auto it = list.begin(); it != list.end(); ++it) {
        const TPqChannelWren* channel = dynamic_cast<const TPqChannelWren*>(*it);
        if (channel == nullptr)
            throw EOrv32LogException(2, 55601, 1323);
        if (!haveCard || channel->GetPqCard() != lastCard)
            runningOffset = 0;
        haveCard = true;
        lastCard = channel->GetPqCard();
        const Q::PqQuantityType q = channel->GetQuantityType();
        if (longFlicker && q == Q::IDQ_LONG_FLKR && it != list.begin()) {
            // The long-term flicker is computed from the short-term flicker
            // value created just before it.
            const TPqChannel* shortTerm = *std::prev(it);
            const auto at = m_Offsets.find(shortTerm);
            if (shortTerm->GetQuantityType() == Q::IDQ_SHRT_FLKR && at != m_Offsets.end() &&
                shortTerm->GetPqCard() == channel->GetPqCard()) {
                CORVANE_TRACE('D') << text << at->second << " for channel:  " << *channel;
                m_Offsets[channel] = at->second;
            }
            continue;
        }
        // A type without a record in this block gets no entry in the map and takes up no space.
        const uint32_t n = size(q);
        if (n == 0)
            continue;
        CORVANE_TRACE('D') << text << runningOffset << " for channel:  " << *channel;
        // The sum moves on only after the last rank, so the whole group shares one offset: with
        // IDQ_HARM starting at 2 in the ten-minute block, its ranks get 2 and the next channel
        // gets 2 + 102 = 104.
        m_Offsets[channel] = runningOffset;
        if ((q == Q::IDQ_HARM || q == Q::IDQ_IHARM) && !IsLastOfGroup(it, list.end()))
            continue;
        // Offsets are handed out as signed 32-bit numbers.
        if (uint64_t(runningOffset) + n > uint64_t(INT32_MAX)) {
            CORVANE_TRACE('E') << text << "block of PQ card " << unsigned(lastCard) << " too large";
            throw EOrv32LogException(2, 55601, 1323);
        }
        runningOffset += n;
    }
}

uint32_t OffsetMap10minBlockWren::Size(Q::PqQuantityType type)
{
    switch (type) {
    case Q::IDQ_RMS:
    case Q::IDQ_RMS_MIN:
    case Q::IDQ_RMS_MAX: return 2;
    case Q::IDQ_FREQUENCY: return 120;
    case Q::IDQ_HARM: return 102;
    case Q::IDQ_IHARM: return 100;
    case Q::IDQ_THD: return 2;
    case Q::IDQ_SHRT_FLKR: return 2;
    case Q::IDQ_P:
    case Q::IDQ_Q:
    case Q::IDQ_S:
    case Q::IDQ_QPINTG: return 4;
    case Q::IDQ_PF: return 2;
    case Q::IDQ_SPOS:
    case Q::IDQ_SNEG:
    case Q::IDQ_S0:
    case Q::IDQ_S2S1: return 2;
    default: return 0;
    }
}

// Two-byte quantities take four times their ten-minute size here (8 for 2, 408 for 102), but the
// four-byte powers take 12. Frequency and flicker yield 0 and so get no statistic offset.
uint32_t OffsetMapStatBlockWren::Size(Q::PqQuantityType type)
{
    switch (type) {
    case Q::IDQ_RMS: return 8;
    case Q::IDQ_HARM: return 408;
    case Q::IDQ_IHARM: return 400;
    case Q::IDQ_THD: return 8;
    case Q::IDQ_P:
    case Q::IDQ_Q:
    case Q::IDQ_S:
    case Q::IDQ_QPINTG: return 12;
    case Q::IDQ_PF: return 8;
    case Q::IDQ_SPOS:
    case Q::IDQ_SNEG:
    case Q::IDQ_S0:
    case Q::IDQ_S2S1: return 8;
    default: return 0;
    }
}

uint32_t OffsetMapHistoBlockWren::Size(Q::PqQuantityType type)
{
    switch (type) {
    case Q::IDQ_RMS: return 130;
    case Q::IDQ_HARM: return 6530;
    case Q::IDQ_IHARM: return 6402;
    case Q::IDQ_THD: return 130;
    case Q::IDQ_S2S1: return 130;
    default: return 0;
    }
}

OffsetMap10minBlockWren::OffsetMap10minBlockWren(const TPqChannelList& channels)
{
    Build(channels, &Size, "10 min Offset : ", true);
}

OffsetMapStatBlockWren::OffsetMapStatBlockWren(const TPqChannelList& channels)
{
    Build(channels, &Size, "Stat Offset : ", false);
}

OffsetMapHistoBlockWren::OffsetMapHistoBlockWren(const TPqChannelList& channels)
{
    Build(channels, &Size, "Histo Offset : ", false);
}
