// The plugins the host offers: the stock media plugins and, where the build
// has them, the converters.
#pragma once

#include "mxcore/plugin_db.h"

namespace mxencode_tool {

void register_stock_plugins(mxcore::plugin_db& db);

} // namespace mxencode_tool
