#include "../stock_plugins.h"

#include "media/media_plugins.h"

namespace mxencode_tool {

// A build without FFmpeg's libraries has no converters.
void register_stock_plugins(mxcore::plugin_db& db) { mxmedia::register_media_plugins(db); }

} // namespace mxencode_tool
