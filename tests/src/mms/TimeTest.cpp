/*
 * Checks the conversions between calendar time, Unix seconds, binary time and UtcTime, their text
 * forms, and the arithmetic on clock stamps. Calendar time is the common form: tables compare it
 * as text, and several conversions are run back again to show that nothing is lost. The last test
 * holds the running clock against the system's local time.
 */
#include "src/mms/MmsTime.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>

namespace {

// Does no checking, so the tests can build impossible dates and leave the refusal to the
// conversions.
TCalendarTime Cal(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0)
{
    return TCalendarTime{y, mo, d, h, mi, s, ms};
}

std::string Text(const TCalendarTime& t)
{
    // The text takes 23 characters and the terminator. EXPECT is used because ASSERT needs a
    // function that returns void.
    char buf[32];
    EXPECT_TRUE(CalendarTimeToText(&t, buf, sizeof(buf)));
    return buf;
}

TEST(MmsTimeConversions, BinaryTimeToCalendarTable)
{
    // Day 0 is 1 January 1984. The 16 years to 2000 give 16 * 365 + 4 leap days = 5844, and 59
    // more reach 29 February. Day 42428 is 1 March 2100, since 2100 has no 29 February. 3723004 ms
    // is 1 h, 2 min, 3 s and 4 ms.
    struct {
        uint32_t days, ms;
        const char* text;
    } table[] = {
        {0, 0, "01/01/1984_00:00:00.000"},           {5844, 0, "01/01/2000_00:00:00.000"},
        {5844 + 59, 0, "02/29/2000_00:00:00.000"},   {30680, 86399999, "12/31/2067_23:59:59.999"},
        {31046, 3723004, "12/31/2068_01:02:03.004"}, {42428, 0, "03/01/2100_00:00:00.000"},
    };
    for (const auto& t : table) {
        TMmsBTime b{t.ms, t.days};
        TCalendarTime c;
        ASSERT_TRUE(BTimeToCalendar(&b, &c));
        EXPECT_EQ(Text(c), t.text) << t.days;
        TMmsBTime back;
        ASSERT_TRUE(CalendarToBTime(&c, &back));
        EXPECT_EQ(back.days, t.days);
        EXPECT_EQ(back.ms, t.ms);
    }
}

TEST(MmsTimeConversions, InvalidCalendarInputIsRefused)
{
    // The two forms have different lower ends: 1983 is valid as Unix time but lies before the
    // binary epoch of 1984, and 1969 lies before both. Second 60 is refused, so leap seconds
    // cannot be expressed.
    struct {
        TCalendarTime t;
        bool unixOk;
        bool btimeOk;
    } table[] = {
        {Cal(1983, 12, 31), true, false},
        {Cal(1969, 12, 31), false, false},
        {Cal(2024, 13, 1), false, false},
        {Cal(2024, 0, 1), false, false},
        {Cal(2024, 2, 30), false, false},
        {Cal(2023, 2, 29), false, false},
        {Cal(2024, 2, 29), true, true},
        {Cal(2024, 4, 31), false, false},
        {Cal(2024, 1, 0), false, false},
        {Cal(2024, 1, 1, 24), false, false},
        {Cal(2024, 1, 1, 0, 60), false, false},
        {Cal(2024, 1, 1, 0, 0, 60), false, false},
        {Cal(2024, 12, 31, 23, 59, 59, 999), true, true},
    };
    for (const auto& t : table) {
        uint32_t s;
        TMmsBTime b;
        EXPECT_EQ(CalendarToUnix(&t.t, &s), t.unixOk) << Text(t.t);
        EXPECT_EQ(CalendarToBTime(&t.t, &b), t.btimeOk) << Text(t.t);
    }
}

TEST(MmsTimeConversions, UnixAndUtcTime)
{
    TCalendarTime c;
    ASSERT_TRUE(UnixToCalendar(86400, &c));
    EXPECT_EQ(Text(c), "01/02/1970_00:00:00.000");
    uint32_t s;
    auto t = Cal(2024, 3, 5, 14, 7, 9, 42);
    ASSERT_TRUE(CalendarToUnix(&t, &s));
    EXPECT_EQ(s, 1709647629u);
    EXPECT_EQ(Text(t), "03/05/2024_14:07:09.042");
    // The fraction uses its upper 24 bits, and most milliseconds have no exact binary value. 42 ms
    // is 704643.07 steps of 2^-24 s; cutting off on both ways would give 41, so the round trip
    // depends on rounding.
    for (int ms = 0; ms < 1000; ++ms) {
        auto in = Cal(2024, 3, 5, 14, 7, 9, ms);
        TMmsUtcTime u;
        ASSERT_TRUE(CalendarToUtcTime(&in, &u));
        EXPECT_EQ(u.fraction & 0xFF, 0u);
        TCalendarTime out;
        ASSERT_TRUE(UtcTimeToCalendar(&u, &out));
        ASSERT_EQ(out.millisecond, ms);
        ASSERT_EQ(out.second, 9);
    }
    auto bad = Cal(2024, 3, 5, 0, 0, 0, 1000);
    TMmsUtcTime u;
    EXPECT_FALSE(CalendarToUtcTime(&bad, &u));
    // Binary time and UtcTime agree on the instant.
    TMmsBTime b{14 * 3600000u + 7 * 60000u + 9042u, 0};
    auto date = Cal(2024, 3, 5);
    TMmsBTime day;
    ASSERT_TRUE(CalendarToBTime(&date, &day));
    // The time of day was given by hand, 9042 being 9 s and 42 ms; the day number comes from
    // converting the date alone.
    b.days = day.days;
    ASSERT_TRUE(BTimeToUtcTime(&b, &u));
    EXPECT_EQ(u.seconds, 1709647629u);
    EXPECT_EQ(u.quality, 0);
    TMmsBTime back;
    ASSERT_TRUE(UtcTimeToBTime(&u, &back));
    EXPECT_EQ(back.days, b.days);
    EXPECT_NEAR(double(back.ms), double(b.ms), 1.0);
}

TEST(MmsTimeConversions, UtcTimeTexts)
{
    // Quality bits fill the octet from the left: [1] is 0x80 and [101] is 0xA0. The fraction
    // counts in 2^-32 s, so .5 is 0x80000000.
    struct {
        const char* text;
        bool ok;
        uint32_t seconds;
        uint32_t fraction;
        uint8_t quality;
    } table[] = {
        {"u1000.5,[1]", true, 1000, 0x80000000u, 0x80},
        {"(u1000.25,[01000000])", true, 1000, 0x40000000u, 0x40},
        {"u1000", false, 0, 0, 0},
        {"u03/05/2024_14:07:09.042", true, 1709647629, 0, 0},
        {"u03/05/2024_14:07:09.042,[101]", true, 1709647629, 0, 0xA0},
        {"u03/05/2024_14:07:09.042,[2]", false, 0, 0, 0},
        {"u03/05/2024_14:07:09.042, x", false, 0, 0, 0},
        {"u02/30/2024", false, 0, 0, 0},
        {"uabc", false, 0, 0, 0},
    };
    for (const auto& t : table) {
        TMmsUtcTime u{0, 0, 0};
        EXPECT_EQ(TextToUtcTime(t.text, &u), t.ok) << t.text;
        if (!t.ok)
            continue;
        EXPECT_EQ(u.seconds, t.seconds) << t.text;
        // A 0 in an accepted row means that the fraction is not compared, as .042 has no exact
        // binary value.
        if (t.fraction) {
            EXPECT_EQ(u.fraction, t.fraction) << t.text;
        }
        EXPECT_EQ(u.quality, t.quality) << t.text;
    }
    TMmsUtcTime u{1709647629, 0, 0x81};
    TCalendarTime c = Cal(2024, 3, 5, 14, 7, 9, 42);
    ASSERT_TRUE(CalendarToUtcTime(&c, &u));
    // Set after the conversion, so the text shows this value whatever the conversion stored.
    u.quality = 0x81;
    char buf[64];
    int n = UtcTimeToText(&u, buf, sizeof(buf));
    EXPECT_STREQ(buf, "(u03/05/2024_14:07:09.042,[10000001])");
    EXPECT_EQ(n, int(std::strlen(buf)));
    // Five bytes hold four characters and the terminator; the return value is the length written,
    // not the length needed.
    EXPECT_EQ(UtcTimeToText(&u, buf, 5), 4);
    EXPECT_STREQ(buf, "(u03");
    TMmsUtcTime half{1000, 0x80000000u, 0};
    UtcTimeToNumText(&half, buf, sizeof(buf));
    EXPECT_STREQ(buf, "(u1000.500000,[00000000])");
    TCalendarTime parsed;
    ASSERT_TRUE(TextToCalendar("03/05/2024", &parsed));
    EXPECT_EQ(parsed.hour, 0);
    EXPECT_EQ(parsed.year, 2024);
    EXPECT_FALSE(TextToCalendar("03/05", &parsed));
}

TEST(MmsClock, StampsAndElapsed)
{
    ASSERT_EQ(ClockInit(), 1);
    // The first member is the millisecond of the day, the second the day.
    TClockStamp a{1000, 10}, b{1000, 10};
    EXPECT_FALSE(ClockElapsed(&a, &b, 0));
    // 25 days less one second is 2159999000 ms, more than a signed 32-bit integer holds, so the
    // difference must be formed in a wider type.
    TClockStamp far{0, 35};
    EXPECT_TRUE(ClockElapsed(&a, &far, 2000000000));
    TClockStamp later{1500, 10};
    // The limit is inclusive: 500 ms have elapsed after exactly 500, though equal stamps do not
    // count as elapsed even for 0.
    EXPECT_TRUE(ClockElapsed(&a, &later, 500));
    EXPECT_FALSE(ClockElapsed(&a, &later, 501));
    EXPECT_FALSE(ClockElapsed(&later, &a, 0));
    EXPECT_FALSE(ClockElapsed(nullptr, &a, 0));
    TClockStamp n = ClockAddMs(TClockStamp{86399999, 7}, 2);
    EXPECT_EQ(n.ms, 1);
    EXPECT_EQ(n.day, 8);
    // 5 - 10 = -5 borrows a day: 86400000 - 5 = 86399995 on day 6.
    n = ClockAddMs(TClockStamp{5, 7}, -10);
    EXPECT_EQ(n.ms, 86399995);
    EXPECT_EQ(n.day, 6);
    n = ClockAddMs(TClockStamp{0, 7}, 3 * int64_t(MMS_MS_PER_DAY));
    EXPECT_EQ(n.day, 10);
    EXPECT_LT(ClockCompare(&a, &later), 0);
    // far has the smaller millisecond value but the later day, so the day must be compared first.
    EXPECT_GT(ClockCompare(&far, &a), 0);
    EXPECT_EQ(ClockCompare(&a, &b), 0);
    TClockStamp z;
    ClockClear(&z);
    EXPECT_TRUE(ClockIsZero(&z));
    EXPECT_FALSE(ClockIsZero(nullptr));
    // A second value below the first yields a whole day, not the wrapped difference of 86399995.
    EXPECT_EQ(ClockMsDiff(10, 5), MMS_MS_PER_DAY);
    EXPECT_EQ(ClockMsDiff(5, 10), 5);
}

TEST(MmsClock, DayAndTimeOfDayFromOneLocalDate)
{
    ASSERT_EQ(ClockInit(), 1);
    TClockStamp s;
    time_t before = time(nullptr);
    ClockNow(&s);
    time_t after = time(nullptr);
    ASSERT_GE(s.ms, 0);
    ASSERT_LT(s.ms, MMS_MS_PER_DAY);
    // The stamp's day counts from the same 1984 epoch as binary time, so both members are used
    // unconverted.
    TMmsBTime b{uint32_t(s.ms), uint32_t(s.day)};
    TCalendarTime c;
    ASSERT_TRUE(BTimeToCalendar(&b, &c));
    bool matches = false;
    // The minute may change while the stamp is taken, so a match with the time just before or just
    // after is enough.
    for (time_t t : {before, after}) {
        tm local;
        localtime_r(&t, &local);
        if (c.year == local.tm_year + 1900 && c.month == local.tm_mon + 1 && c.day == local.tm_mday &&
            c.hour == local.tm_hour && c.minute == local.tm_min)
            matches = true;
    }
    EXPECT_TRUE(matches) << c.year << "-" << c.month << "-" << c.day << " " << c.hour << ":" << c.minute;
    TMmsUtcTime u;
    EXPECT_TRUE(UtcTimeNow(&u));
    EXPECT_TRUE(TextToUtcTime("now", &u));
}

} // namespace
