// The library's report kinds and the source paths its reports and raised
// errors name, each defined once here. A source path is a file's path in the
// source tree without its extension; the graph's operations, spread over the
// graph_*.cpp files, all name the graph's own path.
#pragma once

namespace mxencode {

// --- report kinds ---
// The plugin database could not give or make a plugin.
inline constexpr int report_kind_plugin_db = 2;
// Negotiation between nodes: a constraint, a node property or a connection
// that does not fit.
inline constexpr int report_kind_negotiation = 4;
// A failed lookup (a graph id, a buffer, a node) or a misuse of the run-time
// objects (the media proxy, the sample reader and writer, the run controller).
inline constexpr int report_kind_lookup = 8;

// --- source paths ---
inline constexpr const char* graph_source_path = "lib/mxencode/src/graph/graph";
inline constexpr const char* graph_decode_source_path = "lib/mxencode/src/graph/graph_decode";
inline constexpr const char* buffer_source_path = "lib/mxencode/src/graph/buffer";
inline constexpr const char* evaluators_source_path = "lib/mxencode/src/graph/evaluators";
inline constexpr const char* media_proxy_source_path = "lib/mxencode/src/graph/media_proxy";
inline constexpr const char* sample_reader_source_path = "lib/mxencode/src/graph/sample_reader";
inline constexpr const char* sample_writer_source_path = "lib/mxencode/src/graph/sample_writer";
inline constexpr const char* runtimecontroller_push_source_path = "lib/mxencode/src/runtimecontroller_push";
inline constexpr const char* runtimecontroller_prop_change_source_path = "lib/mxencode/src/runtimecontroller_prop_change";

} // namespace mxencode
