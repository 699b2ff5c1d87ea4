#include "../stock_plugins.h"

#include "av/av_plugins.h"

namespace mxencode_tool {

void register_containers_and_codecs(mxcore::plugin_db& db) { mxav::register_av_plugins(db); }

std::string container_exporter_id() { return mxav::av_exporter_id; }

} // namespace mxencode_tool
