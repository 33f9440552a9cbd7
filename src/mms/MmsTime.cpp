/*
 * Keeps a clock of day number and millisecond of the day on the monotonic timer, and converts
 * between calendar fields, Unix seconds, day counts from 1984, UTC stamps with a binary fraction
 * and their text forms. ClockInit reads the wall clock once and works out the counter value of
 * local midnight; ClockNow measures from there and moves that point on when a day has passed.
 * ClockNow starts the clock itself on first use. The calendar conversions share DaysFromCivil,
 * CivilFromDays and the month table, and the text functions build on them.
 */
#include "src/mms/MmsTime.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sched.h>
#include <sys/time.h>

namespace {

// Counter: nanoseconds of the monotonic clock; "ticks" are microseconds.
uint64_t Counter()
{
    // The result is in microseconds, which is what g_TicksPerMs = 1000 relies on: 2 s and 5000 ns
    // give 2000005.
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
}

// Zero until ClockInit has run, which is how ClockNow and ClockSetMsOfDay know that they must call
// it.
uint32_t g_TicksPerMs = 0;
uint64_t g_TicksPerDay = 0;
// Counter value at the start of the current day. It wraps below zero if the counter is still
// smaller than the time since midnight; ClockNow subtracts signed values, so the difference stays
// right.
uint64_t g_DayStart = 0;
uint64_t g_NextDayStart = 0;
int32_t g_Day = 0;
// Added by ClockNowCorrected alone; ClockNow and the elapsed checks don't see it.
TClockStamp g_Offset = {0, 0};

// Day of the year, counted from 1, on which each month starts. The thirteenth entry closes
// December, so a month's length is the difference of two neighbours: 61 - 32 = 29 for a leap
// February.
const int kMonthStart[2][13] = {
    {1, 32, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
    {1, 32, 61, 92, 122, 153, 183, 214, 245, 275, 306, 336, 367},
};

// Days from 1970-01-01 to a calendar date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d)
{
    // Starting the year in March puts the leap day at its end, so one formula covers the months.
    // 1984-01-01 becomes year 383 of era 4, day 306, and gives 584388 + 140193 - 719468 = 5113.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + int64_t(doe) - 719468;
}

// 14 years of 365 days plus the leap days of 1972, 1976 and 1980.
constexpr int64_t kDays1970To1984 = 5113;

// A day count since 1970 to year, month and day through the month tables.
void CivilFromDays(int64_t days, TCalendarTime* t)
{
    // days must not be negative. Day 59 is day 60 of 1970, where the March entry of the table is
    // also 60, so the result is 1 March. The time fields are left to the caller.
    int32_t year = 1970;
    for (;;) {
        int len = IsLeapYear(year) ? 366 : 365;
        if (days < len)
            break;
        days -= len;
        ++year;
    }
    int dayOfYear = int(days) + 1;
    const int* table = kMonthStart[IsLeapYear(year) ? 1 : 0];
    int month = 1;
    while (month < 12 && table[month] <= dayOfYear)
        ++month;
    t->year = year;
    t->month = month;
    t->day = dayOfYear - table[month - 1] + 1;
}

// Milliseconds aren't checked here; conversions that use them do it themselves. Second 60 is
// refused.
bool ValidDate(const TCalendarTime* t, int32_t minYear)
{
    if (t->year < minYear || t->month < 1 || t->month > 12 || t->hour < 0 || t->hour > 23 || t->minute < 0 ||
        t->minute > 59 || t->second < 0 || t->second > 59)
        return false;
    return t->day >= 1 && t->day <= DaysInMonth(t->year, t->month);
}

const char* SkipBlanks(const char* p)
{
    while (*p == ' ' || *p == '\t')
        ++p;
    return p;
}

void QualityText(uint8_t q, char* out)
{
    for (int i = 0; i < 8; ++i)
        out[i] = (q & (0x80 >> i)) ? '1' : '0';
    out[8] = 0;
}

// Text that is too long is cut and still terminated. The result is the number of characters
// copied, 0 without a buffer.
int CutCopy(const char* text, char* out, int capacity)
{
    if (!out || capacity <= 0)
        return 0;
    int n = int(std::strlen(text));
    if (n > capacity - 1)
        n = capacity - 1;
    std::memcpy(out, text, size_t(n));
    out[n] = 0;
    return n;
}

} // namespace

// ---------------------------------------------------------------- clock

int ClockInit()
{
    g_TicksPerMs = 1000;
    g_TicksPerDay = uint64_t(MMS_MS_PER_DAY) * g_TicksPerMs;
    // One reading of the wall clock gives both the day number and the time of
    // day, so they always belong to the same local calendar date.
    timeval tv;
    gettimeofday(&tv, nullptr);
    uint64_t c = Counter();
    time_t t = tv.tv_sec;
    tm local;
    localtime_r(&t, &local);
    int64_t days = DaysFromCivil(local.tm_year + 1900, unsigned(local.tm_mon + 1), unsigned(local.tm_mday));
    g_Day = int32_t(days - kDays1970To1984);
    // Wall time is cut to steps of 10 ms: 01:00:00.127 gives 3600120. Going back that far from the
    // counter gives midnight.
    uint64_t m = uint64_t(local.tm_hour) * 3600000u + uint64_t(local.tm_min) * 60000u +
                 uint64_t(local.tm_sec) * 1000u + uint64_t(tv.tv_usec / 10000) * 10u;
    g_DayStart = c - m * g_TicksPerMs;
    g_NextDayStart = g_DayStart + g_TicksPerDay;
    return 1;
}

void ClockDone() {}

TClockStamp* ClockNow(TClockStamp* s)
{
    if (g_TicksPerMs == 0)
        ClockInit();
    uint64_t c = Counter();
    // A loop, so that several days without a call still end on the right day number.
    while (c >= g_NextDayStart) {
        g_DayStart = g_NextDayStart;
        g_NextDayStart += g_TicksPerDay;
        ++g_Day;
    }
    int64_t ms = (int64_t(c) - int64_t(g_DayStart)) / int64_t(g_TicksPerMs);
    if (ms < 0)
        sched_yield();
    s->ms = int32_t(ms);
    s->day = g_Day;
    return s;
}

// n may be negative. The remainder keeps its sign in C++, so a negative rest borrows a day: 1000
// ms minus 2000 becomes 86399000 ms of the day before.
TClockStamp ClockAddMs(const TClockStamp& s, int64_t n)
{
    int64_t ms = int64_t(s.ms) + n;
    int64_t day = s.day;
    day += ms / MMS_MS_PER_DAY;
    ms %= MMS_MS_PER_DAY;
    if (ms < 0) {
        ms += MMS_MS_PER_DAY;
        --day;
    }
    return TClockStamp{int32_t(ms), int32_t(day)};
}

TClockStamp* ClockNowCorrected(TClockStamp* s)
{
    ClockNow(s);
    TClockStamp r = ClockAddMs(*s, g_Offset.ms);
    r.day += g_Offset.day;
    *s = r;
    return s;
}

// The time from a to b must be positive as well as reach n, so equal stamps give false even for n
// = 0. A missing stamp counts as not elapsed, and more than 24 days between the day numbers as
// elapsed whatever n is.
bool ClockElapsed(const TClockStamp* a, const TClockStamp* b, int32_t n)
{
    if (!a || !b)
        return false;
    int64_t days = int64_t(b->day) - a->day;
    if (days > 24)
        return true;
    int64_t diff = days * MMS_MS_PER_DAY + (int64_t(b->ms) - a->ms);
    return diff > 0 && diff >= n;
}

// Gives the wait until ClockElapsed turns true: n = 500 with 200 ms gone leaves 300, and n = 0
// with equal stamps leaves 1. A missing start gives 0.
int32_t ClockMsUntilElapsed(const TClockStamp* since, int32_t n)
{
    TClockStamp now{};
    ClockNow(&now);
    if (!since || ClockElapsed(since, &now, n))
        return 0;
    const int64_t days = int64_t(now.day) - since->day;
    const int64_t diff = days * MMS_MS_PER_DAY + (int64_t(now.ms) - since->ms);
    // Elapsed needs a positive difference of at least n.
    const int64_t left = (n > 0 ? int64_t(n) : 1) - diff;
    return left <= 0 ? 0 : left > INT32_MAX ? INT32_MAX : int32_t(left);
}

void ClockClear(TClockStamp* s)
{
    s->ms = 0;
    s->day = 0;
}

bool ClockIsZero(const TClockStamp* s)
{
    return s && s->ms == 0 && s->day == 0;
}

int ClockCompare(const TClockStamp* a, const TClockStamp* b)
{
    if (a->day != b->day)
        return a->day < b->day ? -1 : 1;
    if (a->ms != b->ms)
        return a->ms < b->ms ? -1 : 1;
    return 0;
}

void ClockMsNow(uint32_t* out)
{
    TClockStamp s{};
    ClockNow(&s);
    *out = uint32_t(s.ms);
}

// m carries no day, so a negative difference is taken as one passed midnight: from 86399900 to 100
// is 200 ms. Spans of a day or more can't be measured this way.
bool ClockMsElapsed(uint32_t m, uint32_t n)
{
    uint32_t now;
    ClockMsNow(&now);
    int64_t diff = int64_t(now) - int64_t(m);
    if (diff < 0)
        diff += MMS_MS_PER_DAY;
    return diff >= int64_t(n);
}

void ClockSetOffset(const TClockStamp* s)
{
    g_Offset = *s;
}

void ClockGetOffset(TClockStamp* s)
{
    *s = g_Offset;
}

int32_t ClockMsDiff(int32_t a, int32_t b)
{
    int32_t d = b - a;
    return d < 0 ? MMS_MS_PER_DAY : d;
}

void ClockSetMsOfDay(int32_t m)
{
    if (g_TicksPerMs == 0)
        ClockInit();
    uint64_t c = Counter();
    g_DayStart = c - uint64_t(MMS_MS_PER_DAY - m) * g_TicksPerMs;
    g_NextDayStart = g_DayStart + g_TicksPerDay;
}

// ---------------------------------------------------------------- conversions

bool IsLeapYear(int32_t year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int32_t DaysInMonth(int32_t year, int32_t month)
{
    if (month < 1 || month > 12)
        return 0;
    const int* table = kMonthStart[IsLeapYear(year) ? 1 : 0];
    return table[month] - table[month - 1];
}

bool UnixToCalendar(uint32_t seconds, TCalendarTime* out)
{
    CivilFromDays(seconds / 86400, out);
    uint32_t rest = seconds % 86400;
    out->hour = int32_t(rest / 3600);
    out->minute = int32_t(rest / 60 % 60);
    out->second = int32_t(rest % 60);
    out->millisecond = 0;
    return true;
}

bool CalendarToUnix(const TCalendarTime* t, uint32_t* out)
{
    if (!ValidDate(t, 1970))
        return false;
    int64_t days = DaysFromCivil(t->year, unsigned(t->month), unsigned(t->day));
    int64_t s = days * 86400 + t->hour * 3600 + t->minute * 60 + t->second;
    // The seconds must fit 32 unsigned bits, which ends the range in February 2106.
    if (s > 0xFFFFFFFFll)
        return false;
    *out = uint32_t(s);
    return true;
}

bool CalendarToBTime(const TCalendarTime* t, TMmsBTime* out)
{
    if (!ValidDate(t, 1984) || t->millisecond < 0 || t->millisecond > 999)
        return false;
    int64_t days = DaysFromCivil(t->year, unsigned(t->month), unsigned(t->day)) - kDays1970To1984;
    out->days = uint32_t(days);
    out->ms = uint32_t(t->hour * 3600000 + t->minute * 60000 + t->second * 1000 + t->millisecond);
    return true;
}

bool BTimeToCalendar(const TMmsBTime* b, TCalendarTime* out)
{
    if (b->ms >= uint32_t(MMS_MS_PER_DAY))
        return false;
    CivilFromDays(int64_t(b->days) + kDays1970To1984, out);
    out->hour = int32_t(b->ms / 3600000);
    out->minute = int32_t(b->ms / 60000 % 60);
    out->second = int32_t(b->ms / 1000 % 60);
    out->millisecond = int32_t(b->ms % 1000);
    return true;
}

bool CalendarToUtcTime(const TCalendarTime* t, TMmsUtcTime* out)
{
    uint32_t s;
    if (t->millisecond < 0 || t->millisecond >= 1000 || !CalendarToUnix(t, &s))
        return false;
    out->seconds = s;
    // The 24-bit fraction sits in the upper bytes, and ms * 2^24 / 1000 equals ms * 2^21 / 125.
    // The extra 0x80000 adds a quarter of a millisecond, so that the truncating way back in
    // UtcTimeToCalendar finds the same number: 500 gives 8392802 and returns as 500.
    out->fraction = ((uint32_t(t->millisecond) << 21 | 0x80000u) / 125u) << 8;
    out->quality = 0;
    return true;
}

bool UtcTimeToCalendar(const TMmsUtcTime* u, TCalendarTime* out)
{
    UnixToCalendar(u->seconds, out);
    out->millisecond = int32_t((uint64_t(u->fraction >> 8) * 125u) >> 21);
    return true;
}

bool BTimeToUtcTime(const TMmsBTime* b, TMmsUtcTime* out)
{
    uint64_t s = (uint64_t(b->days) + kDays1970To1984) * 86400u + b->ms / 1000u;
    if (s > 0xFFFFFFFFull)
        return false;
    out->seconds = uint32_t(s);
    uint32_t u = (b->ms % 1000u) * 1000u;
    // 4352 - 1825/32 is 4294.96875, close to the 2^32 / 10^6 fraction units in a microsecond. For
    // 999 ms the first product exceeds 32 bits, but the unsigned subtraction wraps back to the
    // right value.
    out->fraction = u * 4352u - (u * 1825u) / 32u;
    out->quality = 0;
    return true;
}

bool UtcTimeToBTime(const TMmsUtcTime* u, TMmsBTime* out)
{
    // An earlier date would make the unsigned day count below wrap.
    if (u->seconds / 86400 < uint32_t(kDays1970To1984))
        return false;
    out->days = u->seconds / 86400 - uint32_t(kDays1970To1984);
    out->ms = (u->seconds % 86400) * 1000u + uint32_t((uint64_t(u->fraction >> 8) * 125u) >> 21);
    return true;
}

bool UtcTimeNow(TMmsUtcTime* out)
{
    TClockStamp s{};
    ClockNowCorrected(&s);
    TMmsBTime b{uint32_t(s.ms), uint32_t(s.day)};
    return BTimeToUtcTime(&b, out);
}

bool TextToCalendar(const char* text, TCalendarTime* out)
{
    if (!text)
        return false;
    TCalendarTime t = {0, 0, 0, 0, 0, 0, 0};
    int n = std::sscanf(text, "%2d/%2d/%4d_%2d:%2d:%2d.%3d", &t.month, &t.day, &t.year, &t.hour, &t.minute,
                        &t.second, &t.millisecond);
    // Month, day and year are required, and missing time fields stay zero. Ranges are left to the
    // conversion that follows.
    if (n < 3)
        return false;
    *out = t;
    return true;
}

bool CalendarTimeToText(const TCalendarTime* t, char* out, size_t capacity)
{
    int n = std::snprintf(out, capacity, "%02d/%02d/%04d_%02d:%02d:%02d.%03d", t->month, t->day, t->year,
                          t->hour, t->minute, t->second, t->millisecond);
    // snprintf returns the length it needed, so a cut text is reported as false although out
    // already holds it.
    return n > 0 && size_t(n) < capacity;
}

// A slash selects the calendar form; otherwise the text must be a word for the current time or
// seconds with a fraction. out is written after parsing has succeeded, so a failure leaves it
// unchanged.
bool TextToUtcTime(const char* text, TMmsUtcTime* out)
{
    if (!text)
        return false;
    const char* p = text;
    if (*p == '(')
        ++p;
    p = SkipBlanks(p);
    if (*p == 'u' || *p == 'U')
        ++p;
    TMmsUtcTime r = {0, 0, 0};
    if (std::strchr(p, '/')) {
        TCalendarTime t{};
        if (!TextToCalendar(p, &t) || !CalendarToUtcTime(&t, &r))
            return false;
        const char* comma = std::strchr(p, ',');
        if (comma) {
            const char* q = SkipBlanks(comma + 1);
            if (*q != '[')
                return false;
            ++q;
            uint32_t bits = 0;
            int count = 0;
            while (*q && *q != ']') {
                if (*q != '0' && *q != '1')
                    return false;
                // Digits after the eighth are checked but dropped. Fewer than eight are moved up
                // afterwards, so [101] becomes 10100000.
                if (count < 8) {
                    bits = (bits << 1) | uint32_t(*q - '0');
                    ++count;
                }
                ++q;
            }
            if (count && count < 8)
                bits <<= (8 - count);
            r.quality = uint8_t(bits);
        }
        *out = r;
        return true;
    }
    p = SkipBlanks(p);
    const char* after;
    if (std::strncmp(p, "today", 5) == 0 || std::strncmp(p, "TODAY", 5) == 0 || std::strcmp(p, "now") == 0 ||
        std::strcmp(p, "NOW") == 0) {
        TClockStamp s{};
        ClockNow(&s);
        TMmsBTime b{uint32_t(s.ms), uint32_t(s.day)};
        if (!BTimeToUtcTime(&b, &r))
            return false;
        // For the longer word this points into its middle, which does no harm because just a comma
        // is searched from here.
        after = p + 3;
    } else {
        // strtoul would accept a sign, so the first character is checked beforehand.
        if (!std::isdigit(static_cast<unsigned char>(*p)))
            return false;
        unsigned long secs = std::strtoul(p, const_cast<char**>(&after), 10);
        if (secs > 0xFFFFFFFFul)
            return false;
        const char* dot = std::strchr(after, '.');
        if (!dot)
            return false;
        double frac = std::strtod(dot, const_cast<char**>(&after));
        r.seconds = uint32_t(secs);
        // Scales to 24 bits and leaves the low byte zero: .25 gives 4194304, stored as 0x40000000.
        r.fraction = uint32_t(frac * 16777216.0) << 8;
    }
    const char* comma = std::strchr(after, ',');
    if (comma) {
        const char* br = std::strchr(comma, '[');
        if (br) {
            ++br;
            // The first other character ends the bits quietly, whereas the calendar form rejects
            // it.
            for (int i = 0; i < 8 && br[i]; ++i) {
                if (br[i] == '1')
                    r.quality = uint8_t(r.quality | (0x80 >> i));
                else if (br[i] != '0')
                    break;
            }
        }
    }
    *out = r;
    return true;
}

// The result has the calendar form that TextToUtcTime can read back, provided that capacity didn't
// cut it.
int UtcTimeToText(const TMmsUtcTime* u, char* out, int capacity)
{
    TCalendarTime t{};
    UtcTimeToCalendar(u, &t);
    char date[40], q[9], all[64];
    CalendarTimeToText(&t, date, sizeof(date));
    QualityText(u->quality, q);
    std::snprintf(all, sizeof(all), "(u%s,[%s])", date, q);
    return CutCopy(all, out, capacity);
}

int UtcTimeToNumText(const TMmsUtcTime* u, char* out, int capacity)
{
    char q[9], all[80];
    QualityText(u->quality, q);
    double v = double(u->seconds) + double(u->fraction >> 8) / 16777216.0;
    std::snprintf(all, sizeof(all), "(u%f,[%s])", v, q);
    return CutCopy(all, out, capacity);
}
