// Importers: adding one for a URL (a given importer, or the first of the
// database that accepts the URL), template importers and their replacement
// by a real importer, and the operations on sub graphs (the plugins of one
// origin and their ports).
#include <utility>
#include <vector>

#include "graph/graph_report.h"
#include "mxbase/path.h"
#include "mxbase/string.h"
#include "mxbase/url.h"
#include "mxcore/ioutil.h"
#include "mxcore/names.h"
#include "mxcore/property.h"
#include "mxencode/graph.h"
#include "mxencode/media_proxy.h"

namespace mxencode {

using mxbase::ptr_refcount;

namespace {

// Adds importers to the graph and joins sub graphs. An importer for a URL has to pass preflight on
// a replay reader before it enters the graph. A template importer holds a place until
// replace_template_importer() finds a real one through add_any_importer(), gives it the template's
// links and records an alias. Through that alias resolve_graph_id() leads from the old id to the
// new plugin, which connect_sub_graphs() relies on for ports recorded under the template's id. A
// failed add shows as an empty id or as an exception.
constexpr const char* all_importers_pattern = "media/importer/.+";
constexpr const char* template_importers_pattern = "media/importer/template.+";
constexpr const char* template_marker = "/template";
constexpr const char* template_category = "graph::replace_template_importer";
// The depth given to internal_auto_connect() for each link taken over from a template;
// connect_sub_graphs() gets its depth from the caller instead.
constexpr int template_search_depth = 7;

// A macro, so that __LINE__ gives the place of the report and not that of a shared helper.
#define MXENCODE_TEMPLATE_REPORT(...) \
    ::mxcore::report(::mxencode::graph_source_path, __LINE__, template_category, report_kind_lookup, 3, __VA_ARGS__)

// A reader already set to `url`; null when the URL's scheme hands out none
// (ioutil reports that, showing the URL without its password), so that the
// caller fails cleanly with an empty id.
ptr_refcount<mxcore::reader> open_reader(const std::string& url, const mxcore::plugin_db& db)
{
    ptr_refcount<mxcore::reader> reader;
    try {
        reader = mxcore::ioutil::get_reader_for_url(url, db);
        // Read once, replayed to every preflight and to the chosen importer.
        if (reader)
            reader = mxcore::ioutil::make_replay_reader(reader);
    } catch (const mxbase::es::arg&) {
        return nullptr;
    }
    // A null reader without an exception has not been reported yet, unlike the case caught above,
    // so it is reported here.
    if (!reader) {
        MXENCODE_GRAPH_REPORT(report_kind_lookup, "no reader for url '%s'", mxbase::url_without_password(url).c_str());
        return nullptr;
    }
    return reader;
}

// Splits at the first '>': for "a>b" the plugin is "a" and the node is the id held by the port
// string "b".
void split_port_path(const std::string& path, std::string& plugin, std::string& node)
{
    plugin = mxbase::path_front(path, '>');
    node = mxbase::port_id(mxbase::path_popped_front(path, '>'));
}

// The first in node of a described importer whose requirements accept a
// reader of properties `offered`; "" when none does. A node without
// requirement groups takes any reader.
std::string accepting_in_node(const mxcore::plugin_info& info, const mxcore::properties& offered)
{
    for (const auto& node : info.inputs()) {
        const auto& groups = node->get_active_requirement_groups();
        if (groups.empty())
            return node->get_id();
        // The groups are alternatives: one valid group is enough to accept the node. A null group
        // accepts nothing, so a node with only null groups is passed over.
        for (const auto& [name, group] : groups)
            if (group && group->is_valid(offered, 0))
                return node->get_id();
    }
    return std::string();
}

} // namespace

// Adds exactly the importer asked for, with no search for another. The plugin is held only by this
// call until internal_add_plugin() takes it, so a missing URL, a missing reader or a failed
// preflight returns the empty id with nothing to undo in the graph.
const std::string& graph::add_importer(const std::string& plugin_db_id, const std::string& origin,
                                       const mxcore::properties& configuration, const std::string& wanted_id)
{
    if (!configuration.is_present(mxcore::names::url)) {
        MXENCODE_GRAPH_REPORT(report_kind_lookup, "\"url\" not found in importer configuration");
        return mxbase::string_empty_string();
    }
    const std::string url = configuration.get_string_value(mxcore::names::url, std::string());
    ptr_refcount<mxcore::reader> reader = open_reader(url, plugin_db_);
    if (!reader)
        return mxbase::string_empty_string();

    ptr_refcount<mxcore::media> plugin = create_plugin(plugin_db_id, wanted_id);
    auto* importer = dynamic_cast<mxcore::importer*>(plugin.get());
    const std::string in_node = plugin->select_in_node(reader->get_properties());
    // The cast gives null for a plugin that is not an importer, which is then reported in the same
    // way as a failed preflight.
    if (!importer || !importer->preflight(in_node, reader)) {
        MXENCODE_GRAPH_REPORT(report_kind_lookup, "preflight for url '%s' failed on '%s'",
                              mxbase::url_without_password(url).c_str(), plugin_db_id.c_str());
        return mxbase::string_empty_string();
    }
    plugin->connect_in_node(in_node, url);

    const std::string& id = internal_add_plugin(plugin_db_id, origin, configuration, plugin->get_id(), plugin);
    if (id.empty())
        return mxbase::string_empty_string();
    // try_emplace leaves an entry that is already there as it is.
    connections_.try_emplace(id);
    // internal_add_plugin already lists a plugin whose type says importer.
    if (!is_importer(id))
        importers_.push_back(id);
    return id;
}

// Collects candidates and adds the first one that passes preflight. A given database id is the
// only candidate, otherwise the database's order decides. The result is empty when all of them
// decline, but a recognised and broken source, an id already in use or a failure while connecting
// or configuring raises.
const std::string& graph::add_any_importer(const std::string& url, const std::string& origin,
                                           const mxcore::properties& configuration, const std::string& plugin_db_id,
                                           const std::string& wanted_id)
{
    ptr_refcount<mxcore::reader> reader = open_reader(url, plugin_db_);
    if (!reader)
        return mxbase::string_empty_string();
    mxcore::properties config = configuration;
    // Set on the copy, so the url argument wins over a "url" already in the configuration.
    config.set(mxcore::names::url, new mxcore::property_string(url));
    const mxcore::properties offered = reader->get_properties();

    // (database id, in node) in the order they are tried.
    std::vector<std::pair<std::string, std::string>> candidates;
    if (!plugin_db_id.empty()) {
        candidates.emplace_back(plugin_db_id, std::string());
    } else {
        // The pattern matches template importers as well, which is why the marker is looked for
        // below.
        for (const std::string& id : plugin_db_.find_plugins(all_importers_pattern)) {
            ptr_refcount<const mxcore::plugin_info> info = plugin_db_.describe_plugin(id);
            if (!info)
                continue;
            // An importer that describes no in nodes has no requirements to compare with the
            // reader. It is still tried, with an empty node name, and preflight decides.
            if (info->inputs().empty()) {
                // A template has no source of its own to read.
                if (id.find(template_marker) == std::string::npos)
                    candidates.emplace_back(id, std::string());
                continue;
            }
            const std::string node = accepting_in_node(*info, offered);
            if (!node.empty())
                candidates.emplace_back(id, node);
        }
    }

    for (const auto& [candidate_id, candidate_node] : candidates) {
        ptr_refcount<mxcore::media> plugin = create_plugin(candidate_id, wanted_id);
        auto* importer = dynamic_cast<mxcore::importer*>(plugin.get());
        // An empty name means that no node was chosen from the description, so the created plugin
        // picks one for the offered properties.
        const std::string in_node = candidate_node.empty() ? plugin->select_in_node(offered) : candidate_node;
        if (!importer || !importer->preflight(in_node, reader)) {
            // An importer that recognised its format and found it broken
            // ends the choice: another one would read what it refused.
            if (importer && !importer->get_refusal().empty()) {
                const std::string refusal = importer->get_refusal();
                MXENCODE_GRAPH_REPORT(report_kind_lookup, "%s", refusal.c_str());
                mxbase::es::arg::raise(graph_source_path, __LINE__, "%s", refusal.c_str());
            }
            // The candidates share one reader, and the next preflight has to start at the
            // beginning of the source, not where this one stopped reading.
            reader->seek(0, mxcore::seek_from_start);
            continue;
        }

        plugin->set_origin(origin);
        auto* proxy = new media_proxy(this, plugin);
        // The proxy enters the graph before it is connected and configured, so a throw further
        // down has to take it out again. The map holds a plain pointer, so a proxy that was not
        // inserted is deleted by hand.
        auto [where, inserted] = proxies_.emplace(plugin->get_id(), proxy);
        if (!inserted) {
            MXENCODE_GRAPH_REPORT(report_kind_lookup, "graph id '%s' is already present", plugin->get_id().c_str());
            delete proxy;
            mxbase::es::uspec::raise(graph_source_path, __LINE__, "graph id already present");
        }
        // Refers to the key inside proxies_, not to a local, so it can be returned by reference;
        // it is good only while the proxy stays in the graph.
        const std::string& id = where->first;
        proxy->set_source_reader(url, reader);
        try {
            proxy->connect_in_node(in_node, url);
            plugin->configure(config);
            proxy->update();
        } catch (...) {
            // A source that passed preflight but cannot be read: the graph
            // keeps nothing of it.
            delete_proxy(plugin->get_id());
            throw;
        }
        reader->seek(0, mxcore::seek_from_start);
        connections_.try_emplace(id);
        // This proxy was put into proxies_ directly and not through internal_add_plugin(), so it
        // has to be listed as an importer here.
        importers_.push_back(id);
        return id;
    }
    // Nothing is reported for the case that no candidate accepted; the caller does that, as
    // replace_template_importer() does.
    return mxbase::string_empty_string();
}

// Uses the first template the database finds. No reader is opened and no preflight is run here:
// the URL is read from the configuration when the template is replaced. A database without
// templates raises.
const std::string& graph::add_importer_template(const std::string& origin, const mxcore::properties& configuration,
                                                const std::string& wanted_id)
{
    const std::vector<std::string> templates = plugin_db_.find_plugins(template_importers_pattern);
    if (templates.empty()) {
        mxcore::report(graph_source_path, __LINE__, "graph", report_kind_plugin_db, 1, "no template importer found");
        mxbase::es::arg::raise(graph_source_path, __LINE__, "no template importer found");
    }
    const std::string& id = internal_add_plugin(templates.front(), origin, configuration, wanted_id, nullptr);
    if (!id.empty() && !is_importer(id))
        importers_.push_back(id);
    return id;
}

// The real importer is added before the template is touched, so a failed search leaves the graph
// with its template and links. After that the replacement goes ahead, and links that cannot be
// made again are reported one by one.
void graph::replace_template_importer(const std::string& template_ref)
{
    // A copy, because the argument may refer to a string in a record that remove_plugin() erases,
    // and the id is still needed for the reports afterwards.
    const std::string template_id = template_ref;
    ptr_refcount<mxcore::media> template_plugin = get_plugin(template_id);
    const std::string url = template_plugin->get_configuration().get_string_value(mxcore::names::url, std::string());

    std::string real_id;
    try {
        // The origin is passed on so that the new importer belongs to the same sub graph as the
        // template. The configuration starts empty, and add_any_importer() puts the URL in.
        real_id = add_any_importer(url, template_plugin->get_origin(), mxcore::properties(), std::string(),
                                   std::string());
    } catch (const std::exception&) {
        // Already reported where it was raised (no reader for the scheme, a
        // source that cannot be read): the template stays, as when no
        // importer accepts the URL.
        real_id.clear();
    }
    if (real_id.empty()) {
        MXENCODE_TEMPLATE_REPORT("unable to find a suitable importer to replace template '%s'", template_id.c_str());
        return;
    }
    // While the template is still in the graph its own id wins in resolve_graph_id(); the alias
    // takes effect once it is removed.
    alias_map_[template_id] = real_id;

    struct kept_out_node {
        mxcore::properties current;
        std::list<precise_connection_ref> links;
    };
    // What the template's out nodes carried and where they led, gathered while the links still
    // exist. Out nodes without links are not kept, so they need no match.
    std::map<std::string, kept_out_node> kept;
    for (const auto& node : template_plugin->get_out_nodes()) {
        std::list<precise_connection_ref> links;
        get_connected_in_nodes_and_plugins(template_id, node->get_id(), links);
        if (!links.empty())
            kept[node->get_id()] = kept_out_node{node->get_current(), std::move(links)};
    }

    remove_plugin(template_id);

    media_proxy* real = get_media_proxy(real_id);
    ptr_refcount<mxcore::media> real_plugin = real->get_plugin();
    std::string last_used;
    // Out nodes are matched by the properties they carried, not by name; the name serves only the
    // reports.
    for (const auto& [name, node] : kept) {
        std::string real_out = real->select_out_node(node.current);
        // The stock choice falls back to the first out node when none carries
        // the wanted media type: such a fallback to another kind of stream is
        // no match. An importer that answers for itself is followed.
        if (!real_out.empty() && real_out == real_plugin->mxcore::media::select_out_node(node.current)) {
            const auto wanted_type = node.current[mxcore::names::media_type];
            const mxcore::out_media_node* out = real->get_out_node(real_out);
            const auto real_type = out ? out->get_current()[mxcore::names::media_type] : nullptr;
            // If the template carried video and the stock choice is an audio node, the choice is
            // dropped. A chosen node without a media type is dropped too, but when the template's
            // node had none there is nothing to compare and the choice stands.
            if (wanted_type && (!real_type || !(*real_type == *wanted_type)))
                real_out.clear();
        }
        if (real_out.empty()) {
            MXENCODE_TEMPLATE_REPORT("Unable to match node '%s' of template importer '%s' to a real importer",
                                     name.c_str(), template_id.c_str());
        } else if (real_out == last_used) {
            MXENCODE_TEMPLATE_REPORT(
                "Unable to match new unique out node on real importer for template importer '%s', node '%s'",
                template_id.c_str(), name.c_str());
        } else {
            for (const auto& link : node.links) {
                if (!internal_auto_connect(real_id, real_out, link.to_plugin, link.to_node, template_search_depth,
                                           false)) {
                    MXENCODE_TEMPLATE_REPORT("Unable to connect real importer node '%s' to '%s':'%s'",
                                             real_out.c_str(), link.to_plugin.c_str(), link.to_node.c_str());
                } else {
                    // Set only after a link was made. If two template nodes in a row both lead to
                    // out node v, the first connects and the second is reported; had all links of
                    // the first failed, the second could still use v.
                    last_used = real_out;
                }
            }
        }
    }
}

// Looks at the recorded links first, since a link may be requested while the node itself is not
// connected yet. The node is asked as well, because it can be connected without a link from
// another plugin, as an importer's is to its URL. An unknown plugin or node counts as free.
bool graph::in_node_is_taken(const std::string& graph_id, const std::string& in_node) const
{
    for (const auto& link : precise_connections_)
        if (link.to_plugin == graph_id && link.to_node == in_node)
            return true;
    ptr_refcount<mxcore::media> plugin = find_plugin(graph_id);
    const mxcore::in_media_node* node = plugin ? plugin->get_in_node_const(in_node) : nullptr;
    return node && node->is_connected();
}

// Gives each out port the first free in port that accepts it, in list order, and returns the
// number of connections made. With outs v, a and ins v, a that accept only their own kind, v takes
// v, then a finds v taken and takes a: 2. A sub graph without recorded ports gives 0.
unsigned graph::connect_sub_graphs(const std::string& from_sub_graph, const std::string& to_sub_graph, bool live,
                                   int max_depth)
{
    auto outs = sub_graph_out_ports_.find(from_sub_graph);
    auto ins = sub_graph_in_ports_.find(to_sub_graph);
    if (outs == sub_graph_out_ports_.end() || ins == sub_graph_in_ports_.end())
        return 0;
    // Copies: a connection may change the graph's records.
    const std::list<std::string> out_ports = outs->second;
    const std::list<std::string> in_ports = ins->second;

    unsigned made = 0;
    for (const std::string& out_port : out_ports) {
        std::string from_plugin, from_node;
        split_port_path(out_port, from_plugin, from_node);
        // The port may have been recorded under the id of a template that was replaced since. A
        // plugin that is gone altogether gives an empty id, and its port is skipped.
        const std::string from_id = resolve_graph_id(from_plugin);
        if (from_id.empty())
            continue;
        for (const std::string& in_port : in_ports) {
            std::string to_plugin, to_node;
            split_port_path(in_port, to_plugin, to_node);
            const std::string to_id = resolve_graph_id(to_plugin);
            if (to_id.empty() || in_node_is_taken(to_id, to_node))
                continue;
            const bool connected = live ? live_connect(from_id, from_node, to_id, to_node, max_depth)
                                        : connect(from_id, from_node, to_id, to_node, max_depth);
            if (connected) {
                ++made;
                // One in port per out port; without this an out port would go on to take in ports
                // that later ones need.
                break;
            }
        }
    }
    return made;
}

std::list<std::string> graph::get_sub_graph_plugin_ids(const std::string& sub_graph) const
{
    std::list<std::string> ids;
    for (const auto& [id, proxy] : proxies_)
        if (proxy->get_plugin()->get_origin() == sub_graph)
            ids.push_back(id);
    return ids;
}

// The pointers belong to the graph, so they must not be used after their plugin is removed.
std::map<std::string, const media_proxy*> graph::get_sub_graph_proxies(const std::string& sub_graph) const
{
    std::map<std::string, const media_proxy*> result;
    for (const auto& [id, proxy] : proxies_)
        if (proxy->get_plugin()->get_origin() == sub_graph)
            result.emplace(id, proxy);
    return result;
}

// An id in the graph comes before an alias of the same name. Aliases are followed one step only:
// if a leads to b and b is gone, the result is empty even if b has an alias itself.
std::string graph::resolve_graph_id(const std::string& graph_id) const
{
    if (proxies_.count(graph_id))
        return graph_id;
    auto alias = alias_map_.find(graph_id);
    if (alias != alias_map_.end() && proxies_.count(alias->second))
        return alias->second;
    return std::string();
}

} // namespace mxencode
