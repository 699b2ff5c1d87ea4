#include "stock_plugins.h"

#include "media/media_plugins.h"

namespace mxencode_tool {

const char* const wav_importer_id = mxmedia::wav_importer_id;
const char* const y4m_importer_id = mxmedia::y4m_importer_id;
const char* const signal_importer_id = mxmedia::signal_importer_id;
const char* const wav_exporter_id = mxmedia::wav_exporter_id;
const char* const y4m_exporter_id = mxmedia::y4m_exporter_id;
const char* const null_exporter_id = mxmedia::null_exporter_id;

void register_stock_plugins(mxcore::plugin_db& db)
{
    // Everything is registered before the first search: the search lists the
    // converting plugins once per process.
    mxmedia::register_media_plugins(db);
    register_converters(db);
    register_containers_and_codecs(db);
}

} // namespace mxencode_tool
