// Node property propagation: keeping the connections of a plugin right after
// its update() changed its in nodes, and the questions of what is still to be
// configured before the graph can run.
#include <algorithm>
#include <vector>

#include "graph/graph_nodes.h"
#include "graph/graph_report.h"
#include "mxencode/graph.h"
#include "mxencode/media_proxy.h"

namespace mxencode {

using mxbase::ptr_refcount;

namespace {

// Whether a connected in node must be connected again: a group it was
// connected under is gone or is another object now. Groups are compared by
// identity, which is how a plugin says that its requirements changed; groups
// that appeared anew do not count.
bool requirements_changed(const mxcore::in_media_node::group_map& before,
                          const mxcore::in_media_node::group_map& now)
{
    return std::any_of(before.begin(), before.end(), [&](const auto& group) {
        auto found = now.find(group.first);
        return found == now.end() || found->second != group.second;
    });
}

} // namespace

void graph::update_nodes(const std::string& graph_id)
{
    media_proxy* proxy = get_media_proxy(graph_id);
    // The proxy's id, not the argument: the argument may be an alias, or refer
    // into a record that a reconnection below erases.
    const std::string id = proxy->get_id();
    ptr_refcount<mxcore::media> plugin = proxy->get_plugin();

    node_update_guard guard(*this, id);
    if (!guard.entered()) {
        // Reached again through a reconnection of this plugin's own node: the
        // plugin takes in its new connection, and the check that is running
        // further up carries on from there.
        plugin->update();
        return;
    }

    for (auto it = checked_in_nodes_.begin(); it != checked_in_nodes_.end();)
        it = proxies_.count(it->first) ? std::next(it) : checked_in_nodes_.erase(it);
    const std::map<std::string, checked_in_node> checked = std::move(checked_in_nodes_[id]);
    checked_in_nodes_.erase(id);

    // What each in node is compared with: its groups now, or for a node that
    // is still connected as it was at the last check, the groups it was
    // connected under. Nodes that are already gone, but were connected or
    // asked for, are compared too.
    std::map<std::string, mxcore::in_media_node::group_map> before;
    for (const auto& node : plugin->get_in_nodes()) {
        auto& groups = before[node->get_id()] = node->get_active_requirement_groups();
        auto last = checked.find(node->get_id());
        if (node->is_connected() && last != checked.end() && last->second.connection_id == node->connection_id())
            groups = last->second.groups;
    }
    for (const auto& [name, last] : checked)
        before.try_emplace(name);
    for (const auto& link : precise_connections_)
        if (link.to_plugin == id)
            before.try_emplace(link.to_node);

    plugin->update();

    // The reconnections' results are not looked at: a node that cannot be
    // connected again stays unconnected, which is_runnable() then shows.
    for (const auto& [name, groups_before] : before) {
        const mxcore::in_media_node* node = plugin->get_in_node_const(name);
        if (!node) {
            remove_in_node_connections(id, name);
        } else if (node->is_connected()) {
            if (requirements_changed(groups_before, node->get_active_requirement_groups()))
                reconnect_in_node(id, name);
        } else {
            // A connection requested while its upstream was not final is made now.
            precise_connection_ref link;
            get_connected_out_node_and_plugin(id, name, link);
            if (link.sloppy)
                reconnect_in_node(id, name);
        }
    }

    if (!proxies_.count(id))
        return;
    std::map<std::string, checked_in_node> now;
    for (const auto& node : plugin->get_in_nodes())
        if (node->is_connected())
            now[node->get_id()] = checked_in_node{node->connection_id(), node->get_active_requirement_groups()};
    if (!now.empty())
        checked_in_nodes_[id] = std::move(now);
}

namespace {

// The plugin of a graph id, without the alias fallback; reports and raises
// "plugin not found" for an id that is not in the graph.
template <class Proxies>
ptr_refcount<const mxcore::media> plugin_in_graph(const Proxies& proxies, const std::string& graph_id)
{
    auto found = proxies.find(graph_id);
    if (found == proxies.end()) {
        MXENCODE_GRAPH_REPORT(report_kind_lookup, "plugin '%s' not found in graph", graph_id.c_str());
        mxbase::es::arg::raise(graph_source_path, __LINE__, "plugin not found");
    }
    return found->second->get_plugin();
}

// Appends `ask(plugin, ids)` of every plugin to map[graph id], keeping only
// the entries that end up holding something or that the caller put in.
template <class Proxies, class Ask>
void collect_per_plugin(const Proxies& proxies, std::map<std::string, std::vector<std::string>>& result, Ask ask)
{
    for (const auto& [id, proxy] : proxies) {
        auto [entry, inserted] = result.try_emplace(id);
        ask(*proxy->get_plugin(), entry->second);
        if (inserted && entry->second.empty())
            result.erase(entry);
    }
}

} // namespace

void graph::get_configurable_property_ids(std::map<std::string, std::vector<std::string>>& ids) const
{
    collect_per_plugin(proxies_, ids, [](const mxcore::media& p, std::vector<std::string>& out) {
        p.get_configurable_property_ids(out);
    });
}

void graph::get_configurable_property_ids(const std::string& graph_id, std::vector<std::string>& ids) const
{
    plugin_in_graph(proxies_, graph_id)->get_configurable_property_ids(ids);
}

bool graph::has_configurable_propertys() const
{
    std::vector<std::string> ids;
    for (const auto& [id, proxy] : proxies_) {
        proxy->get_plugin()->get_configurable_property_ids(ids);
        if (!ids.empty())
            return true;
    }
    return false;
}

void graph::get_unfulfilled_config_dependencies(std::map<std::string, std::vector<std::string>>& deps) const
{
    collect_per_plugin(proxies_, deps, [](const mxcore::media& p, std::vector<std::string>& out) {
        p.get_unfulfilled_config_deps(out);
    });
}

void graph::get_unfulfilled_config_dependencies(const std::string& graph_id, std::vector<std::string>& deps) const
{
    plugin_in_graph(proxies_, graph_id)->get_unfulfilled_config_deps(deps);
}

bool graph::has_unfulfilled_config_dependecies() const
{
    return std::any_of(proxies_.begin(), proxies_.end(),
                       [](const auto& entry) { return entry.second->get_plugin()->has_unfulfilled_config_deps(); });
}

bool graph::is_runnable() const
{
    if (importers_.empty() || exporters_.empty() || precise_connections_.empty())
        return false;
    // Only downstream plugins are asked: importers are nobody's to plugin.
    for (const auto& link : precise_connections_) {
        if (link.sloppy || get_plugin(link.to_plugin)->has_unfulfilled_config_deps())
            return false;
    }
    return true;
}

} // namespace mxencode
