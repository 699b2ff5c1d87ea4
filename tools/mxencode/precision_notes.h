// What the graph's steps reduce of the input's precision: a step (a
// converter, a decoder) whose raw output holds fewer bits of a sample, or
// coarser chroma, than its raw input. The command tells each on stderr.
#pragma once

#include "mxencode/graph.h"

#include <string>
#include <vector>

namespace mxencode_tool {

// One line a reduction: "'media/dsp/sample-format#0' reduces 64-bit float
// samples to 32-bit int".
std::vector<std::string> precision_reductions(const mxencode::graph& g);

} // namespace mxencode_tool
