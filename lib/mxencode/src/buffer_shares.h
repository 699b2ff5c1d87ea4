// The memory limit of a run, spread over the graph's buffers.
#pragma once

#include <cstdint>

namespace mxencode {

class graph;

// Gives every buffer of the graph an equal share of max_memory (at least one
// frame each, as a buffer always admits one) and every plugin the waits
// object its buffers share, so that each writer is held back in a buffer that
// is over its share, and the data held stays within max_memory.
void share_memory_among_buffers(graph& g, uint64_t max_memory);

} // namespace mxencode
