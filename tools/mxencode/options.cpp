#include "options.h"

#include <charconv>
#include <limits>

namespace mxencode_tool {

namespace {

// A whole number in [min, max]; a byte count may end in k, M or G (powers of 1024).
bool parse_number(const std::string& text, int64_t min, int64_t max, bool byte_suffix, int64_t& value)
{
    if (text.empty())
        return false;
    const char* begin = text.data();
    const char* end = begin + text.size();
    int64_t multiplier = 1;
    if (byte_suffix) {
        switch (text.back()) {
        case 'k': case 'K': multiplier = int64_t(1) << 10; --end; break;
        case 'm': case 'M': multiplier = int64_t(1) << 20; --end; break;
        case 'g': case 'G': multiplier = int64_t(1) << 30; --end; break;
        default: break;
        }
    }
    int64_t parsed = 0;
    auto [ptr, ec] = std::from_chars(begin, end, parsed);
    if (ec != std::errc() || ptr != end || begin == end)
        return false;
    // Both signs: a negative count with a suffix must not overflow either.
    if (parsed > std::numeric_limits<int64_t>::max() / multiplier ||
        parsed < std::numeric_limits<int64_t>::min() / multiplier)
        return false;
    parsed *= multiplier;
    if (parsed < min || parsed > max)
        return false;
    value = parsed;
    return true;
}

// A number of seconds above 0, such as "0.5" or "600"; at most a year.
bool parse_seconds(const std::string& text, double& seconds)
{
    const char* end = text.data() + text.size();
    const auto [rest, code] = std::from_chars(text.data(), end, seconds, std::chars_format::fixed);
    return code == std::errc() && rest == end && seconds > 0.0 && seconds <= 365.0 * 24 * 3600;
}

struct numeric_option {
    const char* name;
    std::optional<int64_t> transcode_options::*field;
    int64_t min;
    int64_t max;
};

const numeric_option numeric_options[] = {
    {"--sample-rate", &transcode_options::sample_rate, 1, 1000000},
    {"--channels", &transcode_options::channels, 1, 256},
    {"--bit-depth", &transcode_options::bit_depth, 8, 32},
    {"--width", &transcode_options::width, 1, 65536},
    {"--height", &transcode_options::height, 1, 65536},
};

bool parse_transcode(const std::vector<std::string>& args, transcode_options& t, std::string& error)
{
    std::vector<std::string> positional;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--force") {
            t.force = true;
            continue;
        }
        if (arg == "--quiet") {
            t.quiet = true;
            continue;
        }
        if (arg == "--verbose") {
            t.verbose = true;
            continue;
        }
        if (arg == "--template") {
            t.use_template = true;
            continue;
        }
        if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
            std::string name = arg, value;
            bool has_value = false;
            const auto eq = arg.find('=');
            if (eq != std::string::npos) {
                name = arg.substr(0, eq);
                value = arg.substr(eq + 1);
                has_value = true;
            }
            auto take_value = [&]() {
                if (has_value)
                    return true;
                if (i + 1 >= args.size()) {
                    error = "option " + name + " needs a value";
                    return false;
                }
                value = args[++i];
                return true;
            };
            if (is_stream_choice_option(name)) {
                if (stream_choice_takes_value(name) ? !take_value() : has_value) {
                    if (has_value)
                        error = "option " + name + " takes no value";
                    return false;
                }
                if (!apply_stream_choice(name, value, t.streams, error))
                    return false;
                continue;
            }
            bool known = false;
            for (const auto& o : numeric_options) {
                if (name != o.name)
                    continue;
                known = true;
                if (!take_value())
                    return false;
                int64_t n = 0;
                if (!parse_number(value, o.min, o.max, false, n)) {
                    error = "option " + name + ": '" + value + "' is not a whole number from " +
                            std::to_string(o.min) + " to " + std::to_string(o.max);
                    return false;
                }
                t.*(o.field) = n;
            }
            if (known)
                continue;
            if (name == "--pixel-format" || name == "--audio-codec" || name == "--video-codec") {
                if (!take_value())
                    return false;
                if (value.empty()) {
                    error = "option " + name + " needs a name";
                    return false;
                }
                (name == "--pixel-format" ? t.pixel_format : name == "--audio-codec" ? t.audio_codec : t.video_codec) =
                    value;
                continue;
            }
            if (name == "--dot") {
                if (!take_value())
                    return false;
                if (value.empty()) {
                    error = "option --dot needs a file name";
                    return false;
                }
                t.dot = value;
                continue;
            }
            if (name == "--max-memory") {
                if (!take_value())
                    return false;
                int64_t n = 0;
                if (!parse_number(value, 0, std::numeric_limits<int64_t>::max(), true, n)) {
                    error = "option --max-memory: '" + value + "' is not a byte count (such as 4000000 or 64M)";
                    return false;
                }
                t.max_memory = uint64_t(n);
                continue;
            }
            if (name == "--stall-time") {
                if (!take_value())
                    return false;
                double seconds = 0.0;
                if (!parse_seconds(value, seconds)) {
                    error = "option --stall-time: '" + value + "' is not a number of seconds above 0";
                    return false;
                }
                t.stall_time = seconds;
                continue;
            }
            error = "unknown option '" + arg + "'";
            return false;
        }
        positional.push_back(arg);
    }
    if (positional.size() < 2) {
        error = "transcode needs an INPUT and an OUTPUT";
        return false;
    }
    t.input = positional[0];
    t.output = positional[1];
    t.more_outputs.assign(positional.begin() + 2, positional.end());
    for (const auto& p : positional) {
        if (p.empty()) {
            error = "INPUT and OUTPUT must not be empty";
            return false;
        }
    }
    for (std::size_t i = 1; i < positional.size(); ++i) {
        for (std::size_t j = i + 1; j < positional.size(); ++j) {
            if (positional[i] == positional[j] && positional[i] != "null:") {
                error = "OUTPUT '" + positional[i] + "' is given twice";
                return false;
            }
        }
    }
    return true;
}

} // namespace

bool parse_command_line(const std::vector<std::string>& args, command_line& out, std::string& error)
{
    out = command_line();
    if (args.empty()) {
        error = "no command given";
        return false;
    }
    const std::string& command = args[0];
    if (command == "help" || command == "-h" || command == "--help") {
        out.what = command_line::action::help;
        return true;
    }
    if (command == "plugins") {
        if (args.size() != 1) {
            error = "plugins takes no arguments";
            return false;
        }
        out.what = command_line::action::plugins;
        return true;
    }
    if (command == "transcode") {
        out.what = command_line::action::transcode;
        return parse_transcode(args, out.transcode, error);
    }
    error = "unknown command '" + command + "'";
    return false;
}

const char* usage_text()
{
    return "usage: mxencode transcode INPUT OUTPUT [OUTPUT...] [options]\n"
           "       mxencode plugins\n"
           "\n"
           "  transcode  reads INPUT (a path, a file: URL, or test:tone?... / test:bars?...)\n"
           "             and writes each OUTPUT, whose extension chooses the format (.wav, .y4m),\n"
           "             or discards the stream with OUTPUT null:; several outputs share\n"
           "             what they can (one decoder, one converter)\n"
           "  plugins    lists the plugins with their type, rank, nodes and configuration\n"
           "\n"
           "options of transcode:\n"
           "  --sample-rate N, --channels N, --bit-depth N   what a .wav output must get\n"
           "  --width N, --height N, --pixel-format NAME      what a .y4m output must get\n"
           "  --audio-codec NAME, --video-codec NAME          the codecs of a container output\n"
           "  --map a:0,a:1,v:0,s:0  the input's streams the outputs take, by kind and number\n"
           "  --audio-stream N    the audio stream the outputs take (from 0)\n"
           "  --no-subtitles      leave the subtitle streams out\n"
           "                      (.mkv .mka .webm .mp4 .m4a .mov .ogg .oga .opus .flac), or copy\n"
           "  --max-memory BYTES  data the buffers may hold before their writers wait (k, M, G)\n"
           "  --stall-time SECONDS  end the job when a plugin makes no progress for that long\n"
           "                      (default 300)\n"
           "  --dot FILE          write the drawing of the graph as it was run (FILE.png: render\n"
           "                      it with Graphviz's dot, when installed)\n"
           "  --force             overwrite OUTPUT if it exists\n"
           "  --quiet             print nothing but errors (no progress, no summary)\n"
           "  --verbose           print the graph before running it, the converter search's\n"
           "                      trace and the plugins' reports (on stderr)\n"
           "  --template          build the graph on a template importer, resolved before the run\n"
           "\n"
           "exit status: 0 done, 1 the job failed, 2 usage error\n";
}

} // namespace mxencode_tool
