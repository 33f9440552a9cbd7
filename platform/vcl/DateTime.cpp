// TDateTime: days since 1899-12-30.
#include "platform/vcl/DateTime.h"

#include <cmath>
#include <cstdint>
#include <ctime>

namespace {

// A day fraction times this is the time of day in milliseconds: 0.25 gives 21600000, which is
// 06:00.
const int64_t kMsPerDay = 86400000;
// Days from 0001-01-01 to 1899-12-30.
const int64_t kDateDelta = 693594;

// Whole days since 0001-01-01 (day 1) -> civil date (proleptic Gregorian).
void CivilFromDays(int64_t days, int& year, int& month, int& day)
{
    // Shift to days since 0000-03-01 (Howard Hinnant's algorithm).
    int64_t z = days + 305; // 0001-01-01 (day 1) is day 306 after 0000-03-01
    // An era is 400 years, or 146097 days. Integer division truncates toward zero, so a negative z
    // is first lowered by 146096 to make it round down; this keeps doe within 0 to 146096.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // Takes out the leap days passed so far in the era, so that dividing by 365 gives a year of
    // the era from 0 to 399.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = yoe + era * 400;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // The year starts in March here, which puts the leap day last and lets one formula fit the
    // month lengths. For 1899-12-30 doy is 304: mp is 1522 / 153 = 9, d is 304 - 275 + 1 = 30 and
    // m is 12.
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const int64_t m = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the March-based year, so their civil year is one higher.
    if (m <= 2) {
        ++y;
    }
    year = static_cast<int>(y);
    month = static_cast<int>(m);
    day = static_cast<int>(d);
}

// Cuts the day toward zero and gives the time without its sign: -1.25 is -108000000 ms, so day -1
// and 21600000 ms, 06:00. Both decoders use it, so date and time agree on rounding.
void Split(double t, int64_t& days, int64_t& msOfDay)
{
    // Rounding comes before the division so that it can carry into the day: 0.999999999 becomes
    // 86400000 ms, which is day 1 at 00:00.
    const double total = std::round(t * static_cast<double>(kMsPerDay));
    const int64_t ms = static_cast<int64_t>(total);
    days = ms / kMsPerDay;
    msOfDay = (ms < 0 ? -ms : ms) % kMsPerDay;
}

} // namespace

namespace Sysutils {

bool IsLeapYear(unsigned short year)
{
    return (year % 4 == 0) && (year % 100 != 0 || year % 400 == 0);
}

// Gives 0 for a month outside 1 to 12, which also keeps the table index in range.
unsigned short DaysInMonth(unsigned short year, unsigned short month)
{
    static const unsigned short kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) {
        return 0;
    }
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// On failure result keeps its old value.
bool TryEncodeDate(unsigned short year, unsigned short month, unsigned short day, System::TDateTime& result)
{
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) {
        return false;
    }
    int64_t days = day;
    for (unsigned short m = 1; m < month; ++m) {
        days += DaysInMonth(year, m);
    }
    // Adds the days of all whole years before this one, leap days included. For 1900-01-01 that is
    // 693595, plus 1 for the day, less kDateDelta: 2.
    const int64_t y = year - 1;
    days += y * 365 + y / 4 - y / 100 + y / 400;
    result = System::TDateTime(static_cast<double>(days - kDateDelta));
    return true;
}

bool TryEncodeTime(unsigned short hour, unsigned short minute, unsigned short second,
                   unsigned short millisecond, System::TDateTime& result)
{
    if (hour >= 24 || minute >= 60 || second >= 60 || millisecond >= 1000) {
        return false;
    }
    // The sum stays in integers until one final division: 06:00 is 21600000 / 86400000 = 0.25.
    const int64_t ms = ((static_cast<int64_t>(hour) * 60 + minute) * 60 + second) * 1000 + millisecond;
    result = System::TDateTime(static_cast<double>(ms) / static_cast<double>(kMsPerDay));
    return true;
}

System::TDateTime EncodeDate(unsigned short year, unsigned short month, unsigned short day)
{
    System::TDateTime r;
    if (!TryEncodeDate(year, month, day, r)) {
        throw EConvertError("Invalid argument to date encode");
    }
    return r;
}

System::TDateTime EncodeTime(unsigned short hour, unsigned short minute, unsigned short second,
                             unsigned short millisecond)
{
    System::TDateTime r;
    if (!TryEncodeTime(hour, minute, second, millisecond, r)) {
        throw EConvertError("Invalid argument to time encode");
    }
    return r;
}

void DecodeDate(System::TDateTime t, unsigned short& year, unsigned short& month, unsigned short& day)
{
    int64_t days, ms;
    // Must precede Split, because converting NaN, infinity or a huge double to int64_t is
    // undefined. At 3.0e6 days the count is about 2.6e14 ms, which fits.
    if (!std::isfinite(t.Val) || std::fabs(t.Val) > 3.0e6) {
        year = month = day = 0; // outside the years 1 to 9999: no calendar date
        return;
    }
    Split(t.Val, days, ms);
    int y, m, d;
    CivilFromDays(days + kDateDelta, y, m, d);
    // The bound above is wider than the calendar: 9999-12-31 is day 2958465, so the year itself is
    // tested too.
    if (y < 1 || y > 9999) {
        year = month = day = 0;
        return;
    }
    year = static_cast<unsigned short>(y);
    month = static_cast<unsigned short>(m);
    day = static_cast<unsigned short>(d);
}

void DecodeTime(System::TDateTime t, unsigned short& hour, unsigned short& minute, unsigned short& second,
                unsigned short& millisecond)
{
    int64_t days, ms;
    if (!std::isfinite(t.Val) || std::fabs(t.Val) > 3.0e6) {
        hour = minute = second = millisecond = 0;
        return;
    }
    Split(t.Val, days, ms);
    // Peels off the smallest unit first: 50709250 leaves 250 ms, then 9 s, 5 min and 14 h.
    millisecond = static_cast<unsigned short>(ms % 1000);
    ms /= 1000;
    second = static_cast<unsigned short>(ms % 60);
    ms /= 60;
    minute = static_cast<unsigned short>(ms % 60);
    hour = static_cast<unsigned short>(ms / 60);
}

// Date and time come from a single clock reading, so they cannot fall on different sides of
// midnight.
System::TDateTime Now()
{
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    struct tm local;
    time_t secs = ts.tv_sec;
    ::localtime_r(&secs, &local);
    System::TDateTime d =
        EncodeDate(static_cast<unsigned short>(local.tm_year + 1900),
                   static_cast<unsigned short>(local.tm_mon + 1), static_cast<unsigned short>(local.tm_mday));
    // EncodeTime refuses second 60 and would throw.
    const int sec = local.tm_sec > 59 ? 59 : local.tm_sec; // a leap second counts as 59
    System::TDateTime tm =
        EncodeTime(static_cast<unsigned short>(local.tm_hour), static_cast<unsigned short>(local.tm_min),
                   static_cast<unsigned short>(sec), static_cast<unsigned short>(ts.tv_nsec / 1000000));
    return System::TDateTime(d.Val + tm.Val);
}

System::TDateTime Date()
{
    return System::TDateTime(std::trunc(Now().Val));
}

// Takes its own clock reading. A caller that needs date and time together should call Now once,
// since separate calls to Date and Time can straddle midnight.
System::TDateTime Time()
{
    double n = Now().Val;
    return System::TDateTime(n - std::trunc(n));
}

} // namespace Sysutils

namespace System {

// An invalid date raises EConvertError from the encoder, so no object is made.
TDateTime::TDateTime(unsigned short year, unsigned short month, unsigned short day)
    : Val(Sysutils::EncodeDate(year, month, day).Val)
{}

TDateTime::TDateTime(unsigned short hour, unsigned short minute, unsigned short second,
                     unsigned short millisecond)
    : Val(Sysutils::EncodeTime(hour, minute, second, millisecond).Val)
{}

// A null pointer skips that field; the others are still filled.
void TDateTime::DecodeDate(unsigned short* year, unsigned short* month, unsigned short* day) const
{
    unsigned short y, m, d;
    Sysutils::DecodeDate(*this, y, m, d);
    if (year)
        *year = y;
    if (month)
        *month = m;
    if (day)
        *day = d;
}

void TDateTime::DecodeTime(unsigned short* hour, unsigned short* minute, unsigned short* second,
                           unsigned short* millisecond) const
{
    unsigned short h, n, s, ms;
    Sysutils::DecodeTime(*this, h, n, s, ms);
    if (hour)
        *hour = h;
    if (minute)
        *minute = n;
    if (second)
        *second = s;
    if (millisecond)
        *millisecond = ms;
}

TDateTime TDateTime::CurrentDateTime()
{
    return Sysutils::Now();
}

TDateTime TDateTime::CurrentDate()
{
    return Sysutils::Date();
}

TDateTime TDateTime::CurrentTime()
{
    return Sysutils::Time();
}

} // namespace System
