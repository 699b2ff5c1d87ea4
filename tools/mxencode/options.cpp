/*
 * Turns the arguments after the program name into a filled command_line, or into false and an
 * error text. The entry point clears the result, picks the command from the first argument and
 * passes the arguments to that command's parser; components, chain and farm get theirs unread.
 * Transcode options are gathered from left to right, and each OUTPUT copies what has been set so
 * far. Rules that involve several options wait until the whole line is read. Numbers go through
 * small readers that accept a text only when all of it is used and the result lies within its
 * bounds.
 */
#include "options.h"

#include "help_text.h"
#include "suggest.h"
#include "joined_inputs_options.h"

#include <charconv>
#include <limits>

namespace mxencode_tool {

namespace {

// A whole number in [min, max]; a byte count may end in k, M or G (powers of 1024).
bool parse_number(const std::string& text, int64_t min, int64_t max, bool byte_suffix, int64_t& value)
{
    // back() below needs at least one character.
    if (text.empty())
        return false;
    const char* begin = text.data();
    const char* end = begin + text.size();
    int64_t multiplier = 1;
    // The suffix is cut off by moving end back, so a lone "k" leaves nothing to parse and is
    // refused below. "64M" becomes 64 with a multiplier of 1048576, which gives 67108864.
    if (byte_suffix) {
        switch (text.back()) {
        case 'k': case 'K': multiplier = int64_t(1) << 10; --end; break;
        case 'm': case 'M': multiplier = int64_t(1) << 20; --end; break;
        case 'g': case 'G': multiplier = int64_t(1) << 30; --end; break;
        default: break;
        }
    }
    int64_t parsed = 0;
    // from_chars skips no spaces, takes no plus sign and stops at the first character it cannot
    // use. A ptr short of end therefore means trailing text, as in "12x"; a number too large for
    // int64_t shows in ec.
    auto [ptr, ec] = std::from_chars(begin, end, parsed);
    if (ec != std::errc() || ptr != end || begin == end)
        return false;
    // Both signs: a negative count with a suffix must not overflow either.
    if (parsed > std::numeric_limits<int64_t>::max() / multiplier ||
        parsed < std::numeric_limits<int64_t>::min() / multiplier)
        return false;
    parsed *= multiplier;
    // The bounds hold for the scaled count, not for the digits as typed. `value` is written only
    // once every test has passed.
    if (parsed < min || parsed > max)
        return false;
    value = parsed;
    return true;
}

// A number of seconds above 0, such as "0.5" or "600"; at most a year.
bool parse_seconds(const std::string& text, double& seconds)
{
    const char* end = text.data() + text.size();
    // The fixed format knows no exponent: "1e3" stops at the e and fails the test for the end.
    // "inf" and "nan" do parse but fail the range test, as one is above the limit and the other
    // compares false. `seconds` may have been overwritten even when the result is false.
    const auto [rest, code] = std::from_chars(text.data(), end, seconds, std::chars_format::fixed);
    return code == std::errc() && rest == end && seconds > 0.0 && seconds <= 365.0 * 24 * 3600;
}

// A bit rate such as "128000", "128k" or "2M" (powers of 1000) in [min, max].
bool parse_bit_rate(const std::string& text, int64_t min, int64_t max, int64_t& value)
{
    if (text.empty())
        return false;
    int64_t multiplier = 1;
    std::string digits = text;
    switch (text.back()) {
    case 'k': case 'K': multiplier = 1000; digits.pop_back(); break;
    case 'm': case 'M': multiplier = 1000000; digits.pop_back(); break;
    default: break;
    }
    int64_t n = 0;
    // n is held against max / multiplier before it is multiplied, so the product cannot overflow.
    // "128k" with a max of 500000000 compares 128 with 500000 and gives 128000. The lower bound is
    // tested on the product: "0k" parses, but is refused when min is 1000.
    if (!parse_number(digits, 0, max, false, n) || n > max / multiplier || n * multiplier < min)
        return false;
    value = n * multiplier;
    return true;
}

// Describes an option whose value is one int64_t of output_options. The member pointer lets a
// single loop store them all. Both bounds are inclusive, and for a bit rate they apply after the
// suffix.
struct numeric_option {
    const char* name;
    std::optional<int64_t> output_options::*field;
    int64_t min;
    int64_t max;
    bool bit_rate; // takes k and M
};

// A row here covers the parsing, the range and the error text. The field must also be in
// overlay(), or the option has no effect when it follows the last OUTPUT.
const numeric_option numeric_options[] = {
    {"--sample-rate", &output_options::sample_rate, 1, 1000000, false},
    {"--channels", &output_options::channels, 1, 64, false},
    {"--bit-depth", &output_options::bit_depth, 8, 32, false},
    {"--width", &output_options::width, 1, 65536, false},
    {"--height", &output_options::height, 1, 65536, false},
    {"--audio-bitrate", &output_options::audio_bitrate, 1000, 500000000, true},
    {"--video-bitrate", &output_options::video_bitrate, 1000, 500000000, true},
    {"--quality", &output_options::quality, 0, 100, false},
};

// The counterpart for options that take a text. The parser only asks that the text is not empty;
// whether a codec, preset or format of that name exists is not checked here.
struct name_option {
    const char* name;
    std::optional<std::string> output_options::*field;
};

const name_option name_options[] = {
    {"--pixel-format", &output_options::pixel_format},
    {"--audio-codec", &output_options::audio_codec},
    {"--video-codec", &output_options::video_codec},
    {"--preset", &output_options::preset},
    {"--format", &output_options::format},
};

// Reads from index 1, as args[0] is the command. Arguments that are not options keep their order:
// the first is the INPUT, and each later one is stored as an OUTPUT with a copy of the options in
// force. With `in --width 640 a --height 480 b`, a gets the width and b gets both. On false, t may
// be partly filled.
bool parse_transcode(const std::vector<std::string>& args, transcode_options& t, std::string& error)
{
    std::vector<std::string> positional;
    // The options given so far, and those given since the last OUTPUT.
    output_options current, since_output;
    bool concat = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // The switches compare the whole argument, so "--force=1" does not match here and goes on
        // to the split into name and value.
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
        if (arg == "--concat") {
            // Only noted, since --concat may stand anywhere on the line, even after the names it
            // concerns. The positionals are sorted out after the loop.
            concat = true;
            continue;
        }
        if (arg == "--loop") {
            t.loop = true;
            continue;
        }
        // A bare "-" or "--" and anything with a single dash, such as "-x", is no option here and
        // becomes a positional.
        if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
            std::string name = arg, value;
            bool has_value = false;
            // Only the first '=' splits, so the value may hold more of them:
            // "--change=1:volume=0.5" has the value "1:volume=0.5".
            const auto eq = arg.find('=');
            if (eq != std::string::npos) {
                name = arg.substr(0, eq);
                value = arg.substr(eq + 1);
                has_value = true;
            }
            // Gets the value from behind the '=' or else from the next argument, moving i past it.
            // That argument is taken as it stands, even if it begins with "--". Call this once per
            // option: without a '=', a second call would use up another argument.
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
                // Two cases lead into this branch: a needed value is missing, and take_value has
                // already set the error, or a value is attached to an option that takes none.
                // has_value is true only in the second, because take_value always succeeds when it
                // is set.
                if (stream_choice_takes_value(name) ? !take_value() : has_value) {
                    if (has_value)
                        error = "option " + name + " takes no value";
                    return false;
                }
                if (!apply_stream_choice(name, value, t.streams, error))
                    return false;
                continue;
            }
            // Tells a match in either table from a name that the single options below still have
            // to be tried for.
            bool known = false;
            for (const auto& o : numeric_options) {
                if (name != o.name)
                    continue;
                known = true;
                if (!take_value())
                    return false;
                int64_t n = 0;
                if (o.bit_rate ? !parse_bit_rate(value, o.min, o.max, n) : !parse_number(value, o.min, o.max, false, n)) {
                    error = "option " + name + ": '" + value + "' is not " +
                            (o.bit_rate ? "a bit rate" : "a whole number") + " from " + std::to_string(o.min) +
                            " to " + std::to_string(o.max) + (o.bit_rate ? " (such as 128k or 2M)" : "");
                    return false;
                }
                // Stored twice: `current` is what later OUTPUTs copy, `since_output` is what the
                // last OUTPUT still receives if no other follows.
                current.*(o.field) = n;
                since_output.*(o.field) = n;
            }
            for (const auto& o : name_options) {
                if (name != o.name)
                    continue;
                known = true;
                if (!take_value())
                    return false;
                // "--preset=" gives an empty value. Stored, it would count as a set option,
                // because the optional would hold a string.
                if (value.empty()) {
                    error = "option " + name + " needs a name";
                    return false;
                }
                current.*(o.field) = value;
                since_output.*(o.field) = value;
            }
            if (known)
                continue;
            if (name == "--dot" || name == "--save-job" || name == "--progress") {
                if (!take_value())
                    return false;
                if (value.empty()) {
                    error = "option " + name + " needs a file name";
                    return false;
                }
                (name == "--dot" ? t.dot : name == "--save-job" ? t.save_job : t.progress) = value;
                continue;
            }
            if (name == "--max-memory") {
                if (!take_value())
                    return false;
                int64_t n = 0;
                // 0 is accepted and leaves max_memory set, which differs from the option not being
                // given. n cannot be negative, so the cast below keeps its value.
                if (!parse_number(value, 0, std::numeric_limits<int64_t>::max(), true, n)) {
                    error = "option --max-memory: '" + value + "' is not a byte count (such as 4000000 or 64M)";
                    return false;
                }
                t.max_memory = uint64_t(n);
                continue;
            }
            if (name == "--frame-rate") {
                if (!take_value())
                    return false;
                const auto slash = value.find('/');
                int64_t num = 0, den = 1;
                // Without a slash, substr(0, npos) is the whole value and den stays 1, so "25"
                // becomes 25/1; "30000/1001" gives 30000 and 1001. The lower bound of 1 rules out
                // a zero denominator, and "30000/" fails on its empty second part.
                if (!parse_number(value.substr(0, slash), 1, 1000000, false, num) ||
                    (slash != std::string::npos && !parse_number(value.substr(slash + 1), 1, 1000000, false, den))) {
                    error = "option --frame-rate: '" + value + "' is not a rate such as 25 or 30000/1001";
                    return false;
                }
                current.frame_rate = since_output.frame_rate = std::make_pair(num, den);
                continue;
            }
            if (name == "--controller") {
                if (!take_value())
                    return false;
                if (value.empty()) {
                    error = "option --controller needs a name";
                    return false;
                }
                t.controller = value;
                continue;
            }
            if (name == "--start" || name == "--duration") {
                if (!take_value())
                    return false;
                double seconds = 0.0;
                // parse_play_time accepts 0, which suits a start but not a length, hence the extra
                // test for --duration.
                if (!parse_play_time(value, seconds) || (name == "--duration" && seconds <= 0.0)) {
                    error = "option " + name + ": '" + value + "' is not a number of seconds" +
                            (name == "--duration" ? " above 0" : ", 0 or more");
                    return false;
                }
                (name == "--start" ? t.start : t.duration) = seconds;
                continue;
            }
            if (name == "--change") {
                if (!take_value())
                    return false;
                play_change change;
                std::string why;
                if (!parse_play_change(value, change, why)) {
                    error = "option --change: " + why;
                    return false;
                }
                // Repeated --change options add up in the order given; they are not sorted by
                // time.
                t.changes.push_back(change);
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
        // since_output can be cleared here because the copy of `current` just stored already
        // contains its options.
        if (positional.size() > 1) {
            t.outputs.push_back({arg, current});
            since_output = output_options();
        }
    }
    if (positional.size() < 2) {
        error = "transcode needs an INPUT and an OUTPUT";
        return false;
    }
    // The drawing shows a graph as it was run; a saved job is drawn by its run.
    if (t.dot && t.save_job) {
        error = "option --dot draws a run: give it to mxencode run, not with --save-job";
        return false;
    }
    // A window or a change is carried out by moving readers and rebuilding
    // chains during the run, which the push controller does not do.
    const char* play_option = t.start ? "--start" : t.duration ? "--duration" : t.loop ? "--loop"
                              : !t.changes.empty() ? "--change" : nullptr;
    // Only a controller named explicitly can conflict. Without --controller the field stays unset
    // and the play options pass. When several are given, the message names the first in the order
    // tested above.
    if (play_option && t.controller && *t.controller == "push") {
        error = std::string("option ") + play_option + " needs the run controller " + play_controller_name +
                ", not --controller push";
        return false;
    }
    if (t.loop && !t.duration) {
        error = "option --loop needs --duration (how long the output is)";
        return false;
    }
    t.input = positional[0];
    // Options after the last OUTPUT reach it here and win over its earlier ones: `in --width 640
    // out --width 320` ends with 320. back() is valid because two positionals, and so one stored
    // OUTPUT, were required above.
    t.outputs.back().options.overlay(since_output);
    // A job runs later, elsewhere: not on this process's standard streams.
    if (t.save_job) {
        for (const auto& p : positional) {
            if (p == "-") {
                error = "option --save-job: a job cannot read or write - (standard input or output)";
                return false;
            }
        }
    }
    // The checks below treat every positional after the first as an OUTPUT. That does not hold
    // with --concat, so this case leaves before them.
    if (concat)
        return take_joined_inputs(positional, t, error);
    for (const auto& p : positional) {
        if (p.empty()) {
            error = "INPUT and OUTPUT must not be empty";
            return false;
        }
    }
    // Starts at 1 to leave out the INPUT. Names are compared as typed, and "null:" may be given
    // more than once.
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

// Options other than the two switches all take a non-empty value, so name and value are handled in
// one place. --input and --output may repeat, and their order must be kept because they replace
// the job's URLs by position. For --dot and --progress the last one given wins. On false, r may be
// partly filled.
bool parse_run(const std::vector<std::string>& args, run_options& r, std::string& error)
{
    std::vector<std::string> positional;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--force") {
            r.force = true;
            continue;
        }
        if (arg == "--quiet") {
            r.quiet = true;
            continue;
        }
        if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
            std::string name = arg, value;
            const auto eq = arg.find('=');
            if (eq != std::string::npos) {
                name = arg.substr(0, eq);
                value = arg.substr(eq + 1);
            }
            // The name is checked before a value is fetched, so an unknown last option is reported
            // as unknown and not as lacking a value.
            if (name != "--input" && name != "--output" && name != "--dot" && name != "--progress") {
                error = "unknown option '" + arg + "'";
                return false;
            }
            // `eq` and not an empty value decides whether to take the next argument: "--input="
            // has its value, an empty one, and is refused below.
            if (eq == std::string::npos) {
                if (i + 1 >= args.size()) {
                    error = "option " + name + " needs a value";
                    return false;
                }
                value = args[++i];
            }
            if (value.empty()) {
                const bool file = name == "--dot" || name == "--progress";
                error = "option " + name + (file ? " needs a file name" : " needs a URL");
                return false;
            }
            if (name == "--input")
                r.inputs.push_back(value);
            else if (name == "--output")
                r.outputs.push_back(value);
            else
                (name == "--dot" ? r.dot : r.progress) = value;
            continue;
        }
        positional.push_back(arg);
    }
    if (positional.empty()) {
        error = "run needs a JOB";
        return false;
    }
    if (positional.size() > 1) {
        error = "run takes one JOB, not also '" + positional[1] + "'";
        return false;
    }
    if (positional[0].empty()) {
        error = "JOB must not be empty";
        return false;
    }
    r.job = positional[0];
    for (std::size_t i = 0; i < r.outputs.size(); ++i) {
        for (std::size_t j = i + 1; j < r.outputs.size(); ++j) {
            if (r.outputs[i] == r.outputs[j]) {
                error = "OUTPUT '" + r.outputs[i] + "' is given twice";
                return false;
            }
        }
    }
    return true;
}

// Keeps the files in the order given, repeats included. No option takes a value here, so
// "--json=x" is unknown, while "-" and arguments with a single dash count as files.
bool parse_info(const std::vector<std::string>& args, info_options& info, std::string& error)
{
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--json") {
            info.json = true;
            continue;
        }
        if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
            error = "unknown option '" + arg + "'";
            return false;
        }
        if (arg.empty()) {
            error = "FILE must not be empty";
            return false;
        }
        info.files.push_back(arg);
    }
    if (info.files.empty()) {
        error = "info needs a FILE";
        return false;
    }
    return true;
}

} // namespace

// Fields unset in `later` leave the present value alone. Every field needs its line here, since
// parse_transcode hands options given after the last OUTPUT on only through this call.
void output_options::overlay(const output_options& later)
{
    // Generic because the optionals hold different types. It tests whether a value is present, so
    // a quality of 0 is taken as well.
    const auto take = [](auto& into, const auto& from) {
        if (from)
            into = from;
    };
    take(sample_rate, later.sample_rate);
    take(channels, later.channels);
    take(bit_depth, later.bit_depth);
    take(width, later.width);
    take(height, later.height);
    take(pixel_format, later.pixel_format);
    take(audio_codec, later.audio_codec);
    take(video_codec, later.video_codec);
    take(audio_bitrate, later.audio_bitrate);
    take(video_bitrate, later.video_bitrate);
    take(quality, later.quality);
    take(preset, later.preset);
    take(frame_rate, later.frame_rate);
    take(format, later.format);
}

// A field set to 0 still counts as set, as the optionals are tested and not their values. A new
// field has to be added here too.
bool output_options::empty() const
{
    return !sample_rate && !channels && !bit_depth && !width && !height && !pixel_format && !audio_codec &&
           !video_codec && !audio_bitrate && !video_bitrate && !quality && !preset && !frame_rate &&
           !format;
}

// The order of the branches matters. `complete` comes before the search for --help, because its
// words belong to another command line and may contain --help themselves. The command's name is
// recorded before its parser runs, so it is there for a usage error as well.
bool parse_command_line(const std::vector<std::string>& args, command_line& out, std::string& error)
{
    // Clears what an earlier parse left in the object; the lists would otherwise grow with each
    // call.
    out = command_line();
    if (args.empty()) {
        error = "no command given";
        return false;
    }
    const std::string& command = args[0];
    if (command == "-h" || command == "--help") {
        out.what = command_line::action::help;
        return true;
    }
    if (command == "--version") {
        out.what = command_line::action::version;
        return true;
    }
    if (command == "complete") {
        // The words of a shell's command line: complete INDEX WORD...
        out.what = command_line::action::complete;
        int64_t index = 0;
        // The size test comes first, so args[1] exists and begin() + 2 is at most end(). The index
        // is not held against the number of words and can lie past the last one.
        if (args.size() < 2 || !parse_number(args[1], 0, 1000, false, index)) {
            error = "complete needs the index of the word to complete";
            return false;
        }
        out.complete_index = static_cast<std::size_t>(index);
        out.complete_words.assign(args.begin() + 2, args.end());
        return true;
    }
    // A name without help text is not recorded, and out.command stays empty.
    if (command_help(command))
        out.command = command;
    // COMMAND --help: the command's own usage, whatever else is given.
    for (std::size_t i = 1; i < args.size() && command_help(command); ++i) {
        if (args[i] == "--help" || args[i] == "-h") {
            out.what = command_line::action::help;
            return true;
        }
    }
    if (command == "help") {
        out.what = command_line::action::help;
        if (args.size() > 2) {
            error = "help takes one COMMAND, not also '" + args[2] + "'";
            return false;
        }
        if (args.size() == 2 && !command_help(args[1])) {
            error = "unknown command '" + args[1] + "'";
            return false;
        }
        // Replaces whatever was recorded above: plain `help` ends with an empty command, and `help
        // NAME` with the one asked about.
        out.command = args.size() == 2 ? args[1] : std::string();
        return true;
    }
    if (command == "plugins") {
        out.what = command_line::action::plugins;
        for (std::size_t i = 1; i < args.size(); ++i) {
            if (args[i] != "--json") {
                // Anything but --json is refused; the first character only chooses the message.
                // compare() also works on an empty argument, since position 0 is valid there.
                error = args[i].compare(0, 1, "-") == 0 ? "unknown option '" + args[i] + "'"
                                                        : "plugins takes no arguments";
                return false;
            }
            out.plugins_json = true;
        }
        return true;
    }
    if (command == "components" || command == "chain") {
        out.what = command == "chain" ? command_line::action::chain : command_line::action::components;
        // Passed on without the command's name. args is not empty here, so begin() + 1 is valid.
        out.arguments.assign(args.begin() + 1, args.end());
        return true;
    }
    if (command == "farm") {
        out.what = command_line::action::farm;
        out.arguments.assign(args.begin() + 1, args.end());
        return true;
    }
    if (command == "transcode") {
        out.what = command_line::action::transcode;
        return parse_transcode(args, out.transcode, error);
    }
    if (command == "run") {
        out.what = command_line::action::run;
        return parse_run(args, out.run, error);
    }
    if (command == "info") {
        out.what = command_line::action::info;
        return parse_info(args, out.info, error);
    }
    // out.what still has its default, help, at this point, so the caller must go by the false
    // result.
    error = "unknown command '" + command + "'";
    if (const auto close = close_names(command, command_names()); !close.empty())
        error += "; did you mean " + close.front() + "?";
    return false;
}

} // namespace mxencode_tool
