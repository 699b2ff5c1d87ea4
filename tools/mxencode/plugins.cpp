// mxencode plugins: every plugin of the database with its type, rank, nodes
// and configuration keys.
#include <cstdio>
#include <string>

#include "commands.h"
#include "stock_plugins.h"
#include "mxcore/plugin_db.h"

namespace mxencode_tool {

namespace {

template <class Nodes>
std::string names_of(const Nodes& nodes)
{
    std::string text;
    for (const auto& node : nodes)
        text += (text.empty() ? "" : ", ") + node->get_id();
    return text.empty() ? "-" : text;
}

} // namespace

int run_plugins()
{
    mxcore::plugin_db db;
    register_stock_plugins(db);
    for (const std::string& id : db.find_plugins(".*")) {
        const auto info = db.describe_plugin(id);
        if (!info) {
            std::printf("%s  (cannot be described)\n", id.c_str());
            continue;
        }
        const std::string type = info->get("interface.type");
        std::printf("%s\n    type %s, rank %d\n", id.c_str(), type.empty() ? "-" : type.c_str(),
                    static_cast<int>(db.get_rank(id)));
        std::printf("    in nodes: %s\n    out nodes: %s\n", names_of(info->inputs()).c_str(),
                    names_of(info->outputs()).c_str());
        // What a converter can be set to produce, what it always gives and
        // what it adds: what the search looks at.
        for (const auto& out : info->outputs()) {
            const struct {
                const char* what;
                const mxcore::properties& props;
            } sets[] = {{"configurable", out->get_configurable()},
                        {"fixed", out->get_fixed()},
                        {"generates", out->get_generates()}};
            for (const auto& set : sets) {
                if (set.props.empty())
                    continue;
                std::string keys;
                for (const auto& [key, value] : set.props)
                    keys += (keys.empty() ? "" : ", ") + key;
                std::printf("    out node %s %s: %s\n", out->get_id().c_str(), set.what, keys.c_str());
            }
        }
        const auto& constraints = info->configuration_constraints().get_constraints();
        if (constraints.empty()) {
            std::printf("    configuration: -\n");
            continue;
        }
        std::printf("    configuration:\n");
        for (const auto& [key, constraint] : constraints) {
            std::string text;
            constraint->describe(text);
            std::printf("      %-16s %s\n", key.c_str(), text.c_str());
        }
    }
    return exit_done;
}

} // namespace mxencode_tool
