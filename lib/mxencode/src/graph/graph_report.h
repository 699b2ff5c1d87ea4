// Reports of the graph's operations: every one names this source path and the
// category "graph", at the usual severity 3.
#pragma once

#include "mxbase/es.h"
#include "mxcore/report.h"

namespace mxencode {

inline constexpr const char* graph_source_path = "lib/mxencode/src/graph/graph";

// Report kinds used by the graph.
inline constexpr int report_kind_plugin_db = 2;
inline constexpr int report_kind_lookup = 8;

} // namespace mxencode

#define MXENCODE_GRAPH_REPORT(kind, ...) \
    ::mxcore::report(::mxencode::graph_source_path, __LINE__, "graph", (kind), 3, __VA_ARGS__)
