/*
 * Fills the given plugin database by direct calls, media plugins first and then converters.
 */
#include "../stock_plugins.h"

#include "convert/convert_plugins.h"
#include "media/media_plugins.h"

namespace mxencode_tool {

void register_stock_plugins(mxcore::plugin_db& db)
{
    mxmedia::register_media_plugins(db);
    mxconvert::register_convert_plugins(db);
}

} // namespace mxencode_tool
