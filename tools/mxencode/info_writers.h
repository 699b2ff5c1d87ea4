// The text and JSON forms of `mxencode info`: writers of the media_info data.
#pragma once

#include <string>
#include <vector>

#include "media_info.h"

namespace mxencode_tool {

// Lines for a person: the file, then one line per tag and per stream.
std::string info_text(const media_info& info);

// The JSON document of the files described (the layout is in the usage text
// and the README): {"files": [{file, container, duration, size, bit_rate,
// tags, streams: [...]}]}, every key always present, null when unknown.
std::string info_json(const std::vector<media_info>& files);

} // namespace mxencode_tool
