// Time units, durations and dates as text.
//
// Durations are doubles counting seconds; dates are System::TDateTime (days
// since 1899-12-30).  Usage:
//   com::util::FormatDuration(90061.5)              -> "1 day(s) 1h 1m 1s 500ms"
//   os << com::util::Duration(-3600)                -> "-PT1H"      (ISO 8601)
//   os << System::TDateTime(t)                      -> "2012-03-15T14:05:09.250"
//   com::util::FormatDateTime(t, "%3%.%2%.")        -> "15.03."
//   com::util::ParseDateTime("2012-03-15 14:05:09.250")
// DurationFormat placeholders: %0% sign, %1% weeks, %2% days of the week,
// %3% hours, %4% minutes, %5% seconds, %6% ms, %7% us, %8% whole days.
// DateTimeFormat placeholders: %0% century, %1% year in century, %2% month,
// %3% day, %4% hours, %5% minutes, %6% seconds, %7% ms.
// +-Infinite() formats as "+INF" / "-INF" whatever the pattern.
#pragma once

#include "com/util/Format.h"
#include "com/util/Formatter.h" // a caller's own pattern may raise TFormatter::bad_format
#include "platform/vcl/DateTime.h"

#include <iosfwd>
#include <string>

namespace com::util {

double Second();
double Minute();
double Hour();
double Day();
double Millisecond();
double Microsecond();
// The largest finite double: the infinite duration or date.
double Infinite();

// value x unitOfValue / wantedUnit.
double ConvertUnits(double value, double unitOfValue, double wantedUnit);
// floor(value / unit + 0.5) x unit: half up to the nearest multiple.
double RoundToMultiple(double value, double unit);

// The parts of a duration, rounded to the microsecond.
struct DurationParts {
    int sign = 1; // +1 or -1
    int days = 0;
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    int milliseconds = 0;
    int microseconds = 0;
};
DurationParts DecomposeDuration(double seconds);

class DurationFormat : public text::format_callback<double> {
public:
    DurationFormat(const std::string& pattern, int weeksWidth, int daysWidth, int hoursWidth,
                   int minutesWidth, int secondsWidth, int millisecondsWidth, int microsecondsWidth);
    std::string Format(double seconds) const override;

private:
    std::string m_pattern;
    int m_weeksWidth;
    int m_daysWidth;
    int m_hoursWidth;
    int m_minutesWidth;
    int m_secondsWidth;
    int m_millisecondsWidth;
    int m_microsecondsWidth;
};

class DateTimeFormat : public text::format_callback<double> {
public:
    explicit DateTimeFormat(const std::string& pattern);
    std::string Format(double dateTime) const override;

private:
    std::string m_pattern;
};

// A duration in seconds, written as ISO 8601 text ("P1DT1H1M1.500S").
struct Duration {
    explicit Duration(double seconds) : value(seconds) {}
    double value;
};
std::ostream& operator<<(std::ostream& os, const Duration& duration);

std::string FormatDateTime(double dateTime, const std::string& pattern);
// DurationFormat of the duration (all widths 0) with pattern, or with
// zeroPattern when the duration is exactly 0.
std::string FormatNonZero(double seconds, const std::string& pattern, const std::string& zeroPattern);
// Human-readable duration: "1 day(s) 1h 1m 1s 500ms", "-1m 1s", "0s".
std::string FormatDuration(double seconds);

// Reads "Y-M-D" and optionally " h:m:s" with ".fraction"; a date that does
// not read gives 0; fields out of range raise Sysutils::EConvertError.  The
// fraction is decimal (".5" is 500 ms, ".250" is 250 ms; digits past the
// third are dropped).
System::TDateTime ParseDateTime(const std::string& text);

} // namespace com::util

namespace System {

// ISO 8601 date-time: "2012-03-15", or "2012-03-15T14:05:09" with ".250"
// when there are milliseconds.  Leaves the stream's flags and fill as they were.
std::ostream& operator<<(std::ostream& os, const TDateTime& dateTime);

} // namespace System
