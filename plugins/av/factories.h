// The factories of the container and codec plugins, for registration.
#pragma once

#include "mxbase/refcount.h"
#include "mxcore/plugin.h"

#include <string>

namespace mxav {

using plugin_ptr = mxbase::ptr_refcount<mxcore::plugin>;

plugin_ptr make_av_importer(const std::string& db_id, const std::string& graph_id);
plugin_ptr make_av_decoder(const std::string& db_id, const std::string& graph_id);
plugin_ptr make_av_exporter(const std::string& db_id, const std::string& graph_id);

} // namespace mxav
