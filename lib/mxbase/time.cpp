/*
 * Reads the clocks and sleeps. Calendar time comes from the system clock, which may be set back or
 * forward, while time_now uses the steady clock, which never runs backwards and suits measuring
 * intervals. Out-of-range offsets and waits are limited to the nearest allowed value and not
 * rejected.
 */
#include "mxbase/time.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

namespace mxbase {

namespace {

// Sleeps beyond a century are cut to a century, so the sleep's end time
// cannot overflow the clock.
constexpr uint64_t century_microseconds = 100ULL * 366 * 24 * 3600 * 1000000;

} // namespace

// Seconds since 1970; 32 unsigned bits hold them until the year 2106.
uint32_t time_in_seconds()
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

// The starting point is unspecified, so only the difference between two results has a meaning. The
// unit must match time_resolution, which gives the ticks per second.
int64_t time_now()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
}

int64_t time_resolution() { return 1000000000; }

timestamp timestamp_with_utc(int64_t add_seconds, int64_t add_nanoseconds)
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const int64_t now_us = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
    // Done in long double so that an absurd offset saturates instead of wrapping.
    const long double wanted = static_cast<long double>(now_us) +
                               static_cast<long double>(add_seconds) * 1000000.0L +
                               static_cast<long double>(add_nanoseconds) / 1000.0L;
    // The count is in microseconds and fractions are cut off: an offset of 1500 ns adds 1.5 before
    // the cut. A time before 1970 becomes 0.
    timestamp t;
    t.per_second = 1000000;
    if (wanted <= 0)
        t.count = 0;
    else if (wanted >= static_cast<long double>(std::numeric_limits<uint64_t>::max()))
        t.count = std::numeric_limits<uint64_t>::max();
    else
        t.count = static_cast<uint64_t>(wanted);
    return t;
}

double timestamp_seconds(const timestamp& t)
{
    if (t.per_second == 0)
        return 0;
    return static_cast<double>(t.count) / static_cast<double>(t.per_second);
}

void sleep_seconds(double seconds)
{
    // Written as a negation so that NaN returns here as well.
    if (!(seconds > 0))
        return;
    // The limit is tested while the value is still a double, because converting one too large for
    // uint64_t is undefined. Anything under a microsecond becomes 0.
    const double microseconds = std::floor(seconds * 1e6);
    sleep_microseconds(microseconds >= static_cast<double>(century_microseconds)
                           ? century_microseconds
                           : static_cast<uint64_t>(microseconds));
}

void sleep_microseconds(uint64_t microseconds)
{
    if (microseconds > century_microseconds)
        microseconds = century_microseconds;
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int64_t>(microseconds)));
}

} // namespace mxbase
