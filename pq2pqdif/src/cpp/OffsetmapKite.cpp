/*
 * Computes where each Kite channel's values start within a block of its PQ card, for ten-minute,
 * statistic and histogram blocks. The constructor sorts the channels into card order, then walks
 * them once, adding up record sizes and restarting at 0 for each card. The sort decides the
 * offsets: a change to a comparison function, to the group table or to the order of the sort
 * passes moves the channels that follow. The three derived classes differ only in the block they
 * pass, which selects the sizes.
 */
#include "pq2pqdif/src/cpp/OffsetmapKite.h"

#include "pq2pqdif/src/cpp/KiteQuantityIds.h"
#include "pq2pqdif/src/cpp/PQChannelKite.h"

#include "OrvCommon/Exceptions.h"
#include "com/util/Trace.h"

typedef TPqChannel Q;

namespace {

// Types with the same number tie on the group key, so the later keys interleave them; IDQ_RMS,
// IDQ_RMS_MIN and IDQ_RMS_MAX, for example, are separated by type only when everything before that
// is equal.
const std::pair<Q::PqQuantityType, unsigned char> kGroups[] = {
    {Q::IDQ_FREQUENCY, 0}, {Q::IDQ_RMS, 1},       {Q::IDQ_RMS_MIN, 1},   {Q::IDQ_RMS_MAX, 1},
    {Q::IDQ_HARM, 2},      {Q::IDQ_HARM_MAX, 3},  {Q::IDQ_THD, 4},       {Q::IDQ_THD_MAX, 4},
    {Q::IDQ_TDD, 5},       {Q::IDQ_TDD_MAX, 5},   {Q::IDQ_IHARM, 6},     {Q::IDQ_IHARM_MAX, 7},
    {Q::IDQ_SIGNAL, 8},    {Q::IDQ_SHRT_FLKR, 9}, {Q::IDQ_LONG_FLKR, 9}, {Q::IDQ_P, 10},
    {Q::IDQ_QPINTG, 11},   {Q::IDQ_Q, 12},        {Q::IDQ_PF, 13},       {Q::IDQ_SPOS, 14},
    {Q::IDQ_SNEG, 15},     {Q::IDQ_S0, 16},       {Q::IDQ_S2S1, 17},     {Q::IDQ_S2S1_MAX, 17},
};

void FillOrderTable(std::map<Q::PqQuantityType, unsigned char>& table)
{
    for (const auto& g : kGroups)
        table[g.first] = g.second;
}

// The card order of the quantity types, shared by every map: filled when
// first used and again by every map built.
std::map<Q::PqQuantityType, unsigned char>& OrderTable()
{
    static std::map<Q::PqQuantityType, unsigned char> table = [] {
        std::map<Q::PqQuantityType, unsigned char> t;
        FillOrderTable(t);
        return t;
    }();
    return table;
}

bool IsRmsType(Q::PqQuantityType q)
{
    return q == Q::IDQ_RMS || q == Q::IDQ_RMS_MIN || q == Q::IDQ_RMS_MAX;
}

// Compares the keys in order; -1 when x goes first, 1 when y does, 0 equal.
template <class T>
int Cmp(T a, T b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

unsigned Group(const TPqChannelKite* c)
{
    return KiteOrderGroup(c->GetQuantityType());
}

unsigned QuantityTypeKey(const TPqChannelKite* c)
{
    // Serves as the last tie-break, by the numeric value of the type.
    return static_cast<uint32_t>(c->GetQuantityType());
}

// The daily data index ranks ahead of channel type and phase here, whereas KiteOrderB puts it
// after them.
bool OrderDailyFirst(const TPqChannelKite* x, const TPqChannelKite* y)
{
    int r = Cmp<unsigned>(x->GetPqCard(), y->GetPqCard());
    if (r == 0)
        r = Cmp(Group(x), Group(y));
    if (r == 0)
        r = Cmp<unsigned>(x->GetDailyDataIndex(), y->GetDailyDataIndex());
    if (r == 0)
        r = Cmp<int32_t>(x->GetChannelType(), y->GetChannelType());
    if (r == 0)
        r = Cmp<unsigned>(x->GetPhase(), y->GetPhase());
    if (r == 0)
        r = Cmp<unsigned>(x->GetHarmonicRank(), y->GetHarmonicRank());
    if (r == 0)
        r = Cmp(QuantityTypeKey(x), QuantityTypeKey(y));
    return r < 0;
}

} // namespace

unsigned char KiteOrderGroup(Q::PqQuantityType type)
{
    // A type that is not in kGroups, such as IDQ_S, is inserted with 0 by operator[] and so sorts
    // in the same group as IDQ_FREQUENCY.
    return OrderTable()[type];
}

bool KiteOrderA(const TPqChannelKite* x, const TPqChannelKite* y)
{
    return OrderDailyFirst(x, y);
}

bool KiteOrderB(const TPqChannelKite* x, const TPqChannelKite* y)
{
    int r = Cmp<unsigned>(x->GetPqCard(), y->GetPqCard());
    if (r == 0)
        r = Cmp(Group(x), Group(y));
    if (r == 0)
        r = Cmp<int32_t>(x->GetChannelType(), y->GetChannelType());
    if (r == 0)
        r = Cmp<unsigned>(x->GetPhase(), y->GetPhase());
    if (r == 0)
        r = Cmp<unsigned>(x->GetDailyDataIndex(), y->GetDailyDataIndex());
    if (r == 0)
        r = Cmp<unsigned>(x->GetHarmonicRank(), y->GetHarmonicRank());
    if (r == 0)
        r = Cmp(QuantityTypeKey(x), QuantityTypeKey(y));
    return r < 0;
}

// Pairs it does not cover compare as equal, so a merge keeps them in their present order. This
// equality is not transitive: two current channels can each equal a voltage channel and still be
// ordered between themselves. The standard sorts require a strict weak ordering and so cannot take
// this function; KiteMergeSort can, but its result then depends on which elements its runs
// compare.
bool KiteOrderC(const TPqChannelKite* x, const TPqChannelKite* y)
{
    const bool applies = (x->GetChannelType() == CURRENT && y->GetChannelType() == CURRENT) ||
                         (x->GetQuantityType() == Q::IDQ_S2S1 && y->GetQuantityType() == Q::IDQ_S2S1) ||
                         (x->GetQuantityType() == Q::IDQ_S2S1_MAX && y->GetQuantityType() == Q::IDQ_S2S1_MAX);
    return applies && OrderDailyFirst(x, y);
}

// Reorders RMS types only, and needs the keys that the constructor stores beforehand. Channels
// with key 0 go ahead of the keyed ones in their card and group, and full ties keep the order of
// the earlier passes.
bool KiteOrderD(const TPqChannelKite* x, const TPqChannelKite* y)
{
    if (!IsRmsType(x->GetQuantityType()) || !IsRmsType(y->GetQuantityType()))
        return false;
    int r = Cmp<unsigned>(x->GetPqCard(), y->GetPqCard());
    if (r == 0)
        r = Cmp(Group(x), Group(y));
    if (r == 0)
        r = Cmp<unsigned>(x->GetRmsOrderKey(), y->GetRmsOrderKey());
    if (r == 0)
        r = Cmp<int32_t>(x->GetChannelType(), y->GetChannelType());
    if (r == 0)
        r = Cmp<unsigned>(x->GetPhase(), y->GetPhase());
    return r < 0;
}

// Bottom-up stable merge sort: runs of 1, 2, 4 and so on are merged in pairs until one run covers
// the list. It moves pointers only, and a list of zero or one element is left as it is.
void KiteMergeSort(std::vector<TPqChannelKite*>& list,
                   bool (*before)(const TPqChannelKite*, const TPqChannelKite*))
{
    const size_t size = list.size();
    std::vector<TPqChannelKite*> merged;
    merged.reserve(size);
    for (size_t n = 1; n < size; n *= 2) {
        merged.clear();
        for (size_t start = 0; start < size; start += 2 * n) {
            // Both bounds are clamped, so a leftover run is copied unchanged: with 5 elements and
            // n = 2, the last start is 4, and mid and end are both 5.
            const size_t mid = std::min(start + n, size);
            const size_t end = std::min(start + 2 * n, size);
            size_t i = start, j = mid;
            // An element of the second run goes in front only when it goes
            // before the current element of the first run.
            while (i < mid && j < end) {
                if (before(list[j], list[i]))
                    merged.push_back(list[j++]);
                else
                    merged.push_back(list[i++]);
            }
            while (i < mid)
                merged.push_back(list[i++]);
            while (j < end)
                merged.push_back(list[j++]);
        }
        list.swap(merged);
    }
}

// Size that one channel adds to the offset of the next. A result of 0 means the channel takes no
// room of its own in this block, or that GroupSize counts it with its whole group.
uint32_t OffsetMapKite::RecordSize(Block block, Q::PqQuantityType type)
{
    const int b = block;
    auto pick = [b](uint32_t ten, uint32_t stat, uint32_t histo) {
        return b == TenMinute ? ten : b == Statistic ? stat : histo;
    };
    switch (type) {
    case Q::IDQ_RMS: return pick(2, 8, 134);
    case Q::IDQ_FREQUENCY: return pick(120, 0, 0);
    case Q::IDQ_THD:
    case Q::IDQ_TDD: return pick(2, 8, 134);
    case Q::IDQ_SHRT_FLKR: return pick(2, 0, 0);
    case Q::IDQ_SIGNAL: return pick(0, 8, 134);
    case Q::IDQ_P:
    case Q::IDQ_Q:
    case Q::IDQ_S: return pick(4, 12, 0);
    case Q::IDQ_PF: return pick(2, 8, 0);
    case Q::IDQ_QPINTG: return pick(0, 12, 0);
    case Q::IDQ_SPOS:
    case Q::IDQ_SNEG:
    case Q::IDQ_S0: return pick(2, 8, 0);
    case Q::IDQ_S2S1: return pick(2, 8, 134);
    case Q::IDQ_RMS_MIN:
    case Q::IDQ_RMS_MAX:
    case Q::IDQ_THD_MAX:
    case Q::IDQ_TDD_MAX:
    case Q::IDQ_S2S1_MAX: return pick(2, 0, 0);
    default: return 0;
    }
}

// Size of a whole set of harmonic channels, added once when the walk leaves the set.
uint32_t OffsetMapKite::GroupSize(Block block, Q::PqQuantityType type)
{
    switch (type) {
    case Q::IDQ_HARM: return block == TenMinute ? 102 : block == Statistic ? 408 : 6734;
    case Q::IDQ_IHARM: return block == TenMinute ? 100 : block == Statistic ? 400 : 6602;
    case Q::IDQ_HARM_MAX: return block == TenMinute ? 102 : 0;
    case Q::IDQ_IHARM_MAX: return block == TenMinute ? 100 : 0;
    default: return 0;
    }
}

OffsetMapKite::OffsetMapKite(const TPqChannelList& channels, bool layoutFlag, Block block)
{
    std::vector<TPqChannelKite*> list;
    list.reserve(channels.size());
    for (TPqChannel* channel : channels) {
        TPqChannelKite* kite = dynamic_cast<TPqChannelKite*>(channel);
        if (kite == nullptr) {
            CORVANE_TRACE('E') << "Kite offset map: a channel of another series in the list:" << *channel;
            // The whole list is checked before any order key is written, so a throw leaves the
            // channels unchanged.
            throw EOrv32LogException(2, 55601, 1323);
        }
        list.push_back(kite);
    }
    FillOrderTable(OrderTable());
    if (layoutFlag) {
        for (TPqChannelKite* c : list) {
            // The key is the daily data index plus one, which keeps index 0 apart from the 0 of
            // channels without a key. It is stored in the caller's channel objects.
            const bool keyed = IsRmsType(c->GetQuantityType()) &&
                               IsPqIdOneInput(static_cast<uint16_t>(c->GetPqQuantityId()));
            c->SetRmsOrderKey(keyed ? static_cast<uint16_t>(c->GetDailyDataIndex() + 1) : 0);
        }
        // The order of the passes matters: B sets the full order, then C and D rearrange only the
        // pairs they cover and rely on the stable merge to keep the rest.
        KiteMergeSort(list, &KiteOrderB);
        KiteMergeSort(list, &KiteOrderC);
        KiteMergeSort(list, &KiteOrderD);
    } else {
        KiteMergeSort(list, &KiteOrderA);
    }

    const bool ten = block == TenMinute;
    const char* const text = ten                  ? "10 min Offset : "
                             : block == Statistic ? "Stat Offset : "
                                                  : "histo Offset : ";
    auto harmonic = [ten](Q::PqQuantityType q) {
        return q == Q::IDQ_HARM || q == Q::IDQ_IHARM ||
               (ten && (q == Q::IDQ_HARM_MAX || q == Q::IDQ_IHARM_MAX));
    };
    // Offsets are kept in 32 bits: a card's blocks may pass 64 KB.
    uint32_t running = 0;
    // Size of the previous counted channel, added only when the next one comes, so running is the
    // start of the current channel. In a ten-minute block, IDQ_FREQUENCY followed by two IDQ_RMS
    // gives 0, 120 and 122.
    uint32_t pending = 0;
    uint32_t pCount = 0;
    const TPqChannelKite* previous = nullptr;
    bool haveCard = false;
    uint8_t previousCard = 0;
    for (TPqChannelKite* x : list) {
        if (!haveCard || x->GetPqCard() != previousCard) {
            running = 0;
            pending = 0;
            pCount = 0;
            previous = nullptr;
        }
        haveCard = true;
        previousCard = x->GetPqCard();
        const int32_t q = x->GetQuantityType();
        // These types take the offset of the counted channel before them, or 0 at the start of a
        // card, and leave the running state alone, so the next channel is placed as if they were
        // absent.
        if (!(q == Q::IDQ_LONG_FLKR || q == 28 || q == 29 || q == 30)) {
            // Harmonic channels have record size 0, so those with the same type, daily index and
            // quantity id share one offset. The first channel outside the set moves on by the
            // group size, for example 102 after IDQ_HARM in a ten-minute block.
            if (previous != nullptr && harmonic(previous->GetQuantityType()) &&
                (x->GetQuantityType() != previous->GetQuantityType() ||
                 x->GetDailyDataIndex() != previous->GetDailyDataIndex() ||
                 x->GetPqQuantityId() != previous->GetPqQuantityId()))
                pending = GroupSize(block, previous->GetQuantityType());
            // Leaving the IDQ_P channels adds 4 more for each one counted: three of them lie at 0,
            // 4 and 8, and the next channel starts at 8 + 4 + 12 = 24.
            if (ten && previous != nullptr && previous->GetQuantityType() == Q::IDQ_P && q != Q::IDQ_P)
                pending += 4 * pCount;
            running += pending;
            previous = x;
            if (ten && q == Q::IDQ_P)
                ++pCount;
            pending = RecordSize(block, x->GetQuantityType());
        }
        CORVANE_TRACE('d') << text << running << " for channel:  " << *x;
        m_Offsets[x] = running;
    }
}

OffsetMap10MinBlockKite::OffsetMap10MinBlockKite(const TPqChannelList& channels, bool layoutFlag)
    : OffsetMapKite(channels, layoutFlag, TenMinute)
{}

// Frequency has size 0 in this block, so an IDQ_RMS after it also starts at 0, and the next one at
// 8.
OffsetMapStatBlockKite::OffsetMapStatBlockKite(const TPqChannelList& channels, bool layoutFlag)
    : OffsetMapKite(channels, layoutFlag, Statistic)
{}

// The power types have size 0 in this block, while two IDQ_RMS channels at the start of a card lie
// at 0 and 134.
OffsetMapHistoBlockKite::OffsetMapHistoBlockKite(const TPqChannelList& channels, bool layoutFlag)
    : OffsetMapKite(channels, layoutFlag, Histogram)
{}
