/*
 * Turns recorder seconds into day-count dates and tests them against the present moment, which is
 * read through one replaceable clock kept behind a mutex.
 */
#include "pq2pqdif/src/cpp/PqTime.h"

#include <cstring>
#include <ctime>
#include <mutex>
#include <sys/time.h>

namespace pq {

namespace {

std::mutex& ClockLock()
{
    static std::mutex lock;
    return lock;
}

Clock& ClockSlot()
{
    static Clock clock;
    return clock;
}

double SystemSeconds()
{
    struct timeval tv;
    ::gettimeofday(&tv, nullptr);
    return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6;
}

} // namespace

Clock SetPqClock(Clock clock)
{
    std::lock_guard<std::mutex> lock(ClockLock());
    Clock previous = std::move(ClockSlot());
    ClockSlot() = std::move(clock);
    return previous;
}

double CurrentSeconds()
{
    Clock clock;
    {
        // The clock is copied under the lock and called after its release, so a clock that itself
        // calls SetPqClock cannot deadlock.
        std::lock_guard<std::mutex> lock(ClockLock());
        clock = ClockSlot();
    }
    return clock ? clock() : SystemSeconds();
}

double CurrentDate()
{
    return kDate1970 + CurrentSeconds() / 86400.0;
}

} // namespace pq

bool SecondsToDate(int32_t seconds, double& date, int32_t biasMinutes)
{
    if (seconds <= 0)
        return false;
    // For example, 86400 seconds with a bias of 60 minutes give 25569 + 1 + 1/24, about
    // 25570.0417.
    date = pq::kDate1970 + static_cast<double>(seconds) / 86400.0 + static_cast<double>(biasMinutes) / 1440.0;
    return true;
}

bool CheckRecorderDate(int32_t seconds, double& date, int32_t biasMinutes)
{
    if (!SecondsToDate(seconds, date, biasMinutes))
        return false;
    return date >= pq::kDate2000 && date <= pq::CurrentDate();
}

void HoldBackRecentDate(double& date, double previous)
{
    // 1/12 day is two hours. A date in the future is held back too, since the test sets no lower
    // bound on the age.
    if (pq::CurrentDate() < date + 1.0 / 12.0)
        date = previous;
}

double SecondsWithMs(int32_t seconds, uint16_t milliseconds)
{
    return static_cast<double>(seconds) + milliseconds * 0.001;
}

double SecondsWithSignedMs(int32_t seconds, int16_t milliseconds)
{
    return static_cast<double>(seconds) + milliseconds * 0.001;
}

double SecondsToDays(double seconds)
{
    return seconds / 86400.0;
}

uint32_t FloatBits(float value)
{
    uint32_t bits;
    // Copying the bytes is the defined way to read a float's bits; reading through a cast pointer
    // would break the aliasing rules.
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}
