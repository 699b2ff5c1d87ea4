// The command line of transcode --concat: which names are INPUTs, what the
// one OUTPUT gets, and what is refused.
#include <gtest/gtest.h>

#include "options.h"

#include <string>
#include <vector>

namespace {

using mxencode_tool::command_line;
using mxencode_tool::parse_command_line;

// With --concat there is a single output, so an option applies to it wherever it stands, before,
// between or after the names.
TEST(joined_inputs_parsing, every_name_but_the_last_is_an_input_and_the_output_gets_every_option)
{
    struct joined_case {
        std::vector<std::string> args;
        std::vector<std::string> inputs;
    };
    // The second row has --concat after the first input, so that name must count as joined too.
    // The third names a.wav twice: unlike a repeated OUTPUT, a repeated INPUT is kept, and the
    // file is joined to itself.
    const joined_case cases[] = {
        {{"transcode", "--concat", "a.wav", "b.wav", "--sample-rate", "8000", "out.wav", "--channels", "1"},
         {"a.wav", "b.wav"}},
        {{"transcode", "--sample-rate=8000", "a.wav", "--concat", "b.wav", "c.wav", "--channels=1", "out.wav"},
         {"a.wav", "b.wav", "c.wav"}},
        {{"transcode", "--concat", "--sample-rate", "8000", "--channels", "1", "a.wav", "a.wav", "out.wav"},
         {"a.wav", "a.wav"}},
    };
    for (const auto& c : cases) {
        // The third word only labels the row in a failure message, so a row needs at least three.
        SCOPED_TRACE(c.args[2]);
        command_line parsed;
        std::string error;
        ASSERT_TRUE(parse_command_line(c.args, parsed, error)) << error;
        EXPECT_EQ(parsed.transcode.joined_inputs, c.inputs);
        // The plain input field is filled as well and holds the first of the joined names.
        EXPECT_EQ(parsed.transcode.input, c.inputs.front());
        ASSERT_EQ(parsed.transcode.outputs.size(), 1u);
        EXPECT_EQ(parsed.transcode.outputs[0].name, "out.wav");
        EXPECT_EQ(parsed.transcode.outputs[0].options.sample_rate, 8000);
        EXPECT_EQ(parsed.transcode.outputs[0].options.channels, 1);
    }
}

// The same kind of line without --concat reads the other way round: a.wav is the input, and both
// later names are outputs.
TEST(joined_inputs_parsing, without_the_option_there_are_no_joined_inputs)
{
    command_line parsed;
    std::string error;
    ASSERT_TRUE(parse_command_line({"transcode", "a.wav", "b.wav", "c.wav"}, parsed, error)) << error;
    EXPECT_TRUE(parsed.transcode.joined_inputs.empty());
    EXPECT_EQ(parsed.transcode.outputs.size(), 2u);
}

TEST(joined_inputs_parsing, refuses_what_cannot_be_joined)
{
    struct refused_case {
        std::vector<std::string> args;
        std::string error;
    };
    // The general count of names comes first: one name fails as any transcode would, and two names
    // pass that and fail the count for --concat. The empty name in the third row is reported even
    // though the number of names is sufficient.
    const refused_case cases[] = {
        {{"transcode", "--concat", "a.wav", "out.wav"}, "transcode --concat needs at least two INPUTs and an OUTPUT"},
        {{"transcode", "--concat", "a.wav"}, "transcode needs an INPUT and an OUTPUT"},
        {{"transcode", "--concat", "a.wav", "", "out.wav"}, "INPUT and OUTPUT must not be empty"},
        {{"transcode", "--template", "--concat", "a.wav", "b.wav", "out.wav"},
         "option --template cannot be combined with --concat"},
    };
    for (const auto& c : cases) {
        command_line parsed;
        std::string error;
        EXPECT_FALSE(parse_command_line(c.args, parsed, error)) << c.error;
        EXPECT_EQ(error, c.error);
    }
}

} // namespace
