// Time units, duration and date-time texts, the date-time parser and the
// class library's date-time value they rest on.
#include "com/util/DateTime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

using namespace com::util;

TEST(TimeUnits, ValuesAndConversion)
{
    EXPECT_EQ(Second(), 1.0);
    EXPECT_EQ(Minute(), 60.0);
    EXPECT_EQ(Hour(), 3600.0);
    EXPECT_EQ(Day(), 86400.0);
    EXPECT_DOUBLE_EQ(Millisecond(), 0.001);
    EXPECT_DOUBLE_EQ(Microsecond(), 0.000001);
    // Infinity is represented by the largest finite double, not by the IEEE infinity.
    EXPECT_EQ(Infinite(), 1.7976931348623157e308);
    EXPECT_DOUBLE_EQ(ConvertUnits(2.5, Second(), Microsecond()), 2500000.0);
    EXPECT_DOUBLE_EQ(ConvertUnits(90, Minute(), Hour()), 1.5);
    // Halves go up, towards positive infinity: 2.5 becomes 3 but -2.5 becomes -2. With a unit of
    // 5, 7.4 is 1.48 units and gives 5, while 7.5 is 1.5 units and gives 10.
    struct Case {
        double value, unit, result;
    } cases[] = {{2.6, 1, 3}, {2.5, 1, 3}, {-2.5, 1, -2}, {-2.6, 1, -3}, {7.4, 5, 5}, {7.5, 5, 10}};
    for (const Case& c : cases) {
        EXPECT_EQ(RoundToMultiple(c.value, c.unit), c.result) << c.value << " by " << c.unit;
    }
}

TEST(Durations, HumanReadableText)
{
    struct Case {
        double seconds;
        const char* text;
    } cases[] = {
        {90061.5, "1 day(s) 1h 1m 1s 500ms"},
        {-61, "-1m 1s"},
        {0, "0s"},
        {-0.0, "0s"},
        {3600, "1h"},
        {0.0005, "500us"},
        {0.0000004, ""},    // rounds to zero microseconds: every group drops
        {0.0000005, "1us"}, // half a microsecond rounds up
        {59.9999996, "1m"}, // rounding carries into the minute
        {8 * 86400 + 1, "8 day(s) 1s"},
        {Infinite(), "+INF"},
        {-Infinite(), "-INF"},
    };
    // The value is rounded to whole microseconds before it is split into units: 59.9999996 s
    // becomes 60000000 us and so "1m", not 60 seconds. Units that are zero drop out, and a minus
    // sign stands once, before the first unit. "0s" is kept for a value that is zero from the
    // start.
    for (const Case& c : cases) {
        EXPECT_EQ(FormatDuration(c.seconds), c.text) << c.seconds;
    }
    // The tray timer's form.
    EXPECT_EQ(FormatNonZero(3725, "[%0%][%8% day(s) ][%3%h ][%4%m ][%5%s ]", "%5%s"), "1h 2m 5s ");
    // With every group gone, the second pattern supplies the text.
    EXPECT_EQ(FormatNonZero(0, "[%0%][%8% day(s) ][%3%h ][%4%m ][%5%s ]", "%5%s"), "0s");
}

TEST(Durations, PatternsAndWidths)
{
    // The numbers are the least digits of fields 1 to 7, from weeks down to microseconds. Nine
    // days show as 1w 2d because field 2 counts the days beyond whole weeks, whereas field 8 in
    // the patterns above counts all days.
    DurationFormat weeks("%1%w %2%d %3%:%4%:%5%.%6%%7%", 0, 0, 2, 2, 2, 3, 3);
    EXPECT_EQ(weeks.Format(9 * 86400 + 3 * 3600 + 4 * 60 + 5.006007), "1w 2d 03:04:05.006007");
    EXPECT_EQ(weeks.Format(Infinite()), "+INF");
    EXPECT_THROW(DurationFormat("%9%", 0, 0, 0, 0, 0, 0, 0).Format(1), text::TFormatter::bad_format);
    // Far beyond any real duration: no overflow, the days saturate.
    EXPECT_NO_THROW(FormatDuration(1e300));
    // Only the absence of an exception is checked for NaN; its text is left open.
    EXPECT_NO_THROW(FormatDuration(std::nan("")));
}

TEST(Durations, Iso8601Text)
{
    struct Case {
        double seconds;
        const char* text;
    } cases[] = {
        {86400 + 3600 + 60 + 1.5, "P1DT1H1M1.500S"},
        {86400, "P1D"},
        {-3600, "-PT1H"},
        {0.000001, "PT0.000001S"},
        {0, "PT0S"},
        {1.25, "PT1.250S"},
        {61, "PT1M1S"},
        {Infinite(), "+INF"},
        {-Infinite(), "-INF"},
    };
    // T appears only when a time part follows, so a whole day is P1D. A fraction takes three
    // digits if milliseconds are enough and six otherwise: 1.25 gives 1.250 and a microsecond
    // gives 0.000001. Zero still needs one part and becomes PT0S.
    for (const Case& c : cases) {
        std::ostringstream os;
        os << Duration(c.seconds);
        EXPECT_EQ(os.str(), c.text) << c.seconds;
    }
}

TEST(DateTimes, PatternAndIso8601Texts)
{
    const System::TDateTime day = Sysutils::EncodeDate(2012, 3, 15);
    // A time is a fraction of a day, so adding it to a date gives the moment on that day.
    const System::TDateTime t = day + Sysutils::EncodeTime(14, 5, 9, 250).Val;
    EXPECT_EQ(FormatDateTime(t, "%0%%1%-%2%-%3% %4%:%5%:%6%"), "2012-03-15 14:05:09");
    EXPECT_EQ(FormatDateTime(t, "%3%.%2%.%0%%1% %7%"), "15.03.2012 250");
    EXPECT_EQ(FormatDateTime(day, "%0%%1%[ %4%:%5%]"), "2012");               // every time field is 0
    // Field 0 is the century and field 1 the year within it. For 2000 field 1 is 0, so the group
    // around it is dropped.
    EXPECT_EQ(FormatDateTime(Sysutils::EncodeDate(2000, 1, 2), "[%1%]"), ""); // year 00 is not set
    EXPECT_EQ(FormatDateTime(-Infinite(), "%3%"), "-INF");

    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {day.Val, "2012-03-15"},
        {t.Val, "2012-03-15T14:05:09.250"},
        {day.Val + Sysutils::EncodeTime(0, 0, 0, 1).Val, "2012-03-15T00:00:00.001"},
        {day.Val + Sysutils::EncodeTime(23, 59, 59, 0).Val, "2012-03-15T23:59:59"},
        {day.Val + 0.99999999999, "2012-03-16"}, // rounds to the next midnight
        {0, "1899-12-30"},
        {-1.25, "1899-12-29T06:00:00"},
        {Sysutils::EncodeDate(987, 6, 5).Val, "0987-06-05"},
        {Infinite(), "+INF"},
    };
    // The time is written only when it is not midnight, and milliseconds only when there are some.
    // For -1.25 the day part -1 is 1899-12-29 and the fraction counts forward from its midnight,
    // which gives 06:00.
    for (const Case& c : cases) {
        std::ostringstream os;
        os << System::TDateTime(c.value);
        EXPECT_EQ(os.str(), c.text) << c.value;
    }
}

TEST(DateTimes, TheInserterLeavesTheStreamAsItWas)
{
    std::ostringstream os;
    os << std::hex << std::showbase << std::left;
    os.fill('*');
    os << System::TDateTime(Sysutils::EncodeDate(2012, 3, 15));
    os << ' ';
    os.width(4);
    os << 10;
    // 10 comes out as 0xa plus one star on the right only if base, prefix, alignment and fill
    // character have all survived the date.
    EXPECT_EQ(os.str(), "2012-03-15 0xa*");
    EXPECT_EQ(os.fill(), '*');
}

TEST(DateTimes, ParseDateTime)
{
    const double day = Sysutils::EncodeDate(2012, 3, 15).Val;
    struct Case {
        const char* text;
        double value;
    } cases[] = {
        {"2012-03-15", day},
        {"2012-03-15 14:05", day},
        {"2012-03-15 14:05:09", day + Sysutils::EncodeTime(14, 5, 9, 0).Val},
        {"2012-03-15 14:05:09.250", day + Sysutils::EncodeTime(14, 5, 9, 250).Val},
        {"2012-03-15 14:05:09.5", day + Sysutils::EncodeTime(14, 5, 9, 500).Val},
        {"2012-03-15 14:05:09.05", day + Sysutils::EncodeTime(14, 5, 9, 50).Val},
        {"2012-03-15 14:05:09.005", day + Sysutils::EncodeTime(14, 5, 9, 5).Val},
        {"2012-03-15 14:05:09.2509", day + Sysutils::EncodeTime(14, 5, 9, 250).Val},
        {"2012-03-15 14:05:09.", day + Sysutils::EncodeTime(14, 5, 9, 0).Val},
        {"not a date", 0},
        {"2012-03", 0},
        {"", 0},
    };
    // Digits after the point are a decimal fraction, not a count of milliseconds: .5 is 500 ms,
    // .05 is 50 ms and .005 is 5 ms. Digits after the third are cut off, so .2509 stays at 250.
    // Text without a complete date gives 0, the same value as 1899-12-30.
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(ParseDateTime(c.text).Val, c.value) << c.text;
    }
    // Days before 1899-12-30 keep their day and time: a negative day part and
    // the time as a positive fraction of it, as the date written back shows.
    const struct {
        const char* text;
        double value;
        unsigned short year, month, day, hour, minute, second, ms;
    } beforeEpoch[] = {
        {"1899-12-29 00:00:01", -1.0 - 1.0 / 86400, 1899, 12, 29, 0, 0, 1, 0},
        {"1899-12-29 06:00:00", -1.25, 1899, 12, 29, 6, 0, 0, 0},
        {"1899-12-29 23:59:59.500", -1.0 - 86399.5 / 86400, 1899, 12, 29, 23, 59, 59, 500},
        {"1899-12-28 18:00:00", -2.75, 1899, 12, 28, 18, 0, 0, 0},
        {"1800-01-01 12:00:00", Sysutils::EncodeDate(1800, 1, 1).Val - 0.5, 1800, 1, 1, 12, 0, 0, 0},
        {"0001-01-01 00:00:01", Sysutils::EncodeDate(1, 1, 1).Val - 1.0 / 86400, 1, 1, 1, 0, 0, 1, 0},
        {"1899-12-29", -1.0, 1899, 12, 29, 0, 0, 0, 0},
        {"1899-12-30 00:00:01", 1.0 / 86400, 1899, 12, 30, 0, 0, 1, 0},
    };
    for (const auto& c : beforeEpoch) {
        SCOPED_TRACE(c.text);
        const System::TDateTime t = ParseDateTime(c.text);
        // The tolerance is in days: 1e-9 of a day is about 0.09 ms, well below the smallest unit
        // decoded below.
        EXPECT_NEAR(t.Val, c.value, 1e-9);
        unsigned short y, mo, d, h, mi, s, ms;
        Sysutils::DecodeDate(t, y, mo, d);
        Sysutils::DecodeTime(t, h, mi, s, ms);
        EXPECT_EQ(y, c.year);
        EXPECT_EQ(mo, c.month);
        EXPECT_EQ(d, c.day);
        EXPECT_EQ(h, c.hour);
        EXPECT_EQ(mi, c.minute);
        EXPECT_EQ(s, c.second);
        EXPECT_EQ(ms, c.ms);
    }
    const char* outOfRange[] = {"2012-13-01",
                                "2012-02-30",
                                "0-01-01",
                                "-5-01-01",
                                "99999999999-1-1",
                                "2012-03-15 25:00:00",
                                "2012-03-15 12:60:00",
                                "2012-03-15 -1:00:00"};
    // These texts have the shape of a date, but a field is out of range. They throw, unlike text
    // that is no date at all, which gives 0.
    for (const char* text : outOfRange) {
        EXPECT_THROW(ParseDateTime(text), Sysutils::EConvertError) << text;
    }
}

TEST(ClassLibraryDate, EncodeAndDecodeAgree)
{
    struct Case {
        unsigned short y, m, d;
        double days;
    } cases[] = {{1899, 12, 30, 0},    {1900, 1, 1, 2},    {2012, 3, 15, 40983},
                 {2000, 2, 29, 36585}, {1, 1, 1, -693593}, {9999, 12, 31, 2958465}};
    // Days count from 1899-12-30, so 1900-01-01 is day 2. The cases include a leap day and the
    // first and last dates with years from 1 to 9999, and each is checked in both directions.
    for (const Case& c : cases) {
        EXPECT_EQ(Sysutils::EncodeDate(c.y, c.m, c.d).Val, c.days);
        unsigned short y, m, d;
        System::TDateTime(c.days).DecodeDate(&y, &m, &d);
        EXPECT_EQ(y, c.y);
        EXPECT_EQ(m, c.m);
        EXPECT_EQ(d, c.d);
    }
    unsigned short h, n, s, ms;
    // Noon plus 0.25 s. At this size neighbouring doubles lie about 0.6 microseconds apart, so the
    // sum is not exact and decoding must still arrive at 250 ms.
    System::TDateTime(40983.5 + 0.25 / 86400).DecodeTime(&h, &n, &s, &ms);
    EXPECT_EQ(h, 12);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(ms, 250);
    // 2011 is no leap year. The two times below are each one past the largest allowed hour or
    // millisecond.
    EXPECT_THROW(Sysutils::EncodeDate(2011, 2, 29), Sysutils::EConvertError);
    EXPECT_THROW(Sysutils::EncodeTime(24, 0, 0, 0), Sysutils::EConvertError);
    EXPECT_THROW(Sysutils::EncodeTime(0, 0, 0, 1000), Sysutils::EConvertError);
    const double now = Sysutils::Now().Val;
    // The current time can only be given a lower bound, so this check needs a machine whose clock
    // is set past the start of 2020.
    EXPECT_GT(now, Sysutils::EncodeDate(2020, 1, 1).Val);
}
