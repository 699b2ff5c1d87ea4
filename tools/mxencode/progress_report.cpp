/*
 * Turns one snapshot of a run into text, either a single terminal line or a key=value block for a
 * script. Both forms take speed as media time over wall time and cap the read fraction at 1. A
 * value that cannot be computed travels as a negative number until formatting turns it into "?" or
 * "N/A". Nothing is kept between calls, so each result depends on its arguments alone.
 */
#include "progress_report.h"

#include <cmath>

#include "mxbase/string.h"

namespace mxencode_tool {

namespace {

// Below a thousandth read, an estimate says nothing yet.
constexpr double least_fraction = 0.001;

// "HH:MM:SS.cc"; "?" for a negative or unbounded time.
std::string clock_text(double seconds, bool hundredths = true)
{
    // The negated comparison also catches NaN, for which every ordering test is false.
    if (!(seconds >= 0.0) || !std::isfinite(seconds))
        return "?";
    // Rounding comes before the split into fields, so 59.999 becomes 6000 hundredths and prints as
    // 00:01:00.00, never with 60 in the seconds.
    const auto centis = static_cast<int64_t>(std::llround(seconds * 100.0));
    const int64_t whole = centis / 100;
    if (!hundredths)
        return mxbase::string_with_format("%02lld:%02lld:%02lld", static_cast<long long>(whole / 3600),
                                          static_cast<long long>(whole / 60 % 60), static_cast<long long>(whole % 60));
    return mxbase::string_with_format("%02lld:%02lld:%02lld.%02lld", static_cast<long long>(whole / 3600),
                                      static_cast<long long>(whole / 60 % 60), static_cast<long long>(whole % 60),
                                      static_cast<long long>(centis % 100));
}

// Media seconds per wall second; below 0 before any time passed.
double speed_of(const progress_state& state)
{
    return state.elapsed_seconds > 0.0 ? state.media_seconds / state.elapsed_seconds : -1.0;
}

double eta_of(const progress_state& state)
{
    if (state.fraction < least_fraction || state.elapsed_seconds <= 0.0)
        return -1.0;
    const double fraction = std::min(state.fraction, 1.0);
    return state.elapsed_seconds * (1.0 - fraction) / fraction;
}

} // namespace

double estimated_total_seconds(const progress_state& state)
{
    if (state.fraction < least_fraction)
        return -1.0;
    // The cap keeps the total from falling below the media time already taken.
    return state.media_seconds / std::min(state.fraction, 1.0);
}

std::string byte_size_text(int64_t bytes)
{
    // The unit is chosen before rounding, so one byte short of 1 MiB prints as "1024.0 KiB".
    if (bytes >= (int64_t(1) << 30))
        return mxbase::string_with_format("%.2f GiB", double(bytes) / double(int64_t(1) << 30));
    if (bytes >= (int64_t(1) << 20))
        return mxbase::string_with_format("%.2f MiB", double(bytes) / double(int64_t(1) << 20));
    if (bytes >= 1024)
        return mxbase::string_with_format("%.1f KiB", double(bytes) / 1024.0);
    return mxbase::string_with_format("%lld bytes", static_cast<long long>(bytes));
}

std::string progress_line(const progress_state& state)
{
    const double speed = speed_of(state);
    // Adding 0.5 before the cast rounds to the nearest percent: 0.196 gives 20.
    const std::string percent =
        state.fraction < 0.0 ? std::string("?")
                             : std::to_string(static_cast<int>(std::min(state.fraction, 1.0) * 100.0 + 0.5));
    return (state.stage.empty() ? std::string() : state.stage + "  ") + clock_text(state.media_seconds) + " / " + clock_text(estimated_total_seconds(state)) + "  " + percent +
           "%  speed " + (speed < 0.0 ? std::string("?") : mxbase::string_with_format("%.1fx", speed)) + "  ETA " +
           clock_text(eta_of(state), false) + "  size " + byte_size_text(state.bytes);
}

std::string progress_block(const progress_state& state, bool end)
{
    // Both time keys come from this one integer, so they agree: 3661.5 s gives 3661500000 and
    // 01:01:01.500000.
    const auto micros = static_cast<long long>(std::llround(std::max(state.media_seconds, 0.0) * 1e6));
    const double speed = speed_of(state);
    std::string block = mxbase::string_with_format("out_time_us=%lld\n", micros);
    block += mxbase::string_with_format("out_time=%02lld:%02lld:%02lld.%06lld\n", micros / 3600000000LL,
                                        micros / 60000000LL % 60, micros / 1000000LL % 60, micros % 1000000LL);
    block += mxbase::string_with_format("total_size=%lld\n", static_cast<long long>(state.bytes));
    block += speed < 0.0 ? std::string("speed=N/A\n") : mxbase::string_with_format("speed=%.3gx\n", speed);
    block += state.fraction < 0.0 ? std::string("percent=N/A\n")
                                  : mxbase::string_with_format("percent=%.1f\n", std::min(state.fraction, 1.0) * 100.0);
    if (!state.stage.empty())
        block += "stage=" + state.stage + "\n";
    block += end ? "progress=end\n" : "progress=continue\n";
    return block;
}

} // namespace mxencode_tool
