// What the command line asks of the command beside a job: its help, its
// version, the words of the shell's completion; and the names it offers for
// a mistyped one.
#include <gtest/gtest.h>

#include "help_text.h"
#include "options.h"
#include "suggest.h"

#include <string>
#include <vector>

namespace {

using mxencode_tool::command_line;
using mxencode_tool::parse_command_line;

TEST(help_request, names_the_command_whose_usage_is_wanted)
{
    struct asked {
        std::vector<std::string> args;
        command_line::action what;
        // Empty stands for a line that names no command.
        const char* command;
    };
    const asked cases[] = {
        {{"--help"}, command_line::action::help, ""},
        {{"-h"}, command_line::action::help, ""},
        {{"help"}, command_line::action::help, ""},
        {{"help", "run"}, command_line::action::help, "run"},
        {{"transcode", "--help"}, command_line::action::help, "transcode"},
        // --help wins over what else is wrong with the line.
        {{"transcode", "in.wav", "--bogus", "-h"}, command_line::action::help, "transcode"},
        {{"plugins", "--help"}, command_line::action::help, "plugins"},
        {{"run", "a.job", "--help"}, command_line::action::help, "run"},
        {{"--version"}, command_line::action::version, ""},
        {{"plugins", "--json"}, command_line::action::plugins, "plugins"},
    };
    for (const auto& c : cases) {
        command_line parsed;
        std::string error;
        // A line that fails to parse ends the test here, since the fields read below would mean
        // nothing. The label uses the last word, so a row needs at least one.
        ASSERT_TRUE(parse_command_line(c.args, parsed, error)) << c.args.back() << ": " << error;
        EXPECT_EQ(parsed.what, c.what) << c.args.back();
        EXPECT_EQ(parsed.command, c.command) << c.args.back();
    }
    // A name added to the list of commands without a help text fails here, since command_help is
    // then null for it.
    for (const std::string& name : mxencode_tool::command_names())
        EXPECT_NE(mxencode_tool::command_help(name), nullptr) << name;
}

// The error and the hint are separate results: the parser writes the first, and usage_hint makes
// the second from the command the parser had recognised when it gave up.
TEST(help_request, usage_errors_point_to_the_usage_of_their_command)
{
    struct bad {
        std::vector<std::string> args;
        const char* error;
        const char* hint;
    };
    // A hint names a command only when that command has been recognised: "run" without a JOB
    // points to run's own help, while the misspelt "transcod" points to the general one. The word
    // complete is known, yet its error points to the general help too.
    const bad cases[] = {
        {{"transcode", "a", "b", "--fast"}, "unknown option '--fast'", "try 'mxencode transcode --help'"},
        {{"run"}, "run needs a JOB", "try 'mxencode run --help'"},
        {{"plugins", "--all"}, "unknown option '--all'", "try 'mxencode plugins --help'"},
        {{"help", "encode"}, "unknown command 'encode'", "try 'mxencode help --help'"},
        {{"help", "run", "transcode"}, "help takes one COMMAND, not also 'transcode'", "try 'mxencode help --help'"},
        {{"transcod", "a", "b"}, "unknown command 'transcod'; did you mean transcode?", "try 'mxencode --help'"},
        {{"complete"}, "complete needs the index of the word to complete", "try 'mxencode --help'"},
    };
    for (const auto& c : cases) {
        command_line parsed;
        std::string error;
        EXPECT_FALSE(parse_command_line(c.args, parsed, error)) << c.error;
        EXPECT_EQ(error, c.error);
        // The command is read after a failed parse, so the parser has to store it before it
        // returns false; otherwise "run" alone would get the general hint.
        EXPECT_EQ(mxencode_tool::usage_hint(parsed.command), c.hint) << c.error;
    }
}

// The completion offers each option of a command's table: each must be one
// the parser takes, with a value where the table says so.
TEST(help_request, every_completed_option_is_one_the_parser_takes)
{
    // Each base line is valid by itself, so a refusal can only come from the option added to it.
    // Three names for transcode also satisfy --concat, which needs two INPUTs and an OUTPUT.
    const std::pair<const char*, std::vector<std::string>> commands[] = {
        {"transcode", {"transcode", "in.wav", "out.wav", "more.wav"}}, {"run", {"run", "a.job"}}, {"plugins", {"plugins"}}};
    for (const auto& [command, base] : commands) {
        const auto& options = mxencode_tool::command_options(command);
        // An empty table would let the loop below pass without checking anything.
        ASSERT_FALSE(options.empty()) << command;
        for (const auto& option : options) {
            // A fresh copy for each option keeps one option from meeting another that it cannot be
            // combined with.
            std::vector<std::string> args = base;
            args.push_back(option.name);
            // A value every option taking one accepts.
            const std::string name = option.name;
            // The value goes in as a word of its own. The plain "8" fits the numeric ranges and
            // also serves as a name, but a bit rate must be at least 1000, so names holding
            // "bitrate" get 128k, which is 128000.
            if (option.takes_value)
                args.push_back(name == "--map"                              ? "a:0"
                               : name == "--change"                         ? "1:volume=0.5"
                               : name == "--controller"                     ? "prop-change"
                               : name.find("bitrate") != std::string::npos ? "128k"
                                                                            : "8");
            // A loop needs the length of the output.
            if (name == "--loop") {
                // These two words follow --loop itself, which takes no value, so the removal
                // further down never strips the 1 from --duration.
                args.push_back("--duration");
                args.push_back("1");
            }
            command_line parsed;
            std::string error;
            EXPECT_TRUE(parse_command_line(args, parsed, error)) << command << " " << option.name << ": " << error;
            // Without its value an option that takes one is refused.
            if (option.takes_value) {
                // The last word is the option's own value here, so the line now ends in the bare
                // option.
                args.pop_back();
                EXPECT_FALSE(parse_command_line(args, parsed, error)) << command << " " << option.name;
            }
        }
    }
}

// The words after the index are stored untouched: --video-codec is not read as an option here, and
// the half-typed "h2" is not checked as a codec.
TEST(help_request, complete_takes_the_words_of_the_line)
{
    command_line parsed;
    std::string error;
    ASSERT_TRUE(parse_command_line({"complete", "2", "transcode", "--video-codec", "h2"}, parsed, error)) << error;
    EXPECT_EQ(parsed.what, command_line::action::complete);
    EXPECT_EQ(parsed.complete_index, 2u);
    EXPECT_EQ(parsed.complete_words, (std::vector<std::string>{"transcode", "--video-codec", "h2"}));
    // The same object still holds three words from the first call, so the parser must replace them
    // and not append. The index 3 is accepted although no word follows it.
    ASSERT_TRUE(parse_command_line({"complete", "3"}, parsed, error)) << error;
    EXPECT_TRUE(parsed.complete_words.empty());
}

TEST(name_suggestions, offer_the_close_names_closest_first)
{
    // The names are in alphabetical order, and equally close ones are expected back in that order,
    // as vp8 before vp9.
    const std::vector<std::string> codecs = {"aac", "ffv1", "flac", "h264", "mp3", "opus", "vorbis", "vp8", "vp9"};
    struct asked {
        const char* word;
        std::vector<std::string> close;
    };
    // One changed letter (h265), two swapped ones (flca) and a capital with an extra letter
    // (H264x) all count as close. The empty word gives nothing, although it is a prefix of every
    // name.
    const asked cases[] = {
        {"h265", {"h264"}},
        {"flca", {"flac"}},
        {"H264x", {"h264"}},
        {"vp", {"vp8", "vp9"}},         // a prefix of both
        {"mp", {"mp3"}},
        {"acc", {"aac"}},
        {"vp10", {"vp8", "vp9"}},
        {"opsu", {"opus"}},
        {"xyzzy", {}},
        {"", {}},
        {"h264", {}},                   // the name itself is no suggestion
        {"v", {"vorbis", "vp8", "vp9"}},
    };
    // Whole lists are compared, so a wrong order or one name too many fails as well.
    for (const auto& c : cases)
        EXPECT_EQ(mxencode_tool::close_names(c.word, codecs), c.close) << c.word;
    // All four names begin with "a" and are one letter longer, yet the list stops at three.
    EXPECT_EQ(mxencode_tool::close_names("a", {"a1", "a2", "a3", "a4"}).size(), 3u);
}

TEST(name_suggestions, the_message_lists_close_or_else_known_names)
{
    // The message takes one of three forms. With a close name it offers just that and leaves out
    // the rest; with none it lists the known names in the order given; with no known names it ends
    // after the quoted word.
    EXPECT_EQ(mxencode_tool::unknown_name_message("video codec", "h265", {"ffv1", "h264", "vp9", "copy"}),
              "unknown video codec 'h265'; did you mean h264?");
    EXPECT_EQ(mxencode_tool::unknown_name_message("audio codec", "xyz", {"aac", "flac", "copy"}),
              "unknown audio codec 'xyz'; known: aac, flac, copy");
    EXPECT_EQ(mxencode_tool::unknown_name_message("audio codec", "xyz", {}), "unknown audio codec 'xyz'");
}

} // namespace
