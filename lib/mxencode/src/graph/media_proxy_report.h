// Reports of the media proxy's operations: every one names this source path,
// the category "media_proxy" and report kind 8.
#pragma once

#include "mxcore/report.h"
#include "../report_codes.h"

namespace mxencode {


} // namespace mxencode

#define MXENCODE_PROXY_REPORT(severity, ...)                                                                \
    ::mxcore::report(::mxencode::media_proxy_source_path, __LINE__, "media_proxy",                          \
                     ::mxencode::report_kind_lookup, (severity), __VA_ARGS__)
