// Reports of the graph's operations: every one names this source path and the
// category "graph", at the usual severity 3.
#pragma once

#include "mxbase/es.h"
#include "mxcore/report.h"
#include "../report_codes.h"

namespace mxencode {



} // namespace mxencode

#define MXENCODE_GRAPH_REPORT(kind, ...) \
    ::mxcore::report(::mxencode::graph_source_path, __LINE__, "graph", (kind), 3, __VA_ARGS__)
