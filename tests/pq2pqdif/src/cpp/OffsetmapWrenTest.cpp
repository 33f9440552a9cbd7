// The Wren offset maps over channel lists made directly.
#include "pq2pqdif/src/cpp/OffsetmapWren.h"
#include "PqTestModel.h"
#include "WrenModel.h"

#include "OrvCommon/Exceptions.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using pqtest::Input;
using pqtest::MakeWren;
using pqtest::Quantity;
typedef TPqChannel Q;

// Handed by address to each channel that Add makes, so it stands at namespace scope and outlives
// them.
const ConvertWren kWren;

// Builds a channel list in call order, which is also the order in which the maps hand out offsets.
// The unique pointers own the channels and the list holds plain pointers to them, so a Channels
// object must outlive each use of its list.
struct Channels {
    TPqChannelWren* Add(uint8_t code, uint8_t unit, PqChannelType type, uint8_t rank = 0, uint8_t card = 0,
                        uint8_t phase = 1, Q::PqQuantityType q = static_cast<Q::PqQuantityType>(0))
    {
        PQ_CALC_QUANTITY r = Quantity(code, unit);
        r.aInputs[0] = Input(0, type == CURRENT ? 2 : 1, phase, 1, 0);
        owned.push_back(MakeWren(&kWren, r, type, rank, card));
        // Zero keeps the type that comes from the code. The tests make minimum and maximum RMS
        // with code 1, like plain RMS, and retype them here.
        if (q != 0)
            owned.back()->SetQuantityType(q);
        // The address stays valid while owned grows, because a reallocation moves the unique
        // pointers and not the channels.
        list.push_back(owned.back().get());
        return owned.back().get();
    }
    std::vector<std::unique_ptr<TPqChannelWren>> owned;
    TPqChannelList list;
};

TEST(OffsetmapWrenTest, RmsWithMinimumAndMaximum)
{
    Channels c;
    TPqChannelWren* rms = c.Add(1, VOLTS, VOLTAGE);
    TPqChannelWren* min = c.Add(1, VOLTS, VOLTAGE, 0, 0, 1, Q::IDQ_RMS_MIN);
    TPqChannelWren* max = c.Add(1, VOLTS, VOLTAGE, 0, 0, 1, Q::IDQ_RMS_MAX);
    TPqChannelWren* freq = c.Add(2, HERTZ, VOLTAGE);
    TPqChannelWren* thd = c.Add(5, PERCENT, VOLTAGE);
    const OffsetMap10minBlockWren ten(c.list);
    const OffsetMapStatBlockWren stat(c.list);
    const OffsetMapHistoBlockWren histo(c.list);
    EXPECT_EQ(0, ten.GetOffset(rms));
    EXPECT_EQ(2, ten.GetOffset(min));
    EXPECT_EQ(4, ten.GetOffset(max));
    EXPECT_EQ(6, ten.GetOffset(freq));
    // Frequency fills 60 ten-second samples of 2 bytes, so the next item starts at 6 + 120.
    EXPECT_EQ(126, ten.GetOffset(thd));
    EXPECT_EQ(0, stat.GetOffset(rms));
    // A quantity without statistics gets -1 and takes no room, so THD follows the 8 bytes of the
    // RMS item directly.
    EXPECT_EQ(-1, stat.GetOffset(min));
    EXPECT_EQ(-1, stat.GetOffset(max));
    EXPECT_EQ(-1, stat.GetOffset(freq));
    EXPECT_EQ(8, stat.GetOffset(thd));
    EXPECT_EQ(0, histo.GetOffset(rms));
    EXPECT_EQ(-1, histo.GetOffset(min));
    EXPECT_EQ(-1, histo.GetOffset(freq));
    // A histogram item is 65 words, a count and 64 classes, hence 130 bytes.
    EXPECT_EQ(130, histo.GetOffset(thd));
}

// Consecutive ranks of one harmonic quantity form a group whose members get the same offset; the
// rank picks the column later, when a value is read. The group takes its full size even with 40
// ranks listed: 51 words or 102 bytes for ten-minute values, four such arrays or 408 bytes for
// statistics, and 1 + 51 * 64 words or 6530 bytes for histograms.
TEST(OffsetmapWrenTest, HarmonicGroupsShareTheirStart)
{
    Channels c;
    std::vector<TPqChannelWren*> voltage, current;
    for (uint8_t r = 0; r < 40; ++r)
        voltage.push_back(c.Add(3, VOLTS, VOLTAGE, r));
    for (uint8_t r = 0; r < 40; ++r)
        current.push_back(c.Add(3, AMPS, CURRENT, r));
    TPqChannelWren* after = c.Add(1, VOLTS, VOLTAGE);
    const OffsetMap10minBlockWren ten(c.list);
    const OffsetMapStatBlockWren stat(c.list);
    const OffsetMapHistoBlockWren histo(c.list);
    for (TPqChannelWren* v : voltage) {
        EXPECT_EQ(0, ten.GetOffset(v));
        EXPECT_EQ(0, stat.GetOffset(v));
    }
    for (TPqChannelWren* i : current) {
        EXPECT_EQ(102, ten.GetOffset(i));
        EXPECT_EQ(408, stat.GetOffset(i));
        EXPECT_EQ(6530, histo.GetOffset(i));
    }
    EXPECT_EQ(204, ten.GetOffset(after));
    EXPECT_EQ(13060, histo.GetOffset(after));
    auto it = c.list.begin();
    EXPECT_FALSE(IsLastOfGroup(it, c.list.end()));
    // Index 39 is the last voltage rank; the current harmonics behind it open a new group.
    std::advance(it, 39);
    EXPECT_TRUE(IsLastOfGroup(it, c.list.end()));
    EXPECT_TRUE(IsLastOfGroup(std::prev(c.list.end()), c.list.end()));
}

TEST(OffsetmapWrenTest, EachCardStartsAtZero)
{
    Channels c;
    c.Add(1, VOLTS, VOLTAGE, 0, 0);
    c.Add(5, PERCENT, VOLTAGE, 0, 0);
    // The step from card 0 to card 1 resets the running offset. With THD first on this card, RMS
    // lands at 2 and 130.
    TPqChannelWren* second = c.Add(5, PERCENT, VOLTAGE, 0, 1);
    TPqChannelWren* third = c.Add(1, VOLTS, VOLTAGE, 0, 1);
    const OffsetMap10minBlockWren ten(c.list);
    const OffsetMapStatBlockWren stat(c.list);
    const OffsetMapHistoBlockWren histo(c.list);
    EXPECT_EQ(0, ten.GetOffset(second));
    EXPECT_EQ(0, stat.GetOffset(second));
    EXPECT_EQ(0, histo.GetOffset(second));
    EXPECT_EQ(2, ten.GetOffset(third));
    EXPECT_EQ(130, histo.GetOffset(third));
}

TEST(OffsetmapWrenTest, SizesOfTheQuantities)
{
    Channels c;
    TPqChannelWren* p = c.Add(11, WATTS, POWER);
    TPqChannelWren* pf = c.Add(14, PERUNIT, POWER);
    TPqChannelWren* sq = c.Add(24, PERCENT, VOLTAGE_SEQ, 0, 0, 0, Q::IDQ_S2S1);
    TPqChannelWren* ih = c.Add(4, VOLTS, VOLTAGE);
    TPqChannelWren* st = c.Add(6, PERUNIT, VOLTAGE);
    TPqChannelWren* lt = c.Add(6, PERUNIT, VOLTAGE, 0, 0, 1, Q::IDQ_LONG_FLKR);
    TPqChannelWren* sig = c.Add(7, VOLTS, VOLTAGE);
    TPqChannelWren* end = c.Add(1, VOLTS, VOLTAGE);
    const OffsetMap10minBlockWren ten(c.list);
    const OffsetMapStatBlockWren stat(c.list);
    const OffsetMapHistoBlockWren histo(c.list);
    EXPECT_EQ(0, ten.GetOffset(p));
    // Active power is a 4-byte float, the power factor and the sequence ratio are 2-byte words,
    // and interharmonics take 50 words, which gives 4, 6, 8 and 108.
    EXPECT_EQ(4, ten.GetOffset(pf));
    EXPECT_EQ(6, ten.GetOffset(sq));
    EXPECT_EQ(8, ten.GetOffset(ih));
    EXPECT_EQ(108, ten.GetOffset(st));
    EXPECT_EQ(108, ten.GetOffset(lt)); // the long-term value comes from the short-term one
    EXPECT_EQ(-1, ten.GetOffset(sig));
    EXPECT_EQ(110, ten.GetOffset(end));
    // Active power needs 12 bytes of statistics: two 4-byte values and two 2-byte times. The
    // 16-bit quantities need 8, and the interharmonics four arrays of 50 words, from 28 to 428.
    EXPECT_EQ(12, stat.GetOffset(pf));
    EXPECT_EQ(20, stat.GetOffset(sq));
    EXPECT_EQ(28, stat.GetOffset(ih));
    EXPECT_EQ(-1, stat.GetOffset(st));
    EXPECT_EQ(-1, stat.GetOffset(lt));
    EXPECT_EQ(428, stat.GetOffset(end));
    EXPECT_EQ(-1, histo.GetOffset(p));
    EXPECT_EQ(0, histo.GetOffset(sq));
    EXPECT_EQ(130, histo.GetOffset(ih));
    // The count word and 50 blocks of 64 classes make 3201 words, so the end is 130 + 6402.
    EXPECT_EQ(6532, histo.GetOffset(end));
}

// Six inputs with harmonics and interharmonics need more than 64 KB of
// histogram section: the offsets go on past 65535.
TEST(OffsetmapWrenTest, OffsetsBeyondSixteenBits)
{
    Channels c;
    for (uint8_t phase = 1; phase <= 3; ++phase) {
        for (PqChannelType type : {VOLTAGE, CURRENT}) {
            for (uint8_t code : {3, 4})
                for (uint8_t r = 0; r < 50; ++r)
                    c.Add(code, type == VOLTAGE ? VOLTS : AMPS, type, r, 0, phase);
        }
    }
    TPqChannelWren* last = c.Add(1, VOLTS, VOLTAGE);
    const OffsetMapHistoBlockWren histo(c.list);
    // Three phases of two types give six groups for each code, and 6 * 12932 is 77592. Both the
    // stored offset and the running sum need more than 16 bits.
    EXPECT_EQ(6 * (6530 + 6402), histo.GetOffset(last));
    EXPECT_GT(histo.GetOffset(last), 65535);
    // The running offset lies behind the last item, so it includes the 130 bytes of the closing
    // RMS channel.
    EXPECT_EQ(uint32_t(6 * (6530 + 6402) + 130), histo.GetRunningOffset());
}

TEST(OffsetmapWrenTest, EmptyListsAndForeignChannels)
{
    const TPqChannelList empty;
    EXPECT_TRUE(OffsetMap10minBlockWren(empty).GetOffsets().empty());
    EXPECT_TRUE(OffsetMapStatBlockWren(empty).GetOffsets().empty());
    EXPECT_TRUE(OffsetMapHistoBlockWren(empty).GetOffsets().empty());
    pqtest::TTestConfig cfg;
    cfg.AddChannel();
    try {
        // The constructor does the layout, so the exception has to come from here; ADD_FAILURE is
        // reached only when the channel was taken.
        OffsetMap10minBlockWren map(cfg.GetChannels());
        ADD_FAILURE() << "foreign channel accepted";
    } catch (const EOrv32LogException& e) {
        EXPECT_EQ(2, e.GetLogKind());
        EXPECT_EQ(55601, e.GetNumber());
        EXPECT_EQ(1323, e.m_LogCode);
    }
}

} // namespace
