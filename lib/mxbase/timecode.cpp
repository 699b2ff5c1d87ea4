/*
 * Converts video timecodes between text, label fields and frame counts, including drop-frame
 * modes, which skip some labels so that the labels keep pace with the clock. The constructors
 * check their input against the mode table and raise an argument error if it does not fit; each
 * then ends in set_time_value, which derives time_scale and time_value from the fields.
 * total_frames is the inverse of the constructor that takes a frame count. string_with_timecode
 * writes text that the text constructor can read back, as long as the hours have at most four
 * digits, though the field number is not kept.
 */
#include "mxbase/timecode.h"

#include "mxbase/es.h"
#include "mxbase/string.h"

#include <array>
#include <string_view>

namespace {
// Where this file's reports and errors say they come from.
const char* const source_path = "lib/mxbase/timecode";
} // namespace

namespace mxbase {

namespace {

// A frame lasts units_per_frame / time_scale seconds: 1001 / 30000 for 29.97. Labels count with
// the rounded rate in fps instead.
struct mode_info {
    const char* name;
    uint32_t fps;             // nominal frames per second; 0 when the mode has no rate
    uint32_t dropped;         // labels dropped per minute (not every tenth) in drop-frame modes
    uint32_t time_scale;
    uint32_t units_per_frame;
};

// Indexed by the mode constants of timecode, so the order of the rows must match their values.
constexpr std::array<mode_info, 12> modes = {{
    {"unknown", 0, 0, 0, 0},
    {"none", 0, 0, 0, 0},
    {"23.976", 24, 0, 24000, 1001},
    {"24", 24, 0, 24, 1},
    {"25", 25, 0, 25, 1},
    {"29.97df", 30, 2, 30000, 1001},
    {"29.97", 30, 0, 30000, 1001},
    {"30", 30, 0, 30, 1},
    {"50", 50, 0, 50, 1},
    {"59.94df", 60, 4, 60000, 1001},
    {"59.94", 60, 0, 60000, 1001},
    {"60", 60, 0, 60, 1},
}};

// Frames per second the fields of mode 1 may hold.
constexpr uint32_t rateless_fps = 60;

// Excludes the "unknown" entry, so a mode that passes is also a valid index into the table.
bool is_known_mode(int mode) { return mode >= timecode::mode_none && mode < static_cast<int>(modes.size()); }

uint32_t field_fps(int mode) { return mode == timecode::mode_none ? rateless_fps : modes[mode].fps; }

// Hours are not checked, so they may go past 23. The mode is tested first because the later tests
// index the table with it.
bool fields_valid(int mode, uint32_t minutes, uint32_t seconds, uint32_t frames)
{
    if (!is_known_mode(mode) || minutes >= 60 || seconds >= 60 || frames >= field_fps(mode))
        return false;
    // Drop-frame modes have no labels 0 to dropped-1 at the start of most minutes.
    const uint32_t dropped = modes[mode].dropped;
    // In 29.97df the labels 00:01:00;00 and ;01 do not exist, while 00:10:00;00 does.
    return !(dropped > 0 && seconds == 0 && minutes % 10 != 0 && frames < dropped);
}

// Reads 1 to max_digits decimal digits at the front of text.
bool read_number(std::string_view& text, std::size_t max_digits, uint32_t& value)
{
    std::size_t n = 0;
    value = 0;
    // Stops at max_digits, so a further digit stays in the text and makes the caller's next step
    // fail. The limits of 2 and 4 used here also rule out an overflow.
    while (n < text.size() && n < max_digits && text[n] >= '0' && text[n] <= '9') {
        value = value * 10 + static_cast<uint32_t>(text[n] - '0');
        ++n;
    }
    if (n == 0)
        return false;
    text.remove_prefix(n);
    return true;
}

bool read_separator(std::string_view& text, std::string_view accepted)
{
    if (text.empty() || accepted.find(text.front()) == std::string_view::npos)
        return false;
    text.remove_prefix(1);
    return true;
}

int mode_named(const std::string& name)
{
    const std::string lowered = to_lowercase(name);
    // The search starts after "unknown", so that word is not accepted as a rate and gives
    // mode_unknown like any other unmatched name.
    for (int mode = timecode::mode_none; mode < static_cast<int>(modes.size()); ++mode)
        if (lowered == modes[mode].name)
            return mode;
    return timecode::mode_unknown;
}

} // namespace

timecode::timecode(const std::string& text)
{
    std::string_view rest(text);
    uint32_t h = 0, m = 0, s = 0, f = 0;
    int mode = mode_none;
    // Each step consumes its part of the text, and the && chain stops at the first one that fails.
    // Both ':' and ';' are accepted before the frames, whatever the mode: drop-frame comes only
    // from the name after '@'.
    bool ok = read_number(rest, 4, h) && read_separator(rest, ":") && read_number(rest, 2, m) &&
              read_separator(rest, ":") && read_number(rest, 2, s) && read_separator(rest, ":;") &&
              read_number(rest, 2, f);
    if (ok && !rest.empty()) {
        ok = read_separator(rest, "@");
        // Everything after '@' is taken as the name of the rate; an unmatched name is then refused
        // by fields_valid.
        mode = ok ? mode_named(std::string(rest)) : mode_unknown;
        rest = {};
    }
    if (!ok || !rest.empty() || !fields_valid(mode, m, s, f))
        es::arg::raise(source_path, __LINE__, "invalid timecode '%s'", text.c_str());
    mode_ = mode;
    hours_ = h;
    minutes_ = m;
    seconds_ = s;
    frames_ = f;
    field_ = 1;
    set_time_value();
}

timecode::timecode(int mode, uint32_t hours, uint32_t minutes, uint32_t seconds, uint32_t frames, uint32_t field)
{
    if (!fields_valid(mode, minutes, seconds, frames))
        es::arg::raise(source_path, __LINE__, "invalid timecode");
    mode_ = mode;
    hours_ = hours;
    minutes_ = minutes;
    seconds_ = seconds;
    frames_ = frames;
    field_ = field;
    set_time_value();
}

timecode::timecode(int mode, uint64_t total_frames)
{
    // A mode without a rate is refused, since the divisions below need fps.
    if (!is_known_mode(mode) || modes[mode].fps == 0)
        es::arg::raise(source_path, __LINE__, "invalid timecode");
    const uint64_t fps = modes[mode].fps;
    const uint64_t dropped = modes[mode].dropped;
    // Turn the frame count into the label count by adding back the dropped labels.
    uint64_t labels = total_frames;
    if (dropped > 0) {
        // For 29.97df a minute has 1798 frames, and ten minutes have 17982 because the tenth one
        // drops nothing.
        const uint64_t per_minute = fps * 60 - dropped;
        const uint64_t per_ten_minutes = fps * 600 - 9 * dropped;
        const uint64_t tens = total_frames / per_ten_minutes;
        const uint64_t within = total_frames % per_ten_minutes;
        labels += 9 * dropped * tens;
        // The first minute of each ten is longer by `dropped` frames; subtracting them makes all
        // minute boundaries fall on multiples of per_minute. Frame 1800 gives (1800 - 2) / 1798 =
        // 1, so 1802 labels, which is 00:01:00;02. The test also keeps the unsigned subtraction
        // from going below zero.
        if (within > dropped)
            labels += dropped * ((within - dropped) / per_minute);
    }
    mode_ = mode;
    frames_ = static_cast<uint32_t>(labels % fps);
    seconds_ = static_cast<uint32_t>(labels / fps % 60);
    minutes_ = static_cast<uint32_t>(labels / (fps * 60) % 60);
    hours_ = static_cast<uint32_t>(labels / (fps * 3600));
    field_ = 1;
    set_time_value();
}

// Counts all labels and takes off the dropped ones: `dropped` for each minute passed except every
// tenth. 00:01:00;02 in 29.97df is label 1802, minus 2 * (1 - 0), which gives frame 1800. Without
// a rate, 60 labels per second are assumed.
uint64_t timecode::total_frames() const
{
    const uint64_t fps = field_fps(mode_);
    const uint64_t whole_minutes = uint64_t(hours_) * 60 + minutes_;
    const uint64_t labels = (whole_minutes * 60 + seconds_) * fps + frames_;
    const uint64_t dropped = is_known_mode(mode_) ? modes[mode_].dropped : 0;
    return labels - dropped * (whole_minutes - whole_minutes / 10);
}

// Must run again after any change to the mode or the fields. Without a rate both values are 0.
void timecode::set_time_value()
{
    const mode_info& info = modes[is_known_mode(mode_) ? mode_ : mode_unknown];
    time_scale = info.time_scale;
    // Wraps after about 19.8 hours at 59.94 and 60 fps; only differences are converted.
    time_value = info.units_per_frame == 0 ? 0 : static_cast<uint32_t>(total_frames() * info.units_per_frame);
}

// Gives "unknown" for a number outside the table, so the result is never null.
const char* timecode::mode_c_str(int mode)
{
    return mode >= 0 && mode < static_cast<int>(modes.size()) ? modes[mode].name : modes[0].name;
}

std::string string_with_timecode(const timecode& tc, bool with_rate)
{
    const int mode = tc.mode();
    // The ';' before the frames marks drop-frame even when the rate is left out, but the text
    // constructor needs the rate's name to restore the mode.
    const bool drop = mode == timecode::mode_29_97_drop || mode == timecode::mode_59_94_drop;
    std::string text = string_with_format("%02u:%02u:%02u%c%02u", tc.hour(), tc.minute(), tc.second(),
                                          drop ? ';' : ':', tc.frame());
    if (with_rate && mode != timecode::mode_none) {
        text += '@';
        text += timecode::mode_c_str(mode);
    }
    return text;
}

} // namespace mxbase
