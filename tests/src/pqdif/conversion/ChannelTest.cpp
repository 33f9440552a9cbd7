// Circuits and channels over faked device files: kept and merged entries,
// scaling, the square-root-of-two rule, first-cycle values, missing samples.
#include "src/pqdif/orvcircuit.h"

#include "ConversionTestSupport.h"
#include "OrvCommon/PqdifIdentifiers.h"
#include "platform/vcl/DateTime.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace HarlVontar;
using corvane::test::TFakeConfigurationFile;
using corvane::test::TFakeTemporaryFile;

using corvane::test::Entry;
using corvane::test::Sine;

// Builds channels and circuits directly on in-memory device files and checks the series they hand
// back. A test fills the fake's channel map, describes each entry with Entry, then constructs a
// TOrvChannel, or a TOrvCircuit that makes its channels from a list of entries. GetDataInfo shows
// the scale settled for an entry, while GetChannelSeries applies it, leaves out the samples
// missing from the first entry and derives nominal and base from the first cycle. The last two
// tests turn to the base classes of the files and to the decoding of device times.
TEST(OrvChannel, SineIsScaledAndItsFirstCycleGivesBaseAndNominal)
{
    TFakeTemporaryFile temp(39156.6, 0.0002); // 5000 sps: 100 samples per cycle at 50 Hz
    // Two and a half cycles, so a base taken over the whole record would differ from the first
    // cycle's. One gap falls inside the first cycle and one after it.
    std::vector<double> raw = Sine(100, 100, 250);
    raw[3] = MissingValue;
    raw[120] = MissingValue;
    temp.channels[7] = raw;
    TLocalChannelInfo e = Entry(7, ID_PHASE_AN);
    e.Scale = 2.0f;
    e.Offset = 1.0f;
    e.ScaleRule = 0;
    TOrvChannel ch(&temp, e, 50, 1, 0);
    EXPECT_EQ(ch.GetDataInfo(0).SamplesPerCycle, 100u);
    EXPECT_EQ(ch.GetDataInfo(0).Scale, 2.0f); // no factor at 5000 sps
    TChannelSeries s = ch.GetChannelSeries();
    ASSERT_EQ(s.Times.size(), 248u);
    ASSERT_EQ(s.Values.size(), 1u);
    ASSERT_EQ(s.Values[0].size(), 248u);
    double peak = 0, sum = 0;
    size_t used = 0;
    // k walks the raw samples and j the kept ones: after the gap at 3, raw sample 4 is compared
    // with output 3.
    for (size_t k = 0, j = 0; k < raw.size(); ++k) {
        if (raw[k] == MissingValue)
            continue;
        double v = raw[k] * 2 + 1;
        EXPECT_DOUBLE_EQ(s.Values[0][j], v);
        // Seconds since 1899-12-30: the gap keeps the next sample's own time.
        EXPECT_NEAR(s.Times[j], 39156.6 * 86400 + k * 0.0002, 1e-4) << k;
        // The first cycle is the first 100 kept samples, so with index 3 gone it runs on to raw
        // index 100. The crest gives the peak, 100 x 2 + 1 = 201; the trough reaches only 199 in
        // magnitude.
        if (j < 100) {
            peak = std::max(peak, std::fabs(v));
            sum += v * v;
            ++used;
        }
        ++j;
    }
    EXPECT_DOUBLE_EQ(s.Nominal, peak);
    EXPECT_NEAR(s.BaseQuantity, std::sqrt(sum / used), 1e-9);
}

// An offset of 0.2 s at 0.0002 s a sample puts the trigger at sample 1000. Sample k stands at k x
// 0.0002 - 0.2, so the record runs from -0.2 to 0.1998. The last constructor argument is 1 here;
// the sine test passes 0 and gets absolute seconds.
TEST(OrvChannel, RelativeTimesStartBeforeTheTriggerByTheOffset)
{
    TFakeTemporaryFile temp(39156.6, 0.0002, 0.2);
    temp.channels[1] = std::vector<double>(2000, 1.0);
    TOrvChannel ch(&temp, Entry(1, ID_PHASE_AN), 50, 1, 1);
    TChannelSeries s = ch.GetChannelSeries();
    EXPECT_DOUBLE_EQ(s.Times[0], -0.2);
    EXPECT_NEAR(s.Times[1000], 0.0, 1e-12);
    EXPECT_NEAR(s.Times[1999], 1999 * 0.0002 - 0.2, 1e-12);
}

// Under rule 0 the sampling rate decides: 6400 and 5001 sps take the root of two, 5000 sps and one
// sample in 600 s do not. Under rule 1 the rows go the other way, no factor at 6400 sps with flag
// 1 and the root at 5000 sps with flag 0. Rule 7 gives none even at 6400 sps.
TEST(OrvChannel, SquareRootOfTwoRule)
{
    struct Case {
        double interval;
        int32_t rule;
        uint32_t flags;
        float factor;
        uint32_t perCycle;
    };
    // A float, because the scale is compared for exact equality and the expected product has to be
    // rounded as a float too.
    const float r2 = std::sqrt(2.0f);
    const Case cases[] = {
        {1.0 / 6400, 0, 0, r2, 128}, {0.0002, 0, 0, 1.0f, 100},     {1.0 / 6400, 1, 1, 1.0f, 128},
        {0.0002, 1, 0, r2, 100},     {1.0 / 6400, 7, 0, 1.0f, 128}, {600.0, 0, 0, 1.0f, 0},
        {1.0 / 5001, 0, 0, r2, 100},
    };
    for (const Case& c : cases) {
        TFakeTemporaryFile temp(39156.0, c.interval);
        temp.channels[1] = {1.0};
        TLocalChannelInfo e = Entry(1, ID_PHASE_AN);
        e.Scale = 3.0f;
        e.Offset = 0.5f;
        e.ScaleRule = c.rule;
        e.Flags = c.flags;
        TOrvChannel ch(&temp, e, 50, 1, 0);
        // The factor covers the offset as well as the scale: 3.0 and 0.5 become about 4.243 and
        // 0.707.
        EXPECT_EQ(ch.GetDataInfo(0).Scale, 3.0f * c.factor) << c.interval << " rule " << c.rule;
        EXPECT_EQ(ch.GetDataInfo(0).Offset, 0.5f * c.factor) << c.interval << " rule " << c.rule;
        // 5001 / 50 is 100.02 and counts as 100, the same as at 5000 sps, so the factor cannot be
        // chosen from the samples per cycle. At 600 s a sample the count falls to 0.
        EXPECT_EQ(ch.GetDataInfo(0).SamplesPerCycle, c.perCycle) << c.interval;
    }
}

TEST(OrvChannel, NoFirstCycleGivesBaseMinusOneAndValueLogHasNone)
{
    TFakeTemporaryFile temp(39156.0, 0.0002);
    // Three samples fall far short of the 100 in a cycle at this rate.
    temp.channels[1] = {5, 6, 7};
    TLocalChannelInfo e = Entry(1, ID_PHASE_AN);
    e.Flags = 2;
    EXPECT_EQ(TOrvChannel(&temp, e, 50, 1, 0).GetChannelSeries().BaseQuantity, -1.0);
    // With nothing but missing samples the value series is still there, only without elements, and
    // the nominal is 0 where the base is -1.
    temp.channels[1] = {MissingValue, MissingValue};
    TChannelSeries all = TOrvChannel(&temp, Entry(1, ID_PHASE_AN), 50, 1, 0).GetChannelSeries();
    EXPECT_TRUE(all.Times.empty());
    EXPECT_TRUE(all.Values[0].empty());
    EXPECT_EQ(all.BaseQuantity, -1.0);
    EXPECT_EQ(all.Nominal, 0.0);
    TFakeTemporaryFile log(39156.0, 600.0);
    log.channels[1] = {1, 2};
    EXPECT_EQ(TOrvChannel(&log, Entry(1, ID_PHASE_AN), 50, 2, 1).GetChannelSeries().BaseQuantity, -1.0);
}

TEST(OrvChannel, GetDataInfoPastTheListGivesTheFirst)
{
    TFakeTemporaryFile temp(39156.0, 0.0002);
    temp.channels[1] = {1};
    temp.channels[2] = {2};
    TOrvChannel a(&temp, Entry(1, ID_PHASE_AN), 50, 1, 0);
    // Asserted, because a refused insert would leave one info and the index 1 read below would
    // fall back to it.
    ASSERT_TRUE(a.InsertInfo(TOrvChannel(&temp, Entry(2, ID_PHASE_AN), 50, 1, 0)));
    EXPECT_EQ(a.GetDataInfoCount(), 2u);
    EXPECT_EQ(a.GetDataInfo(1).ChannelNumber, 2u);
    // Index 2 is the first one past a list of two. It raises no error, so a caller that loops has
    // to stop at GetDataInfoCount.
    EXPECT_EQ(a.GetDataInfo(2).ChannelNumber, 1u);
    EXPECT_EQ(a.GetDataInfo(99).ChannelNumber, 1u);
}

// List order matters: an entry marked to be added looks for an equal channel among those already
// made and joins the first. Entry 3 equals channels 0 and 1 and lands in 0, which ends with two
// infos while channel 1 keeps one.
TEST(OrvCircuit, EntriesAreKeptMergedOrDropped)
{
    TFakeTemporaryFile temp(39156.0, 0.0002);
    for (uint16_t n : {1, 2, 3, 4, 5, 6})
        temp.channels[n] = {1.0 * n, 2.0 * n, 3.0 * n};
    TFakeConfigurationFile config;
    ChannelInfoList_t list;
    list.push_back(Entry(9, ID_PHASE_AN, "", 1));            // joins nothing earlier: dropped
    list.push_back(Entry(1, ID_PHASE_AN));                   // channel 0
    list.push_back(Entry(2, ID_PHASE_AN));                   // channel 1, same phase and quantity
    list.push_back(Entry(3, ID_PHASE_AN, "", 1));            // joins channel 0
    // Leaves no BN channel behind, so entry 4 below finds nothing to join although its own samples
    // exist.
    list.push_back(Entry(8, ID_PHASE_BN));                   // absent from the temporary file
    list.push_back(Entry(4, ID_PHASE_BN, "", 1));            // no equal channel: dropped
    list.push_back(Entry(5, ID_PHASE_AN, "", 1, ID_QC_RMS)); // characteristic differs: joins none
    list.push_back(Entry(6, ID_PHASE_CN));                   // channel 2
    config.circuits.push_back({"A", list});
    config.circuits.push_back({"Empty", {}});
    TOrvCircuit circuit(&config, &temp, 0, "A", "f.pqd", 39156.0, 50, 1, 1);
    ASSERT_EQ(circuit.GetChannelCount(), 3u);
    IDevChannel* c0 = circuit.GetFirstChannel();
    ASSERT_NE(c0, nullptr);
    EXPECT_EQ(c0->GetDataInfoCount(), 2u);
    EXPECT_EQ(c0->GetDataInfo(1).ChannelNumber, 3u);
    IDevChannel* c1 = circuit.GetNextChannel();
    EXPECT_EQ(c1->GetDataInfoCount(), 1u);
    EXPECT_EQ(c1->GetDataInfo(0).ChannelNumber, 2u);
    EXPECT_EQ(circuit.GetNextChannel()->GetDataInfo(0).ChannelNumber, 6u);
    // The walk stays at its end and keeps answering null until GetFirstChannel rewinds it, which
    // returns the same object and not a new one.
    EXPECT_EQ(circuit.GetNextChannel(), nullptr);
    EXPECT_EQ(circuit.GetNextChannel(), nullptr);
    EXPECT_EQ(circuit.GetFirstChannel(), c0);

    TCircuitInfo info = circuit.GetCircuitInfo();
    EXPECT_EQ(info.Name, "A");
    EXPECT_EQ(info.FileName, "f.pqd");
    EXPECT_EQ(info.CompressionAlgorithmID, 1);
    EXPECT_EQ(info.CompressionStyleID, 2);

    TOrvCircuit empty(&config, &temp, 1, "Empty", "e.pqd", 39156.0, 50, 1, 1);
    EXPECT_EQ(empty.GetFirstChannel(), nullptr);
}

// The first entry sets the time axis. Its raw index 2 is missing, so that place is left out of
// every series, and the 30 of the second entry never shows up as 301.
TEST(OrvCircuit, MergedSeriesUseTheirOwnScaleAndArePaddedToTheTimeAxis)
{
    TFakeTemporaryFile temp(39156.0, 0.0002);
    temp.channels[1] = {1, 2, MissingValue, 4, 5};
    temp.channels[2] = {10, MissingValue, 30};
    temp.channels[3] = {7, 7, 7, 7, 7, 7, 7};
    TFakeConfigurationFile config;
    TLocalChannelInfo a = Entry(1, ID_PHASE_AN);
    a.Scale = 2.0f;
    TLocalChannelInfo b = Entry(2, ID_PHASE_AN, "", 1);
    b.Scale = 10.0f;
    b.Offset = 1.0f;
    TLocalChannelInfo c = Entry(3, ID_PHASE_AN, "", 1);
    config.circuits.push_back({"A", {a, b, c}});
    TOrvCircuit circuit(&config, &temp, 0, "A", "f.pqd", 39156.0, 50, 1, 1);
    TChannelSeries s = circuit.GetFirstChannel()->GetChannelSeries();
    ASSERT_EQ(s.Values.size(), 3u);
    EXPECT_EQ(s.Times.size(), 4u);
    EXPECT_EQ(s.Values[0], (std::vector<double>{2, 4, 8, 10}));
    // 10 x 10 + 1 gives 101. The next value is the entry's own gap, and the last two stand for raw
    // indices 3 and 4, which lie past its end.
    EXPECT_EQ(s.Values[1], (std::vector<double>{101, MissingValue, MissingValue, MissingValue}));
    // A longer entry is cut to the axis: seven samples become four.
    EXPECT_EQ(s.Values[2], (std::vector<double>{7, 7, 7, 7}));
}

TEST(OrvFile, OpenFailureAndBaseOperations)
{
    try {
        TFakeTemporaryFile t(0, 1);
        struct TOpen : IOrvConfigurationFile {
            // True makes the base open the named file. The failure leaves the constructor as an
            // exception, so none of the overrides below runs.
            TOpen() : IOrvConfigurationFile("/no/such/dir/param.bin", true) {}
            uint32_t GetNbrOfCircuits() override { return 0; }
            std::string GetCircuitName(uint32_t) override { return ""; }
            ChannelInfoList_t GetCircuitChannelInfo(uint32_t) override { return {}; }
        } open;
        FAIL() << "opened";
    } catch (const IOrvFile::InvalidFile& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open file /no/such/dir/param.bin");
    }
    struct TBase : IOrvTemporaryFile {
        TBase() : IOrvTemporaryFile("unopened", false) { m_ChannelTime.StartDate = 39156.25; }
        uint16_t GetRecorderType() override { return 0; }
        std::string GetRecorderName() override { return ""; }
        uint32_t GetNbrOfChannels() override { return 0; }
        ValueSerie_t GetChannelValues(uint32_t) override { return {}; }
    } base;
    // These answers come from the base class, which TBase does not override here: a channel number
    // counts as present without a lookup, and the trigger time and a channel's start are both
    // StartDate.
    EXPECT_TRUE(base.HasChannel(0));
    EXPECT_TRUE(base.HasChannel(65535));
    EXPECT_EQ(base.GetTriggerMethodID(), 0);
    EXPECT_EQ(base.ReadTriggerTime(), 39156.25);
    EXPECT_EQ(base.GetChannelStartDate(12), 39156.25);
}

TEST(OrvFile, DeviceTimeAndByteSwap)
{
    // Hundredths, hundreds of microseconds and microseconds of the second:
    // the whole resolution of the device's clock, as the COMTRADE pair of
    // the same record states it.
    const struct {
        uint8_t b[9];
        double second;
    } cases[] = {
        {{107, 3, 15, 14, 24, 5, 12, 34, 0}, 5.1234},    // 2007-03-15 14:24:05.123400
        {{107, 3, 15, 14, 24, 5, 12, 34, 56}, 5.123456}, // to the microsecond
        {{112, 3, 4, 5, 6, 6, 87, 34, 33}, 6.873433},    // a directory entry's .873437 s
        {{107, 3, 15, 14, 24, 5, 99, 99, 99}, 5.999999}, // the last microsecond of the second
        {{107, 3, 15, 0, 0, 0, 0, 0, 1}, 0.000001},
    };
    for (const auto& c : cases) {
        // The bytes are the year since 1900, month, day, hour, minute, second and three two-digit
        // pairs of the fraction: 12, 34, 56 is .123456 s.
        const double t = DecodeDeviceTime(c.b);
        const double day = c.b[0] == 112 ? 40972.0 : 39156.0;
        const double expected = (c.b[3] * 3600 + c.b[4] * 60) + c.second;
        // Near day 39156 a double steps by about 0.63 microseconds, so rounding alone can cost
        // 0.31; half a microsecond leaves room for that but not for a wrong last digit.
        EXPECT_NEAR((t - day) * 86400.0, expected, 0.5e-6) << c.second;
    }
    const uint8_t bad[9] = {107, 13, 15, 14, 24, 5, 12, 34, 0};
    EXPECT_THROW(DecodeDeviceTime(bad), Sysutils::EConvertError);
    // Each of the three digit pairs of the second's fraction holds 0 to 99:
    // a larger one is refused, not carried into the next digits.
    const uint8_t pastDigits[][9] = {
        {107, 3, 15, 14, 24, 5, 100, 0, 0},
        {107, 3, 15, 14, 24, 5, 12, 100, 0},
        {107, 3, 15, 14, 24, 5, 12, 34, 100},
        {107, 3, 15, 14, 24, 5, 0, 255, 255},
    };
    // A carry would turn 12, 100, 0 into .130000 and 100, 0, 0 into the next full second.
    for (const auto& b : pastDigits)
        EXPECT_THROW(DecodeDeviceTime(b), Sysutils::EConvertError)
            << int(b[6]) << " " << int(b[7]) << " " << int(b[8]);
    EXPECT_EQ(SwapBytes16(0x1234), 0x3412);
    EXPECT_EQ(SwapBytes16(0xFF00), 0x00FF);
    EXPECT_EQ(SwapBytes16(0x0000), 0x0000);
}
