#include "../stock_plugins.h"

#include "convert/convert_plugins.h"

namespace mxencode_tool {

void register_converters(mxcore::plugin_db& db) { mxconvert::register_convert_plugins(db); }

} // namespace mxencode_tool
