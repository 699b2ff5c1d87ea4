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

TEST(command_line_parsing, transcode_saves_a_job)
{
    command_line c;
    std::string error;
    ASSERT_TRUE(parse_command_line({"transcode", "in.wav", "out.wav", "--save-job", "a.job"}, c, error)) << error;
    EXPECT_EQ(c.transcode.save_job, "a.job");
    EXPECT_FALSE(c.transcode.dot);
}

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
    };
    for (const auto& c : cases) {
        command_line parsed;
        std::string error;
        EXPECT_FALSE(parse_command_line(c.args, parsed, error)) << c.error;
        EXPECT_EQ(error, c.error);
    }
}

} // namespace
