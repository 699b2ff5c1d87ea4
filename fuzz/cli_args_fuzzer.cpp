// The argument parsing of the mxencode command: the input is the argument
// vector after the program name, one argument per NUL-separated part.
#include "fuzz_support.h"

#include "options.h"

#include <string>
#include <vector>

namespace {

// More arguments than any command line needs; the rest stays in the last one.
constexpr std::size_t max_arguments = 64;

// An option that was not given has no value and passes. Both bounds belong to the range: for the
// channels 1 and 64 pass, 0 and 65 do not.
void check_in_bounds(const std::optional<int64_t>& value, int64_t min, int64_t max, const char* name)
{
    if (value)
        mxfuzz::check(*value >= min && *value <= max, std::string("parsed option out of bounds: ") + name);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    using mxencode_tool::command_line;
    // Empty input stands for a command without arguments, so it becomes an empty vector without
    // asking split_input().
    const std::vector<std::string> args = size ? mxfuzz::split_input(data, size, '\0', max_arguments)
                                               : std::vector<std::string>();
    command_line parsed;
    std::string error;
    // A refusal must come with its text. What the parser left in parsed is not looked at then.
    if (!mxencode_tool::parse_command_line(args, parsed, error)) {
        mxfuzz::check(!error.empty(), "a usage error gives no text");
        return 0;
    }
    mxfuzz::check(!args.empty(), "an empty command line was accepted");
    // The other actions have no options that are checked here.
    if (parsed.what == command_line::action::transcode) {
        const mxencode_tool::transcode_options& t = parsed.transcode;
        mxfuzz::check(!t.input.empty() && !t.outputs.empty(), "transcode accepted without INPUT or OUTPUT");
        // The limits below are written out again rather than taken from the parser, so a range
        // widened there has to be widened here too.
        for (const mxencode_tool::output_request& out : t.outputs) {
            const mxencode_tool::output_options& o = out.options;
            mxfuzz::check(!out.name.empty(), "an empty OUTPUT was accepted");
            check_in_bounds(o.sample_rate, 1, 1000000, "--sample-rate");
            check_in_bounds(o.channels, 1, 64, "--channels");
            check_in_bounds(o.bit_depth, 8, 32, "--bit-depth");
            check_in_bounds(o.width, 1, 65536, "--width");
            check_in_bounds(o.height, 1, 65536, "--height");
            if (o.pixel_format)
                mxfuzz::check(!o.pixel_format->empty(), "an empty pixel format was accepted");
        }
    }
    // Reached only by accepted command lines, since a refused one returns above.
    mxfuzz::check(mxencode_tool::usage_text()[0] != '\0', "no usage text");
    return 0;
}
