// Marks the plugin framework's classes as part of its shared library's
// interface (see mxbase/export.h).
#pragma once

#include "mxbase/export.h"

#define MXCORE_API MXBASE_API
