#include "stock_plugins.h"

#include "media/media_plugins.h"

namespace mxencode_tool {

void register_stock_plugins(mxcore::plugin_db& db)
{
    // Everything is registered before the first search: the search lists the
    // converting plugins once per process.
    mxmedia::register_media_plugins(db);
    register_converters(db);
    register_containers_and_codecs(db);
}

} // namespace mxencode_tool
