// Video timecodes "HH:MM:SS:FF" at a frame rate ("mode").
//
// modes and their names: 0 "unknown" (never produced, invalid), 1 "none" (no
// valid timecode, or a text that names no rate), 2 "23.976", 3 "24", 4 "25",
// 5 "29.97df", 6 "29.97", 7 "30", 8 "50", 9 "59.94df", 10 "59.94", 11 "60".
// The drop-frame modes ("df") skip the labels 00 and 01 (29.97df) or 00 to 03
// (59.94df) at the start of every minute that is not a multiple of ten.
#pragma once

#include "mxbase/export.h"

#include <cstdint>
#include <string>

namespace mxbase {

class MXBASE_API timecode {
public:
    static constexpr int mode_unknown = 0;
    static constexpr int mode_none = 1;
    static constexpr int mode_23_976 = 2;
    static constexpr int mode_24 = 3;
    static constexpr int mode_25 = 4;
    static constexpr int mode_29_97_drop = 5;
    static constexpr int mode_29_97 = 6;
    static constexpr int mode_30 = 7;
    static constexpr int mode_50 = 8;
    static constexpr int mode_59_94_drop = 9;
    static constexpr int mode_59_94 = 10;
    static constexpr int mode_60 = 11;

    // The point in time: time_value / time_scale seconds from 00:00:00:00
    // (total_frames times the frame duration, truncated to 32 bits). Both are 0
    // in mode 1. They come first: callers read them as the first two fields.
    uint32_t time_value = 0;
    uint32_t time_scale = 0;

    // Mode 1, 00:00:00:00.
    timecode() = default;

    // "HH:MM:SS:FF" or "HH:MM:SS;FF", optionally followed by "@<mode name>"
    // (any case), e.g. "10:00:00;00@29.97df". Without a name the mode is 1.
    // Raises es::arg "invalid timecode '%s'" for malformed text or fields out
    // of range for the mode.
    explicit timecode(const std::string& text);

    // The fields at a mode; field is the field number (1 for the first field
    // or progressive video) and does not count in total_frames. Raises es::arg
    // "invalid timecode" for an unknown mode or fields out of range.
    timecode(int mode, uint32_t hours, uint32_t minutes, uint32_t seconds, uint32_t frames, uint32_t field);

    // The timecode that is total_frames frames after 00:00:00:00 at a mode with
    // a rate (2 to 11). Raises es::arg "invalid timecode" for other modes.
    timecode(int mode, uint64_t total_frames);

    int mode() const { return mode_; }
    uint32_t hour() const { return hours_; }
    uint32_t minute() const { return minutes_; }
    uint32_t second() const { return seconds_; }
    uint32_t frame() const { return frames_; }
    uint32_t field() const { return field_; }

    // Frames since 00:00:00:00: ((h*60+m)*60+s)*fps+f, less the dropped
    // labels in drop-frame modes. In mode 1 the nominal rate is taken as 60,
    // the largest frame count the fields allow.
    uint64_t total_frames() const;

    // The name of a mode, or "unknown".
    static const char* mode_c_str(int mode);

private:
    void set_time_value();

    int mode_ = mode_none;
    uint32_t hours_ = 0;
    uint32_t minutes_ = 0;
    uint32_t seconds_ = 0;
    uint32_t frames_ = 0;
    uint32_t field_ = 0;
};

// "HH:MM:SS:FF" (';' before the frames in drop-frame modes), followed by
// "@<mode name>" when with_rate is true and the mode is not 1.
std::string string_with_timecode(const timecode& tc, bool with_rate);

} // namespace mxbase
