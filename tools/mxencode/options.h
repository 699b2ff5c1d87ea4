// The command line of the mxencode command, parsed into what to do.
#pragma once

#include "stream_choice.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mxencode_tool {

struct transcode_options {
    std::string input;
    std::string output;
    // Further outputs written from the same input.
    std::vector<std::string> more_outputs;
    // Build the graph on a template importer that optimize replaces.
    bool use_template = false;
    std::optional<int64_t> sample_rate;
    std::optional<int64_t> channels;
    std::optional<int64_t> bit_depth;
    std::optional<int64_t> width;
    std::optional<int64_t> height;
    std::optional<std::string> pixel_format;
    // Codecs of a container output (.mkv, .mp4, ...): a codec name or "copy".
    std::optional<std::string> audio_codec;
    std::optional<std::string> video_codec;
    // Which of the input's streams the outputs take.
    stream_choice streams;
    std::optional<uint64_t> max_memory;
    // Seconds a plugin may make no progress before the job ends as stalled.
    std::optional<double> stall_time;
    // Where to write the drawing of the graph as it was run (".png": rendered).
    std::optional<std::string> dot;
    bool force = false;
    bool quiet = false;
    bool verbose = false;
};

struct command_line {
    enum class action { help, transcode, plugins };
    action what = action::help;
    transcode_options transcode;
};

// Parses the arguments after the program name. False with `error` set for a
// usage error; the text names the argument at fault.
bool parse_command_line(const std::vector<std::string>& args, command_line& out, std::string& error);

// The usage text.
const char* usage_text();

} // namespace mxencode_tool
