#include "../stock_plugins.h"

namespace mxencode_tool {

// The plugin module "mxconvert"; absent when the installation lacks it.
void register_converters(mxcore::plugin_db& db) { db.register_module("mxconvert"); }

} // namespace mxencode_tool
