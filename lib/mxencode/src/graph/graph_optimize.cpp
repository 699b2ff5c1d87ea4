// Getting a built graph ready to run: bypassing and disabling plugins (with
// the plugins that exist only for them), and optimize(), which drops what
// cannot or should not run, replaces template importers, keeps what lies
// between an importer and an exporter, retries unfinished connections and
// merges identical plugins that read the same buffer.
#include <algorithm>
#include <vector>

#include "graph/graph_failures.h"
#include "graph/graph_report.h"
#include "mxencode/graph.h"
#include "mxencode/graph_buffer.h"
#include "mxencode/media_proxy.h"
#include "mxcore/report.h"

namespace mxencode {

using mxbase::ptr_refcount;

namespace {

constexpr const char* template_marker = "/template";
constexpr int retry_search_depth = 7;
constexpr const char* pre_consolidate_drawing = "1_pre_consolidate.dot";
const char* const debug_channel = "graph:debug";

bool same_windows(const std::map<std::string, play_window>& a, const std::map<std::string, play_window>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        const play_window& p = x.second;
        const play_window& q = y.second;
        return x.first == y.first && p.start_time == q.start_time && p.has_start_time == q.has_start_time &&
               p.stop_time == q.stop_time && p.has_stop_time == q.has_stop_time && p.looping == q.looping;
    });
}

// Constraint databases are compared by identity: the same objects, in the same order.
bool same_constraints(const media_proxy::constraint_map& a, const media_proxy::constraint_map& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.first == y.first &&
               std::equal(x.second.begin(), x.second.end(), y.second.begin(), y.second.end(),
                          [](const auto& p, const auto& q) { return p.get() == q.get(); });
    });
}

// Whether the two proxies would run their plugins alike: the same bypass
// flag, play windows and constraints.
bool same_run_settings(const media_proxy& a, const media_proxy& b)
{
    return a.is_bypassed() == b.is_bypassed() && same_windows(a.get_play_windows(), b.get_play_windows()) &&
           same_constraints(a.get_frame_bypass_constraints(), b.get_frame_bypass_constraints()) &&
           same_constraints(a.get_frame_run_constraints(), b.get_frame_run_constraints()) &&
           same_constraints(a.get_track_bypass_constraints(), b.get_track_bypass_constraints()) &&
           same_constraints(a.get_track_run_constraints(), b.get_track_run_constraints());
}

} // namespace

void graph::bypass_plugin(const std::string& graph_id, bool bypass)
{
    get_media_proxy(graph_id)->set_bypassed(bypass);
}

void graph::make_backward_depending_branch(const std::string& graph_id, std::set<std::string>& ids,
                                           const std::string& in_node) const
{
    std::set<std::pair<std::string, std::string>> visited;
    walk_backward_depending_branch(graph_id, ids, in_node, visited);
}

void graph::make_forward_depending_branch(const std::string& graph_id, std::set<std::string>& ids,
                                          const std::string& out_node) const
{
    std::set<std::pair<std::string, std::string>> visited;
    walk_forward_depending_branch(graph_id, ids, out_node, visited);
}

void graph::walk_backward_depending_branch(const std::string& graph_id, std::set<std::string>& ids,
                                           const std::string& in_node,
                                           std::set<std::pair<std::string, std::string>>& visited) const
{
    ptr_refcount<const mxcore::media> plugin = get_plugin(graph_id);
    std::vector<std::string> in_nodes;
    if (!in_node.empty()) {
        in_nodes.push_back(in_node);
    } else {
        for (const auto& node : plugin->inputs())
            in_nodes.push_back(node->get_id());
    }
    for (const std::string& name : in_nodes) {
        if (!visited.emplace(graph_id, name).second)
            continue;
        precise_connection_ref link;
        get_connected_out_node_and_plugin(graph_id, name, link);
        if (link.from_plugin.empty())
            continue;
        ids.insert(link.from_plugin);
        ptr_refcount<mxcore::media> upstream = find_plugin(link.from_plugin);
        if (!upstream)
            continue;
        for (const std::string& feeding : upstream->get_in_nodes_of_out_node(link.from_node))
            walk_backward_depending_branch(link.from_plugin, ids, feeding, visited);
    }
}

void graph::walk_forward_depending_branch(const std::string& graph_id, std::set<std::string>& ids,
                                          const std::string& out_node,
                                          std::set<std::pair<std::string, std::string>>& visited) const
{
    ptr_refcount<const mxcore::media> plugin = get_plugin(graph_id);
    std::vector<std::string> out_nodes;
    if (!out_node.empty()) {
        out_nodes.push_back(out_node);
    } else {
        for (const auto& node : plugin->outputs())
            out_nodes.push_back(node->get_id());
    }
    for (const std::string& name : out_nodes) {
        if (!visited.emplace(graph_id, name).second)
            continue;
        std::list<precise_connection_ref> links;
        get_connected_in_nodes_and_plugins(graph_id, name, links);
        for (const precise_connection_ref& link : links) {
            ids.insert(link.to_plugin);
            ptr_refcount<mxcore::media> downstream = find_plugin(link.to_plugin);
            if (!downstream)
                continue;
            for (const std::string& fed : downstream->get_out_nodes_of_in_node(link.to_node))
                walk_forward_depending_branch(link.to_plugin, ids, fed, visited);
        }
    }
}

void graph::disable_plugin(const std::string& graph_ref, bool disable)
{
    media_proxy* proxy = get_media_proxy(graph_ref);
    const std::string graph_id = proxy->get_id();

    std::set<std::string> branch_ids;
    make_forward_depending_branch(graph_id, branch_ids, std::string());
    make_backward_depending_branch(graph_id, branch_ids, std::string());
    branch_ids.erase(graph_id);

    // A plugin goes along when everything it depends on or feeds lies in
    // this plugin's branch: it exists only for this plugin.
    std::vector<std::string> taken_along;
    for (const std::string& x : branch_ids) {
        std::set<std::string> own;
        make_forward_depending_branch(x, own, std::string());
        make_backward_depending_branch(x, own, std::string());
        const bool only_here = std::all_of(own.begin(), own.end(), [&](const std::string& member) {
            return member == graph_id || member == x || branch_ids.count(member) != 0;
        });
        if (only_here)
            taken_along.push_back(x);
    }
    for (const std::string& x : taken_along)
        get_media_proxy(x)->set_disabled(disable);
    proxy->set_disabled(disable);
}

void graph::optimize()
{
    connect_call_scope scope(*this);
    // 1. Plugins that still need configuration cannot run.
    std::map<std::string, std::vector<std::string>> unfulfilled;
    get_unfulfilled_config_dependencies(unfulfilled);
    for (const auto& [id, deps] : unfulfilled)
        if (proxies_.count(id))
            remove_plugin(id);

    // 2. Disabled plugins.
    std::vector<std::string> disabled;
    for (const auto& [id, proxy] : proxies_)
        if (proxy->is_disabled())
            disabled.push_back(id);
    for (const std::string& id : disabled)
        if (proxies_.count(id))
            remove_plugin(id);

    // 3. Template importers become real ones.
    std::vector<std::string> templates;
    for (const auto& [id, proxy] : proxies_)
        if (get_plugin_id(id).find(template_marker) != std::string::npos)
            templates.push_back(id);
    for (const std::string& id : templates)
        if (proxies_.count(id))
            replace_template_importer(id);

    // 4. Only what lies on a path from an importer to an exporter stays.
    std::set<std::string> forward, backward;
    for (const std::string& importer : importers_) {
        auto entry = connections_.find(importer);
        if (entry == connections_.end())
            continue;
        forward.insert(importer);
        for (const std::string& child : entry->second.children) {
            forward.insert(child);
            auto child_entry = connections_.find(child);
            if (child_entry == connections_.end())
                continue;
            for (const std::string& grandchild : child_entry->second.children)
                add_forward_branch_to_list(grandchild, forward);
        }
    }
    for (const std::string& exporter : exporters_) {
        auto entry = connections_.find(exporter);
        if (entry == connections_.end())
            continue;
        backward.insert(exporter);
        for (const std::string& parent : entry->second.parents) {
            backward.insert(parent);
            auto parent_entry = connections_.find(parent);
            if (parent_entry == connections_.end())
                continue;
            for (const std::string& grandparent : parent_entry->second.parents)
                add_backward_branch_to_list(grandparent, backward);
        }
    }
    // Collected from the plugins that exist: the connection map may still
    // name plugins that are gone.
    std::vector<std::string> off_path;
    for (const auto& [id, proxy] : proxies_)
        if (!forward.count(id) || !backward.count(id))
            off_path.push_back(id);
    for (const std::string& id : off_path)
        if (proxies_.count(id))
            remove_plugin(id);

    // 5. Connections asked for while their upstream was not final. A retry
    // that fails leaves the link sloppy, which is_runnable() then shows.
    std::vector<precise_connection_ref> sloppy;
    for (const auto& link : precise_connections_)
        if (link.sloppy)
            sloppy.push_back(link);
    for (const auto& link : sloppy) {
        if (!proxies_.count(link.from_plugin) || !proxies_.count(link.to_plugin))
            continue;
        if (internal_auto_connect(link.from_plugin, link.from_node, link.to_plugin, link.to_node,
                                  retry_search_depth, false))
            continue;
        // The failed attempt took the old link away with the in node's
        // connections: it is asked for again, still sloppy.
        const bool kept = std::any_of(precise_connections_.begin(), precise_connections_.end(), [&](const auto& l) {
            return l.to_plugin == link.to_plugin && l.to_node == link.to_node;
        });
        if (!kept) {
            precise_connections_.push_back(link);
            connections_[link.from_plugin].children.push_back(link.to_plugin);
            connections_[link.to_plugin].parents.push_back(link.from_plugin);
        }
    }

    // 6. The graph as it is before the merge, for whoever debugs it.
    // A diagnostic: a folder that cannot take it must not end the job.
    try {
        print_graph_info(false, debug_file_path(pre_consolidate_drawing));
    } catch (const mxbase::es::error& e) {
        mxcore::ds::print(debug_channel, "%s\n", e.message().c_str());
    }

    // 7.
    consolidate_branches();
}

void graph::consolidate_branches()
{
    const std::list<std::string> importers = importers_;
    for (const std::string& importer : importers) {
        ptr_refcount<mxcore::media> plugin = find_plugin(importer);
        if (!plugin)
            continue;
        for (const auto& out : plugin->outputs())
            if (out->is_connected() && buffers_.count(out->connection_id()))
                consolidate_buffer_readers(out->connection_id());
    }
}

void graph::consolidate_buffer_readers(const std::string& buffer_id)
{
    std::set<std::string> visited;
    consolidate_buffer_readers(buffer_id, visited);
}

void graph::consolidate_buffer_readers(const std::string& buffer_ref, std::set<std::string>& visited)
{
    const std::string buffer_id = buffer_ref;
    // Each buffer has one writer, so only a loop leads back to one.
    if (!visited.insert(buffer_id).second)
        return;
    ptr_refcount<graph_buffer> buffer = get_buffer(buffer_id);

    // 1. The readers by database id, each group in graph-id order.
    // A plugin that reads the buffer on several in nodes is one reader here.
    std::set<std::string> reader_ids;
    for (const auto& [reader, position] : buffer->get_readers())
        if (proxies_.count(reader.graph_id))
            reader_ids.insert(reader.graph_id);
    std::map<std::string, std::list<std::string>> groups;
    for (const std::string& reader : reader_ids)
        groups[get_plugin_id(reader)].push_back(reader);

    // 2. Duplicates: same configuration, the same out nodes connected, every
    // in node fed as the keeper's in node of that name, and the same run
    // settings. Sharing one input is not enough: the others may differ.
    auto same_inputs = [this](const std::string& a_id, const mxcore::media& a, const std::string& b_id,
                              const mxcore::media& b) {
        const auto ins_a = a.inputs();
        if (ins_a.size() != b.inputs().size())
            return false;
        for (const auto& in_a : ins_a) {
            const mxcore::in_media_node* in_b = b.get_in_node_const(in_a->get_id());
            if (!in_b || in_a->is_connected() != in_b->is_connected())
                return false;
            if (in_a->is_connected() && in_a->connection_id() != in_b->connection_id())
                return false;
            // Links still asked for (sloppy) name their upstream only.
            precise_connection_ref up_a, up_b;
            get_connected_out_node_and_plugin(a_id, in_a->get_id(), up_a);
            get_connected_out_node_and_plugin(b_id, in_a->get_id(), up_b);
            if (up_a.from_plugin != up_b.from_plugin || up_a.from_node != up_b.from_node)
                return false;
        }
        return true;
    };
    auto same_outputs = [](const mxcore::media& a, const mxcore::media& b) {
        const auto outs_a = a.outputs();
        const auto outs_b = b.outputs();
        if (outs_a.size() != outs_b.size())
            return false;
        for (std::size_t i = 0; i < outs_a.size(); ++i) {
            if (outs_a[i]->is_connected() != outs_b[i]->is_connected())
                return false;
            if (outs_a[i]->is_connected() && outs_a[i]->get_id() != outs_b[i]->get_id())
                return false;
        }
        return true;
    };
    std::map<std::string, std::list<std::string>> duplicates;
    for (auto& [db_id, readers] : groups) {
        for (auto keeper = readers.begin(); keeper != readers.end(); ++keeper) {
            ptr_refcount<mxcore::media> k = get_plugin(*keeper);
            for (auto other = std::next(keeper); other != readers.end();) {
                ptr_refcount<mxcore::media> d = get_plugin(*other);
                if (k->get_configuration() == d->get_configuration() && same_outputs(*k, *d) &&
                    same_inputs(*keeper, *k, *other, *d) &&
                    same_run_settings(*get_media_proxy(*keeper), *get_media_proxy(*other))) {
                    duplicates[*keeper].push_back(*other);
                    other = readers.erase(other);
                } else {
                    ++other;
                }
            }
        }
    }

    // 3. Each duplicate's readers move to its keeper; exporters stay as they are.
    for (const auto& [keeper, found] : duplicates) {
        if (is_exporter(keeper))
            continue;
        for (const std::string& duplicate : found)
            if (proxies_.count(keeper) && proxies_.count(duplicate))
                merge_duplicate(keeper, duplicate);
    }

    // 4. On downstream, through the readers as they are now.
    auto now = buffers_.find(buffer_id);
    if (now == buffers_.end())
        return;
    for (const auto& [reader, position] : now->second->get_readers()) {
        ptr_refcount<mxcore::media> plugin = find_plugin(reader.graph_id);
        if (!plugin)
            continue;
        for (const auto& out : plugin->outputs())
            if (out->is_connected() && buffers_.count(out->connection_id()))
                consolidate_buffer_readers(out->connection_id(), visited);
    }
}

void graph::merge_duplicate(const std::string& keeper_id, const std::string& duplicate_id)
{
    ptr_refcount<mxcore::media> keeper = get_plugin(keeper_id);
    ptr_refcount<mxcore::media> duplicate = get_plugin(duplicate_id);

    // Every link out of the duplicate, by out node: the keeper's node of the
    // same name takes them over. Sloppy links, which have no buffer, too.
    std::map<std::string, std::list<precise_connection_ref>> moved;
    for (const auto& out : duplicate->outputs())
        get_connected_in_nodes_and_plugins(duplicate_id, out->get_id(), moved[out->get_id()]);

    remove_plugin(duplicate_id);

    for (const auto& [node, links] : moved) {
        const mxcore::out_media_node* out = keeper->get_out_node_const(node);
        for (const precise_connection_ref& link : links) {
            if (!proxies_.count(link.to_plugin))
                continue;
            ptr_refcount<mxcore::media> to = get_plugin(link.to_plugin);
            const bool real = out && out->is_connected() && buffers_.count(out->connection_id()) != 0;
            if (link.sloppy || !real) {
                // Still waiting for its upstream: asked for again from the keeper.
                precise_connections_.emplace_back(keeper_id, node, link.to_plugin, link.to_node, true);
            } else {
                const std::string buffer_id = out->connection_id();
                // The keeper emits what the duplicate did; evaluating it again
                // gives the in node the connection properties it had.
                if (!to->evaluate_in_node(link.to_node, out->get_current(), 0).empty() ||
                    !get_media_proxy(link.to_plugin)->connect_in_node(link.to_node, buffer_id)) {
                    // The reader refuses the keeper's buffer: let the search join
                    // the two again, with converters if need be. Should that
                    // fail too, the link stays asked for (sloppy), so that the
                    // graph shows as not runnable instead of losing it.
                    if (internal_auto_connect(keeper_id, node, link.to_plugin, link.to_node, retry_search_depth,
                                              false))
                        continue;
                    precise_connections_.emplace_back(keeper_id, node, link.to_plugin, link.to_node, true);
                    connections_[keeper_id].children.push_back(link.to_plugin);
                    connections_[link.to_plugin].parents.push_back(keeper_id);
                    continue;
                }
                buffers_[buffer_id]->add_reader(link.to_plugin, link.to_node);
                precise_connections_.emplace_back(keeper_id, node, link.to_plugin, link.to_node, false);
            }
            connections_[keeper_id].children.push_back(link.to_plugin);
            connections_[link.to_plugin].parents.push_back(keeper_id);
        }
    }
}

} // namespace mxencode
