// The factories of the stock media plugins, for registration.
#pragma once

#include "mxbase/refcount.h"
#include "mxcore/ioutil.h"
#include "mxcore/plugin.h"

#include <string>

namespace mxmedia {

using plugin_ptr = mxbase::ptr_refcount<mxcore::plugin>;

// These factories share one signature, so register_media_plugins() can pass each to the database
// as a plain function; the returned pointer holds a reference to the new plugin.
plugin_ptr make_wav_importer(const std::string& db_id, const std::string& graph_id);
plugin_ptr make_y4m_importer(const std::string& db_id, const std::string& graph_id);
plugin_ptr make_signal_importer(const std::string& db_id, const std::string& graph_id);
plugin_ptr make_wav_exporter(const std::string& db_id, const std::string& graph_id);
plugin_ptr make_y4m_exporter(const std::string& db_id, const std::string& graph_id);
plugin_ptr make_null_exporter(const std::string& db_id, const std::string& graph_id);
plugin_ptr make_concat_filter(const std::string& db_id, const std::string& graph_id);
// Registered under an id spelled out at the call and without a rank, while the three importers
// above are given native_importer_rank.
plugin_ptr make_template_importer(const std::string& db_id, const std::string& graph_id);

// The empty reader of the "test" URL scheme.
mxbase::ptr_refcount<mxcore::reader> make_test_scheme_reader();

} // namespace mxmedia
