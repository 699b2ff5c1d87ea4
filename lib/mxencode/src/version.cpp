/*
 * Hands out the version text that was fixed when the library was compiled.
 */
#include "mxencode/version.h"

namespace mxencode {

const char* version() { return MXENCODE_VERSION_TEXT; }

} // namespace mxencode
