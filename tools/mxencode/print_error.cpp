/*
 * Writes a message to stderr as one line after "mxencode: ".
 */
#include <cstdio>

#include "commands.h"

namespace mxencode_tool {

void print_error(const std::string& message) { std::fprintf(stderr, "mxencode: %s\n", message.c_str()); }

} // namespace mxencode_tool
