// The stack's millisecond clock and the MMS time types.
//
// The clock counts milliseconds of the day and days since 1984-01-01 from a
// monotonic counter calibrated once from the wall clock; every time-out and
// stamp of the stack comes from it.  The conversions between calendar time,
// binary time of day (days since 1984) and UtcTime (seconds since 1970 with a
// 24-bit fraction and a quality octet) return true on success.
#pragma once

#include <cstddef>
#include <cstdint>

struct TClockStamp {
    int32_t ms;  // milliseconds of the day, 0..86399999
    int32_t day; // days since 1984-01-01
};

struct TCalendarTime {
    int32_t year;
    int32_t month; // 1..12
    int32_t day;   // 1..31
    int32_t hour;
    int32_t minute;
    int32_t second;
    int32_t millisecond;
};

struct TMmsBTime {
    uint32_t ms;   // milliseconds since midnight
    uint32_t days; // days since 1984-01-01
};

struct TMmsUtcTime {
    uint32_t seconds;  // since 1970-01-01 00:00
    uint32_t fraction; // upper 24 bits: binary fraction of the second
    uint8_t quality;   // leap-second known, clock failure, not synchronised, 3 bits accuracy
};

constexpr int32_t MMS_MS_PER_DAY = 86400000;

// ---- clock ----
int ClockInit();
void ClockDone();
TClockStamp* ClockNow(TClockStamp* s);
TClockStamp* ClockNowCorrected(TClockStamp* s);
bool ClockElapsed(const TClockStamp* a, const TClockStamp* b, int32_t n);
void ClockClear(TClockStamp* s);
bool ClockIsZero(const TClockStamp* s);
int ClockCompare(const TClockStamp* a, const TClockStamp* b);
void ClockMsNow(uint32_t* out);
bool ClockMsElapsed(uint32_t m, uint32_t n);
void ClockSetOffset(const TClockStamp* s);
void ClockGetOffset(TClockStamp* s);
int32_t ClockMsDiff(int32_t a, int32_t b);
void ClockSetMsOfDay(int32_t m);
// A stamp plus n milliseconds, normalised (days carry over).
TClockStamp ClockAddMs(const TClockStamp& s, int64_t n);
// Milliseconds from now until ClockElapsed(since, now, n) holds; 0 once it does.
int32_t ClockMsUntilElapsed(const TClockStamp* since, int32_t n);

// ---- conversions ----
bool IsLeapYear(int32_t year);
// Days in a month of a year; 0 for a month outside 1..12.
int32_t DaysInMonth(int32_t year, int32_t month);
bool UnixToCalendar(uint32_t seconds, TCalendarTime* out);
bool CalendarToUnix(const TCalendarTime* t, uint32_t* out);
bool CalendarToBTime(const TCalendarTime* t, TMmsBTime* out);
bool BTimeToCalendar(const TMmsBTime* b, TCalendarTime* out);
bool CalendarToUtcTime(const TCalendarTime* t, TMmsUtcTime* out);
bool UtcTimeToCalendar(const TMmsUtcTime* u, TCalendarTime* out);
bool BTimeToUtcTime(const TMmsBTime* b, TMmsUtcTime* out);
bool UtcTimeToBTime(const TMmsUtcTime* u, TMmsBTime* out);
bool UtcTimeNow(TMmsUtcTime* out);
bool TextToCalendar(const char* text, TCalendarTime* out);
// Writes "MM/DD/YYYY_hh:mm:ss.mmm"; the buffer must hold 24 characters.
bool CalendarTimeToText(const TCalendarTime* t, char* out, size_t capacity);
bool TextToUtcTime(const char* text, TMmsUtcTime* out);
int UtcTimeToText(const TMmsUtcTime* u, char* out, int capacity);
int UtcTimeToNumText(const TMmsUtcTime* u, char* out, int capacity);
