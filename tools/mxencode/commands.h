// The commands of the mxencode host. Each returns the process's exit status.
#pragma once

#include "options.h"

#include <vector>

namespace mxencode_tool {

inline constexpr int exit_done = 0;
inline constexpr int exit_failed = 1;
inline constexpr int exit_usage = 2;

int run_transcode(const transcode_options& options);
int run_job(const run_options& options);
int run_plugins();
int run_farm(const std::vector<std::string>& args);

// Prints "mxencode: <message>" on stderr.
void print_error(const std::string& message);

} // namespace mxencode_tool
