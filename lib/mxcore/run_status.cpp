#include "mxcore/run_status.h"

namespace mxcore {

// Out of line, so that the type information of each interface lives in this
// library once and a dynamic_cast finds it from any library of the process.
progress_source::~progress_source() = default;
stream_counts::~stream_counts() = default;

} // namespace mxcore
