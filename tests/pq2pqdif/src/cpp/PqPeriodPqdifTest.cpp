// The builders of the PQDIF export over periodic data filled in memory: the
// recordings, the day histograms and the IEC 61000-3-6 report, and the
// percentile they compute.
#include "pq2pqdif/src/cpp/PqPeriodPqdif.h"

#include "PqTestModel.h"
#include "com/math/Math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using pqtest::TTestChannel;

namespace {

// One constant serves as the marker for a missing result and, in the histogram classes, as an open
// bound: -M as the lower bound of the first class, M as the upper bound of the last.
constexpr float M = PQ_NO_VALUE;
constexpr double Day = 86400.0;

// A class carries its lower bound only; its upper bound is the value of the next entry. The last
// entry therefore closes the class before it and has no upper bound of its own.
struct TClass {
    float value;
    uint32_t count;
};

// Binds the generic percentile to TClass through two accessors, with M as the value returned when
// no bound exists. k is a fraction from 0 to 1, not a percentage.
double P(const std::vector<TClass>& a, double k)
{
    return com::math::Percentile(
        a, k, [](const TClass& c) { return c.value; }, [](const TClass& c) { return c.count; }, M);
}

// Takes the date in days and stores the time in seconds, whereas histogram dates and the start
// times of the data sets stay in days.
TValueInfo V(double value, double date, uint8_t flag = 0)
{
    return TValueInfo{value, flag, date * Day};
}

// A day histogram of classes (lower, upper, count).
THisto Histo(double date, std::vector<THistoClass> classes)
{
    THisto h;
    h.date = date;
    h.classes = std::move(classes);
    return h;
}

// The worked example: open first class, 10, 20, 30, 40 (open last class).
THisto Example(double date, uint32_t scale = 1)
{
    // The lower bounds and counts rise to 10 samples for scale 1. AddDays uses 2880, which gives
    // 28800 samples, the count at which the tests expect a day to be complete.
    return Histo(date,
                 {{-M, 10, 0}, {10, 20, 2 * scale}, {20, 30, 6 * scale}, {30, 40, 2 * scale}, {40, M, 0}});
}

// The statistic pair as the reader stores it: (maximum, minimum).
std::pair<TValueInfo, TValueInfo> MinMax(double minimum, double maximum, double date)
{
    // The parameters are minimum first but the pair is maximum first, so swapping them here would
    // exchange keys 0 and 100 of the report.
    return std::make_pair(V(maximum, date + 0.5), V(minimum, date + 0.25));
}

// Holds the channels, measuring points and three data sets that the builders read. The data sets
// are maps keyed by channel address, so a test fills them per channel and then constructs a
// builder over them.
class Builders : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Three points exist, and circuit numbers start at 1 while point indexes start at 0:
        // circuit 2 is point 1, and circuit 9 has no point.
        m_Mp.Points.resize(3);
        m_Mp.Points[0].Name = "Circuit 1";
        m_Mp.Points[1].Name = "Circuit 2";
    }
    TTestChannel& Channel(PqChannelType type, TPqChannel::PqQuantityType q, PqUnit unit, uint8_t phase,
                          uint16_t circuit)
    {
        // Each channel is allocated separately, so the returned reference and the address used as
        // map key stay valid when the vector grows.
        m_Channels.emplace_back(new TTestChannel(&m_Convert));
        m_Channels.back()->Set(type, q, unit, phase, circuit);
        return *m_Channels.back();
    }
    // A channel with n days of the worked example from day start.
    void AddDays(const TPqChannel& c, double start, int n)
    {
        for (int d = 0; d < n; ++d) {
            // Histogram, statistics and recording get one entry per day at the same index. The
            // minimum 12 and maximum 34 lie inside the outer filled classes and narrow them: 10 to
            // 20 becomes 12 to 20, and 30 to 40 becomes 30 to 34.
            m_Hist.values[&c].push_back(Example(start + d, 2880));
            m_Stat.values[&c].push_back(MinMax(12, 34, start + d));
            // The time is ten minutes into the day, 1/144 of it, and the value rises by one per
            // day, so a report shows which day it took its ten-minute maximum from.
            m_Rec.values[&c].push_back(V(30.0 + d, start + d + 1.0 / 144));
        }
    }

    ConvertWren m_Convert;
    std::vector<std::unique_ptr<TTestChannel>> m_Channels;
    TMpInfo m_Mp;
    TRecordingData m_Rec{"tmpPq.p", 40000.0, 40010.0, 0.0, nullptr};
    TStatisticData m_Stat{"tmpPq.p", 40000.0, 40010.0, 0.0, nullptr};
    TCPFData m_Hist{"tmpPq.p", 40000.0, 40010.0, 0.0, nullptr};
};

} // namespace

TEST(Percentile, Table)
{
    // The worked example after the day's minimum 12 and maximum 34 were set.
    const std::vector<TClass> example = {{-M, 0}, {12, 2}, {20, 6}, {30, 2}, {34, 0}};
    struct Case {
        double k;
        double expected;
    };
    // Interpolation within the class that holds the target. For 0.75 the target is 7.5 of 10
    // samples; 2 lie below 20, so the result is 20 + 5.5 / 6 * 10 = 29.1667. For 0.9 it is 30 + 1
    // / 2 * 4 = 32. For 0 the empty open first class is passed over and the result is 12.
    const Case cases[] = {
        {0.5, 25.0}, {0.75, 29.166666666666668}, {0.9, 32.0}, {0.95, 33.0}, {0.99, 33.8}, {0.8, 30.0},
        {0.0, 12.0}};
    for (const Case& c : cases)
        EXPECT_NEAR(P(example, c.k), c.expected, 1e-5) << c.k;
    // A single class: its value whatever k.
    for (double k : {0.0, 0.5, 0.99})
        EXPECT_EQ(P({{12, 28800}}, k), 12.0);
    // The target in the open last class: no bound, the marker.
    EXPECT_EQ(P({{-M, 0}, {12, 2}, {20, 6}, {30, 2}}, 0.99), static_cast<double>(M));
    // No samples: the marker; k = 0 without samples: its negative.
    EXPECT_EQ(P({{-M, 0}, {12, 0}}, 0.5), static_cast<double>(M));
    EXPECT_EQ(P({{-M, 0}, {12, 0}}, 0.0), -static_cast<double>(M));
    // In the open first class: its own (negative) bound.
    EXPECT_EQ(P({{-M, 4}, {12, 0}, {20, 0}}, 0.5), -static_cast<double>(M));
    // Counts above 16 bits are counted whole.
    EXPECT_NEAR(P({{10, 70000}, {20, 70000}, {30, 0}}, 0.75), 25.0, 1e-6);
    // An empty class list and a fraction above 1 break the preconditions and raise an assertion
    // exception instead of returning the marker.
    EXPECT_THROW(P({}, 0.5), com::lang::assert_exception);
    EXPECT_THROW(P({{1, 1}, {2, 1}}, 1.5), com::lang::assert_exception);
}

TEST_F(Builders, Recordings)
{
    auto& a = Channel(VOLTAGE, TPqChannel::IDQ_RMS, VOLTS, 1, 2);
    auto& b = Channel(CURRENT, TPqChannel::IDQ_RMS, AMPS, 2, 1);
    auto& c = Channel(VOLTAGE, TPqChannel::IDQ_THD, PERCENT, 3, 9);
    // The data starts at 40000.0 (the reader's start time).
    m_Rec.values[&a] = {V(230.0, 40000.0 + 600.0 / Day, 0), V(231.0, 40000.5, 2), V(232.0, 40000.5, 1)};
    m_Rec.values[&b] = {V(5.0, 40001.25)};
    // A channel with an empty value list still counts as a record, hence three records below.
    m_Rec.values[&c] = {};
    TRecordingPqdif rec(&m_Rec, &m_Mp);
    ASSERT_EQ(rec.GetRecordCount(), 3);
    // The latest time comes from channel b, not from the first or the longest recording, and is
    // converted from seconds back to days.
    EXPECT_DOUBLE_EQ(rec.GetLastAcquiredDate(), 40001.25);

    // Recording order is the map's order; find channel a.
    int ia = -1;
    std::vector<HarlVontar::vtq_FullFeature_t> items(3);
    std::vector<int32_t> points(3);
    rec.ReadFullFeatures(items.data(), points.data(), 3);
    for (int i = 0; i < 3; ++i) {
        if (items[static_cast<size_t>(i)].Feature.ItemCode == 2)
            ia = i;
    }
    ASSERT_GE(ia, 0);
    EXPECT_EQ(points[static_cast<size_t>(ia)], 1); // circuit 2
    EXPECT_EQ(items[static_cast<size_t>(ia)].TriggerCode, 0);
    EXPECT_LT(items[static_cast<size_t>(ia)].DeadBand, 0.0);
    ASSERT_EQ(rec.GetRecordSize(ia), 3);
    std::vector<double> times(3);
    std::vector<float> values(3);
    // Filled with -1, which is neither of the expected validity values, so an entry left unwritten
    // would show.
    std::vector<int32_t> validity(3, -1);
    // The caller owns the three arrays and must size them from GetRecordSize before ReadRecord
    // fills them.
    HarlVontar::vtq_Record_t r;
    r.Times = times.data();
    r.Values = values.data();
    r.Validity = validity.data();
    rec.ReadRecord(r, ia);
    EXPECT_EQ(r.Start, 40000.0);
    // The start is in days but the times are seconds after it: 0.5 day gives 43200. A double near
    // 40000 days resolves to about 0.6 microseconds, which is why the comparison has a tolerance.
    EXPECT_NEAR(times[0], 600.0, 1e-6);
    EXPECT_NEAR(times[1], 43200.0, 1e-6);
    EXPECT_EQ(values, (std::vector<float>{230.0f, 231.0f, 232.0f}));
    EXPECT_EQ(validity, (std::vector<int32_t>{1, 0, 1}));
    // A channel of a circuit without point, and one of circuit 1.
    for (int i = 0; i < 3; ++i) {
        if (items[static_cast<size_t>(i)].Feature.ItemCode == 106) {
            EXPECT_EQ(points[static_cast<size_t>(i)], -1);
        }
        if (items[static_cast<size_t>(i)].Feature.ItemCode == 126) {
            EXPECT_EQ(points[static_cast<size_t>(i)], 0);
        }
    }
    // The valid indexes are 0 to 2; the count itself is already out of range.
    EXPECT_THROW(rec.GetRecordSize(3), std::out_of_range);

    TRecordingData none("tmpPq.p", 40000.0, 40001.0, 0.0, nullptr);
    TRecordingPqdif empty(&none, &m_Mp);
    EXPECT_EQ(empty.GetRecordCount(), 0);
    EXPECT_EQ(empty.GetLastAcquiredDate(), 0.0);
}

TEST_F(Builders, Histograms)
{
    auto& a = Channel(VOLTAGE, TPqChannel::IDQ_RMS, VOLTS, 1, 1);
    auto& b = Channel(VOLTAGE, TPqChannel::IDQ_RMS, VOLTS, 2, 1);
    auto& c = Channel(VOLTAGE, TPqChannel::IDQ_RMS, VOLTS, 3, 1);
    // a: 7 days and 7 pairs; b: 7 against 6; c: no statistics at all.
    std::vector<THistoClass> twelve;
    // Twelve classes of width 10, from -10 to 110, with all samples in class 5, which spans 40 to
    // 50.
    for (int k = 0; k < 12; ++k)
        twelve.push_back(THistoClass{-10.0f + 10.0f * k, 10.0f * k, k == 5 ? 28800u : 0u});
    for (int d = 0; d < 7; ++d) {
        THisto h = Histo(40000 + d, twelve);
        if (d == 1)
            h.classes[5].count = 28799;
        if (d == 3)
            h.classes.resize(2); // an axis of 2 bins
        m_Hist.values[&a].push_back(h);
        m_Stat.values[&a].push_back(MinMax(220 + d, 240 + d, 40000 + d));
        m_Hist.values[&b].push_back(h);
        if (d < 6)
            m_Stat.values[&b].push_back(MinMax(0, 1, 40000 + d));
        m_Hist.values[&c].push_back(h);
    }
    THistogramPqdif hist(&m_Stat, &m_Hist, &m_Mp);
    // Channel b is refused whole because its 7 histograms cannot be paired with 6 statistics, and
    // c has none to pair. Channel a loses one day of 7.
    ASSERT_EQ(hist.GetHistogramCount(), 6); // a only, its 2-bin day refused
    HarlVontar::vtq_HistCharact_t axis;
    hist.ReadHistogramAxis(axis, 0);
    EXPECT_EQ(axis.BinCount, 12);
    EXPECT_EQ(axis.BinWidth, 10.0);
    // The first class runs from -10 to 0, and the axis reports its upper bound, 0, as the lowest
    // limit.
    EXPECT_EQ(axis.LowestLimit, 0.0);
    EXPECT_EQ(axis.Type, 3);
    std::vector<int32_t> counts(12);
    const bool complete[] = {true, false, true, true, true, true};
    // A histogram is dated by the start of its day and exported with the end, so 40000 becomes
    // 40001. The gap at 40004 is the refused day; later days keep their own dates.
    const double ends[] = {40001, 40002, 40003, 40005, 40006, 40007}; // day 3 refused, no shift
    for (int i = 0; i < 6; ++i) {
        HarlVontar::vtq_Histogram_t h;
        h.Counts = counts.data();
        hist.ReadHistogram(h, i);
        EXPECT_EQ(h.EndDate, ends[i]) << i;
        // One sample short of 28800 makes the second day incomplete, yet its duration and
        // magnitude remain those of a full day.
        EXPECT_EQ(h.Complete != 0, complete[i]) << i;
        EXPECT_EQ(h.Duration, 86400.0);
        EXPECT_EQ(h.Magnitude, 86400.0);
    }
    HarlVontar::vtq_Histogram_t h;
    h.Counts = counts.data();
    hist.ReadHistogram(h, 0);
    EXPECT_EQ(h.Minimum, 220.0f);
    EXPECT_EQ(h.Maximum, 240.0f);
    EXPECT_EQ(counts[5], 28800);
    EXPECT_EQ(hist.GetLastAcquiredDate(), 40007.0);
    std::vector<HarlVontar::vtq_Feature_t> items(6);
    std::vector<int32_t> points(6, -5);
    hist.ReadFullFeatures(items.data(), points.data(), 6);
    EXPECT_EQ(items[0].ItemCode, 2u);
    EXPECT_EQ(points[0], 0);
}

TEST_F(Builders, ReportDaysPointsAndScale)
{
    auto& v = Channel(VOLTAGE, TPqChannel::IDQ_HARM, PERCENT, 1, 2);
    v.SetRank(5);
    auto& i5 = Channel(CURRENT, TPqChannel::IDQ_HARM, AMPS, 1, 2);
    i5.SetRank(5);
    // The reference is the nominal current. It turns the harmonic in amperes into percent, a
    // factor of 100 / 5 = 20, while the RMS current with the same reference stays unscaled.
    i5.SetReference(5.0f);
    auto& rms = Channel(CURRENT, TPqChannel::IDQ_RMS, AMPS, 1, 2);
    rms.SetReference(5.0f);
    for (const TPqChannel* c : {static_cast<const TPqChannel*>(&v), static_cast<const TPqChannel*>(&i5),
                                static_cast<const TPqChannel*>(&rms)})
        AddDays(*c, 40000.0, 3);
    TIEC6100036Pqdif iec(&m_Rec, &m_Stat, &m_Hist, &m_Mp);
    ASSERT_EQ(iec.Report().size(), 3u);
    int day = 0;
    // The report nests day, point, channel and then key. Days are counted from the start of the
    // data, so 40000 is day 0.
    for (const auto& d : iec.Report()) {
        EXPECT_EQ(d.first, day++);
        ASSERT_EQ(d.second.size(), 1u);
        EXPECT_EQ(d.second.begin()->first, 1); // circuit 2
    }
    EXPECT_EQ(iec.GetNbIECVar(), 3);
    // Both points get the number of report days, even point 0, which has no channel here; its own
    // general information below is 0 and 0.
    EXPECT_EQ(iec.GetReportsPerMP(2), (std::vector<int>{3, 3}));
    EXPECT_EQ(iec.GetLastAcquiredDate(), 40003.0);

    // Order of the keys: 0 is the minimum, 50 to 99 the percentiles, 100 the maximum and 101 the
    // largest ten-minute value, which is 30 + 1 = 31 on day 1.
    const std::vector<float> expected = {12, 25, 29.166666f, 32, 33, 33.8f, 34, 31};
    const auto& vars = iec.Report().at(1).at(1);
    auto check = [&](const TPqChannel* c, float scale) {
        const TIEC6100036Var_t& s = vars.at(c);
        const int keys[] = {0, 50, 75, 90, 95, 99, 100, 101};
        for (size_t t = 0; t < 8; ++t)
            EXPECT_NEAR(s.at(keys[t]).value, expected[t] * scale, 1e-3) << keys[t];
    };
    check(&v, 1.0f);
    check(&i5, 20.0f);
    check(&rms, 1.0f);

    // The services.
    int32_t info[2];
    iec.ReadReportGenInfoMP(info, 1);
    EXPECT_EQ(info[0], 3);
    EXPECT_EQ(info[1], 8);
    iec.ReadReportGenInfoMP(info, 0);
    EXPECT_EQ(info[0], 0);
    EXPECT_EQ(info[1], 0);
    HarlVontar::vtq_ReportInfo_t period;
    iec.ReadReportInfoMP(period, 2, 1);
    EXPECT_EQ(period.Start, 40002.0);
    EXPECT_EQ(period.End, 40003.0);
    EXPECT_EQ(period.Complete, 1);
    float levels[8];
    TIEC6100036Pqdif::ReadReportInfo2MP(levels);
    EXPECT_EQ(std::vector<float>(levels, levels + 8), (std::vector<float>{0, 50, 75, 90, 95, 99, 100, 101}));
    float values[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    iec.ReadReportDataMP(values, 3, 0, 1); // k = the channel count: nothing
    EXPECT_EQ(values[0], -1.0f);
    std::vector<HarlVontar::vtq_Feature_t> items(3);
    std::vector<int32_t> mps(3);
    EXPECT_EQ(iec.ReadVarFeatMP(items.data(), mps.data(), 3), 3);
    EXPECT_EQ(mps, (std::vector<int32_t>{1, 1, 1}));
}

TEST_F(Builders, ReportTenMinuteMaximum)
{
    auto& c = Channel(VOLTAGE, TPqChannel::IDQ_RMS, VOLTS, 1, 1);
    AddDays(c, 40000.0, 2);
    // Day 1: a value ending 00:00 of day 1 counts for day 1; equal maxima: the earlier.
    m_Rec.values[&c] = {V(250.0, 40000.5), V(260.0, 40001.0), V(240.0, 40001.5), V(260.0, 40001.75),
                        V(999.0, 40002.0)};
    TIEC6100036Pqdif iec(&m_Rec, &m_Stat, &m_Hist, &m_Mp);
    const TValueInfo& day0 = iec.Report().at(0).at(0).at(&c).at(101);
    EXPECT_EQ(day0.value, 250.0);
    const TValueInfo& day1 = iec.Report().at(1).at(0).at(&c).at(101);
    EXPECT_EQ(day1.value, 260.0);
    // The time stays in seconds, as stored, and identifies which of the two equal maxima was kept.
    EXPECT_EQ(day1.time, 40001.0 * Day);
}

TEST_F(Builders, ReportFaults)
{
    // Days with 4, 4 and 3 variables.
    std::vector<TTestChannel*> cs;
    for (uint8_t p = 1; p <= 4; ++p)
        cs.push_back(&Channel(VOLTAGE, TPqChannel::IDQ_RMS, VOLTS, p, 1));
    // The fourth channel lacks the third day. The variable count must be the same for all days, so
    // the uneven set gives 0 below.
    for (int k = 0; k < 4; ++k)
        AddDays(*cs[static_cast<size_t>(k)], 40000.0, k == 3 ? 2 : 3);
    {
        TIEC6100036Pqdif iec(&m_Rec, &m_Stat, &m_Hist, &m_Mp);
        EXPECT_EQ(iec.GetNbIECVar(), 0);
    }
    // A missing middle day keeps the dates; a short histogram makes only its
    // own day and point incomplete; the open last class gives the marker.
    m_Rec.values.clear();
    m_Stat.values.clear();
    m_Hist.values.clear();
    auto& a = Channel(VOLTAGE, TPqChannel::IDQ_RMS, VOLTS, 1, 1);
    auto& b = Channel(VOLTAGE, TPqChannel::IDQ_RMS, VOLTS, 1, 2);
    AddDays(a, 40000.0, 1);
    AddDays(a, 40002.0, 1);
    AddDays(b, 40000.0, 1);
    AddDays(b, 40002.0, 1);
    m_Hist.values[&a][0].classes[1].count -= 1;      // 28799 samples
    // Moving 400 samples keeps the total at 28800, so the sample count alone would pass as
    // complete. The 99 % target is 28512, but only 28400 samples lie below the open class, so that
    // percentile has no upper bound to interpolate to.
    m_Hist.values[&b][1].classes.back().count = 400; // over 1 % in the open last class
    m_Hist.values[&b][1].classes[2].count -= 400;
    TIEC6100036Pqdif iec(&m_Rec, &m_Stat, &m_Hist, &m_Mp);
    ASSERT_EQ(iec.Report().size(), 2u);
    EXPECT_EQ(iec.Report().begin()->first, 0);
    EXPECT_EQ(std::next(iec.Report().begin())->first, 2);
    HarlVontar::vtq_ReportInfo_t period;
    // The first index is the position among the existing reports, not the day key: position 1 is
    // day 2 here.
    iec.ReadReportInfoMP(period, 1, 0);
    EXPECT_EQ(period.Start, 40002.0); // its own date
    EXPECT_EQ(period.Complete, 1);
    iec.ReadReportInfoMP(period, 0, 0);
    EXPECT_EQ(period.Complete, 0); // the short histogram
    iec.ReadReportInfoMP(period, 0, 1);
    EXPECT_EQ(period.Complete, 1); // another point, the same day
    iec.ReadReportInfoMP(period, 1, 1);
    EXPECT_EQ(period.Complete, 0); // the marker
    float values[8] = {};
    iec.ReadReportDataMP(values, 0, 1, 1);
    EXPECT_EQ(values[5], M);              // 99 %: no value, never 0
    // The target is 14400, with 5760 samples below 20 and 16880 in the class: 20 + 8640 / 16880 *
    // 10 = 25.12.
    EXPECT_NEAR(values[1], 25.12f, 0.01); // 50 %: still computed
    EXPECT_EQ(iec.GetLastAcquiredDate(), 40003.0);

    // A current harmonic with nominal 0: no value instead of 100 / 0.
    m_Rec.values.clear();
    m_Stat.values.clear();
    m_Hist.values.clear();
    auto& i0 = Channel(CURRENT, TPqChannel::IDQ_IHARM, AMPS, 1, 1);
    AddDays(i0, 40000.0, 1);
    TIEC6100036Pqdif zero(&m_Rec, &m_Stat, &m_Hist, &m_Mp);
    // The marker replaces every key, including the minimum, maximum and ten-minute value, since
    // each would need the same division by the nominal current.
    for (const auto& var : zero.Report().at(0).at(0).at(&i0))
        EXPECT_EQ(var.second.value, static_cast<double>(M)) << var.first;
    zero.ReadReportInfoMP(period, 0, 0);
    EXPECT_EQ(period.Complete, 0);
}

TEST_F(Builders, ReportSkipsAndEmptyHistograms)
{
    auto& noStat = Channel(VOLTAGE, TPqChannel::IDQ_RMS, VOLTS, 1, 1);
    auto& noRec = Channel(VOLTAGE, TPqChannel::IDQ_RMS, VOLTS, 2, 1);
    auto& uneven = Channel(VOLTAGE, TPqChannel::IDQ_RMS, VOLTS, 3, 1);
    auto& empty = Channel(VOLTAGE, TPqChannel::IDQ_RMS, VOLTS, 4, 1);
    // Each of the first three channels lacks a part of the data: statistics, recordings, or one
    // statistic pair out of two. The last has all three parts but a histogram without classes.
    m_Hist.values[&noStat].push_back(Example(40000, 1440));
    AddDays(noRec, 40000.0, 1);
    m_Rec.values.erase(&noRec);
    AddDays(uneven, 40000.0, 2);
    m_Stat.values[&uneven].pop_back();
    AddDays(empty, 40000.0, 1);
    m_Hist.values[&empty][0].classes.clear();
    TIEC6100036Pqdif iec(&m_Rec, &m_Stat, &m_Hist, &m_Mp);
    // The uneven channel is left out whole, including its first day where both parts exist, so its
    // second day does not create a report.
    ASSERT_EQ(iec.Report().size(), 1u);
    const auto& channels = iec.Report().at(0).at(0);
    ASSERT_EQ(channels.size(), 1u);
    EXPECT_EQ(channels.begin()->first, &empty);
    EXPECT_EQ(channels.begin()->second.size(), 1u); // key 101 only
    float values[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    iec.ReadReportDataMP(values, 0, 0, 0);
    // Keys that the channel does not have leave the caller's array untouched, so the -1 stays;
    // only the last slot, key 101, is written.
    EXPECT_EQ(values[0], -1.0f);
    EXPECT_EQ(values[7], 30.0f);
}
