// What the command says about itself: the overview, each command's own usage,
// and the line that follows a usage error.
#pragma once

#include <string>
#include <vector>

namespace mxencode_tool {

// The commands a user may give, in the order the overview lists them.
const std::vector<std::string>& command_names();

// The usage of `command` ("transcode", "run", ...), or null for a name that
// is no command.
const char* command_help(const std::string& command);

// An option a command takes, for the shell's completion.
struct option_name {
    const char* name;
    bool takes_value;
};

// The options of `command` (none for a name that is no command).
const std::vector<option_name>& command_options(const std::string& command);

// What follows a usage error: where to read the usage of `command` ("" for
// the command line as a whole).
std::string usage_hint(const std::string& command);

} // namespace mxencode_tool
