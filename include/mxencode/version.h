// The version of the mxencode library a host runs on, as the build's project
// version ("0.1.0"); a host may differ from the headers it was built with.
#pragma once

#include "mxencode/export.h"

namespace mxencode {

MXENCODE_API const char* version();

} // namespace mxencode
