// The Kite PQ channel: associations, extraction from the periodic blocks and
// the series descriptions.
#include "tests/pq2pqdif/src/cpp/kite/KiteModel.h"

#include "pq2pqdif/src/cpp/PqPeriod.h"
#include "tests/pq2pqdif/src/cpp/PqFixtures.h"

#include "OrvCommon/Exceptions.h"
#include "com/util/Assert.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <cmath>
#include <vector>

using kitetest::KiteModel;
using kitetest::QuantityDesc;
// Shortens the quantity type constants, such as Q::IDQ_RMS, in the tests below.
typedef TPqChannel Q;

namespace {

// The defaults describe a plain quantity of phase 1. Powers and sequences belong to no single
// phase, so their callers pass phase 0 explicitly.
QuantityDesc ChannelDesc(uint16_t type, int32_t kind, uint8_t unit, uint8_t rank = 0, int32_t phase = 1)
{
    QuantityDesc d;
    d.sensorType = type;
    d.signalKind = kind;
    d.unit = unit;
    d.rank = rank;
    d.phase = phase;
    return d;
}

// Returns 0 when f raises nothing, so 0 stands for an accepted quantity. Exceptions of other types
// pass through and fail the test.
int ChannelNumberOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const EOrv32LogException& e) {
        return e.GetNumber();
    }
    return 0;
}

} // namespace

TEST(KiteChannel, AssociationsAsATable)
{
    struct Case {
        const char* what;
        QuantityDesc desc;
        bool accepted;
        const char* trace;
    };
    // The arguments are sensor type, signal kind, unit, rank and phase. In these rows kind 1 is a
    // voltage and kind 2 a current. Harmonics accept the ranks 1 to 60, checked at 0, 1, 60 and
    // 61, while interharmonics accept 0 and even 200. Acceptance says nothing about a value being
    // stored for the rank; TenMinuteValues shows ranks that are accepted and then cannot be read.
    const Case cases[] = {
        {"voltage RMS", ChannelDesc(4000, 1, 29), true, ""},
        {"current RMS", ChannelDesc(4000, 2, 5), true, ""},
        {"THD on a current input", ChannelDesc(4002, 2, 29), false,
         "Invalid Association: ChanelType=CURRENT"},
        {"THD on a voltage input", ChannelDesc(4002, 1, 29), true, ""},
        {"TDD on a voltage input", ChannelDesc(4003, 1, 5), false, "Invalid Association: ChanelType=VOLTAGE"},
        {"TDD on a current input", ChannelDesc(4003, 2, 5), true, ""},
        {"flicker on a current input", ChannelDesc(4014, 2, 1), false,
         "Invalid Association: ChanelType=unknown"},
        {"flicker on a voltage input", ChannelDesc(4014, 1, 1), true, ""},
        {"HARM rank 0", ChannelDesc(4012, 1, 29, 0), false, "Invalid Rank value for Harmonic :0"},
        {"HARM rank 61", ChannelDesc(4012, 1, 29, 61), false, "Invalid Rank value for Harmonic :61"},
        {"HARM rank 60", ChannelDesc(4012, 1, 29, 60), true, ""},
        {"HARM rank 1 in amperes", ChannelDesc(4012, 2, 5, 1), true, ""},
        {"harmonic in hertz", ChannelDesc(4012, 1, 33, 3), false, "Invalid Association"},
        {"IHARM rank 0", ChannelDesc(4013, 1, 29, 0), true, ""},
        {"IHARM rank 200", ChannelDesc(4013, 1, 29, 200), true, ""},
        {"frequency on a current kind", ChannelDesc(4001, 2, 33), true, ""},
        {"power", ChannelDesc(4004, 0, 38, 0, 0), true, ""},
        {"power in volts", ChannelDesc(4004, 0, 29, 0, 0), false, "Invalid Association: ChanelType=POWER"},
        {"voltage sequence", ChannelDesc(4007, 1, 29, 0, 0), true, ""},
        {"S2S1 current sequence", ChannelDesc(4010, 2, 1, 0, 0), true, ""},
        {"sequence of another kind", ChannelDesc(4009, 3, 29, 0, 0), false, "Invalid Association"},
        {"type without quantity", ChannelDesc(4011, 1, 29), false, "Unknown Quantity type for Q"},
        {"phase 4", ChannelDesc(4000, 1, 29, 0, 4), false, "Invalid phase 4"},
        {"phase 9", ChannelDesc(4000, 1, 29, 0, 9), false, "Invalid phase 9"},
        {"line-to-line phase 6", ChannelDesc(4000, 1, 29, 0, 6), true, ""},
    };
    for (const Case& c : cases) {
        // A new model for each row keeps the inputs and channels of one case out of the next.
        KiteModel model;
        // The trace has to exist before the channel is built, because the message is written while
        // the quantity is being checked.
        pqtest::TraceCapture trace("EW");
        const int number = ChannelNumberOf([&] { model.Channel(c.desc); });
        // Every refusal has the same number 55601, so only the trace text tells the reasons apart.
        EXPECT_EQ(c.accepted ? 0 : 55601, number) << c.what;
        if (!c.accepted) {
            EXPECT_TRUE(trace.Contains(c.trace)) << c.what << ": " << trace.Text();
        }
    }
    EXPECT_EQ(27u, TPqChannelKite::GetAssociations().size());
}

TEST(KiteChannel, FillsFromTheQuantityAndItsInput)
{
    // The three inputs differ from each other in phase or kind, so a lookup that ignored one of
    // the two could name the wrong input for the quantity of phase 1 and kind 1.
    KiteModel model;
    model.AddInput(10000, 1, 1, "UL1");
    model.AddInput(10001, 1, 2, "IL1");
    model.AddInput(10002, 2, 1, "UL2");
    QuantityDesc d = ChannelDesc(4000, 1, 29);
    d.gain = 0.5f;
    d.offset = 2.0f;
    d.exponent = 2;
    d.valueC = 4;
    d.fullScale = 230.0f;
    auto q = model.Quantity(d);
    q.m_ChannelNumbers = {1, 2, 3};
    TPqChannelKite c(model.cfg.GetConverter());
    c.SetCalculatedQuantity(q, 2, model.cfg);
    EXPECT_EQ(VOLTAGE, c.GetChannelType());
    EXPECT_EQ(Q::IDQ_RMS, c.GetQuantityType());
    EXPECT_EQ(VOLTS, c.GetUnit());
    EXPECT_EQ(3, c.GetCircuit());
    EXPECT_EQ(2, c.GetPqCard());
    EXPECT_EQ("UL1", c.GetPhysicalChannelName());
    EXPECT_EQ(10000, c.GetPhysicalChannelId());
    // The index comes from valueC of the quantity, set to 4 above.
    EXPECT_EQ(4, c.GetDailyDataIndex());
    EXPECT_EQ(4000, c.GetPqQuantityId());
    EXPECT_EQ((std::vector<uint16_t>{1, 2, 3}), c.GetInputChannelIds());
    // The full scale is 32766, although the quantity itself carries 230.
    EXPECT_FLOAT_EQ(32766.0f, c.GetFullScale());
    EXPECT_TRUE(c.IsCalculatedQuantity(q, model.cfg));
    auto other = q;
    // Each copy differs from the original in one field only, which shows that position and
    // m_dwValueA both take part in the comparison.
    other.m_wPosition = 7;
    EXPECT_FALSE(c.IsCalculatedQuantity(other, model.cfg));
    other = q;
    other.m_dwValueA = kitetest::Bits(0.25f);
    EXPECT_FALSE(c.IsCalculatedQuantity(other, model.cfg));

    // The frequency of a kind-3 quantity is measured on the voltage input.
    QuantityDesc f = ChannelDesc(4001, 3, 33);
    EXPECT_EQ("UL1", model.Channel(f)->GetPhysicalChannelName());
    // No input of the phase: none named.
    EXPECT_EQ(-1, model.Channel(ChannelDesc(4000, 2, 5, 0, 3))->GetPhysicalChannelId());

    const TPhysicalChannel p = c.GetPhysicalChannel();
    EXPECT_EQ(1, p.index);
    EXPECT_EQ("UL1", p.name);
    // The physical channel holds the quantity's gain of 0.5 in this field, not its full scale of
    // 230.
    EXPECT_FLOAT_EQ(0.5f, p.fullScale);
    EXPECT_FLOAT_EQ(0.0f, p.ratio);
    EXPECT_EQ(2, p.exponent);

    std::ostringstream dump;
    dump << c;
    EXPECT_NE(std::string::npos, dump.str().find(" Index Daily Data:4 physical channel name:UL1"));
    // This lookup by card does not apply to a Kite channel and is refused with an exception.
    EXPECT_THROW(c.GetInputOfCard(0), com::lang::assert_exception);
    // The input number of a PQ file is the stored one, whatever is asked.
    EXPECT_EQ(c.GetInputOfPhase(0), c.GetInputNumber(0));
    EXPECT_EQ(c.GetInputOfPhase(0), c.GetInputNumber(3));
}

TEST(KiteChannel, QuantityIds)
{
    KiteModel model;
    // Voltage harmonics are numbered 4 + rank, so rank 1 gives 5 and rank 50 gives 54. Current
    // harmonics use 128 + rank.
    EXPECT_EQ(5, model.Channel(ChannelDesc(4012, 1, 29, 1))->GetQuantityId());
    EXPECT_EQ(54, model.Channel(ChannelDesc(4012, 1, 29, 50))->GetQuantityId());
    EXPECT_EQ(129, model.Channel(ChannelDesc(4012, 2, 5, 1))->GetQuantityId());
    // Interharmonics start at rank 0, here with 56.
    EXPECT_EQ(56, model.Channel(ChannelDesc(4013, 1, 29, 0))->GetQuantityId());
    // Current interharmonics follow the current harmonics' codes.
    EXPECT_EQ(179, model.Channel(ChannelDesc(4013, 2, 5, 0))->GetQuantityId());
    // 179 + 3 is 182, which follows on from 178, the code of current harmonic 50.
    EXPECT_EQ(182, model.Channel(ChannelDesc(4013, 2, 5, 3))->GetQuantityId());
    auto ih = model.Channel(ChannelDesc(4013, 2, 5, 3));
    ih->SetQuantityType(Q::IDQ_IHARM_MAX);
    // The maximum of an interharmonic shares the code of its mean value. What tells them apart is
    // the characteristic, not the quantity.
    EXPECT_EQ(182, ih->GetQuantityId());
    EXPECT_EQ(2, model.Channel(ChannelDesc(4000, 1, 29))->GetQuantityId());
    EXPECT_EQ(126, model.Channel(ChannelDesc(4000, 2, 5))->GetQuantityId());
    EXPECT_EQ(229, model.Channel(ChannelDesc(4003, 2, 5))->GetQuantityId());
    EXPECT_EQ(106, model.Channel(ChannelDesc(4002, 1, 29))->GetQuantityId());
    EXPECT_EQ(238, model.Channel(ChannelDesc(4004, 0, 38, 0, 0))->GetQuantityId());
    EXPECT_EQ(392, model.Channel(ChannelDesc(4006, 0, 1, 0, 0))->GetQuantityId());
    EXPECT_EQ(121, model.Channel(ChannelDesc(4010, 1, 1, 0, 0))->GetQuantityId());
    EXPECT_EQ(236, model.Channel(ChannelDesc(4009, 2, 5, 0, 0))->GetQuantityId());
    auto flicker = model.Channel(ChannelDesc(4014, 1, 1));
    EXPECT_EQ(116, flicker->GetQuantityId());
    // Short and long flicker come from the same stored quantity; the type is switched on the
    // channel and moves the code from 116 to 117.
    flicker->SetQuantityType(Q::IDQ_LONG_FLKR);
    EXPECT_EQ(117, flicker->GetQuantityId());
    // Flicker has no code for a current, so the lookup throws instead of returning a wrong number.
    flicker->SetChannelType(CURRENT);
    EXPECT_THROW(flicker->GetQuantityId(), com::lang::assert_exception);
}

TEST(KiteChannel, SeriesDefinitions)
{
    KiteModel model;
    const TSeriesDef rms = model.Channel(ChannelDesc(4000, 1, 29))->GetTenMinSeriesDef();
    EXPECT_EQ(2, rms.quantityId);
    EXPECT_EQ(1, rms.phase);
    EXPECT_EQ(3, rms.unit);
    EXPECT_EQ(8, rms.storage);
    // Intervals are fractions of a day: 600 s for the ten-minute values, with 10 s for the
    // frequency and 7200 s for the long flicker further down.
    EXPECT_DOUBLE_EQ(600.0 / 86400, rms.interval);
    EXPECT_EQ(2, rms.characteristic);
    EXPECT_DOUBLE_EQ(-1.0, rms.limit);
    EXPECT_EQ(-1, rms.mark);
    // Line-to-line quantities take the codes 5..7.
    EXPECT_EQ(6, model.Channel(ChannelDesc(4017, 1, 29, 0, 2))->GetTenMinSeriesDef().phase);
    // A power of six inputs covers every phase.
    auto p6 = model.Channel(ChannelDesc(4029, 0, 38, 0, 0));
    // The phase is converted in place, and the result tells whether the quantity is a line-to-line
    // one.
    int32_t phase = 2;
    EXPECT_TRUE(p6->ToLineToLinePhase(&phase));
    EXPECT_EQ(6, phase);
    EXPECT_EQ(-1, p6->GetTenMinSeriesDef().phase);
    // This power gets 9999, while the power of six inputs above gets -1 for every phase. The two
    // codes must not be mixed up.
    EXPECT_EQ(9999, model.Channel(ChannelDesc(4004, 0, 38, 0, 0))->GetTenMinSeriesDef().phase);
    // A stored line-to-line phase is a series phase as it is.
    EXPECT_EQ(7, model.Channel(ChannelDesc(4000, 1, 29, 0, 7))->GetTenMinSeriesDef().phase);
    const TSeriesDef f = model.Channel(ChannelDesc(4001, 1, 33))->GetTenMinSeriesDef();
    // The frequency holds for all phases, so the phase 1 of the description is not passed on.
    EXPECT_EQ(-1, f.phase);
    EXPECT_DOUBLE_EQ(10.0 / 86400, f.interval);
    // The first voltage harmonic is given in volts and the higher ones in percent, so the unit
    // changes from 3 to 6 with the rank. Current harmonics stay in amperes at rank 3.
    EXPECT_EQ(3, model.Channel(ChannelDesc(4012, 1, 29, 1))->GetTenMinSeriesDef().unit);
    EXPECT_EQ(6, model.Channel(ChannelDesc(4012, 1, 29, 3))->GetTenMinSeriesDef().unit);
    EXPECT_EQ(5, model.Channel(ChannelDesc(4012, 2, 5, 3))->GetTenMinSeriesDef().unit);
    auto lf = model.Channel(ChannelDesc(4014, 1, 1));
    lf->SetQuantityType(Q::IDQ_LONG_FLKR);
    EXPECT_DOUBLE_EQ(7200.0 / 86400, lf->GetTenMinSeriesDef().interval);
    auto mn = model.Channel(ChannelDesc(4000, 1, 29));
    mn->SetQuantityType(Q::IDQ_RMS_MIN);
    // The characteristic follows the quantity type that is set: 5 for a minimum and 6 for a
    // maximum, against 2 for the plain RMS.
    EXPECT_EQ(5, mn->GetTenMinSeriesDef().characteristic);
    mn->SetQuantityType(Q::IDQ_HARM_MAX);
    EXPECT_EQ(6, mn->GetTenMinSeriesDef().characteristic);
    const TStatSeriesDef s = model.Channel(ChannelDesc(4002, 1, 29))->GetStatSeriesDef();
    EXPECT_EQ(106, s.quantityId);
    EXPECT_EQ(6, s.unit);
    // Statistics have a step of 3 s, the same step in which the Statistics test counts its times.
    EXPECT_DOUBLE_EQ(3.0 / 86400, s.interval);
}

TEST(KiteChannel, TenMinuteValues)
{
    KiteModel model;
    pqtest::TraceCapture trace("DWE");
    QuantityDesc d = ChannelDesc(4012, 1, 29, 1);
    d.gain = 0.5f;
    d.offset = 1.0f;
    auto fund = model.Channel(d);
    std::vector<int16_t> block(60, 0);
    block[1] = 100; // rank 1 of a group at offset 0
    block[3] = 3000;
    // The block is 120 bytes, 60 words. Rank 1 is the word at index 1, and 100 * 0.5 + 1.0 gives
    // 51.
    EXPECT_DOUBLE_EQ(51.0, fund->GetBlockValue(block.data(), 120, 0));
    EXPECT_TRUE(trace.Contains("Harmonic Rank : 1   Raw Value(Fund):100"));

    QuantityDesc d3 = d;
    d3.rank = 3;
    auto h3 = model.Channel(d3);
    // With the flag set the stored word is already a percentage, where 32766 stands for 100. Gain
    // and offset are not applied, so 3000 gives about 9.16.
    h3->SetHarmonicInPercentWord(true);
    EXPECT_FLOAT_EQ(float(3000 * 100.0 / 32766), float(h3->GetBlockValue(block.data(), 120, 0)));
    EXPECT_TRUE(trace.Contains("Harmonic Rank : 3   Raw Value(%):3000"));
    // Without the flag: percent of the reference.
    h3->SetHarmonicInPercentWord(false);
    // The fundamental in the same block is the reference. It is scaled to 51, the third harmonic
    // to 1501, and 100 / 51 * 1501 gives about 2943 percent.
    const double reference = 100.0 * 0.5 + 1.0;
    EXPECT_FLOAT_EQ(float(100.0 / reference * (3000 * 0.5 + 1.0)),
                    float(h3->GetBlockValue(block.data(), 120, 0)));

    // Ranks beyond the group's 51 entries hold no value.
    QuantityDesc d55 = d;
    // Rank 55 is accepted when the channel is made, since the limit there is 60. The missing value
    // shows only when a block is read.
    d55.rank = 55;
    EXPECT_THROW(model.Channel(d55)->GetBlockValue(block.data(), 120, 0), EPqNoValue);
    // Interharmonics end one rank earlier than harmonics: 50 has no value, while 49 is still read.
    QuantityDesc i50 = ChannelDesc(4013, 1, 29, 50);
    EXPECT_THROW(model.Channel(i50)->GetBlockValue(block.data(), 120, 0), EPqNoValue);
    QuantityDesc i49 = ChannelDesc(4013, 2, 5, 49);
    // The temporary vector lives until the end of the whole expression, so the pointer is valid
    // during the call.
    EXPECT_FALSE(std::isnan(model.Channel(i49)->GetBlockValue(std::vector<int16_t>(60).data(), 120, 0)));

    // Outside the block (before its tag): not a value.
    QuantityDesc rmsd = ChannelDesc(4000, 1, 29);
    rmsd.exponent = 1;
    auto rms = model.Channel(rmsd);
    // Offsets are in bytes, and the last 2 bytes of the block are its tag. A word at 118 would be
    // the tag itself; the one at 116 below ends just before it.
    EXPECT_TRUE(std::isnan(rms->GetBlockValue(block.data(), 120, 118)));
    EXPECT_TRUE(trace.Contains("Buffer overrun.. when reading value @ 118"));
    // Byte 6 is word 3, and the exponent of 1 multiplies its 3000 by ten.
    EXPECT_DOUBLE_EQ(30000.0, rms->GetBlockValue(block.data(), 120, 6));
    block[58] = -7;
    EXPECT_DOUBLE_EQ(-70.0, rms->GetBlockValue(block.data(), 120, 116));

    // Frequency values come only as ten-second values.
    auto freq = model.Channel(ChannelDesc(4001, 1, 33));
    // The general decoder does not handle a frequency: it traces the fact and returns 0, which
    // must not be taken for a measured value.
    EXPECT_DOUBLE_EQ(0.0, freq->DecodeRaw(block.data()));
    EXPECT_TRUE(trace.Contains("Unknown QuantityType in GetValue:2Value is SET to 0"));
    std::vector<int16_t> samples(62, 0);
    samples[59] = 5000;
    EXPECT_DOUBLE_EQ(5000.0, freq->GetTenSecondValue(59, samples.data(), 124, 0));
    // Sample 59 occupies the bytes 118 and 119. In a block of 120 bytes these are the tag, so the
    // call throws; 124 bytes leave room.
    EXPECT_THROW(freq->GetTenSecondValue(59, samples.data(), 120, 0), com::lang::assert_exception);
}

TEST(KiteChannel, FloatsDecodeAsPythonWritesThem)
{
    KiteModel model;
    pqtest::TraceCapture trace("EW");
    orvtest::TempDir dir;
    // One block whose words are 32-bit floats in the Kite order.
    const std::string path =
        pqtest::WritePeriodic(dir, R"({"series": "kite", "days": [{"cards": [{"number": 0, "blocks": [
            {"index": 0, "words": [{"f32": 1234.5}, {"f32": -0.015625}, 7]}]}]}]})");
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // File header, day header, card header, card data header, block header.
    const size_t values = 28 + 56 + 16 + 40 + 32;
    // Without this check the copy below could read past the end of the file's bytes.
    ASSERT_GT(bytes.size(), values + 10);
    std::vector<int16_t> block(5);
    // Ten bytes are copied unchanged: two floats of two words each and then the single word 7. The
    // channel has to undo the stored word order itself.
    std::memcpy(block.data(), bytes.data() + values, 10);
    QuantityDesc d = ChannelDesc(4004, 0, 38, 0, 0);
    d.gain = 2.0f;
    d.exponent = 1;
    d.offset = 0.5f;
    auto p = model.Channel(d);
    // DecodeRaw applies neither gain, exponent nor offset. GetBlockValue does: 1234.5 x 2 x 10 +
    // 0.5 is 24690.5.
    EXPECT_FLOAT_EQ(1234.5f, float(p->DecodeRaw(block.data())));
    EXPECT_FLOAT_EQ(-0.015625f, float(p->DecodeRaw(block.data() + 2)));
    EXPECT_FLOAT_EQ(float(1234.5 * 20 + 0.5), float(p->GetBlockValue(block.data(), 12, 0)));
    // A float that would run into the tag is not read; one just before it is.
    EXPECT_FALSE(std::isnan(p->GetBlockValue(block.data(), 10, 4)));
    EXPECT_TRUE(std::isnan(p->GetBlockValue(block.data(), 10, 6)));
    auto pf = model.Channel(ChannelDesc(4006, 0, 1, 0, 0));
    // The power factor is a single 16-bit word, unlike the power itself, which is a float.
    EXPECT_DOUBLE_EQ(7.0, pf->DecodeRaw(block.data() + 4));
}

TEST(KiteChannel, ConformityAndFlagMask)
{
    KiteModel model;
    QuantityDesc d = ChannelDesc(4000, 1, 29);
    // Daily-data index 1 has its flags in the words 3 and 4 of the header, the first for the
    // positions from 0 and the second for those from 30.
    d.valueC = 1;
    auto c = model.Channel(d);
    uint32_t header[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    ConvertKite k;
    header[4] = k.ToLong(1u << 5); // as stored: word-swapped
    // Position 35 is 30 + 5, so it is bit 5 of word 4. Position 5 uses bit 5 of word 3, which is
    // still clear on the next line.
    EXPECT_EQ(2, c->GetConformityFlag(35, header));
    EXPECT_EQ(0, c->GetConformityFlag(5, header));
    header[3] = k.ToLong(1u << 5);
    EXPECT_EQ(2, c->GetConformityFlag(5, header));
    // Daily-data indexes beyond the six words of the header have no flags.
    d.valueC = 3;
    auto beyond = model.Channel(d);
    // By the same step of two words, index 3 would begin at word 7. Filling that word with ones
    // would reveal a read beyond the six flag words.
    header[7] = 0xFFFFFFFFu;
    for (uint8_t i = 0; i < 60; ++i)
        EXPECT_EQ(0, beyond->GetConformityFlag(i, header));

    // Without a list of positions no mask matches, not even one with all bits set.
    EXPECT_FALSE(c->TestFlagMask(0xFFFFFFFFu));
    // Positions count from 0, so 1 stands for the mask 0x2.
    c->SetPqParameterIndexList({1});
    EXPECT_TRUE(c->TestFlagMask(0x2));
    EXPECT_FALSE(c->TestFlagMask(0x1));
    // Positions beyond the word have no bit: 33 does not alias bit 1.
    c->SetPqParameterIndexList({33});
    EXPECT_FALSE(c->TestFlagMask(0x2));
    EXPECT_FALSE(c->TestFlagMask(0xFFFFFFFFu));
    // One matching position is enough. Position 33 is ignored and 31 is the highest bit of the
    // word.
    c->SetPqParameterIndexList({33, 31});
    EXPECT_TRUE(c->TestFlagMask(0x80000000u));
}

TEST(KiteChannel, Statistics)
{
    KiteModel model;
    QuantityDesc d = ChannelDesc(4000, 1, 29);
    d.gain = 2.0f;
    auto c = model.Channel(d);
    // The area holds value, time, value, time and one closing word. The pair at the front goes to
    // second and the later pair to first, which is easy to get the wrong way round.
    std::vector<int16_t> area = {10, 28799, 20, 100, 0};
    TValueInfo first, second;
    const double day = 40000.0;
    ASSERT_TRUE(c->GetStatistic(area.data(), 5, 0, first, second, day));
    // Times count steps of 3 s from midnight: 28799 x 3 is 86397, the last step of the day. The
    // 100 of the other pair gives 300.
    EXPECT_DOUBLE_EQ(day * 86400 + 86397, second.time);
    EXPECT_DOUBLE_EQ(20.0, second.value);
    EXPECT_DOUBLE_EQ(day * 86400 + 300, first.time);
    EXPECT_DOUBLE_EQ(40.0, first.value);
    // 28800 x 3 is 86400, already the next day, so the whole record is refused.
    area[1] = 28800;
    EXPECT_FALSE(c->GetStatistic(area.data(), 5, 0, first, second, day));
    area[1] = 0;
    // The record takes four words; three are too few, and four are just enough in the next call.
    EXPECT_FALSE(c->GetStatistic(area.data(), 3, 0, first, second, day));
    EXPECT_TRUE(c->GetStatistic(area.data(), 4, 0, first, second, day));

    // The power factor is an 8-byte record like the other 16-bit values.
    auto pf = model.Channel(ChannelDesc(4006, 0, 1, 0, 0));
    std::vector<int16_t> pfArea = {5, 3, 6, 4, 0};
    ASSERT_TRUE(pf->GetStatistic(pfArea.data(), 5, 0, first, second, day));
    EXPECT_DOUBLE_EQ(5.0, second.value);
    EXPECT_DOUBLE_EQ(6.0, first.value);
    EXPECT_DOUBLE_EQ(day * 86400 + 12, first.time);

    // Harmonic ranks: one record of 51 entries per part.
    std::vector<int16_t> harm(205, 0);
    harm[3] = 900;        // first value of rank 3
    harm[51 + 3] = 7;     // its time
    harm[102 + 3] = 1800; // second value
    harm[153 + 3] = 8;
    QuantityDesc hd = ChannelDesc(4012, 1, 29, 3);
    auto h3 = model.Channel(hd);
    h3->SetHarmonicInPercentWord(true);
    ASSERT_TRUE(h3->GetStatistic(harm.data(), 205, 0, first, second, day));
    EXPECT_DOUBLE_EQ(900 * 100.0 / 32766, second.value);
    EXPECT_DOUBLE_EQ(day * 86400 + 21, second.time);
    EXPECT_DOUBLE_EQ(1800 * 100.0 / 32766, first.value);
    hd.rank = 1;
    ASSERT_TRUE(model.Channel(hd)->GetStatistic(harm.data(), 205, 0, first, second, day));
    // The fundamental gives true with both value and time at 0.0. The time is not even the start
    // of the day, which would be day * 86400.
    EXPECT_DOUBLE_EQ(0.0, first.value);
    EXPECT_DOUBLE_EQ(0.0, first.time);
    // Entries run from rank 0 to 50, so 51 would already fall into the next part of the record.
    hd.rank = 51;
    EXPECT_FALSE(model.Channel(hd)->GetStatistic(harm.data(), 205, 0, first, second, day));
    // A frequency has no statistic, so the same area that served the RMS value is refused.
    EXPECT_FALSE(
        model.Channel(ChannelDesc(4001, 1, 33))->GetStatistic(area.data(), 5, 0, first, second, day));
}

TEST(KiteChannel, Histograms)
{
    KiteModel model;
    QuantityDesc d = ChannelDesc(4000, 1, 29);
    d.offset = 0.0f;
    d.gain = 1.0f;
    auto c = model.Channel(d);
    // The layout is one word for the class count, the lower bound, the upper bound and 64 counts,
    // 67 words in all. Each count differs, so a shifted read would show.
    std::vector<int16_t> area(67, 0);
    area[1] = 10;
    area[2] = 130;
    for (int i = 0; i < 64; ++i)
        area[3 + i] = static_cast<int16_t>(i + 1);
    THisto h;
    // Only the low byte is the number of classes: 0x40 is 64, and the 1 in the high byte is
    // ignored.
    area[0] = 0x0140;
    ASSERT_TRUE(c->GetHistogram(h, area.data(), 67, 0, 40000.0));
    ASSERT_EQ(64u, h.classes.size());
    // The outer classes are open, so values beyond the bounds are counted too. The 62 classes
    // between them divide the range from 10 to 130, each 120 / 62 wide.
    EXPECT_FLOAT_EQ(-FLT_MAX, h.classes[0].lower);
    EXPECT_FLOAT_EQ(10.0f, h.classes[0].upper);
    EXPECT_FLOAT_EQ(10.0f + 120.0f / 62, h.classes[1].upper);
    EXPECT_FLOAT_EQ(FLT_MAX, h.classes[63].upper);
    EXPECT_EQ(64u, h.classes[63].count);
    EXPECT_DOUBLE_EQ(40000.0, h.date);
    // The low byte 0x41 asks for 65 classes, one more than the record has counts for.
    area[0] = 0x0041;
    THisto refused;
    EXPECT_FALSE(c->GetHistogram(refused, area.data(), 67, 0, 40000.0));
    // A single class has no inner bounds and covers the full range of floats.
    area[0] = 1;
    THisto one;
    ASSERT_TRUE(c->GetHistogram(one, area.data(), 67, 0, 40000.0));
    ASSERT_EQ(1u, one.classes.size());
    EXPECT_FLOAT_EQ(-FLT_MAX, one.classes[0].lower);
    EXPECT_FLOAT_EQ(FLT_MAX, one.classes[0].upper);
    area[0] = 0;
    THisto none;
    // Zero classes is a valid, empty histogram and not a failure.
    EXPECT_TRUE(c->GetHistogram(none, area.data(), 67, 0, 40000.0));
    EXPECT_TRUE(none.classes.empty());
    area[0] = 2;
    THisto two;
    // Two classes are refused: both would be open ones, leaving no inner class to divide the range
    // between the bounds.
    EXPECT_FALSE(c->GetHistogram(two, area.data(), 67, 0, 40000.0));
    // The counts must lie inside the block.
    area[0] = 64;
    // 66 words are one short of the 3 + 64 needed.
    EXPECT_FALSE(c->GetHistogram(h, area.data(), 66, 0, 40000.0));

    // Harmonic record: bounds per rank, 64 counts per rank.
    std::vector<int16_t> harm(1 + 102 + 64 * 51, 0);
    harm[0] = 4;
    harm[1 + 3] = 1000;
    harm[1 + 51 + 3] = 3000;
    harm[1 + 102 + 64 * 3] = 9;
    QuantityDesc hd = ChannelDesc(4012, 1, 29, 3);
    auto h3 = model.Channel(hd);
    h3->SetHarmonicInPercentWord(true);
    THisto hh;
    ASSERT_TRUE(h3->GetHistogram(hh, harm.data(), static_cast<uint32_t>(harm.size()), 0, 1.0));
    // The record reserves 64 counts per rank, but only the 4 classes named in the first word are
    // returned.
    ASSERT_EQ(4u, hh.classes.size());
    // 1000 * 100 / 32766 is about 3.052; the bound is expected rounded to two decimals.
    EXPECT_FLOAT_EQ(3.05f, hh.classes[1].lower);
    EXPECT_EQ(9u, hh.classes[0].count);
    hd.rank = 1;
    THisto fund;
    ASSERT_TRUE(
        model.Channel(hd)->GetHistogram(fund, harm.data(), static_cast<uint32_t>(harm.size()), 0, 1.0));
    EXPECT_EQ(0u, fund.classes[0].count);
    // Rank 52 lies beyond the 51 entries, so neither bounds nor counts exist for it.
    hd.rank = 52;
    THisto far;
    EXPECT_FALSE(
        model.Channel(hd)->GetHistogram(far, harm.data(), static_cast<uint32_t>(harm.size()), 0, 1.0));
}
