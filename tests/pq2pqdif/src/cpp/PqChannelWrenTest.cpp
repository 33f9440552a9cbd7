// The Wren PQ channel: set-up, input names, quantity ids, series
// definitions and the extraction of values, statistics and histograms out of
// big-endian blocks.
#include "pq2pqdif/src/cpp/PqChannelWren.h"
#include "WrenModel.h"

#include "OrvCommon/Exceptions.h"
#include "com/util/Assert.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <vector>

namespace {

using pqtest::Be;
using pqtest::Input;
using pqtest::MakeWren;
using pqtest::Quantity;
typedef TPqChannel Q;

const ConvertWren kWrenConverter;

// A name is made of board + 1, code / 8 + 1, the letter A and code % 8 + 1. Board 2 with code 63
// gives 3, 8, A and 8.
TEST(PqChannelWrenTest, InputNames)
{
    struct Case {
        uint8_t board, code;
        const char* name;
    };
    const Case cases[] = {{0, 0, "11A1"}, {1, 7, "21A8"}, {0, 8, "12A1"}, {0, 10, "12A3"}, {2, 63, "38A8"}};
    for (const Case& c : cases)
        EXPECT_EQ(c.name, MakeInputName(c.board, c.code));
    PQ_CALC_QUANTITY q = Quantity(1, VOLTS);
    q.aInputs[0] = Input(9, 1, 1, 1, 4);
    // The last argument is the board. Board 1 with code 9 gives 22A2, since 9 / 8 + 1 and 9 % 8 +
    // 1 are both 2.
    auto ch = MakeWren(&kWrenConverter, q, VOLTAGE, 0, 0, 1);
    std::string name = "unchanged";
    EXPECT_TRUE(ch->GetInputName(0, name));
    EXPECT_EQ("22A2", name);
    name = "unchanged";
    // Entry 1 has no input. The result is false and the caller's string keeps its old value, so a
    // caller has to look at the result before using the name.
    EXPECT_FALSE(ch->GetInputName(1, name));
    EXPECT_EQ("unchanged", name);
    // The entries are 0 to 2. An index beyond them asserts, unlike an entry that is merely unused,
    // which returns false.
    EXPECT_THROW(ch->GetInputName(3, name), com::lang::assert_exception);
    // An entry without an input gives no name.
    q.aInputs[0] = pqtest::NoInput();
    EXPECT_FALSE(MakeWren(&kWrenConverter, q, VOLTAGE)->GetInputName(0, name));
}

TEST(PqChannelWrenTest, SetInputBounds)
{
    auto ch = MakeWren(&kWrenConverter, Quantity(11, WATTS), POWER);
    // Entries run from 0 to 2 and codes from 0 to 63. The first two pairs each break one limit by
    // one step, and 255 is the largest index the type can hold.
    const std::pair<uint8_t, uint8_t> bad[] = {{3, 5}, {1, 64}, {255, 0}};
    for (const auto& b : bad) {
        try {
            ch->SetInput(b.first, b.second);
            ADD_FAILURE() << int(b.first) << "/" << int(b.second);
        } catch (const EOrv32LogException& e) {
            EXPECT_EQ(2, e.GetLogKind());
            EXPECT_EQ(55500, e.GetNumber());
            EXPECT_EQ(1322, e.m_LogCode);
        }
    }
    // The highest entry with the highest code is still accepted.
    ch->SetInput(2, 63);
    EXPECT_EQ(63, ch->GetInputCode(2));
    // Entry 1 still reads 255, the mark for no input, so the rejected pair 1/64 wrote nothing
    // before it threw.
    EXPECT_EQ(255, ch->GetInputCode(1));
}

TEST(PqChannelWrenTest, SetupFromTheRecord)
{
    PQ_CALC_QUANTITY q = Quantity(6, PERUNIT, 1.5f, 0.25f);
    q.wId = 0x3412;
    q.byVariant = 9;
    q.byOption = 4;
    q.dwWord38 = 0xCAFE;
    q.aInputs[0] = Input(5, 1, 2, 7, 11);
    q.aInputs[1] = Input(6, 1, 3, 7, 12);
    // The arguments after the type are rank 0, card 3 and board 2; the '<' selects a nominal
    // frequency of 60 Hz.
    auto ch = MakeWren(&kWrenConverter, q, VOLTAGE, 0, 3, 2, '<');
    // The type is not the record's code: code 6 becomes quantity type 7, as the table in
    // QuantityCodes has it.
    EXPECT_EQ(Q::IDQ_SHRT_FLKR, ch->GetQuantityType());
    EXPECT_EQ(3, ch->GetPqCard());
    EXPECT_EQ(2, ch->GetPhase());
    EXPECT_EQ(7, ch->GetCircuit());
    EXPECT_EQ(PERUNIT, ch->GetUnit());
    EXPECT_EQ(9, ch->GetVariant());
    EXPECT_EQ(0x3412, ch->GetCalcQuantityId());
    EXPECT_EQ(4, ch->GetOption());
    EXPECT_EQ(0xCAFE, ch->GetRecordWord());
    // The channel's full scale is 32766 and not the 1.5 of the record. The record's scale and
    // offset appear in the fullScale and offset of the physical channel below, while
    // fullScaleValue repeats the 32766.
    EXPECT_EQ(32766.0f, ch->GetFullScale());
    EXPECT_EQ(60, ch->GetNominalFrequency());
    EXPECT_EQ(80.0f, ch->GetLimitHighFloat());
    // The argument is an entry index from 0, and the result is the last argument of that entry's
    // Input. The unused entry 2 gives 255.
    EXPECT_EQ(11, ch->GetInputOfPhase(0));
    EXPECT_EQ(12, ch->GetInputOfPhase(1));
    EXPECT_EQ(255, ch->GetInputOfPhase(2));
    // The number of entry 0 is given for the channel's own card, here 3; another card gives -1.
    // GetInputNumber answers in the same way.
    EXPECT_EQ(11, ch->GetInputOfCard(3));
    EXPECT_EQ(-1, ch->GetInputOfCard(0));
    EXPECT_EQ(11, ch->GetInputNumber(3));
    EXPECT_EQ(-1, ch->GetInputNumber(0));
    const TPhysicalChannel p = ch->GetPhysicalChannel();
    EXPECT_EQ(2, p.index);
    EXPECT_EQ(VOLTAGE, p.kind);
    // Board 2 and code 5 of the first entry give 31A6.
    EXPECT_EQ("31A6", p.name);
    EXPECT_EQ(230.0f, p.reference);
    EXPECT_EQ(32766.0f, p.fullScaleValue);
    EXPECT_EQ(1.5f, p.fullScale);
    EXPECT_EQ(0.25f, p.offset);
    EXPECT_EQ(0.0f, p.ratio);
}

TEST(PqChannelWrenTest, QuantityCodes)
{
    // Most codes equal their quantity type, but 6 and 7 shift to 7 and 8. Codes without a type,
    // such as 8, 15 and 25, give 0 instead of an error, so a caller must be ready for type 0.
    const std::pair<int, int> table[] = {{1, 1},  {2, 2},   {3, 3},   {4, 4},   {5, 5},
                                         {6, 7},  {7, 8},   {8, 0},   {11, 11}, {14, 14},
                                         {15, 0}, {21, 21}, {24, 24}, {25, 0},  {0, 0}};
    for (const auto& t : table)
        EXPECT_EQ(t.second, QuantityTypeOfCode(uint8_t(t.first))) << t.first;
}

// The id depends on channel type, quantity type and, for harmonics, the rank: THD is 106 on
// voltage but 229 on current. One channel is retyped for each row, so the id has to be worked out
// from the current fields at each call and cannot be fixed at set-up.
TEST(PqChannelWrenTest, QuantityIds)
{
    struct Case {
        PqChannelType type;
        Q::PqQuantityType q;
        uint8_t rank;
        int32_t id;
    };
    const Case cases[] = {
        {VOLTAGE, Q::IDQ_RMS_MAX, 0, 2},    {VOLTAGE, Q::IDQ_FREQUENCY, 0, 111},
        {VOLTAGE, Q::IDQ_HARM, 3, 8},       {VOLTAGE, Q::IDQ_IHARM, 3, 59},
        {VOLTAGE, Q::IDQ_THD, 0, 106},      {VOLTAGE, Q::IDQ_SHRT_FLKR, 0, 116},
        {VOLTAGE, Q::IDQ_SIGNAL, 0, 112},   {VOLTAGE, Q::IDQ_LONG_FLKR, 0, 117},
        {CURRENT, Q::IDQ_RMS, 0, 126},      {CURRENT, Q::IDQ_HARM, 2, 131},
        {CURRENT, Q::IDQ_IHARM, 2, 181},    {CURRENT, Q::IDQ_THD, 0, 229},
        {POWER, Q::IDQ_QPINTG, 0, 238},     {POWER, Q::IDQ_Q, 0, 239},
        {POWER, Q::IDQ_S, 0, 240},          {POWER, Q::IDQ_PF, 0, 392},
        {VOLTAGE_SEQ, Q::IDQ_S2S1, 0, 121}, {CURRENT_SEQ, Q::IDQ_SPOS, 0, 234},
    };
    auto ch = MakeWren(&kWrenConverter, Quantity(1, VOLTS), VOLTAGE);
    for (const Case& c : cases) {
        ch->SetChannelType(c.type);
        ch->SetQuantityType(c.q);
        ch->SetRank(c.rank);
        EXPECT_EQ(c.id, ch->GetQuantityId()) << c.type << "/" << c.q;
    }
    // Frequency has an id on a voltage channel only in this table; on a current channel the pair
    // has none and asserts. The same holds for a channel type outside the enumeration, such as 9.
    ch->SetChannelType(CURRENT);
    ch->SetQuantityType(Q::IDQ_FREQUENCY);
    EXPECT_THROW(ch->GetQuantityId(), com::lang::assert_exception);
    ch->SetChannelType(static_cast<PqChannelType>(9));
    EXPECT_THROW(ch->GetQuantityId(), com::lang::assert_exception);
}

// Intervals are fractions of a day: 1/8640 is 10 seconds, 1/28800 is 3 seconds, 1/144 is 10
// minutes, 1/96 is 15 minutes and 1/12 is 2 hours. The quantity type selects between them, so
// frequency has its own interval even in the ten-minute definition.
TEST(PqChannelWrenTest, SeriesDefinitions)
{
    auto f = MakeWren(&kWrenConverter, Quantity(2, HERTZ), VOLTAGE);
    const TSeriesDef d = f->GetTenMinSeriesDef();
    EXPECT_EQ(111, d.quantityId);
    // Frequency belongs to no single phase, so the definition carries -1 although the channel
    // itself sits on a voltage input.
    EXPECT_EQ(-1, d.phase);
    EXPECT_EQ(7, d.unit);
    EXPECT_EQ(8, d.storage);
    EXPECT_DOUBLE_EQ(1.0 / 8640, d.interval);
    EXPECT_EQ(1, d.characteristic);
    EXPECT_EQ(-1.0, d.limit);
    EXPECT_EQ(-1, d.mark);
    auto max = MakeWren(&kWrenConverter, Quantity(1, VOLTS), VOLTAGE);
    max->SetQuantityType(Q::IDQ_RMS_MAX);
    EXPECT_DOUBLE_EQ(1.0 / 144, max->GetTenMinSeriesDef().interval);
    EXPECT_EQ(6, max->GetTenMinSeriesDef().characteristic);
    auto h0 = MakeWren(&kWrenConverter, Quantity(3, VOLTS), VOLTAGE, 0);
    auto h1 = MakeWren(&kWrenConverter, Quantity(3, VOLTS), VOLTAGE, 1);
    auto hi = MakeWren(&kWrenConverter, Quantity(3, AMPS), CURRENT, 1);
    // Unit 3 is volts, 5 amperes and 6 percent. Rank 0 of the voltage harmonics stays in volts and
    // the higher rank is given in percent, while current harmonics stay in amperes.
    EXPECT_EQ(3, h0->GetTenMinSeriesDef().unit);
    EXPECT_EQ(6, h1->GetTenMinSeriesDef().unit);
    EXPECT_EQ(5, hi->GetTenMinSeriesDef().unit);
    // In the statistics rank 0 of the voltage is in percent as well, unlike its ten-minute series.
    // The factors in FactorsOfVoltageHarmonics have to follow the same split, or values and units
    // would disagree.
    EXPECT_EQ(6, h0->GetStatSeriesDef().unit);
    EXPECT_EQ(5, hi->GetStatSeriesDef().unit);
    EXPECT_DOUBLE_EQ(1.0 / 28800, h0->GetStatSeriesDef().interval);
    auto s = MakeWren(&kWrenConverter, Quantity(7, VOLTS), VOLTAGE);
    EXPECT_EQ(6, s->GetStatSeriesDef().unit);
    EXPECT_EQ(1, s->GetStatSeriesDef().characteristic);
    auto e = MakeWren(&kWrenConverter, Quantity(11, WATTHOURS), POWER);
    e->SetQuantityType(Q::IDQ_QPINTG);
    EXPECT_DOUBLE_EQ(1.0 / 96, e->GetTenMinSeriesDef().interval);
    EXPECT_EQ(8, e->GetTenMinSeriesDef().unit);
    // Retyping the same channel changes the interval from 15 minutes to 2 hours, because the
    // definition is built afresh from the quantity type.
    e->SetQuantityType(Q::IDQ_LONG_FLKR);
    EXPECT_DOUBLE_EQ(1.0 / 12, e->GetTenMinSeriesDef().interval);
    EXPECT_EQ(2, GetSeriesCharacteristic(Q::IDQ_S));
    EXPECT_EQ(0, GetSeriesCharacteristic(Q::IDQ_SHRT_FLKR));
    EXPECT_EQ(5, GetSeriesCharacteristic(Q::IDQ_RMS_MIN));
}

TEST(PqChannelWrenTest, FactorsOfVoltageHarmonics)
{
    auto h0 = MakeWren(&kWrenConverter, Quantity(3, VOLTS), VOLTAGE, 0);
    auto h1 = MakeWren(&kWrenConverter, Quantity(3, VOLTS), VOLTAGE, 1);
    auto i1 = MakeWren(&kWrenConverter, Quantity(3, AMPS), CURRENT, 1);
    // The quotient is formed in float and then widened. The checks below compare exactly, so a
    // factor computed in double would fail them in the last digits.
    const double percent = double(100.0f / 230.0f);
    // The value factor leaves rank 0 in volts, while the class factor turns it into percent of the
    // 230 V reference. From rank 1 on the test expects both to be 100 / 230.
    EXPECT_EQ(1.0, h0->GetValueFactor());
    EXPECT_EQ(percent, h0->GetClassFactor());
    EXPECT_EQ(percent, h1->GetValueFactor());
    EXPECT_EQ(percent, h1->GetClassFactor());
    EXPECT_EQ(1.0, i1->GetValueFactor());
    EXPECT_EQ(1.0, i1->GetClassFactor());
}

TEST(PqChannelWrenTest, FrequencyTenSecondValues)
{
    auto f = MakeWren(&kWrenConverter, Quantity(2, HERTZ), VOLTAGE);
    std::vector<int16_t> block(64, 0);
    // Offset 4 is a byte offset, so sample 0 is word 2 and sample 1 is word 3. A word counts the
    // deviation from nominal in steps of 1/2048 Hz: 2048 gives 50 + 1, and 0 gives 50 exactly.
    block[2] = Be(2048);
    block[3] = Be(-2048);
    EXPECT_DOUBLE_EQ(51.0, f->GetTenSecondValue(0, block.data(), 128, 4));
    EXPECT_DOUBLE_EQ(49.0, f->GetTenSecondValue(1, block.data(), 128, 4));
    EXPECT_DOUBLE_EQ(50.0, f->GetTenSecondValue(2, block.data(), 128, 4));
    auto f60 = MakeWren(&kWrenConverter, Quantity(2, HERTZ), VOLTAGE, 0, 0, 0, '<');
    EXPECT_DOUBLE_EQ(61.0, f60->GetTenSecondValue(0, block.data(), 128, 4));
    // The sixtieth sample must lie before the end of the buffer.
    EXPECT_THROW(f->GetTenSecondValue(59, block.data(), 124, 4), EPqNoValue);
    // Sample 59 lies at byte 4 + 59 * 2 = 122 and ends at 124. A size of 124 is refused and 126
    // accepted, so at least one more word has to follow the field.
    EXPECT_NO_THROW(f->GetTenSecondValue(59, block.data(), 126, 4));
}

TEST(PqChannelWrenTest, TenMinuteValues)
{
    std::vector<int16_t> block(200, 0);
    block[0] = Be(0x4000);
    block[1] = Be(0x2000);  // HARM rank 0 at offset 0: word 1
    block[3] = Be(0x1000);  // IHARM rank 3 at offset 2: word 1 + 2
    block[10] = Be(0x3F80); // 1.0f big-endian at byte 20
    block[11] = Be(0x0000);
    block[12] = Be(8192); // PF 0.5
    auto rms = MakeWren(&kWrenConverter, Quantity(1, VOLTS, 2.0f, 1.0f), VOLTAGE);
    // 0x4000 is 16384, half of 32768. Scale 2 and offset 1 make it 0.5 * 2 + 1 = 2. The size 400
    // and the offsets of this method are in bytes.
    EXPECT_DOUBLE_EQ(2.0, rms->GetBlockValue(block.data(), 400, 0));
    auto h0 = MakeWren(&kWrenConverter, Quantity(3, VOLTS), VOLTAGE, 0);
    EXPECT_DOUBLE_EQ(0.25, h0->GetBlockValue(block.data(), 400, 0));
    // Interharmonic columns start at rank 1, so rank 3 is column 2. The word 0x1000 is 4096 /
    // 32768 = 0.125, and the voltage factor turns it into percent.
    auto ih3 = MakeWren(&kWrenConverter, Quantity(4, VOLTS), VOLTAGE, 3);
    EXPECT_FLOAT_EQ(float(0.125 * (100.0f / 230.0f)), float(ih3->GetBlockValue(block.data(), 400, 2)));
    // Rank 0 has no interharmonic column: rank - 1 would point in front of the array. Rank 51
    // would be column 50, one past the 50 that exist.
    auto ih0 = MakeWren(&kWrenConverter, Quantity(4, VOLTS), VOLTAGE, 0);
    EXPECT_THROW(ih0->GetBlockValue(block.data(), 400, 2), EPqNoValue);
    auto ih51 = MakeWren(&kWrenConverter, Quantity(4, VOLTS), VOLTAGE, 51);
    EXPECT_THROW(ih51->GetBlockValue(block.data(), 400, 2), EPqNoValue);
    // Harmonics use column rank + 1 of 51, so rank 49 is the last one; rank 50 would read the item
    // that follows.
    auto h50 = MakeWren(&kWrenConverter, Quantity(3, VOLTS), VOLTAGE, 50);
    EXPECT_THROW(h50->GetBlockValue(block.data(), 400, 0), EPqNoValue);
    auto p = MakeWren(&kWrenConverter, Quantity(11, WATTS, 3.0f), POWER);
    // Power is a 32-bit float whose high word comes first, so words 10 and 11 are read together
    // and then multiplied by the scale of 3.
    EXPECT_DOUBLE_EQ(3.0, p->GetBlockValue(block.data(), 400, 20));
    auto pf = MakeWren(&kWrenConverter, Quantity(14, PERUNIT), POWER);
    // The power factor has a scale of its own, 16384 for 1.0, so 8192 is 0.5 and not the 0.25 it
    // would be for RMS.
    EXPECT_DOUBLE_EQ(0.5, pf->GetBlockValue(block.data(), 400, 24));
    // Odd offsets are rounded down; fields at or beyond the tag give none.
    EXPECT_DOUBLE_EQ(2.0, rms->GetBlockValue(block.data(), 400, 1));
    EXPECT_THROW(rms->GetBlockValue(block.data(), 400, 398), EPqNoValue);
    EXPECT_THROW(p->GetBlockValue(block.data(), 400, 396), EPqNoValue);
    // Adding the field size to this offset in 32 bits would wrap round to 0 and look valid, so the
    // range check has to withstand it.
    EXPECT_THROW(rms->GetBlockValue(block.data(), 400, 0xFFFFFFFEu), EPqNoValue);
    auto sig = MakeWren(&kWrenConverter, Quantity(7, VOLTS), VOLTAGE);
    // A quantity that has no ten-minute item asserts, whereas a missing value throws EPqNoValue;
    // callers can tell the two apart.
    EXPECT_THROW(sig->GetBlockValue(block.data(), 400, 0), com::lang::assert_exception);
}

TEST(PqChannelWrenTest, StatisticPairs)
{
    std::vector<int16_t> block(20, 0);
    block[0] = Be(0x4000); // maximum
    block[1] = Be(28799);  // its time
    block[2] = Be(0x2000); // minimum
    block[3] = Be(100);    // its time
    auto rms = MakeWren(&kWrenConverter, Quantity(1, VOLTS, 2.0f), VOLTAGE);
    TValueInfo lo, hi;
    // The size is in words here, not in bytes as for GetBlockValue. The item holds the maximum,
    // its time, the minimum and its time.
    ASSERT_TRUE(rms->GetStatistic(block.data(), 20, 0, lo, hi, 36527.0));
    EXPECT_DOUBLE_EQ(1.0, hi.value);
    EXPECT_DOUBLE_EQ(0.5, lo.value);
    // Times count steps of 3 seconds from the start of the day. The largest valid step, 28799, is
    // 86397 seconds; 28800 would already be the next day and is refused below.
    EXPECT_DOUBLE_EQ(36527.0 * 86400 + 3 * 28799, hi.time);
    EXPECT_DOUBLE_EQ(36527.0 * 86400 + 300, lo.time);
    EXPECT_EQ(0, hi.flag);
    block[1] = Be(28800);
    EXPECT_FALSE(rms->GetStatistic(block.data(), 20, 0, lo, hi, 36527.0));
    // A valid time is put back, so that the next result depends on the size alone.
    block[1] = Be(1);
    // The minimum's time is word 3: four words hold the item.
    EXPECT_FALSE(rms->GetStatistic(block.data(), 3, 0, lo, hi, 36527.0));
    EXPECT_TRUE(rms->GetStatistic(block.data(), 4, 0, lo, hi, 36527.0));
    auto freq = MakeWren(&kWrenConverter, Quantity(2, HERTZ), VOLTAGE);
    // Frequency has no statistics, which gives false and no exception.
    EXPECT_FALSE(freq->GetStatistic(block.data(), 20, 0, lo, hi, 0));
    // The power factor is a 16-bit value in an 8-byte item like RMS.
    block[1] = Be(5);
    auto pf = MakeWren(&kWrenConverter, Quantity(14, PERUNIT), POWER);
    ASSERT_TRUE(pf->GetStatistic(block.data(), 4, 0, lo, hi, 0));
    EXPECT_DOUBLE_EQ(1.0, hi.value);
    EXPECT_DOUBLE_EQ(15.0, hi.time);
    EXPECT_DOUBLE_EQ(0.5, lo.value);
    EXPECT_DOUBLE_EQ(300.0, lo.time);
    // Active power: 32-bit values, the item of 6 words.
    std::vector<int16_t> p(7, 0);
    p[0] = Be(0x3F80); // 1.0f
    p[2] = Be(7);
    p[3] = Be(0x4000); // 2.0f
    p[5] = Be(8);
    auto active = MakeWren(&kWrenConverter, Quantity(11, WATTS), POWER);
    ASSERT_TRUE(active->GetStatistic(p.data(), 7, 0, lo, hi, 0));
    EXPECT_DOUBLE_EQ(1.0, hi.value);
    EXPECT_DOUBLE_EQ(21.0, hi.time);
    EXPECT_DOUBLE_EQ(2.0, lo.value);
    EXPECT_DOUBLE_EQ(24.0, lo.time);
    // Word 5, the time of the minimum, is just outside a size of 5.
    EXPECT_FALSE(active->GetStatistic(p.data(), 5, 0, lo, hi, 0));
}

TEST(PqChannelWrenTest, HarmonicStatisticColumns)
{
    // Four arrays of 51 words: maxima, their times, minima, their times.
    std::vector<int16_t> block(4 * 51 + 1, 0);
    // Rank r uses column r + 1 in each of the four arrays, so rank 2 reads words 3, 54, 105 and
    // 156.
    const int rank = 2, col = rank + 1;
    block[col] = Be(0x4000);
    block[51 + col] = Be(10);
    block[102 + col] = Be(0x2000);
    block[153 + col] = Be(20);
    auto h = MakeWren(&kWrenConverter, Quantity(3, AMPS), CURRENT, rank);
    TValueInfo lo, hi;
    ASSERT_TRUE(h->GetStatistic(block.data(), uint32_t(block.size()), 0, lo, hi, 0));
    EXPECT_DOUBLE_EQ(0.5, hi.value);
    EXPECT_DOUBLE_EQ(30, hi.time);
    EXPECT_DOUBLE_EQ(0.25, lo.value);
    auto h50 = MakeWren(&kWrenConverter, Quantity(3, AMPS), CURRENT, 50);
    // Rank 50 would be column 51, which is the first word of the next array. Its last word, 153 +
    // 51 = 204, still lies inside the 205 words, so the buffer size alone would not catch it and
    // the rank has to be checked.
    EXPECT_FALSE(h50->GetStatistic(block.data(), uint32_t(block.size()), 0, lo, hi, 0));
}

TEST(PqChannelWrenTest, HistogramClasses)
{
    std::vector<int16_t> block(70, 0);
    block[0] = Be(10);
    for (int k = 0; k < 10; ++k)
        block[1 + k] = Be(k + 100);
    auto rms = MakeWren(&kWrenConverter, Quantity(1, VOLTS), VOLTAGE);
    THisto h;
    // Word 0 holds the number of classes and the counts follow it. The outer two classes are open
    // to -FLT_MAX and FLT_MAX; the other eight share the range from 0 to 80, each 10 wide.
    ASSERT_TRUE(rms->GetHistogram(h, block.data(), 70, 0, 36527.0));
    ASSERT_EQ(10u, h.classes.size());
    EXPECT_EQ(-FLT_MAX, h.classes[0].lower);
    EXPECT_EQ(0.0f, h.classes[0].upper);
    for (int k = 1; k < 9; ++k) {
        EXPECT_FLOAT_EQ(10.0f * (k - 1), h.classes[k].lower) << k;
        EXPECT_FLOAT_EQ(10.0f * k, h.classes[k].upper) << k;
    }
    EXPECT_FLOAT_EQ(80.0f, h.classes[9].lower);
    EXPECT_EQ(FLT_MAX, h.classes[9].upper);
    EXPECT_EQ(100u, h.classes[0].count);
    EXPECT_EQ(109u, h.classes[9].count);
    EXPECT_EQ(36527.0, h.date);
    // Two classes or fewer leave no inner class to divide the range by, and 65 is more than the 64
    // an item has room for. The result stays empty in these cases.
    for (int n : {2, 1, 0, 65}) {
        block[0] = Be(n);
        THisto none;
        EXPECT_FALSE(rms->GetHistogram(none, block.data(), 70, 0, 0)) << n;
        EXPECT_TRUE(none.classes.empty());
    }
    block[0] = Be(10);
    // The item is 65 words long whatever its count says. A size of exactly 65 is refused, so a
    // word has to follow the item.
    EXPECT_FALSE(rms->GetHistogram(h, block.data(), 65, 0, 0));
}

TEST(PqChannelWrenTest, HarmonicHistogramBlocksLieInTheArea)
{
    // A count word and 51 blocks of 64 classes; rank r is block r + 1.
    const uint32_t words = 1 + 51 * 64 + 1;
    std::vector<int16_t> block(words, 0);
    block[0] = Be(5);
    block[1 + 64 * 3] = Be(77); // rank 2, class 0
    auto h2 = MakeWren(&kWrenConverter, Quantity(3, AMPS), CURRENT, 2);
    THisto h;
    ASSERT_TRUE(h2->GetHistogram(h, block.data(), words, 0, 0));
    EXPECT_EQ(77u, h.classes[0].count);
    auto h49 = MakeWren(&kWrenConverter, Quantity(3, AMPS), CURRENT, 49);
    THisto last;
    EXPECT_TRUE(h49->GetHistogram(last, block.data(), words, 0, 0));
    // The same rank over an area that ends inside its block.
    THisto cut;
    // Rank 49 starts at word 1 + 50 * 64 = 3201 and the cut area has 3226 words. The five used
    // classes would still fit, but the whole block of 64 must lie inside.
    EXPECT_FALSE(h49->GetHistogram(cut, block.data(), words - 40, 0, 0));
    auto h50 = MakeWren(&kWrenConverter, Quantity(3, AMPS), CURRENT, 50);
    EXPECT_FALSE(h50->GetHistogram(cut, block.data(), words, 0, 0));
}

TEST(PqChannelWrenTest, ConformityFlags)
{
    uint32_t header[8] = {0};
    const ConvertWren w;
    // Physical index 7: the second pair of words (3 and 4 of the header).
    header[4] = w.ToLong(1u << 1);
    header[3] = w.ToLong(1u << 4);
    // Word 2 belongs to another physical index. It is filled with ones so that reading the wrong
    // pair would show up as a flag.
    header[2] = w.ToLong(0xFFFFFFFFu);
    PQ_CALC_QUANTITY q = Quantity(2, HERTZ);
    q.aInputs[0] = Input(0, 3, 1, 1, 7);
    auto f = MakeWren(&kWrenConverter, q, VOLTAGE);
    EXPECT_EQ(2, f->GetConformityFlag(31, header));
    EXPECT_EQ(0, f->GetConformityFlag(30, header));
    EXPECT_EQ(2, f->GetConformityFlag(4, header));
    EXPECT_EQ(0, f->GetConformityFlag(1, header));
    // Index 18 and the larger ones tried have no pair of words in the header. They must give 0
    // even though each bit is set.
    for (uint8_t p : {18, 200, 255}) {
        q.aInputs[0] = Input(0, 3, 1, 1, p);
        auto none = MakeWren(&kWrenConverter, q, VOLTAGE);
        uint32_t all[8];
        std::fill(all, all + 8, 0xFFFFFFFFu);
        EXPECT_EQ(0, none->GetConformityFlag(5, all)) << int(p);
    }
}

TEST(PqChannelWrenTest, DataKinds)
{
    auto ch = MakeWren(&kWrenConverter, Quantity(1, VOLTS), VOLTAGE);
    for (int q = 0; q <= 35; ++q) {
        ch->SetQuantityType(static_cast<Q::PqQuantityType>(q));
        // Type 4, the interharmonics, has ten-minute data but reports neither statistics nor
        // histograms, although the offset maps reserve room for it in both sections. The room must
        // stay, because the items behind it depend on it.
        const bool ten = (q >= 1 && q <= 5) || q == 7 || (q >= 11 && q <= 14) || (q >= 21 && q <= 27);
        const bool stat = q == 1 || q == 3 || q == 5 || q == 11 || q == 12 || q == 14 || (q >= 21 && q <= 24);
        const bool histo = q == 1 || q == 3 || q == 5 || q == 24;
        EXPECT_EQ(ten, ch->HasTenMinData()) << q;
        EXPECT_EQ(stat, ch->HasStatData()) << q;
        EXPECT_EQ(histo, ch->HasHistoData()) << q;
    }
    EXPECT_FALSE(ch->TestFlagMask(0xFFFFFFFFu));
}

} // namespace
