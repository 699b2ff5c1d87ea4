#include "mxencode/runtimecontroller.h"

namespace mxencode {

// Defined here so that the interface's virtual table lives in the library.
runtimecontroller::~runtimecontroller() = default;

void runtimecontroller::media_proxy_request_time(media_proxy*, double, const std::string&) {}

void runtimecontroller::media_proxy_request_props_changed(media_proxy*, const std::string&) {}

} // namespace mxencode
