/*
 * Writes a media description as lines for a person to read. info_text builds the file's line, then
 * its tags, then calls stream_line for each stream. Unknown values are left out, except that a
 * missing container or codec is named as unknown.
 */
#include "info_writers.h"

#include "mxbase/string.h"

namespace mxencode_tool {

namespace {

std::string seconds_text(double seconds) { return mxbase::string_with_format("%.3f s", seconds); }

std::string stream_line(const stream_info& s)
{
    // Known facts are collected first and joined afterwards, so a missing one leaves no stray
    // comma.
    std::vector<std::string> parts;
    if (s.sample_rate)
        parts.push_back(std::to_string(*s.sample_rate) + " Hz");
    // The layout is shown just when the channel count is known, as in "2 channels (stereo)".
    if (s.channels)
        parts.push_back(std::to_string(*s.channels) + (*s.channels == 1 ? " channel" : " channels") +
                        (s.channel_layout.empty() ? "" : " (" + s.channel_layout + ")"));
    if (s.bit_depth)
        parts.push_back(std::to_string(*s.bit_depth) + " bits" + (s.sample_format == "float" ? " float" : ""));
    // A size needs both numbers; one alone is dropped.
    if (s.width && s.height)
        parts.push_back(std::to_string(*s.width) + "x" + std::to_string(*s.height));
    if (!s.pixel_format.empty())
        parts.push_back(s.pixel_format);
    // 25/1 prints as "25 fps", while 30000/1001 stays a fraction and is not rounded.
    if (s.frame_rate)
        parts.push_back(s.frame_rate->second == 1
                            ? std::to_string(s.frame_rate->first) + " fps"
                            : std::to_string(s.frame_rate->first) + "/" + std::to_string(s.frame_rate->second) + " fps");
    // A rotation of zero is treated like an unknown one.
    if (s.rotation && *s.rotation != 0.0)
        parts.push_back(mxbase::string_with_format("rotated %g degrees", *s.rotation));
    if (!s.language.empty())
        parts.push_back(s.language);
    // Whole-number division cuts the rest off: 128500 gives 128 kb/s, and 999 gives 0.
    if (s.bit_rate)
        parts.push_back(std::to_string(*s.bit_rate / 1000) + " kb/s");
    if (s.duration)
        parts.push_back(seconds_text(*s.duration));
    std::string line = "  stream " + std::to_string(s.index) + ": " + s.type + " " +
                       (s.codec.empty() ? std::string("unknown codec") : s.codec);
    for (const std::string& p : parts)
        line += ", " + p;
    return line + "\n";
}

} // namespace

std::string info_text(const media_info& info)
{
    std::string text = info.file + ": " + (info.container.empty() ? std::string("unknown container") : info.container);
    if (info.duration)
        text += ", " + seconds_text(*info.duration);
    if (info.size)
        text += ", " + std::to_string(*info.size) + " bytes";
    if (info.bit_rate)
        text += ", " + std::to_string(*info.bit_rate / 1000) + " kb/s";
    text += "\n";
    // Tags are printed as they are, so a line break inside a value also breaks the output line.
    for (const auto& [name, value] : info.tags)
        text += "  " + name + ": " + value + "\n";
    for (const stream_info& s : info.streams)
        text += stream_line(s);
    return text;
}

} // namespace mxencode_tool
