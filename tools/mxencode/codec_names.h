// The codec names an output's --audio-codec and --video-codec may give:
// checked before the graph is searched, so that a mistyped name fails at once
// with the names close to it.
#pragma once

#include <string>

#include "mxcore/media.h"
#include "mxcore/plugin_db.h"
#include "options.h"

namespace mxencode_tool {

// False with `error` ("unknown video codec 'h265'; did you mean h264?") when
// a codec of `options` is neither "copy", nor an encoder of `db`, nor the
// codec of a stream `source` offers (which the container may take as it is).
bool check_codec_names(const mxcore::plugin_db& db, const mxcore::media& source, const output_options& options,
                       std::string& error);

} // namespace mxencode_tool
