// The graph as a whole: construction, graph ids, adding, looking up,
// reconfiguring and removing plugins.
#include "mxencode/graph.h"

#include <algorithm>
#include <vector>

#include "graph/graph_report.h"
#include "mxbase/egid.h"
#include "mxbase/string.h"
#include "mxbase/time.h"
#include "mxencode/graph_buffer.h"
#include "mxencode/media_proxy.h"

namespace mxencode {

using mxbase::ptr_refcount;

// Both the id and the database are taken as given. The plugin database is passed by reference and
// is used again whenever create_plugin runs.
graph::graph(const std::string& id, const mxcore::plugin_db& db) : id_(id), plugin_db_(db) {}

graph::~graph()
{
    // A plugin waiting in a read of one of the buffers gets a null frame, so
    // that every proxy thread can end. Proxies go first, in key order, each
    // waiting for its thread; buffers and records go with the members.
    for (auto& [id, buffer] : buffers_)
        if (buffer)
            buffer->shutdown();
    for (auto& [id, proxy] : proxies_)
        delete proxy;
    proxies_.clear();
}

// Two places must be checked. The reserved list holds what create_graph_id gave out, including ids
// whose plugin has no proxy yet, while proxies_ also covers a plugin handed ready-made to
// internal_add_plugin, whose id may never have been reserved. remove_plugin does not take ids off
// the list, so an id that was given out is not given to a later plugin.
bool graph::is_reserved_or_present(const std::string& graph_id) const
{
    return proxies_.count(graph_id) != 0 ||
           std::find(reserved_graph_ids_.begin(), reserved_graph_ids_.end(), graph_id) != reserved_graph_ids_.end();
}

// Builds an id from the wanted name and reserves it before returning it. A wanted id with the
// scheme of a graph id is taken as a complete id and plugin_db_id plays no part; otherwise the two
// become entity and instance of a fresh id. A name that is empty or already taken gets a unique
// instance instead, so callers must use the returned id and not the one they wanted.
std::string graph::create_graph_id(const std::string& plugin_db_id, const std::string& wanted_id)
{
    std::string g = mxbase::egid_new();
    if (mxbase::uri_scheme(wanted_id) == mxbase::uri_scheme(g)) {
        // A port path ends its graph id at the first '>': a raw one is
        // written as the id layer escapes it, so the id names the same parts.
        g = mxbase::strutil::replace(wanted_id, {{'>', "%3E"}});
    } else {
        mxbase::egid_set_entity(g, plugin_db_id);
        mxbase::egid_set_instance(g, wanted_id);
    }

    // An empty name skips this shortcut even when its id is free, so unnamed plugins get a
    // generated instance.
    if (!wanted_id.empty() && !is_reserved_or_present(g)) {
        reserved_graph_ids_.push_back(g);
        return g;
    }

    // The unique instance extends the instance of the id built above, so the
    // second plugin wanted as "x" becomes "x_" and eight hex digits.
    const std::string base_instance = mxbase::egid_instance(g);
    // The clock only gives a starting point; the loop makes the id unique. Two unnamed plugins of
    // one kind created in the same second both start at t: the first takes t+1, the second finds
    // that taken and takes t+2.
    uint32_t t = mxbase::time_in_seconds();
    do {
        t = t + 1;
        // The most significant byte comes first, so the digits read as the number does: 0x65000001
        // gives 65000001, and a plugin wanted as "x" becomes "x_65000001".
        const unsigned char bytes[4] = {static_cast<unsigned char>(t >> 24), static_cast<unsigned char>(t >> 16),
                                        static_cast<unsigned char>(t >> 8), static_cast<unsigned char>(t)};
        // Each pass starts again from the base instance, so a collision replaces the suffix and
        // does not add a second one.
        std::string instance = base_instance;
        if (!instance.empty())
            instance += "_";
        instance += mxbase::string_encode_hex(bytes, sizeof bytes);
        mxbase::egid_set_instance(g, instance);
    } while (is_reserved_or_present(g));

    reserved_graph_ids_.push_back(g);
    return g;
}

// Returns a media plugin or raises, never null. The description is checked before an id is made,
// so an unknown plugin reserves nothing; a failure further down leaves its id reserved.
ptr_refcount<mxcore::media> graph::create_plugin(const std::string& plugin_db_id, const std::string& wanted_id)
{
    if (!plugin_db_.describe_plugin(plugin_db_id)) {
        MXENCODE_GRAPH_REPORT(report_kind_plugin_db, "info for plugin '%s' not found in plugin database",
                              plugin_db_id.c_str());
        mxbase::es::arg::raise(graph_source_path, __LINE__, "info for plugin not found in plugin database");
    }
    const std::string g = create_graph_id(plugin_db_id, wanted_id);
    if (plugin_db_.find_plugins(plugin_db_id).empty()) {
        MXENCODE_GRAPH_REPORT(report_kind_plugin_db, "plugin '%s' not found in plugin database",
                              plugin_db_id.c_str());
        mxbase::es::arg::raise(graph_source_path, __LINE__, "plugin not found in plugin database");
    }
    // The database creates plugins of other kinds too, and the cast gives null for those.
    auto media = mxbase::ptr_dynamic_cast<mxcore::media>(plugin_db_.create_plugin(plugin_db_id, g));
    if (!media) {
        MXENCODE_GRAPH_REPORT(report_kind_plugin_db, "plugin '%s' is not a media plugin", plugin_db_id.c_str());
        mxbase::es::arg::raise(graph_source_path, __LINE__, "plugin is not a media plugin");
    }
    return media;
}

// The returned reference is the key of the plugin's entry in proxies_. It holds until the plugin
// is removed, so copy it if it must live longer.
const std::string& graph::add_plugin(const std::string& plugin_db_id, const std::string& origin,
                                     const mxcore::properties& configuration, const std::string& wanted_id)
{
    return internal_add_plugin(plugin_db_id, origin, configuration, wanted_id, nullptr);
}

// Shared by add_plugin, which passes a null plugin to have one created, and by internal_connect
// for its converters. When a plugin is passed in, plugin_db_id and wanted_id are not used and the
// plugin keeps its own id.
const std::string& graph::internal_add_plugin(const std::string& plugin_db_id, const std::string& origin,
                                              const mxcore::properties& configuration,
                                              const std::string& wanted_id, ptr_refcount<mxcore::media> plugin)
{
    if (!plugin)
        plugin = create_plugin(plugin_db_id, wanted_id);
    // A plugin that throws here never reaches the graph: no proxy exists yet.
    plugin->set_origin(origin);
    plugin->configure(configuration);
    plugin->update();

    auto* proxy = new media_proxy(this, plugin);
    // The map owns the proxy through a plain pointer. It is deleted by delete_proxy, by the
    // destructor, or just below when the id is already present and emplace has stored nothing.
    auto [where, inserted] = proxies_.emplace(plugin->get_id(), proxy);
    if (!inserted) {
        MXENCODE_GRAPH_REPORT(report_kind_lookup, "graph id '%s' is already present", plugin->get_id().c_str());
        delete proxy;
        mxbase::es::uspec::raise(graph_source_path, __LINE__, "graph id already present");
    }
    const std::string& id = where->first;
    // Assigned and not merely looked up, so the plugin starts without parents or children whatever
    // was recorded under this id.
    connections_[id] = par_child_ref();

    // A plugin of another type, such as a converter, enters neither list and is found through
    // proxies_ alone.
    const std::string type = plugin->get_info().get("interface.type");
    if (type == "exporter")
        exporters_.push_back(id);
    else if (type == "importer")
        importers_.push_back(id);
    return id;
}

media_proxy* graph::get_media_proxy(const std::string& graph_id)
{
    return const_cast<media_proxy*>(get_media_proxy_const(graph_id));
}

// Raises for an unknown id, so callers need no null check; find_plugin is the quiet counterpart. A
// real id wins over an alias of the same name. An alias is followed one step only, and one whose
// target has left the graph counts as not found.
const media_proxy* graph::get_media_proxy_const(const std::string& graph_id) const
{
    auto found = proxies_.find(graph_id);
    if (found != proxies_.end())
        return found->second;
    auto alias = alias_map_.find(graph_id);
    if (alias != alias_map_.end()) {
        auto aliased = proxies_.find(alias->second);
        if (aliased != proxies_.end())
            return aliased->second;
    }
    MXENCODE_GRAPH_REPORT(report_kind_lookup, "graph id '%s' not found", graph_id.c_str());
    mxbase::es::arg::raise(graph_source_path, __LINE__, "graph id not found");
}

ptr_refcount<mxcore::media> graph::get_plugin(const std::string& graph_id)
{
    return get_media_proxy(graph_id)->get_plugin();
}

ptr_refcount<const mxcore::media> graph::get_plugin(const std::string& graph_id) const
{
    return get_media_proxy_const(graph_id)->get_plugin();
}

std::string graph::get_plugin_id(const std::string& graph_id) const
{
    return get_plugin(graph_id)->get_info().get("db.id");
}

// The id is compared as given with the list that internal_add_plugin fills; aliases are not
// resolved here.
bool graph::is_importer(const std::string& graph_id) const
{
    return std::find(importers_.begin(), importers_.end(), graph_id) != importers_.end();
}

bool graph::is_exporter(const std::string& graph_id) const
{
    return std::find(exporters_.begin(), exporters_.end(), graph_id) != exporters_.end();
}

bool graph::is_auto_inserted(const std::string& graph_id) const
{
    return get_plugin(graph_id)->is_auto_inserted();
}

// Configuring can add, drop or change nodes, so the state of every node is recorded before and
// compared after, and only the connections affected are removed or made again. Setting a value
// that leaves the streams and requirements as they were keeps all existing connections.
void graph::configure_plugin(const std::string& graph_id, const mxcore::properties& configuration)
{
    ptr_refcount<mxcore::media> plugin = get_media_proxy(graph_id)->get_plugin();
    // Brings the plugin up to date before the snapshots, so that a difference found later comes
    // from this configuration and not from a change still pending.
    plugin->update();

    // The snapshots are keyed by node id and not by node pointer, because configuring may replace
    // the node objects.
    std::map<std::string, mxcore::properties> out_snapshot;
    for (const auto& node : plugin->get_out_nodes())
        out_snapshot[node->get_id()] = node->get_current();
    std::map<std::string, std::map<std::string, ptr_refcount<const mxcore::constraint_db>>> in_snapshot;
    for (const auto& node : plugin->get_in_nodes())
        in_snapshot[node->get_id()] = node->get_active_requirement_groups();

    plugin->configure(configuration);
    plugin->update();

    for (const auto& [name, before] : out_snapshot) {
        const mxcore::out_media_node* node = plugin->get_out_node_const(name);
        if (!node) {
            remove_out_node_connections(graph_id, name);
        } else if (node->is_connected()) {
            // A connected out node is reconnected only when its stream differs, since the
            // converters behind it were chosen for the old one.
            if (!node->get_current().equals(before))
                reconnect_out_node(graph_id, name);
        } else {
            // An unconnected node may still have a sloppy link recorded. The new configuration may
            // make that connection possible, so it is tried again.
            std::list<precise_connection_ref> links;
            get_connected_in_nodes_and_plugins(graph_id, name, links);
            if (std::any_of(links.begin(), links.end(), [](const auto& l) { return l.sloppy; }))
                reconnect_out_node(graph_id, name);
        }
    }

    for (const auto& [name, groups_before] : in_snapshot) {
        const mxcore::in_media_node* node = plugin->get_in_node_const(name);
        if (!node) {
            remove_in_node_connections(graph_id, name);
        } else if (!node->is_connected()) {
            precise_connection_ref link;
            get_connected_out_node_and_plugin(graph_id, name, link);
            if (link.sloppy)
                reconnect_in_node(graph_id, name);
        } else {
            const auto& groups_now = node->get_active_requirement_groups();
            // A group that vanished or now has another constraint database means the present
            // stream was accepted under different requirements, so the connection is worked out
            // anew.
            bool changed = false;
            for (const auto& [group, db] : groups_before) {
                auto now = groups_now.find(group);
                if (now == groups_now.end() || now->second != db) {
                    changed = true;
                    break;
                }
            }
            if (changed)
                reconnect_in_node(graph_id, name);
        }
    }
}

// Takes a plugin out in three steps: its neighbours' nodes are disconnected, its proxy is deleted,
// and then the records that name it are erased. Only a real graph id is accepted, not an alias.
// internal_connect also uses it to take back converters after a failure.
void graph::remove_plugin(const std::string& graph_id)
{
    auto found = proxies_.find(graph_id);
    if (found == proxies_.end()) {
        MXENCODE_GRAPH_REPORT(report_kind_lookup, "graph id '%s' not found", graph_id.c_str());
        mxbase::es::arg::raise(graph_source_path, __LINE__, "graph id not found");
    }
    // The id may be a reference into a record this function erases.
    const std::string id = graph_id;
    // Held here so that the plugin outlives its proxy.
    ptr_refcount<mxcore::media> removed = found->second->get_plugin();

    for (const auto& link : std::vector<precise_connection_ref>(precise_connections_.begin(),
                                                                precise_connections_.end())) {
        // Sloppy links have no buffer to release; their records go at the end with the others.
        if (link.sloppy)
            continue;
        if (link.from_plugin == id) {
            if (auto downstream = find_plugin(link.to_plugin))
                downstream->in_node_disconnected(link.to_node);
            const mxcore::out_media_node* out = removed->get_out_node_const(link.from_node);
            // The buffer loses its writer, so it goes whatever readers it has. With several links
            // out of one node, the first pass does this and later passes find the node
            // unconnected. The id must be read before the disconnection clears it.
            if (out && out->is_connected()) {
                buffers_.erase(out->connection_id());
                removed->out_node_disconnected(link.from_node);
            }
        } else if (link.to_plugin == id) {
            // Upstream the buffer may serve other readers, so release_reader takes out this reader
            // only.
            if (auto upstream = find_plugin(link.from_plugin)) {
                const mxcore::out_media_node* out = upstream->get_out_node_const(link.from_node);
                if (out && out->is_connected())
                    release_reader(link.from_plugin, link.from_node, out->connection_id(), id, link.to_node);
            }
            removed->in_node_disconnected(link.to_node);
        }
    }

    delete_proxy(id);

    importers_.remove(id);
    exporters_.remove(id);
    connections_.erase(id);
    // Parents and children hold one entry per connection; remove drops all entries equal to the
    // id, however many connections there were.
    for (auto& [other, ref] : connections_) {
        ref.children.remove(id);
        ref.parents.remove(id);
    }
    precise_connections_.remove_if(
        [&](const precise_connection_ref& l) { return l.from_plugin == id || l.to_plugin == id; });
}

// Gives null for an unknown id without a report, for the removal paths, where a neighbour may
// already be gone.
ptr_refcount<mxcore::media> graph::find_plugin(const std::string& graph_id) const
{
    auto found = proxies_.find(graph_id);
    return found == proxies_.end() ? nullptr : found->second->get_plugin();
}

void graph::delete_proxy(const std::string& graph_id)
{
    auto found = proxies_.find(graph_id);
    if (found == proxies_.end())
        return;
    media_proxy* proxy = found->second;
    // Erased from the map before the delete, so that no lookup can meet a dead proxy while the
    // delete waits for its thread.
    proxies_.erase(found);
    delete proxy;
}

} // namespace mxencode
