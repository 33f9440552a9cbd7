// Time units, duration and date-time texts, and the date-time parser.
#include "com/util/DateTime.h"

#include "com/util/Formatter.h"

#include <cctype>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <ostream>

namespace com::util {

// Defines time units in seconds, turns durations and dates into text, and parses dates. Durations
// are split by DecomposeDuration, dates by the Sysutils decoders; the parts then become numbered
// arguments of a TFormatter, and the pattern chooses which appear. Zero parts count as not set,
// which is how optional groups drop out. The helpers and the Duration stream operator are thin
// layers that pick a pattern, while the TDateTime operator writes its fields directly.
// ParseDateTime goes the other way, scanning numbers first and checking their ranges before
// encoding.
double Second()
{
    return 1.0;
}
double Minute()
{
    return 60.0 * Second();
}
double Hour()
{
    return 60.0 * Minute();
}
double Day()
{
    return 24.0 * Hour();
}
double Millisecond()
{
    return Second() * 0.001;
}
double Microsecond()
{
    return Millisecond() * 0.001;
}
double Infinite()
{
    return DBL_MAX;
}

// Goes through seconds: 2 hours in minutes is 2 * 3600 / 60 = 120.
double ConvertUnits(double value, double unitOfValue, double wantedUnit)
{
    return value * unitOfValue / wantedUnit;
}

double RoundToMultiple(double value, double unit)
{
    // Halves go up, also below zero: with unit 5, 7.5 becomes 10 and -7.5 becomes -5.
    return std::floor(value / unit + 0.5) * unit;
}

namespace {

int ClampToInt(double v)
{
    // Written as a negated "less than" so that NaN also ends up here; converting NaN or a too
    // large double to int is undefined.
    if (!(v < static_cast<double>(INT_MAX))) {
        return INT_MAX;
    }
    return static_cast<int>(v);
}

} // namespace

DurationParts DecomposeDuration(double d)
{
    DurationParts p;
    if (std::isnan(d)) {
        return p; // no meaningful parts: all zero
    }
    // Rounded to the microsecond as a whole count, so that no part can carry
    // over (59.9999996 s is 1m, never "60s").
    const double micros = std::floor(d / Microsecond() + 0.5);
    // The sign comes from the rounded count, so -0.0000004 s rounds to 0 and counts as positive.
    p.sign = micros >= 0 ? 1 : -1;
    const double a = std::fabs(micros);
    // Keeps the count within what uint64_t can hold before the cast. Each step then takes a
    // remainder and divides: 90061.5 s is 90061500000 microseconds, which gives 500 ms, 1 s, 1
    // min, 1 h and 1 day.
    if (a < 9.0e18) {
        uint64_t u = static_cast<uint64_t>(a);
        p.microseconds = static_cast<int>(u % 1000);
        u /= 1000;
        p.milliseconds = static_cast<int>(u % 1000);
        u /= 1000;
        p.seconds = static_cast<int>(u % 60);
        u /= 60;
        p.minutes = static_cast<int>(u % 60);
        u /= 60;
        p.hours = static_cast<int>(u % 24);
        u /= 24;
        p.days = u > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(u);
    } else {
        // Beyond 285,000 years only whole days are meaningful.
        p.days = ClampToInt(std::floor(a * Microsecond() / Day()));
    }
    return p;
}

DurationFormat::DurationFormat(const std::string& pattern, int weeksWidth, int daysWidth, int hoursWidth,
                               int minutesWidth, int secondsWidth, int millisecondsWidth,
                               int microsecondsWidth)
    : m_pattern(pattern), m_weeksWidth(weeksWidth), m_daysWidth(daysWidth), m_hoursWidth(hoursWidth),
      m_minutesWidth(minutesWidth), m_secondsWidth(secondsWidth), m_millisecondsWidth(millisecondsWidth),
      m_microsecondsWidth(microsecondsWidth)
{}

namespace {

std::string InfiniteText(double v)
{
    return v > 0 ? "+INF" : "-INF";
}

} // namespace

std::string DurationFormat::Format(double seconds) const
{
    // Infinite() is a finite double, so it would otherwise be split into parts like an ordinary
    // duration.
    if (std::fabs(seconds) == Infinite()) {
        return InfiniteText(seconds);
    }
    const DurationParts p = DecomposeDuration(seconds);
    using text::format_manip;
    text::TFormatter f;
    // The order of insertion fixes the placeholder numbers, so new arguments belong at the end.
    // Days appear twice: 10 days are 1 week (%1%) and 3 days (%2%), or 10 whole days (%8%), which
    // shares the days width.
    f << format_manip<int>(SignFormat(), p.sign) << format_manip<int>(NonZeroFormat(m_weeksWidth), p.days / 7)
      << format_manip<int>(NonZeroFormat(m_daysWidth), p.days % 7)
      << format_manip<int>(NonZeroFormat(m_hoursWidth), p.hours)
      << format_manip<int>(NonZeroFormat(m_minutesWidth), p.minutes)
      << format_manip<int>(NonZeroFormat(m_secondsWidth), p.seconds)
      << format_manip<int>(NonZeroFormat(m_millisecondsWidth), p.milliseconds)
      << format_manip<int>(NonZeroFormat(m_microsecondsWidth), p.microseconds)
      << format_manip<int>(NonZeroFormat(m_daysWidth), p.days);
    return f.Format(m_pattern);
}

DateTimeFormat::DateTimeFormat(const std::string& pattern) : m_pattern(pattern) {}

std::string DateTimeFormat::Format(double dateTime) const
{
    if (std::fabs(dateTime) == Infinite()) {
        return InfiniteText(dateTime);
    }
    unsigned short year, month, day, hour, minute, second, ms;
    Sysutils::DecodeDate(System::TDateTime(dateTime), year, month, day);
    Sysutils::DecodeTime(System::TDateTime(dateTime), hour, minute, second, ms);
    using text::format_manip;
    text::TFormatter f;
    // The order here fixes the placeholder numbers too. The year is split in two: 2012 gives 20
    // for %0% and 12 for %1%. Midnight hours still read "00", but count as not set inside an
    // optional group.
    f << format_manip<int>(NonZeroFormat(2), year / 100) << format_manip<int>(NonZeroFormat(2), year % 100)
      << format_manip<int>(NonZeroFormat(2), month) << format_manip<int>(NonZeroFormat(2), day)
      << format_manip<int>(NonZeroFormat(2), hour) << format_manip<int>(NonZeroFormat(2), minute)
      << format_manip<int>(NonZeroFormat(2), second) << format_manip<int>(NonZeroFormat(3), ms);
    return f.Format(m_pattern);
}

std::ostream& operator<<(std::ostream& os, const Duration& duration)
{
    // With a zero duration no group of the general pattern would be set and only "P" would remain,
    // so zero gets its own pattern and reads "PT0S".
    if (duration.value == 0) {
        return os << DurationFormat("PT%5%S", 0, 0, 0, 0, 0, 0, 0).Format(duration.value);
    }
    // The nesting carries a set part outwards: 0.5 s sets only the milliseconds, yet keeps the
    // seconds and the "T" around them, giving "PT0.500S". Two days set nothing inside the "T"
    // group, giving "P2D".
    return os << DurationFormat("[%0%]P[%8%D][T[%3%H][%4%M][%5%[.%6%[%7%]]S]]", 0, 0, 0, 0, 0, 3, 3)
                     .Format(duration.value);
}

std::string FormatDateTime(double dateTime, const std::string& pattern)
{
    return DateTimeFormat(pattern).Format(dateTime);
}

std::string FormatNonZero(double seconds, const std::string& pattern, const std::string& zeroPattern)
{
    return DurationFormat(seconds != 0 ? pattern : zeroPattern, 0, 0, 0, 0, 0, 0, 0).Format(seconds);
}

std::string FormatDuration(double seconds)
{
    std::string s = FormatNonZero(seconds, "[%0%][%8% day(s) ][%3%h ][%4%m ][%5%s ][%6%ms ][%7%us]", "%5%s");
    // Each unit's group ends in a blank, so the last one kept leaves a blank to trim.
    const size_t first = s.find_first_not_of(' ');
    // No group is kept when a nonzero duration rounds to 0 microseconds; the text is then empty.
    if (first == std::string::npos) {
        return std::string();
    }
    const size_t last = s.find_last_not_of(' ');
    return s.substr(first, last - first + 1);
}

namespace {

// Reads one number the way "%d" does: blanks, an optional sign, digits.
// Values beyond the int range read as INT_MIN/INT_MAX (out of range later).
bool ScanInt(const std::string& s, size_t& pos, long& value)
{
    size_t p = pos;
    while (p < s.size() && std::isspace(static_cast<unsigned char>(s[p]))) {
        ++p;
    }
    bool negative = false;
    if (p < s.size() && (s[p] == '+' || s[p] == '-')) {
        negative = s[p] == '-';
        ++p;
    }
    // On failure pos and value stay as they were.
    if (p >= s.size() || !std::isdigit(static_cast<unsigned char>(s[p]))) {
        return false;
    }
    long v = 0;
    while (p < s.size() && std::isdigit(static_cast<unsigned char>(s[p]))) {
        // Later digits are skipped but not added, so v never exceeds 999999999 and fits a 32-bit
        // long, while still being above every limit passed to Field.
        if (v < 100000000L) {
            v = v * 10 + (s[p] - '0');
        }
        ++p;
    }
    value = negative ? -v : v;
    pos = p;
    return true;
}

// Reads "a<sep>b<sep>c"; returns how many numbers were read.
int ScanThree(const std::string& s, size_t pos, char sep, long out[3])
{
    int n = 0;
    for (; n < 3; ++n) {
        if (n > 0) {
            // The separator must follow the digits directly. As ScanInt accepts a sign, a second
            // "-" in a date makes the next number negative, and Field then rejects it.
            if (pos >= s.size() || s[pos] != sep) {
                break;
            }
            ++pos;
        }
        if (!ScanInt(s, pos, out[n])) {
            break;
        }
    }
    return n;
}

unsigned short Field(long v, long max, const char* message)
{
    // Checked while still a long: narrowed first, 65537 would turn into 1 and pass. 0 is accepted
    // here for every field.
    if (v < 0 || v > max) {
        throw Sysutils::EConvertError(message);
    }
    return static_cast<unsigned short>(v);
}

} // namespace

System::TDateTime ParseDateTime(const std::string& text)
{
    long date[3];
    if (ScanThree(text, 0, '-', date) < 3) {
        return System::TDateTime(0.0);
    }
    const char* dateError = "Invalid argument to date encode";
    System::TDateTime result = Sysutils::EncodeDate(
        Field(date[0], 9999, dateError), Field(date[1], 12, dateError), Field(date[2], 31, dateError));
    const size_t blank = text.find(' ');
    if (blank == std::string::npos) {
        return result;
    }
    const std::string rest = text.substr(blank + 1);
    long time[3];
    // A time with fewer than three numbers is ignored, and the result is the date alone.
    if (ScanThree(rest, 0, ':', time) == 3) {
        long ms = 0;
        const size_t dot = rest.find('.');
        if (dot != std::string::npos) {
            // A decimal fraction of the second: up to three digits count.
            long scale = 100;
            // Each digit weighs a tenth of the one before: ".25" is 2 * 100 + 5 * 10 = 250 ms.
            // After the third digit scale reaches 0 and ends the loop.
            for (size_t i = dot + 1;
                 i < rest.size() && std::isdigit(static_cast<unsigned char>(rest[i])) && scale > 0;
                 ++i, scale /= 10) {
                ms += (rest[i] - '0') * scale;
            }
        }
        const char* timeError = "Invalid argument to time encode";
        const double timeOfDay =
            Sysutils::EncodeTime(Field(time[0], 23, timeError), Field(time[1], 59, timeError),
                                 Field(time[2], 59, timeError), static_cast<unsigned short>(ms))
                .Val;
        // A day before 1899-12-30 has a negative day part and its time as a
        // positive fraction of it: -1.25 is 1899-12-29 06:00.
        result.Val += result.Val < 0 ? -timeOfDay : timeOfDay;
    }
    return result;
}

} // namespace com::util

namespace System {

std::ostream& operator<<(std::ostream& os, const TDateTime& dateTime)
{
    const double t = dateTime.Val;
    if (std::fabs(t) == com::util::Infinite()) {
        return os << (t > 0 ? "+INF" : "-INF");
    }
    // Taken without its sign, since the time is a positive fraction even before 1899-12-30: -1.25
    // gives 0.25, which is 06:00.
    const double fraction = std::fabs(t - std::trunc(t));
    int64_t msOfDay = static_cast<int64_t>(std::floor(fraction * 86400000.0 + 0.5));
    if (msOfDay >= 86400000) {
        msOfDay = 0; // rounds up to the next midnight, which the date already shows
    }
    unsigned short year, month, day;
    Sysutils::DecodeDate(dateTime, year, month, day);

    const std::ios_base::fmtflags flags = os.flags();
    const char fill = os.fill();
    os.fill('0');
    os.setf(std::ios::internal, std::ios::adjustfield);
    os.unsetf(std::ios::showpos);
    os.setf(std::ios::dec, std::ios::basefield);
    // The width lasts for one output only, so each field sets its own.
    os.width(4);
    os << year << '-';
    os.width(2);
    os << month << '-';
    os.width(2);
    os << day;
    // A time of exactly midnight is left out, and the text is the date alone.
    if (msOfDay != 0) {
        // For 14:05:09.250, msOfDay is 50709250: 50709 seconds and 250 ms, and 50709 / 3600 = 14.
        const int64_t seconds = msOfDay / 1000;
        const int64_t ms = msOfDay % 1000;
        os << 'T';
        os.width(2);
        os << seconds / 3600 << ':';
        os.width(2);
        os << (seconds / 60) % 60 << ':';
        os.width(2);
        os << seconds % 60;
        if (ms != 0) {
            os << '.';
            os.width(3);
            os << ms;
        }
    }
    os.flags(flags);
    os.fill(fill);
    return os;
}

} // namespace System
