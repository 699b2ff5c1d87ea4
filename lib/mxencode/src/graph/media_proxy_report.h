// Reports of the media proxy's operations: every one names this source path,
// the category "media_proxy" and report kind 8.
#pragma once

#include "mxcore/report.h"

namespace mxencode {

inline constexpr const char* media_proxy_source_path = "lib/mxencode/src/graph/media_proxy";
inline constexpr int report_kind_media_proxy = 8;

} // namespace mxencode

#define MXENCODE_PROXY_REPORT(severity, ...)                                                                \
    ::mxcore::report(::mxencode::media_proxy_source_path, __LINE__, "media_proxy",                          \
                     ::mxencode::report_kind_media_proxy, (severity), __VA_ARGS__)
