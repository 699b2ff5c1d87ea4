// Running another program.
#pragma once

#include <string>
#include <vector>

namespace mxbase::env {

// Runs the program args[0] (looked up in the search path) with the other
// elements as its arguments, passed as they are (no shell is involved, so no
// argument is ever interpreted), and waits for it. Gives its exit status, or
// -1 when it could not be started or did not end normally.
int run_program(const std::vector<std::string>& args);

// Whether a program of that name is in the search path.
bool program_exists(const std::string& name);

} // namespace mxbase::env
