// The names of transcode --concat: every positional but the last is an
// INPUT, the last the one OUTPUT.
#pragma once

#include "options.h"

#include <string>
#include <vector>

namespace mxencode_tool {

// Takes `positional` (in command-line order) as the INPUTs and the OUTPUT of
// `t`, whose last OUTPUT already holds every output option given. False with
// `error` for fewer than two INPUTs, an empty name, or --template (the joined
// streams are checked on real importers). An INPUT may be given twice.
bool take_joined_inputs(const std::vector<std::string>& positional, transcode_options& t, std::string& error);

} // namespace mxencode_tool
