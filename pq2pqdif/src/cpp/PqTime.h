// Recorder times of the PQ files and their dates.
//
// A recorder time is a signed 32-bit count of seconds since 1970-01-01 00:00;
// a date is a day count since 1899-12-30 00:00 with the time of day as the
// fraction (1970-01-01 is 25569.0).  The bias is a number of minutes added to
// a recorder time when it becomes a date.
//
// Usage:
//   double date = 0;
//   if (!CheckRecorderDate(day.time, date, bias)) trace "date out of range";
// The current time comes from the PQ clock (the system clock unless a test
// sets another with SetPqClock).
#pragma once

#include <cstdint>
#include <functional>

namespace pq {

// Date of 1970-01-01 00:00.
constexpr double kDate1970 = 25569.0;
// Date of 2000-01-01 00:00, the earliest recorder date accepted.
constexpr double kDate2000 = 36526.0;

// Seconds since 1970-01-01 00:00 now.
using Clock = std::function<double()>;
// Replaces the clock (an empty one restores the system clock); returns the
// previous one.
Clock SetPqClock(Clock clock);
double CurrentSeconds();
// The current time as a date, without bias.
double CurrentDate();

} // namespace pq

// false, leaving the date alone, for a time of 0 or less; else date =
// 25569 + seconds / 86400 + bias / 1440.
bool SecondsToDate(int32_t seconds, double& date, int32_t biasMinutes);
// SecondsToDate into date (false when that fails); then true only when the
// date lies between 2000-01-01 00:00 and now.  A date out of range is stored.
bool CheckRecorderDate(int32_t seconds, double& date, int32_t biasMinutes);
// Sets the date back to previous when it is less than two hours old.
void HoldBackRecentDate(double& date, double previous);
double SecondsWithMs(int32_t seconds, uint16_t milliseconds);
double SecondsWithSignedMs(int32_t seconds, int16_t milliseconds);
double SecondsToDays(double seconds);
uint32_t FloatBits(float value);
