// mxencode plugins: every plugin of the database, one line each (id, type and
// what it does), or with --json its full description: info values, rank,
// nodes, what the out nodes can be set to, give and add, and the
// configuration keys with their constraints.
#include <cstdio>
#include <string>

#include "commands.h"
#include "json_text.h"
#include "plugin_catalog.h"
#include "stock_plugins.h"
#include "mxcore/plugin_db.h"

namespace mxencode_tool {

namespace {

// Takes any range of pointers to nodes with get_id(), so that in and out nodes can share it. No
// nodes give "[]".
template <class Nodes>
std::string json_node_names(const Nodes& nodes)
{
    std::string text;
    for (const auto& node : nodes)
        text += (text.empty() ? "" : ", ") + json_string(node->get_id());
    return "[" + text + "]";
}

// Lists the names of the properties only; their values are not printed.
std::string json_keys(const mxcore::properties& props)
{
    std::string text;
    for (const auto& [key, value] : props)
        text += (text.empty() ? "" : ", ") + json_string(key);
    return "[" + text + "]";
}

// Writes the array piece by piece to stdout, so each way through the loop has to close the object
// it opened.
void print_json(const mxcore::plugin_db& db)
{
    std::printf("[");
    bool first = true;
    for (const std::string& id : db.find_plugins(".*")) {
        // The comma goes before each plugin but the first, which leaves none behind the last.
        std::printf("%s\n  {\"id\": %s", first ? "" : ",", json_string(id).c_str());
        first = false;
        std::printf(", \"rank\": %d", static_cast<int>(db.get_rank(id)));
        std::printf(", \"description\": %s", json_string(plugin_description(db, id)).c_str());
        const auto info = db.describe_plugin(id);
        // A plugin without info still appears with its id, rank and description. Its object closes
        // here, without "info", nodes or configuration, so a reader must expect those keys to be
        // absent.
        if (!info) {
            std::printf(", \"describable\": false}");
            continue;
        }
        std::string values;
        for (const auto& [key, value] : info->values())
            values += (values.empty() ? "" : ", ") + json_string(key) + ": " + json_string(value);
        std::printf(",\n   \"info\": {%s}", values.c_str());
        std::printf(",\n   \"in_nodes\": %s", json_node_names(info->inputs()).c_str());
        std::string outs;
        for (const auto& out : info->outputs())
            outs += std::string(outs.empty() ? "" : ",") + "\n     {\"id\": " + json_string(out->get_id()) +
                    ", \"configurable\": " + json_keys(out->get_configurable()) +
                    ", \"fixed\": " + json_keys(out->get_fixed()) +
                    ", \"generates\": " + json_keys(out->get_generates()) + "}";
        std::printf(",\n   \"out_nodes\": [%s]", outs.c_str());
        std::string config;
        for (const auto& [key, constraint] : info->configuration_constraints().get_constraints()) {
            std::string text;
            // The constraint writes its text into the string passed, which is then escaped like
            // any other value.
            constraint->describe(text);
            config += std::string(config.empty() ? "" : ",") + "\n     " + json_string(key) + ": " +
                      json_string(text);
        }
        // The last brace closes the plugin's object, not the configuration.
        std::printf(",\n   \"configuration\": {%s}}", config.c_str());
    }
    std::printf("\n]\n");
}

} // namespace

int run_plugins(bool json)
{
    mxcore::plugin_db db;
    // The database starts out local and empty, so the plugins must be registered before either
    // listing asks for them.
    register_stock_plugins(db);
    // Returns before the absent modules are listed, so the JSON holds plugins only.
    if (json) {
        print_json(db);
        return exit_done;
    }
    for (const std::string& id : db.find_plugins(".*")) {
        const auto info = db.describe_plugin(id);
        const std::string type = info ? info->get("interface.type") : std::string();
        const std::string description = plugin_description(db, id);
        // The widths are minimums: a longer id pushes the other columns right and is not cut. A
        // dash fills an empty column, so each line keeps three.
        std::printf("%-28s %-9s %s\n", id.c_str(), type.empty() ? "-" : type.c_str(),
                    !info ? "(cannot be described)" : description.empty() ? "-" : description.c_str());
    }
    // A module the installation lacks: its plugins are not offered.
    for (const std::string& name : db.absent_modules())
        std::printf("%-28s %-9s %s\n", ("module " + name).c_str(), "-", "(absent)");
    return exit_done;
}

} // namespace mxencode_tool
