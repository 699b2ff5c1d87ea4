#include "../stock_plugins.h"

namespace mxencode_tool {

// This build has no converters (FFmpeg's libraries were not found).
void register_converters(mxcore::plugin_db&) {}

} // namespace mxencode_tool
