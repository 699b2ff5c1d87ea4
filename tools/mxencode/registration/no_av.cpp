#include "../stock_plugins.h"

namespace mxencode_tool {

// This build has no containers and codecs (FFmpeg's libraries were not found).
void register_containers_and_codecs(mxcore::plugin_db&) {}

std::string container_exporter_id() { return std::string(); }

} // namespace mxencode_tool
