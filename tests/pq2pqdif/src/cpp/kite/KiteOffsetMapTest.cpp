// The Kite offset maps: the card order, the record sizes and the harmonic
// groups, on channels of hand-made quantities.
#include "tests/pq2pqdif/src/cpp/kite/KiteModel.h"

#include "pq2pqdif/src/cpp/OffsetmapKite.h"
#include "pq2pqdif/src/cpp/PqChannelWren.h"

#include "OrvCommon/Exceptions.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using kitetest::KiteModel;
using kitetest::QuantityDesc;
typedef TPqChannel Q;

namespace {

// The index ends in valueC. Rank comes before phase in the arguments: Desc(4000, 1, 29, 0, 1, 2)
// is rank 0, phase 1, index 2.
QuantityDesc Desc(uint16_t type, int32_t kind, uint8_t unit, uint8_t rank = 0, int32_t phase = 1,
                  uint16_t index = 0)
{
    QuantityDesc d;
    d.sensorType = type;
    d.signalKind = kind;
    d.unit = unit;
    d.rank = rank;
    d.phase = phase;
    d.valueC = index;
    return d;
}

// Channels that the maps are built from, owned here.
class Channels {
public:
    // Keeps the channel in owned and a plain pointer in list, in the order of the calls, so a test
    // controls the unsorted input of the map.
    TPqChannelKite* Add(const QuantityDesc& d, uint8_t card = 0)
    {
        owned.push_back(model.Channel(d, card));
        list.push_back(owned.back().get());
        return owned.back().get();
    }
    // Declared first and so destroyed last, after the channels that use its converter.
    KiteModel model;
    std::vector<std::unique_ptr<TPqChannelKite>> owned;
    TPqChannelList list;
};

template <class Map>
std::vector<int32_t> Offsets(const TPqChannelList& list, const std::vector<TPqChannelKite*>& of,
                             bool flag = false)
{
    // The whole list decides the layout; the channels in of are only looked up, and the results
    // follow their order.
    Map map(list, flag);
    std::vector<int32_t> out;
    for (const TPqChannelKite* c : of)
        out.push_back(map.GetOffset(c));
    return out;
}

} // namespace

TEST(KiteOffsetMap, TenMinuteRecordsInCardOrder)
{
    Channels ch;
    // Added out of order: the map sorts them.
    TPqChannelKite* thd = ch.Add(Desc(4002, 1, 29));
    std::vector<TPqChannelKite*> ranks;
    for (uint8_t r = 5; r >= 1; --r)
        ranks.push_back(ch.Add(Desc(4012, 1, 29, r)));
    TPqChannelKite* rms2 = ch.Add(Desc(4000, 1, 29, 0, 1, 2));
    TPqChannelKite* rms1 = ch.Add(Desc(4000, 1, 29, 0, 1, 1));
    TPqChannelKite* freq = ch.Add(Desc(4001, 1, 33));
    // The two RMS values take 2 each after the frequency. The harmonics start at 124 and reserve
    // 102, which puts THD at 226 although only five ranks exist.
    EXPECT_EQ((std::vector<int32_t>{0, 120, 122, 226}),
              Offsets<OffsetMap10MinBlockKite>(ch.list, {freq, rms1, rms2, thd}));
    for (int32_t o : Offsets<OffsetMap10MinBlockKite>(ch.list, ranks))
        EXPECT_EQ(124, o);

    // The frequency takes no room in the statistic map, so it shares offset 0 with the first RMS.
    // Each RMS takes 8 and the harmonic group 408 (16 to 424).
    EXPECT_EQ((std::vector<int32_t>{0, 0, 8, 424}),
              Offsets<OffsetMapStatBlockKite>(ch.list, {freq, rms1, rms2, thd}));
    for (int32_t o : Offsets<OffsetMapStatBlockKite>(ch.list, ranks))
        EXPECT_EQ(16, o);
}

TEST(KiteOffsetMap, StatisticAndHistogramOfOneInput)
{
    Channels ch;
    TPqChannelKite* rms = ch.Add(Desc(4000, 1, 29));
    std::vector<TPqChannelKite*> ranks;
    for (uint8_t r = 1; r <= 50; ++r)
        ranks.push_back(ch.Add(Desc(4012, 1, 29, r)));
    TPqChannelKite* thd = ch.Add(Desc(4002, 1, 29));
    // Fifty ranks reserve the same 408 (8 to 416) as the five ranks of the previous test.
    EXPECT_EQ((std::vector<int32_t>{0, 8, 416}),
              Offsets<OffsetMapStatBlockKite>(ch.list, {rms, ranks[0], thd}));
    // ranks[49] is rank 50 and still gets the start of the group; the rank does not move the
    // offset.
    EXPECT_EQ((std::vector<int32_t>{0, 134, 6868}),
              Offsets<OffsetMapHistoBlockKite>(ch.list, {rms, ranks[49], thd}));
    for (int32_t o : Offsets<OffsetMapHistoBlockKite>(ch.list, ranks))
        EXPECT_EQ(134, o);
}

TEST(KiteOffsetMap, PowersReserveTheirGroupAfterTheLast)
{
    Channels ch;
    TPqChannelKite* p1 = ch.Add(Desc(4004, 0, 38, 0, 1));
    TPqChannelKite* p2 = ch.Add(Desc(4004, 0, 38, 0, 2));
    TPqChannelKite* q = ch.Add(Desc(4005, 0, 63, 0, 1));
    // p2 follows p1 by 4, but q starts 12 after p2: the ten-minute map leaves a reserve behind the
    // last power. The statistic map has none and steps by 12.
    EXPECT_EQ((std::vector<int32_t>{0, 4, 16}), Offsets<OffsetMap10MinBlockKite>(ch.list, {p1, p2, q}));
    EXPECT_EQ((std::vector<int32_t>{0, 12, 24}), Offsets<OffsetMapStatBlockKite>(ch.list, {p1, p2, q}));
}

TEST(KiteOffsetMap, LongFlickerSharesTheShortTermOffset)
{
    Channels ch;
    TPqChannelKite* rms = ch.Add(Desc(4000, 1, 29));
    TPqChannelKite* lf = ch.Add(Desc(4014, 1, 1));
    // Has to happen before a map is built, because the map goes by the quantity type.
    lf->SetQuantityType(Q::IDQ_LONG_FLKR);
    TPqChannelKite* sf = ch.Add(Desc(4014, 1, 1));
    TPqChannelKite* p = ch.Add(Desc(4004, 0, 38, 0, 1));
    // p at 4 shows that the two flicker channels use up one place of 2 together.
    EXPECT_EQ((std::vector<int32_t>{0, 2, 2, 4}),
              Offsets<OffsetMap10MinBlockKite>(ch.list, {rms, sf, lf, p}));
}

TEST(KiteOffsetMap, EachCardStartsAtZero)
{
    Channels ch;
    TPqChannelKite* a = ch.Add(Desc(4000, 1, 29), 0);
    TPqChannelKite* h = ch.Add(Desc(4012, 1, 29, 3), 0);
    TPqChannelKite* b = ch.Add(Desc(4000, 1, 29), 1);
    TPqChannelKite* c = ch.Add(Desc(4002, 1, 29), 1);
    EXPECT_EQ((std::vector<int32_t>{0, 2, 0, 2}), Offsets<OffsetMap10MinBlockKite>(ch.list, {a, h, b, c}));
    EXPECT_EQ((std::vector<int32_t>{0, 8, 0, 8}), Offsets<OffsetMapStatBlockKite>(ch.list, {a, h, b, c}));
}

TEST(KiteOffsetMap, LayoutFlagOrdersCurrentsByIndex)
{
    Channels ch;
    // Phase and index run against each other in both pairs, so ordering by one or the other gives
    // different offsets.
    TPqChannelKite* thd1 = ch.Add(Desc(4020, 1, 29, 0, 1, 2));
    TPqChannelKite* thd2 = ch.Add(Desc(4020, 1, 29, 0, 2, 1));
    TPqChannelKite* tdd1 = ch.Add(Desc(4003, 2, 5, 0, 1, 2));
    TPqChannelKite* tdd2 = ch.Add(Desc(4003, 2, 5, 0, 2, 1));
    // With the flag: voltage THD keeps phase order, current TDD goes by index.
    EXPECT_EQ((std::vector<int32_t>{0, 2, 6, 4}),
              Offsets<OffsetMap10MinBlockKite>(ch.list, {thd1, thd2, tdd1, tdd2}, true));
    // Without it every channel goes by index.
    EXPECT_EQ((std::vector<int32_t>{2, 0, 6, 4}),
              Offsets<OffsetMap10MinBlockKite>(ch.list, {thd1, thd2, tdd1, tdd2}, false));
}

TEST(KiteOffsetMap, RmsOrderKeysWithTheLayoutFlag)
{
    // RMS order keys: one-input RMS by its index, line-to-line RMS first.
    Channels rms;
    // Phase order would put this channel first. Both expected results put the line-to-line one
    // first, by its key 0 against 2 with the flag and by its index 0 against 1 without.
    TPqChannelKite* one = rms.Add(Desc(4000, 1, 29, 0, 1, 1));
    TPqChannelKite* ll = rms.Add(Desc(4017, 1, 29, 0, 2, 0));
    EXPECT_EQ((std::vector<int32_t>{2, 0}), Offsets<OffsetMap10MinBlockKite>(rms.list, {one, ll}, true));
    EXPECT_EQ(0, ll->GetRmsOrderKey());
    EXPECT_EQ(2, one->GetRmsOrderKey());
    // Without the flag the daily-data index comes before the phase.
    EXPECT_EQ((std::vector<int32_t>{2, 0}), Offsets<OffsetMap10MinBlockKite>(rms.list, {one, ll}, false));
}

TEST(KiteOffsetMap, MergeSortIsTheBottomUpOne)
{
    Channels ch;
    TPqChannelKite* va = ch.Add(Desc(4000, 1, 29, 0, 1));
    TPqChannelKite* c2 = ch.Add(Desc(4000, 2, 5, 0, 2));
    TPqChannelKite* vb = ch.Add(Desc(4000, 1, 29, 0, 2));
    TPqChannelKite* c1 = ch.Add(Desc(4000, 2, 5, 0, 1));
    // C only compares currents; c1 and c2 never meet in a merge here.
    std::vector<TPqChannelKite*> list = {va, c2, vb, c1};
    KiteMergeSort(list, &KiteOrderC);
    EXPECT_EQ((std::vector<TPqChannelKite*>{va, c2, vb, c1}), list);
    // Here the currents are neighbours, meet in the first merge and are swapped.
    list = {c2, c1, va};
    KiteMergeSort(list, &KiteOrderC);
    EXPECT_EQ((std::vector<TPqChannelKite*>{c1, c2, va}), list);
    list = {vb, c2, va, c1};
    KiteMergeSort(list, &KiteOrderA);
    // This order puts voltages before currents and sorts each by phase.
    EXPECT_EQ((std::vector<TPqChannelKite*>{va, vb, c1, c2}), list);
    // A type outside the order table joins group 0.
    EXPECT_EQ(0, KiteOrderGroup(Q::IDQ_S));
    EXPECT_EQ(17, KiteOrderGroup(Q::IDQ_S2S1_MAX));
}

TEST(KiteOffsetMap, RefusesOtherSeriesAndRepeats)
{
    Channels ch;
    ch.Add(Desc(4000, 1, 29));
    ch.Add(Desc(4012, 1, 29, 2));
    ch.Add(Desc(4002, 1, 29));
    OffsetMapHistoBlockKite first(ch.list, false);
    OffsetMapHistoBlockKite second(ch.list, false);
    // Building a map must not depend on an earlier one made from the same list.
    EXPECT_EQ(first.GetOffsets(), second.GetOffsets());
    EXPECT_EQ(3u, first.GetOffsets().size());

    ConvertWren wren;
    TPqChannelWren other(&wren);
    // Goes into list only. The object is on the stack, and owned would delete it.
    ch.list.push_back(&other);
    try {
        OffsetMapStatBlockKite map(ch.list, false);
        FAIL() << "a Wren channel was mapped";
    } catch (const EOrv32LogException& e) {
        EXPECT_EQ(55601, e.GetNumber());
    }
}

TEST(KiteOffsetMap, PowerFactorStatisticMatchesItsRecord)
{
    Channels ch;
    TPqChannelKite* pf1 = ch.Add(Desc(4006, 0, 1, 0, 1));
    TPqChannelKite* pf2 = ch.Add(Desc(4006, 0, 1, 0, 2));
    TPqChannelKite* p = ch.Add(Desc(4004, 0, 38, 0, 1));
    const std::vector<int32_t> at = Offsets<OffsetMapStatBlockKite>(ch.list, {p, pf1, pf2});
    // The power sorts to the front although it was added last.
    EXPECT_EQ((std::vector<int32_t>{0, 12, 20}), at);
    // Two 8-byte records after the 12-byte power record, then the tag.
    std::vector<int16_t> area = {0, 0, 1, 0, 0, 2, 11, 100, 12, 200, 21, 300, 22, 400, 0x5555};
    TValueInfo first, second;
    // The offset counts bytes and the area holds 16-bit words: 20 is word 10, where 21 stands. The
    // size passed is the 15 words.
    ASSERT_TRUE(
        pf2->GetStatistic(area.data(), static_cast<uint32_t>(area.size()), at[2], first, second, 0.0));
    // The record holds the pair for second before the pair for first. Times are stored in steps of
    // 3, so 300 becomes 900 and 400 becomes 1200.
    EXPECT_DOUBLE_EQ(21.0, second.value);
    EXPECT_DOUBLE_EQ(300.0 * 3, second.time);
    EXPECT_DOUBLE_EQ(22.0, first.value);
    EXPECT_DOUBLE_EQ(400.0 * 3, first.time);
}
