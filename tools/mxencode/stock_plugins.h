// The plugins the host offers: the stock media plugins and, where the build
// has them, the converters and the containers and codecs.
#pragma once

#include <string>

#include "mxcore/plugin_db.h"

namespace mxencode_tool {

void register_stock_plugins(mxcore::plugin_db& db);

// Each registers its plugins, or nothing in a build without them.
void register_converters(mxcore::plugin_db& db);
void register_containers_and_codecs(mxcore::plugin_db& db);

// The id of the container exporter, or "" in a build without it.
std::string container_exporter_id();

// The database ids of the stock plugins the command chooses by name.
extern const char* const wav_importer_id;
extern const char* const y4m_importer_id;
extern const char* const signal_importer_id;
extern const char* const wav_exporter_id;
extern const char* const y4m_exporter_id;
extern const char* const null_exporter_id;

} // namespace mxencode_tool
