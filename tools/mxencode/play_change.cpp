/*
 * Reads play times and timed changes of the form TIME:KEY=VALUE and writes a change back as text.
 * A change is split into time, key and value, and the key then decides how the value is read and
 * which field receives it. Results reach the caller's object only after every check has passed.
 */
#include "play_change.h"

#include <charconv>
#include <cmath>

namespace mxencode_tool {

namespace {

constexpr double longest_time = 365.0 * 24 * 3600;

bool parse_whole(const std::string& text, int64_t min, int64_t max, int64_t& value)
{
    const char* end = text.data() + text.size();
    int64_t parsed = 0;
    const auto [rest, code] = std::from_chars(text.data(), end, parsed);
    if (code != std::errc() || rest != end || text.empty() || parsed < min || parsed > max)
        return false;
    value = parsed;
    return true;
}

// Fixed format refuses exponents, but from_chars still reads "inf" and "nan", so isfinite has to
// turn them away. `value` may change even on failure; callers pass a local.
bool parse_real(const std::string& text, double& value)
{
    const char* end = text.data() + text.size();
    const auto [rest, code] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
    return code == std::errc() && rest == end && !text.empty() && std::isfinite(value);
}

} // namespace

std::string play_change::text() const
{
    char time_text[32];
    // to_chars writes no terminating zero, so the string is built up to `end`. If the conversion
    // fails, the time is left empty.
    const auto [end, code] = std::to_chars(time_text, time_text + sizeof time_text, time);
    return std::string(time_text, code == std::errc() ? end : time_text) + ":" + key + "=" + value;
}

bool parse_play_time(const std::string& text, double& seconds)
{
    double value = 0.0;
    if (!parse_real(text, value) || value < 0.0 || value > longest_time)
        return false;
    seconds = value;
    return true;
}

bool parse_play_change_value(double time, const std::string& key, const std::string& value, play_change& out,
                             std::string& error)
{
    play_change change;
    change.time = time;
    change.key = key;
    change.value = value;
    if (key == change_volume) {
        if (!parse_real(value, change.gain) || change.gain < 0.0) {
            error = "volume is a gain of 0 or more (such as 0.5)";
            return false;
        }
    } else if (key == change_size) {
        // "1280x720" splits at index 4. A second x, as in "1280x720x2", stays in the height and
        // makes it fail.
        const auto x = value.find('x');
        if (x == std::string::npos || !parse_whole(value.substr(0, x), 1, 16384, change.width) ||
            !parse_whole(value.substr(x + 1), 1, 16384, change.height)) {
            error = "size is WIDTHxHEIGHT, each from 1 to 16384 (such as 1280x720)";
            return false;
        }
    } else if (key == change_sample_rate) {
        if (!parse_whole(value, 1000, 768000, change.sample_rate)) {
            error = "sample-rate is a whole number from 1000 to 768000";
            return false;
        }
    } else {
        error = "unknown key '" + key + "' (keys: " + change_keys + ")";
        return false;
    }
    out = change;
    return true;
}

bool parse_play_change(const std::string& text, play_change& out, std::string& error)
{
    const auto colon = text.find(':');
    // The '=' is sought only after the colon. "1:volume=0.5" has them at 1 and 8, which gives the
    // key "volume" and the value "0.5".
    const auto equals = text.find('=', colon == std::string::npos ? 0 : colon);
    if (colon == std::string::npos || equals == std::string::npos) {
        error = "'" + text + "' is not TIME:KEY=VALUE (such as 1:volume=0.5; keys: " + change_keys + ")";
        return false;
    }
    double time = 0.0;
    if (!parse_play_time(text.substr(0, colon), time)) {
        error = "'" + text + "': the time is not a number of seconds, 0 or more";
        return false;
    }
    if (!parse_play_change_value(time, text.substr(colon + 1, equals - colon - 1), text.substr(equals + 1), out,
                                 error)) {
        // `error` already holds the reason from the call above; the whole change is put in front.
        error = "'" + text + "': " + error;
        return false;
    }
    return true;
}

} // namespace mxencode_tool
