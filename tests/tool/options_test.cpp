// The command line of the mxencode host.
#include <gtest/gtest.h>

#include "options.h"

#include <tuple>

namespace {

using mxencode_tool::command_line;
using mxencode_tool::parse_command_line;

// Mixes the two ways to give a value, as the next word and after an equals sign, and puts options
// between the INPUT and the OUTPUT. Some land in the options of the output, such as the sample
// rate; others belong to the whole transcode, such as the memory limit.
TEST(command_line_parsing, transcode_with_every_option)
{
    command_line c;
    std::string error;
    ASSERT_TRUE(parse_command_line({"transcode", "in.wav", "--sample-rate", "44100", "--channels=1", "--bit-depth",
                                    "24", "--max-memory", "64M", "--stall-time", "2.5", "--force", "--quiet", "out.wav"},
                                   c, error))
        << error;
    EXPECT_EQ(c.what, command_line::action::transcode);
    EXPECT_EQ(c.transcode.input, "in.wav");
    // The reference below needs an element to refer to, so a wrong count ends the test here.
    ASSERT_EQ(c.transcode.outputs.size(), 1u);
    const mxencode_tool::output_request& out = c.transcode.outputs[0];
    EXPECT_EQ(out.name, "out.wav");
    EXPECT_EQ(out.options.sample_rate, 44100);
    EXPECT_EQ(out.options.channels, 1);
    EXPECT_EQ(out.options.bit_depth, 24);
    // The M of a byte count is a power of two: 64M is 64 times 1048576, or 67108864.
    EXPECT_EQ(c.transcode.max_memory, uint64_t(64) << 20);
    EXPECT_EQ(c.transcode.stall_time, 2.5);
    EXPECT_TRUE(c.transcode.force);
    EXPECT_TRUE(c.transcode.quiet);
    // Options not given stay empty and are not set to a default, so later code can tell an absent
    // option from a chosen value.
    EXPECT_FALSE(out.options.width);
    EXPECT_FALSE(out.options.frame_rate);
}

// Each option applies to the outputs after it until given again; those after
// the last output apply to it as well.
TEST(command_line_parsing, options_apply_to_the_outputs_after_them)
{
    using rates = std::vector<std::optional<int64_t>>;
    // The rates are optional so that a row can expect an output which no option reached.
    struct with_rates {
        std::vector<std::string> args;
        rates sample_rates;
    };
    // In the last row 8000 reaches both outputs at first. The 22050 after b.wav then replaces it
    // for b.wav alone, and a.wav keeps 8000. In the third row the option stands before the INPUT
    // and still reaches a.wav, since an input takes no options itself.
    const with_rates cases[] = {
        {{"transcode", "in.wav", "a.wav", "--sample-rate", "22050", "b.wav"}, {std::nullopt, 22050}},
        {{"transcode", "in.wav", "--sample-rate", "8000", "a.wav", "b.wav"}, {8000, 8000}},
        {{"transcode", "--sample-rate=8000", "in.wav", "a.wav", "--sample-rate", "16000", "b.wav"}, {8000, 16000}},
        {{"transcode", "in.wav", "a.wav", "b.wav", "--sample-rate", "22050"}, {std::nullopt, 22050}},
        {{"transcode", "in.wav", "--sample-rate", "8000", "a.wav", "b.wav", "--sample-rate", "22050"}, {8000, 22050}},
    };
    for (const auto& c : cases) {
        command_line parsed;
        std::string error;
        ASSERT_TRUE(parse_command_line(c.args, parsed, error)) << error;
        // The rates are gathered into one list, so the comparison also fails when the number of
        // outputs is wrong.
        rates got;
        for (const auto& out : parsed.transcode.outputs)
            got.push_back(out.options.sample_rate);
        EXPECT_EQ(got, c.sample_rates) << c.args.back();
    }
}

TEST(command_line_parsing, encoder_options_of_an_output)
{
    command_line c;
    std::string error;
    // The audio codec stands after out.mp4 and still applies to it, because that is the last
    // output.
    ASSERT_TRUE(parse_command_line({"transcode", "in.mkv", "--audio-bitrate", "128k", "--video-bitrate=2M", "--quality",
                                    "23", "--preset", "slow", "--video-codec", "h264", "out.mp4", "--audio-codec", "copy"},
                                   c, error))
        << error;
    ASSERT_EQ(c.transcode.outputs.size(), 1u);
    const mxencode_tool::output_options& o = c.transcode.outputs[0].options;
    // In a bit rate k and M are powers of ten, so 128k is 128000 and 2M is 2000000. This differs
    // from --max-memory, where the same M multiplies by 1048576.
    EXPECT_EQ(o.audio_bitrate, 128000);
    EXPECT_EQ(o.video_bitrate, 2000000);
    EXPECT_EQ(o.quality, 23);
    EXPECT_EQ(o.preset, "slow");
    EXPECT_EQ(o.video_codec, "h264");
    EXPECT_EQ(o.audio_codec, "copy");
}

// Saving is an addition to an ordinary transcode line: the input and output are still required,
// and the name of the job file is only stored by the parser.
TEST(command_line_parsing, transcode_saves_a_job)
{
    command_line c;
    std::string error;
    ASSERT_TRUE(parse_command_line({"transcode", "in.wav", "out.wav", "--save-job", "a.job"}, c, error)) << error;
    EXPECT_EQ(c.transcode.save_job, "a.job");
    // The two options exclude each other, so the graph file must stay unset when a job is saved.
    EXPECT_FALSE(c.transcode.dot);
}

// Both commands take --progress but keep it in options of their own. The dash is stored as it was
// written, and the parser does not turn it into a stream.
TEST(command_line_parsing, transcode_and_run_write_progress_blocks)
{
    command_line c;
    std::string error;
    ASSERT_TRUE(parse_command_line({"transcode", "in.wav", "out.wav", "--progress", "-"}, c, error)) << error;
    EXPECT_EQ(c.transcode.progress, "-");
    ASSERT_TRUE(parse_command_line({"run", "a.job", "--progress=p.txt"}, c, error)) << error;
    EXPECT_EQ(c.run.progress, "p.txt");
}

// The changes are given at 1, 2.25 and 0 seconds, and the list must keep that order. The parser
// does not sort by time, so code that needs them by time cannot rely on their position.
TEST(command_line_parsing, a_play_window_and_changes_are_kept_in_order)
{
    command_line c;
    std::string error;
    ASSERT_TRUE(parse_command_line({"transcode", "in.wav", "--start", "5", "--duration=3.5", "--loop", "out.wav",
                                    "--change", "1:volume=0.5", "--change=2.25:sample-rate=22050", "--change",
                                    "0:size=1280x720", "--controller", "prop-change"},
                                   c, error))
        << error;
    // The window, the loop and the changes belong to the whole transcode and not to an output, so
    // it does not matter that some of them stand after out.wav.
    const mxencode_tool::transcode_options& t = c.transcode;
    EXPECT_EQ(t.start, 5.0);
    EXPECT_EQ(t.duration, 3.5);
    EXPECT_TRUE(t.loop);
    EXPECT_EQ(t.controller, "prop-change");
    ASSERT_EQ(t.changes.size(), 3u);
    EXPECT_EQ(t.changes[0].key, "volume");
    // The key decides which field holds the value: volume fills the gain, sample-rate the rate,
    // and size the width and height. Code has to look at the key before it reads one of them.
    EXPECT_EQ(t.changes[0].gain, 0.5);
    EXPECT_EQ(t.changes[1].time, 2.25);
    EXPECT_EQ(t.changes[1].sample_rate, 22050);
    EXPECT_EQ(t.changes[2].time, 0.0);
    EXPECT_EQ(t.changes[2].width, 1280);
    EXPECT_EQ(t.changes[2].height, 720);
    EXPECT_EQ(t.changes[2].text(), "0:size=1280x720");
}

// Inputs and outputs are mixed on the line with the job between them. Each kind goes to its own
// list in the order given, and the one word that is neither an option nor a value becomes the job.
TEST(command_line_parsing, run_keeps_inputs_and_outputs_in_order)
{
    command_line c;
    std::string error;
    ASSERT_TRUE(parse_command_line({"run", "--input", "a.wav", "job", "--output=x.wav", "--input=b.wav", "--output",
                                    "y.wav", "--dot", "g.dot", "--force", "--quiet"},
                                   c, error))
        << error;
    EXPECT_EQ(c.what, command_line::action::run);
    EXPECT_EQ(c.run.job, "job");
    EXPECT_EQ(c.run.inputs, (std::vector<std::string>{"a.wav", "b.wav"}));
    EXPECT_EQ(c.run.outputs, (std::vector<std::string>{"x.wav", "y.wav"}));
    EXPECT_EQ(c.run.dot, "g.dot");
    EXPECT_TRUE(c.run.force);
    EXPECT_TRUE(c.run.quiet);
}

// A lone dash is a name and not an option, so it can stand for the INPUT and for an OUTPUT. The
// format is given after a.wav, so that output has none, while the dash and b.y4m after it both get
// mkv.
TEST(command_line_parsing, dashes_name_the_standard_streams_and_format_applies_per_output)
{
    command_line c;
    std::string error;
    ASSERT_TRUE(parse_command_line({"transcode", "-", "a.wav", "--format", "mkv", "-", "b.y4m"}, c, error)) << error;
    EXPECT_EQ(c.transcode.input, "-");
    ASSERT_EQ(c.transcode.outputs.size(), 3u);
    EXPECT_FALSE(c.transcode.outputs[0].options.format);
    EXPECT_EQ(c.transcode.outputs[1].name, "-");
    EXPECT_EQ(c.transcode.outputs[1].options.format, "mkv");
    EXPECT_EQ(c.transcode.outputs[2].options.format, "mkv");
}

// The option may stand between the files without breaking up their order, and the dash counts as a
// file here as well.
TEST(command_line_parsing, info_takes_files_and_json)
{
    command_line c;
    std::string error;
    ASSERT_TRUE(parse_command_line({"info", "a.wav", "--json", "-", "b.mkv"}, c, error)) << error;
    EXPECT_EQ(c.what, command_line::action::info);
    EXPECT_EQ(c.info.files, (std::vector<std::string>{"a.wav", "-", "b.mkv"}));
    EXPECT_TRUE(c.info.json);
}

TEST(command_line_parsing, a_frame_rate_is_whole_or_a_fraction)
{
    // A whole rate gets the denominator 1. A fraction keeps both its numbers, because 30000/1001
    // has no exact decimal form and would lose precision as one.
    for (const auto& [text, num, den] : {std::tuple{"25", 25, 1}, std::tuple{"30000/1001", 30000, 1001}}) {
        command_line c;
        std::string error;
        ASSERT_TRUE(parse_command_line({"transcode", "in.mkv", "out.mkv", "--frame-rate", text}, c, error)) << error;
        // The two checks below read through the optional, so it must hold a value first.
        ASSERT_TRUE(c.transcode.outputs.back().options.frame_rate);
        EXPECT_EQ(c.transcode.outputs.back().options.frame_rate->first, num);
        EXPECT_EQ(c.transcode.outputs.back().options.frame_rate->second, den);
    }
}

// The messages are compared word for word, since they are what a user sees. A change of wording or
// of a limit in the parser needs the same change in this table.
TEST(command_line_parsing, usage_errors_name_the_argument)
{
    // One line to refuse and the whole message expected for it.
    struct bad {
        std::vector<std::string> args;
        const char* error;
    };
    // The word after an option that takes a value is its value even if it begins with a dash:
    // "--start -1" is refused for its number and not as an unknown option. A number must use up
    // the whole text, so 2x and 5s fail. The limits are tried from just outside: 0 for a width
    // from 1, 65 for channels up to 64, 101 for a quality up to 100. The byte count 9999999999G is
    // more than a signed 64-bit number holds. With --loop and --duration both against the push
    // controller, the duration is named, although --loop came first.
    const bad cases[] = {
        {{}, "no command given"},
        {{"encode"}, "unknown command 'encode'"},
        {{"transcode", "in.wav"}, "transcode needs an INPUT and an OUTPUT"},
        {{"transcode", "a", "b", "b"}, "OUTPUT 'b' is given twice"},
        {{"transcode", "a", "b", "--width"}, "option --width needs a value"},
        {{"transcode", "a", "b", "--width", "0"}, "option --width: '0' is not a whole number from 1 to 65536"},
        {{"transcode", "a", "b", "--channels", "2x"}, "option --channels: '2x' is not a whole number from 1 to 64"},
        {{"transcode", "a", "b", "--max-memory", "9999999999G"},
         "option --max-memory: '9999999999G' is not a byte count (such as 4000000 or 64M)"},
        {{"transcode", "a", "b", "--stall-time"}, "option --stall-time needs a value"},
        {{"transcode", "a", "b", "--stall-time", "0"}, "option --stall-time: '0' is not a number of seconds above 0"},
        {{"transcode", "a", "b", "--stall-time=-1"}, "option --stall-time: '-1' is not a number of seconds above 0"},
        {{"transcode", "a", "b", "--stall-time", "5s"}, "option --stall-time: '5s' is not a number of seconds above 0"},
        {{"transcode", "a", "b", "--stall-time", "nan"},
         "option --stall-time: 'nan' is not a number of seconds above 0"},
        {{"transcode", "a", "b", "--channels", "65"}, "option --channels: '65' is not a whole number from 1 to 64"},
        {{"transcode", "a", "b", "--audio-bitrate", "12"},
         "option --audio-bitrate: '12' is not a bit rate from 1000 to 500000000 (such as 128k or 2M)"},
        {{"transcode", "a", "b", "--video-bitrate", "9999999M"},
         "option --video-bitrate: '9999999M' is not a bit rate from 1000 to 500000000 (such as 128k or 2M)"},
        {{"transcode", "a", "b", "--video-bitrate", "k"},
         "option --video-bitrate: 'k' is not a bit rate from 1000 to 500000000 (such as 128k or 2M)"},
        {{"transcode", "a", "b", "--quality", "101"}, "option --quality: '101' is not a whole number from 0 to 100"},
        {{"transcode", "a", "b", "--preset="}, "option --preset needs a name"},
        {{"transcode", "a", "b", "--frame-rate", "0"},
         "option --frame-rate: '0' is not a rate such as 25 or 30000/1001"},
        {{"transcode", "a", "b", "--frame-rate", "30/"},
         "option --frame-rate: '30/' is not a rate such as 25 or 30000/1001"},
        {{"transcode", "a", "b", "--frame-rate=29.97"},
         "option --frame-rate: '29.97' is not a rate such as 25 or 30000/1001"},
        {{"transcode", "a", "b", "--fast"}, "unknown option '--fast'"},
        {{"plugins", "x"}, "plugins takes no arguments"},
        {{"info"}, "info needs a FILE"},
        {{"info", "--json"}, "info needs a FILE"},
        {{"info", "a.wav", "--fast"}, "unknown option '--fast'"},
        {{"info", ""}, "FILE must not be empty"},
        {{"transcode", "a", "-", "--format="}, "option --format needs a name"},
        {{"transcode", "-", "b.wav", "--save-job", "j"},
         "option --save-job: a job cannot read or write - (standard input or output)"},
        {{"transcode", "a.wav", "-", "--format", "wav", "--save-job", "j"},
         "option --save-job: a job cannot read or write - (standard input or output)"},
        {{"transcode", "a", "b", "--save-job"}, "option --save-job needs a value"},
        {{"transcode", "a", "b", "--save-job="}, "option --save-job needs a file name"},
        {{"transcode", "a", "b", "--save-job", "j", "--dot", "d.dot"},
         "option --dot draws a run: give it to mxencode run, not with --save-job"},
        {{"run"}, "run needs a JOB"},
        {{"run", ""}, "JOB must not be empty"},
        {{"run", "a.job", "b.job"}, "run takes one JOB, not also 'b.job'"},
        {{"run", "a.job", "--input"}, "option --input needs a value"},
        {{"run", "a.job", "--output="}, "option --output needs a URL"},
        {{"run", "a.job", "--dot", ""}, "option --dot needs a file name"},
        {{"run", "a.job", "--output", "x.wav", "--output=x.wav"}, "OUTPUT 'x.wav' is given twice"},
        {{"run", "a.job", "--sample-rate", "48000"}, "unknown option '--sample-rate'"},
        {{"run", "a.job", "--verbose"}, "unknown option '--verbose'"},
        {{"transcode", "a", "b", "--progress"}, "option --progress needs a value"},
        {{"transcode", "a", "b", "--progress="}, "option --progress needs a file name"},
        {{"run", "a.job", "--progress", ""}, "option --progress needs a file name"},
        {{"transcode", "a", "b", "--start", "-1"}, "option --start: '-1' is not a number of seconds, 0 or more"},
        {{"transcode", "a", "b", "--start=5s"}, "option --start: '5s' is not a number of seconds, 0 or more"},
        {{"transcode", "a", "b", "--duration", "0"}, "option --duration: '0' is not a number of seconds above 0"},
        {{"transcode", "a", "b", "--duration", "-3"}, "option --duration: '-3' is not a number of seconds above 0"},
        {{"transcode", "a", "b", "--start"}, "option --start needs a value"},
        {{"transcode", "a", "b", "--loop"}, "option --loop needs --duration (how long the output is)"},
        {{"transcode", "a", "b", "--controller="}, "option --controller needs a name"},
        {{"transcode", "a", "b", "--controller", "push", "--start", "1"},
         "option --start needs the run controller prop-change, not --controller push"},
        {{"transcode", "a", "b", "--duration", "1", "--controller", "push"},
         "option --duration needs the run controller prop-change, not --controller push"},
        {{"transcode", "a", "b", "--controller", "push", "--loop", "--duration", "1"},
         "option --duration needs the run controller prop-change, not --controller push"},
        {{"transcode", "a", "b", "--controller", "push", "--change", "1:volume=2"},
         "option --change needs the run controller prop-change, not --controller push"},
        {{"transcode", "a", "b", "--change", "1:pitch=2"},
         "option --change: '1:pitch=2': unknown key 'pitch' (keys: volume, size, sample-rate)"},
        {{"transcode", "a", "b", "--change", "volume=2"},
         "option --change: 'volume=2' is not TIME:KEY=VALUE (such as 1:volume=0.5; keys: volume, size, sample-rate)"},
        {{"transcode", "a", "b", "--change", "-1:volume=2"},
         "option --change: '-1:volume=2': the time is not a number of seconds, 0 or more"},
        {{"transcode", "a", "b", "--change", "1:volume=-2"},
         "option --change: '1:volume=-2': volume is a gain of 0 or more (such as 0.5)"},
        {{"transcode", "a", "b", "--change", "1:size=640"},
         "option --change: '1:size=640': size is WIDTHxHEIGHT, each from 1 to 16384 (such as 1280x720)"},
        {{"transcode", "a", "b", "--change", "1:sample-rate=10"},
         "option --change: '1:sample-rate=10': sample-rate is a whole number from 1000 to 768000"},
    };
    for (const auto& c : cases) {
        // A new object for each row, so that nothing a refused line left behind can affect the
        // next.
        command_line parsed;
        std::string error;
        // The row is labelled by its expected error and not by its last word, because the first
        // row has no words and back() must not be called on an empty vector. EXPECT lets the
        // remaining rows run after a failure.
        EXPECT_FALSE(parse_command_line(c.args, parsed, error)) << c.error;
        EXPECT_EQ(error, c.error);
    }
}

// Covers the choice of input streams, which is kept once for the whole transcode and not for each
// output. The good lines come first, then the refused ones.
TEST(command_line_parsing, stream_choice)
{
    using mxencode_tool::stream_ref;
    using mxencode_tool::stream_type;
    command_line c;
    std::string error;
    // The map is given twice, in both ways of writing a value. The lists are joined in order and a
    // repeated stream counts once: a:1 and v:0, then s:0, while the second a:1 adds nothing. The
    // parser accepts --no-subtitles beside s:0 and records both.
    ASSERT_TRUE(parse_command_line({"transcode", "in.mkv", "out.mkv", "--map", "a:1,v:0", "--map=s:0,a:1",
                                    "--audio-stream", "2", "--no-subtitles"},
                                   c, error))
        << error;
    const std::vector<stream_ref> expected = {
        {stream_type::audio, 1}, {stream_type::video, 0}, {stream_type::subtitle, 0}};
    // Without --map the optional is empty, which differs from a map that chooses streams, so it is
    // checked before it is read.
    ASSERT_TRUE(c.transcode.streams.map);
    EXPECT_EQ(*c.transcode.streams.map, expected);
    EXPECT_EQ(c.transcode.streams.audio_stream, 2);
    EXPECT_TRUE(c.transcode.streams.no_subtitles);
    // The same object is parsed into again. The map and the flag of the first line must be gone,
    // so the parser has to start from a clean state and not add to what it finds.
    ASSERT_TRUE(parse_command_line({"transcode", "in.mkv", "out.mkv"}, c, error)) << error;
    EXPECT_FALSE(c.transcode.streams.map);
    EXPECT_FALSE(c.transcode.streams.no_subtitles);

    struct bad {
        std::vector<std::string> args;
        const char* error;
    };
    // The list is split at commas and each piece is checked alone, so the message quotes the piece
    // at fault: "a:0," leaves an empty one after the comma, shown as ''. Stream numbers end at 15,
    // which makes v:16 the first one refused. An option without a value refuses one given after an
    // equals sign, even "yes".
    const bad cases[] = {
        {{"transcode", "a", "b", "--map"}, "option --map needs a value"},
        {{"transcode", "a", "b", "--map", "a:0,"}, "option --map: '' is not a stream such as a:0, v:0 or s:1"},
        {{"transcode", "a", "b", "--map", "x:0"}, "option --map: 'x:0' is not a stream such as a:0, v:0 or s:1"},
        {{"transcode", "a", "b", "--map", "a:-1"}, "option --map: 'a:-1' is not a stream such as a:0, v:0 or s:1"},
        {{"transcode", "a", "b", "--map", "v:16"}, "option --map: 'v:16' is not a stream such as a:0, v:0 or s:1"},
        {{"transcode", "a", "b", "--map", "a"}, "option --map: 'a' is not a stream such as a:0, v:0 or s:1"},
        {{"transcode", "a", "b", "--audio-stream", "one"},
         "option --audio-stream: 'one' is not a whole number from 0 to 15"},
        {{"transcode", "a", "b", "--no-subtitles=yes"}, "option --no-subtitles takes no value"},
    };
    for (const auto& b : cases) {
        command_line parsed;
        // The error string is shared by all rows and the lines above, so each refusal has to
        // replace the text and not append to it for the comparison to hold.
        EXPECT_FALSE(parse_command_line(b.args, parsed, error)) << b.error;
        EXPECT_EQ(error, b.error);
    }
}

} // namespace
