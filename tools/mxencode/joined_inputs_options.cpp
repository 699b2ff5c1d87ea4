/*
 * Checks the positional names and options of a joined transcode, then rewrites the options to
 * several inputs and one output. The options are touched only after the checks have passed, so a
 * failure leaves them as they were.
 */
#include "joined_inputs_options.h"

namespace mxencode_tool {

bool take_joined_inputs(const std::vector<std::string>& positional, transcode_options& t, std::string& error)
{
    if (positional.size() < 3) {
        error = "transcode --concat needs at least two INPUTs and an OUTPUT";
        return false;
    }
    for (const auto& p : positional) {
        if (p.empty()) {
            error = "INPUT and OUTPUT must not be empty";
            return false;
        }
    }
    if (t.use_template) {
        error = "option --template cannot be combined with --concat";
        return false;
    }
    // Copied out before the list is replaced by this one element. The list must not be empty here,
    // as back() needs an element.
    const output_request output = t.outputs.back();
    t.joined_inputs.assign(positional.begin(), positional.end() - 1);
    t.input = t.joined_inputs.front();
    t.outputs = {output};
    return true;
}

} // namespace mxencode_tool
