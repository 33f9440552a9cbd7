// Recorder times and dates, with the PQ clock set by the test.
#include "pq2pqdif/src/cpp/PqTime.h"
#include "PqTestModel.h"

#include <gtest/gtest.h>

namespace {

using pqtest::ScopedClock;

// 2026-12-15 00:00 UTC, seconds since 1970.
constexpr double kNow = 1797292800.0;

// Zero and negative seconds are refused even with a bias, and the date keeps its 7.5. For 86400
// the result is 25569 + 1 = 25570, plus the bias of 60 minutes as 60 / 1440 of a day.
TEST(PqTimeTest, SecondsToDate)
{
    double date = 7.5;
    EXPECT_FALSE(SecondsToDate(0, date, 0));
    EXPECT_FALSE(SecondsToDate(-5, date, 30));
    EXPECT_EQ(7.5, date);
    ASSERT_TRUE(SecondsToDate(86400, date, 60));
    EXPECT_DOUBLE_EQ(25570.0 + 60.0 / 1440.0, date);
}

// The return value and the stored date are separate matters: a time before 2000 or ahead of the
// clock is called invalid but its date is still written. Only time 0 leaves the date at -1.
TEST(PqTimeTest, CheckRecorderDateTable)
{
    // The last two cases are relative to now, so the clock must stand still.
    ScopedClock clock(kNow);
    struct Case {
        int32_t seconds;
        bool valid;
        bool stored;
    };
    const Case cases[] = {
        {0, false, false},
        {946684800, true, true},                          // 2000-01-01 00:00
        {946684799, false, true},                         // one second earlier
        {static_cast<int32_t>(kNow), true, true},         // now
        {static_cast<int32_t>(kNow) + 3600, false, true}, // an hour ahead
    };
    for (const Case& c : cases) {
        double date = -1.0;
        EXPECT_EQ(c.valid, CheckRecorderDate(c.seconds, date, 0)) << c.seconds;
        if (c.stored)
            EXPECT_DOUBLE_EQ(25569.0 + c.seconds / 86400.0, date) << c.seconds;
        else
            EXPECT_EQ(-1.0, date);
    }
}

TEST(PqTimeTest, BiasIsAppliedBeforeTheCheck)
{
    ScopedClock clock(kNow);
    double date = 0;
    // Thirty minutes before now passes, with a bias of an hour it lies ahead.
    EXPECT_TRUE(CheckRecorderDate(static_cast<int32_t>(kNow) - 1800, date, 0));
    // 1800 seconds back plus 3600 of bias is 1800 seconds ahead of the clock.
    EXPECT_FALSE(CheckRecorderDate(static_cast<int32_t>(kNow) - 1800, date, 60));
}

// A date 30 minutes old is replaced by the fallback 123.0, while one three hours old is kept.
TEST(PqTimeTest, HoldBackRecentDate)
{
    ScopedClock clock(kNow);
    const double now = 25569.0 + kNow / 86400.0;
    double recent = now - 30.0 / 1440.0;
    HoldBackRecentDate(recent, 123.0);
    EXPECT_EQ(123.0, recent);
    double old = now - 3.0 / 24.0;
    HoldBackRecentDate(old, 123.0);
    EXPECT_DOUBLE_EQ(now - 3.0 / 24.0, old);
}

// The same bits read two ways: 0xFFFF is -1 ms when signed, giving 10 - 0.001, and 65535 ms when
// unsigned, giving 10 + 65.535.
TEST(PqTimeTest, MillisecondsSignedAndUnsigned)
{
    EXPECT_DOUBLE_EQ(9.999, SecondsWithSignedMs(10, static_cast<int16_t>(0xFFFF)));
    EXPECT_DOUBLE_EQ(75.535, SecondsWithMs(10, 0xFFFF));
    EXPECT_DOUBLE_EQ(0.5, SecondsToDays(43200.0));
}

TEST(PqTimeTest, ClockIsRestored)
{
    {
        ScopedClock clock(1000.0);
        EXPECT_EQ(1000.0, pq::CurrentSeconds());
    }
    // 1.7e9 seconds lies in November 2023, so a clock still stuck at 1000 fails here while the
    // real one passes.
    EXPECT_GT(pq::CurrentSeconds(), 1.7e9);
}

} // namespace
