// The process's standard input and output as URLs the importers read and the
// exporters write: "-" on the command line.
#pragma once

#include <string>

namespace mxencode_tool {

// What "-" stands for as INPUT and as OUTPUT.
inline constexpr const char* standard_stream_name = "-";
inline constexpr const char* standard_input_url = "stdin:";
inline constexpr const char* standard_output_url = "stdout:";

// Registers the "stdin" scheme (a reader of standard input that cannot seek)
// and the "stdout" scheme (a writer of standard output), once per process.
void register_standard_streams();

// The URL an INPUT or OUTPUT names: "-" is the standard stream, any other
// name is itself.
std::string input_url(const std::string& input);
std::string output_url(const std::string& output);

} // namespace mxencode_tool
