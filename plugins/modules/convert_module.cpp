// The plugin module of the converters, loaded with libswresample and
// libswscale only when one of them is made.
#include "convert/convert_plugins.h"
#include "mxcore/plugin_module.h"

MXCORE_PLUGIN_MODULE(db) { mxconvert::register_convert_plugins(db); }
