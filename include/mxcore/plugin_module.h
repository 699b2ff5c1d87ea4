// Plugin modules: shared libraries of plugins that a plugin database loads
// only when one of their plugins is made (plugin_db::register_module).
//
// A module is a file "<name>.so" ("<name>.dll" on Windows) in the plugin
// folder, "mxencode-plugins" beside the platform layer's own library. It
// defines its entry point with MXCORE_PLUGIN_MODULE, whose body registers the
// module's plugins with register_plugin as a host would:
//
//     MXCORE_PLUGIN_MODULE(db) { mxav::register_av_plugins(db); }
//
// The module also states the interface version it was built against; a
// module of another version is not loaded.
#pragma once

#include "mxcore/plugin_db.h"

#if defined(_WIN32)
#define MXCORE_MODULE_EXPORT __declspec(dllexport)
#else
#define MXCORE_MODULE_EXPORT __attribute__((visibility("default")))
#endif

namespace mxcore {

// Changes whenever a module built against an older platform layer could no
// longer run on this one.
inline constexpr int plugin_module_interface = 1;

// The folder plugin modules are loaded from (UTF-8, no trailing separator).
MXCORE_API std::string plugin_module_folder();

// For a host's own code kept in a module of that folder (code that needs
// libraries most runs do not): loads module `name` once, with the checks of
// plugin_db::register_module, and gives the address of its exported
// `symbol`. Null, with `reason` set, when the module is absent or lacks it.
// Raises es::arg "invalid plugin module name '%s'" as register_module does.
MXCORE_API void* plugin_module_symbol(const std::string& name, const char* symbol, std::string& reason);

} // namespace mxcore

#define MXCORE_PLUGIN_MODULE(db)                                                                                 \
    extern "C" MXCORE_MODULE_EXPORT int mxcore_plugin_module_interface() { return mxcore::plugin_module_interface; } \
    extern "C" MXCORE_MODULE_EXPORT void mxcore_plugin_module_register(mxcore::plugin_db& db)
