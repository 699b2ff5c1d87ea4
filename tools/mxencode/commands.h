// The commands of the mxencode host. Each returns the process's exit status.
#pragma once

#include "options.h"

#include <string>
#include <vector>

namespace mxencode_tool {

inline constexpr int exit_done = 0;
inline constexpr int exit_failed = 1;
inline constexpr int exit_usage = 2;

int run_transcode(const transcode_options& options);
int run_job(const run_options& options);
// The plugins one line each, or (`json`) their full descriptions.
int run_plugins(bool json);
// The project's version and the libraries the stock plugins run on.
int run_version();
// The words a shell may put at `index` of `words` (the arguments after the
// program name), one a line.
int run_complete(const std::vector<std::string>& words, std::size_t index);
int run_components(const std::vector<std::string>& args);
int run_info(const info_options& options);
int run_chain(const std::vector<std::string>& args);
int run_farm(const std::vector<std::string>& args);

// Prints "mxencode: <message>" on stderr.
void print_error(const std::string& message);

} // namespace mxencode_tool
