// The command line of the mxencode host.
#include <gtest/gtest.h>

#include "options.h"

namespace {

using mxencode_tool::command_line;
using mxencode_tool::parse_command_line;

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
    EXPECT_EQ(c.transcode.output, "out.wav");
    EXPECT_EQ(c.transcode.sample_rate, 44100);
    EXPECT_EQ(c.transcode.channels, 1);
    EXPECT_EQ(c.transcode.bit_depth, 24);
    EXPECT_EQ(c.transcode.max_memory, uint64_t(64) << 20);
    EXPECT_EQ(c.transcode.stall_time, 2.5);
    EXPECT_TRUE(c.transcode.force);
    EXPECT_TRUE(c.transcode.quiet);
    EXPECT_FALSE(c.transcode.width);
}

TEST(command_line_parsing, usage_errors_name_the_argument)
{
    struct bad {
        std::vector<std::string> args;
        const char* error;
    };
    const bad cases[] = {
        {{}, "no command given"},
        {{"encode"}, "unknown command 'encode'"},
        {{"transcode", "in.wav"}, "transcode needs an INPUT and an OUTPUT"},
        {{"transcode", "a", "b", "b"}, "OUTPUT 'b' is given twice"},
        {{"transcode", "a", "b", "--width"}, "option --width needs a value"},
        {{"transcode", "a", "b", "--width", "0"}, "option --width: '0' is not a whole number from 1 to 65536"},
        {{"transcode", "a", "b", "--channels", "2x"}, "option --channels: '2x' is not a whole number from 1 to 256"},
        {{"transcode", "a", "b", "--max-memory", "9999999999G"},
         "option --max-memory: '9999999999G' is not a byte count (such as 4000000 or 64M)"},
        {{"transcode", "a", "b", "--stall-time"}, "option --stall-time needs a value"},
        {{"transcode", "a", "b", "--stall-time", "0"}, "option --stall-time: '0' is not a number of seconds above 0"},
        {{"transcode", "a", "b", "--stall-time=-1"}, "option --stall-time: '-1' is not a number of seconds above 0"},
        {{"transcode", "a", "b", "--stall-time", "5s"}, "option --stall-time: '5s' is not a number of seconds above 0"},
        {{"transcode", "a", "b", "--stall-time", "nan"},
         "option --stall-time: 'nan' is not a number of seconds above 0"},
        {{"transcode", "a", "b", "--fast"}, "unknown option '--fast'"},
        {{"plugins", "x"}, "plugins takes no arguments"},
    };
    for (const auto& c : cases) {
        command_line parsed;
        std::string error;
        EXPECT_FALSE(parse_command_line(c.args, parsed, error)) << c.error;
        EXPECT_EQ(error, c.error);
    }
}

TEST(command_line_parsing, stream_choice)
{
    using mxencode_tool::stream_ref;
    using mxencode_tool::stream_type;
    command_line c;
    std::string error;
    ASSERT_TRUE(parse_command_line({"transcode", "in.mkv", "out.mkv", "--map", "a:1,v:0", "--map=s:0,a:1",
                                    "--audio-stream", "2", "--no-subtitles"},
                                   c, error))
        << error;
    const std::vector<stream_ref> expected = {
        {stream_type::audio, 1}, {stream_type::video, 0}, {stream_type::subtitle, 0}};
    ASSERT_TRUE(c.transcode.streams.map);
    EXPECT_EQ(*c.transcode.streams.map, expected);
    EXPECT_EQ(c.transcode.streams.audio_stream, 2);
    EXPECT_TRUE(c.transcode.streams.no_subtitles);
    ASSERT_TRUE(parse_command_line({"transcode", "in.mkv", "out.mkv"}, c, error)) << error;
    EXPECT_FALSE(c.transcode.streams.map);
    EXPECT_FALSE(c.transcode.streams.no_subtitles);

    struct bad {
        std::vector<std::string> args;
        const char* error;
    };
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
        EXPECT_FALSE(parse_command_line(b.args, parsed, error)) << b.error;
        EXPECT_EQ(error, b.error);
    }
}

} // namespace
