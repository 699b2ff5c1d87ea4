// The stock components of the legacy framework as a module of the plugin
// folder: the chain command loads it, so other jobs never load the FFmpeg
// libraries those components run on.
#include "kxcomponents/kxcomponents.h"
#include "mxcore/plugin_module.h"

extern "C" MXCORE_MODULE_EXPORT void mxencode_register_components() { kxcomponents::register_components(); }
