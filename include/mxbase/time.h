// Clocks and sleeping.
#pragma once

#include "mxbase/export.h"

#include <cstdint>

namespace mxbase {

// Seconds since 1970-01-01 UTC, truncated to 32 bits.
uint32_t time_in_seconds();

// Ticks of a monotonic clock; time_resolution() ticks make one second.
int64_t time_now();
int64_t time_resolution();

// A point of the UTC wall clock: count / per_second seconds since 1970.
struct MXBASE_API timestamp {
    uint64_t count = 0;
    uint64_t per_second = 1000000;
};

// Now plus an offset of add_seconds and add_nanoseconds (the sub-second part),
// in microseconds. The wall clock can jump; compare differences only.
timestamp timestamp_with_utc(int64_t add_seconds, int64_t add_nanoseconds);

// count / per_second, in seconds.
double timestamp_seconds(const timestamp& t);

// Negative and NaN durations do not sleep.
void sleep_seconds(double seconds);
void sleep_microseconds(uint64_t microseconds);

} // namespace mxbase
