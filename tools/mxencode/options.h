// The command line of the mxencode command, parsed into what to do.
#pragma once

#include "stream_choice.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "play_change.h"

namespace mxencode_tool {

// What one OUTPUT is to get. An option on the command line applies to the
// OUTPUTs after it until it is given again; options after the last OUTPUT
// apply to that one too. A new per-output option is a member here and a line
// in overlay().
struct output_options {
    std::optional<int64_t> sample_rate;
    std::optional<int64_t> channels;
    std::optional<int64_t> bit_depth;
    std::optional<int64_t> width;
    std::optional<int64_t> height;
    std::optional<std::string> pixel_format;
    // Codecs of a container output (.mkv, .mp4, ...): a codec name or "copy".
    std::optional<std::string> audio_codec;
    std::optional<std::string> video_codec;
    // The constant frame rate of a .y4m or container output, num/den.
    std::optional<std::pair<int64_t, int64_t>> frame_rate;
    // What the encoders of a container output are given.
    std::optional<int64_t> audio_bitrate;
    std::optional<int64_t> video_bitrate;
    std::optional<int64_t> quality;
    std::optional<std::string> preset;
    // The format of the OUTPUT in place of its extension (OUTPUT -, standard
    // output, has none): wav, y4m or a container's extension.
    std::optional<std::string> format;

    // Takes every option `later` sets.
    void overlay(const output_options& later);
    // Whether an option is set.
    bool empty() const;
};

struct output_request {
    std::string name;
    output_options options;
};

struct transcode_options {
    std::string input;
    // --concat: every INPUT in playing order (the first is `input`); they
    // are written one after the other as one OUTPUT.
    std::vector<std::string> joined_inputs;
    // The OUTPUTs in command-line order, each with its options.
    std::vector<output_request> outputs;
    // Build the graph on a template importer that optimize replaces.
    bool use_template = false;
    // Which of the input's streams the outputs take.
    stream_choice streams;
    std::optional<uint64_t> max_memory;
    // Seconds a plugin may make no progress before the job ends as stalled.
    std::optional<double> stall_time;
    // Where to write the drawing of the graph as it was run (".png": rendered).
    std::optional<std::string> dot;
    // Where to write the job instead of running it.
    std::optional<std::string> save_job;
    // Where the progress goes as key=value blocks ("-": standard output).
    std::optional<std::string> progress;
    // The run controller's name; without one, "prop-change" when a play
    // window or a change is given, else "push".
    std::optional<std::string> controller;
    // The play window of every output: from `start` (seconds of the input),
    // `duration` seconds long, the input repeated from `start` with `loop`.
    std::optional<double> start;
    std::optional<double> duration;
    bool loop = false;
    // The changes during the run, in command-line order.
    std::vector<play_change> changes;
    bool force = false;
    bool quiet = false;
    bool verbose = false;
};

// The controller that runs play windows and changes.
inline constexpr const char* play_controller_name = "prop-change";

struct run_options {
    std::string job;
    // The n-th replaces the URL of the job's n-th importer, in job order.
    std::vector<std::string> inputs;
    // The n-th replaces the URL of the job's n-th exporter that writes a file.
    std::vector<std::string> outputs;
    std::optional<std::string> dot;
    std::optional<std::string> progress;
    bool force = false;
    bool quiet = false;
};

struct info_options {
    std::vector<std::string> files;
    bool json = false;
};

struct command_line {
    enum class action { help, version, transcode, run, plugins, components, complete, info, chain, farm };
    action what = action::help;
    // The command the arguments name ("" when none): whose usage a help or a
    // usage error points to.
    std::string command;
    bool plugins_json = false;
    // For complete: the words after the program name and the one completed.
    std::vector<std::string> complete_words;
    std::size_t complete_index = 0;
    transcode_options transcode;
    run_options run;
    // The arguments after the command, for commands that read their own.
    std::vector<std::string> arguments;
    info_options info;
};

// Parses the arguments after the program name. False with `error` set for a
// usage error; the text names the argument at fault.
bool parse_command_line(const std::vector<std::string>& args, command_line& out, std::string& error);

// The overview of the commands (help_text.cpp).
const char* usage_text();

} // namespace mxencode_tool
