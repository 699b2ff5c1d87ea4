#include "mxbase/time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

using namespace mxbase;

TEST(time, monotonic_clock_in_nanoseconds)
{
    EXPECT_EQ(time_resolution(), 1000000000);
    const int64_t start = time_now();
    sleep_microseconds(1000);
    const double elapsed = static_cast<double>(time_now() - start) / static_cast<double>(time_resolution());
    EXPECT_GE(elapsed, 0.001);
}

TEST(time, seconds_since_1970)
{
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    const int64_t diff = static_cast<int64_t>(time_in_seconds()) - static_cast<int64_t>(static_cast<uint32_t>(now));
    EXPECT_LE(diff, 1);
    EXPECT_GE(diff, 0);
}

TEST(timestamp, offsets_from_now_in_microseconds)
{
    const timestamp now = timestamp_with_utc(0, 0);
    const timestamp later = timestamp_with_utc(2, 500000000);
    EXPECT_EQ(now.per_second, 1000000u);
    const double ahead = timestamp_seconds(later) - timestamp_seconds(now);
    EXPECT_GE(ahead, 2.5);
    EXPECT_LT(ahead, 2.5 + 60); // the wall clock may move, but not by a minute here
    EXPECT_EQ(timestamp_with_utc(-4000000000LL, 0).count, 0u); // before 1970 saturates at 0
    EXPECT_EQ(timestamp_seconds(timestamp{5, 0}), 0.0);
}

TEST(sleep, nonpositive_or_nan_durations_return_at_once)
{
    // A NaN or negative duration taken as a huge one would sleep for a
    // century; the bound is far above any scheduling delay.
    const auto start = std::chrono::steady_clock::now();
    sleep_seconds(0);
    sleep_seconds(-1);
    sleep_seconds(-std::numeric_limits<double>::infinity());
    sleep_seconds(std::numeric_limits<double>::quiet_NaN());
    sleep_microseconds(0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}
