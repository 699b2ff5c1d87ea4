// What the command tells of the stock plugins: a line on what each does, and
// the codec names their encoders take.
#pragma once

#include <string>
#include <vector>

#include "mxcore/plugin_db.h"

namespace mxencode_tool {

// What the plugin `db_id` of `db` does, in a few words; "" for a plugin the
// command does not know.
std::string plugin_description(const mxcore::plugin_db& db, const std::string& db_id);

// The codec names --audio-codec or --video-codec take (`media`: "audio" or
// "video"): the encoders of that media `db` has, sorted.
std::vector<std::string> encoder_names(const mxcore::plugin_db& db, const std::string& media);

} // namespace mxencode_tool
