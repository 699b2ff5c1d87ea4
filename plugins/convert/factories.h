// The factories of the stock converters, for registration.
#pragma once

#include "mxbase/refcount.h"
#include "mxcore/plugin.h"

#include <string>

namespace mxconvert {

using plugin_ptr = mxbase::ptr_refcount<mxcore::plugin>;

// These declarations share one signature, so each function can be handed by name to
// register_plugin beside its id.
plugin_ptr make_resampler(const std::string& db_id, const std::string& graph_id);
// A channel count without a standard mix is not refused here: the mixer builds its matrix in
// prepare(), so the refusal comes when its stream starts.
plugin_ptr make_channel_mixer(const std::string& db_id, const std::string& graph_id);
plugin_ptr make_sample_format_converter(const std::string& db_id, const std::string& graph_id);
plugin_ptr make_pcm_converter(const std::string& db_id, const std::string& graph_id);
plugin_ptr make_pixel_format_converter(const std::string& db_id, const std::string& graph_id);
plugin_ptr make_scaler(const std::string& db_id, const std::string& graph_id);
plugin_ptr make_frame_rate_converter(const std::string& db_id, const std::string& graph_id);
plugin_ptr make_volume(const std::string& db_id, const std::string& graph_id);

} // namespace mxconvert
