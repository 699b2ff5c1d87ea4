// What changes during a run (--change TIME:KEY=VALUE) and the times of a play
// window (--start, --duration), as the command line and a job file give them.
#pragma once

#include <cstdint>
#include <string>

namespace mxencode_tool {

// From `time` on (seconds of the input's play time) the stream after the
// importer changes:
//   volume=G          the audio is multiplied by G (0 or more)
//   size=WxH          the pictures get that size
//   sample-rate=N     the audio gets that rate
// The outputs keep the format they started with.
struct play_change {
    double time = 0.0;
    std::string key;
    std::string value;  // as given
    double gain = 1.0;
    int64_t width = 0;
    int64_t height = 0;
    int64_t sample_rate = 0;

    // "TIME:KEY=VALUE", as given on the command line.
    std::string text() const;
};

inline constexpr const char* change_volume = "volume";
inline constexpr const char* change_size = "size";
inline constexpr const char* change_sample_rate = "sample-rate";
// The keys for messages.
inline constexpr const char* change_keys = "volume, size, sample-rate";

// A time in seconds: 0 or more, at most a year ("5", "0.25").
bool parse_play_time(const std::string& text, double& seconds);

// "TIME:KEY=VALUE". False with `error` saying what is wrong with it.
bool parse_play_change(const std::string& text, play_change& out, std::string& error);

// The KEY and VALUE of a change at `time`. False with `error`.
bool parse_play_change_value(double time, const std::string& key, const std::string& value, play_change& out,
                             std::string& error);

} // namespace mxencode_tool
