/*
 * Looks up the module's entry symbol and calls it for the table of farm functions; a failed lookup
 * gives null instead of a table.
 */
#include "farm_av.h"

#include "mxcore/plugin_module.h"

namespace mxencode_tool {

namespace {
const char* const module_name = "mxencode-farm";
const char* const entry_name = "mxencode_farm_av_functions";
} // namespace

const farm_av_functions* load_farm_av(std::string& error)
{
    void* entry = mxcore::plugin_module_symbol(module_name, entry_name, error);
    if (!entry)
        return nullptr;
    return reinterpret_cast<const farm_av_functions* (*)()>(entry)();
}

} // namespace mxencode_tool
