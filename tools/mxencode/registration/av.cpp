#include "../stock_plugins.h"

#include "av/av_plugins.h"

namespace mxencode_tool {

// The plugin module "mxav"; absent when the installation lacks it.
void register_containers_and_codecs(mxcore::plugin_db& db) { db.register_module("mxav"); }

std::string container_exporter_id() { return mxav::av_exporter_id; }

} // namespace mxencode_tool
