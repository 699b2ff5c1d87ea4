// The farm's work on media files over libavformat. It lives in the plugin
// module "mxencode-farm", loaded only by a farm job, so that the command's
// other jobs never load FFmpeg's libraries.
#pragma once

#include <functional>
#include <string>

#include "farm_plan.h"

namespace mxencode_tool {

// The module's functions (defined in farm_av/).
//
// probe_with_av: INPUT's streams and its video's packet times and key flags;
// false with `error` set when INPUT cannot be read.
bool probe_with_av(const std::string& input, input_probe& probe, std::string& error);
// join_segments: checks the segments of work folder `folder` against `plan`,
// runs `between` (the audio's job; false stops the join), then writes OUTPUT.
// False with `error` set (empty when `between` stopped it); `committed` tells
// whether OUTPUT was made.
bool join_segments(const std::string& folder, const farm_plan& plan, const std::function<bool()>& between,
                   bool& committed, std::string& error);

struct farm_av_functions {
    decltype(&probe_with_av) probe;
    decltype(&join_segments) join;
};

// The module's functions, loaded on the first call; null with `error` set
// when the installation lacks the module.
const farm_av_functions* load_farm_av(std::string& error);

} // namespace mxencode_tool
