// mxencode --version: the library's version and the libraries its stock
// plugins run on, as their descriptions tell.
#include <cstdio>
#include <set>
#include <string>

#include "commands.h"
#include "stock_plugins.h"
#include "mxcore/plugin_db.h"
#include "mxencode/version.h"

namespace mxencode_tool {

int run_version()
{
    std::printf("mxencode %s\n", mxencode::version());
    mxcore::plugin_db db;
    register_stock_plugins(db);
    std::set<std::string> libraries;
    for (const std::string& id : db.find_plugins(".*"))
        if (const auto info = db.describe_plugin(id))
            if (const std::string text = info->get("av.libraries"); !text.empty())
                libraries.insert(text);
    for (const std::string& text : libraries)
        std::printf("runs on %s\n", text.c_str());
    return exit_done;
}

} // namespace mxencode_tool
