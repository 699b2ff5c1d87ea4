// Auto-connection: every request to join an out node to an in node comes
// here. It waits for an upstream whose properties are not final yet, asks the
// search for the chains of converters that would work, picks the best one,
// has it inserted and passes the change on downstream. Also the undoing of
// auto-inserted chains and the walks over the parent/child links.
#include <algorithm>
#include <limits>
#include <vector>

#include "graph/evaluators.h"
#include "graph/graph_failures.h"
#include "graph/graph_report.h"
#include "mxbase/time.h"
#include "mxcore/names.h"
#include "mxencode/graph.h"
#include "mxencode/graph_buffer.h"
#include "mxencode/media_proxy.h"
#include "../report_codes.h"

namespace mxencode {

using mxbase::ptr_refcount;

namespace {

constexpr float best_branch_weight = 0.9f;
constexpr float lowest_float = -3.4028235e38f;
constexpr float largest_float = 3.4028235e38f;

} // namespace

bool graph::evaluate(const std::string& from_plugin, const std::string& from_node, const std::string& to_plugin,
                     const std::string& to_node, scored_branch_list& results, int max_depth)
{
    // Every branch up to max_depth, as the caller asked.
    return search_branches(from_plugin, from_node, to_plugin, to_node, results, max_depth, nullptr, false);
}

bool graph::search_branches(const std::string& from_plugin, const std::string& from_node,
                            const std::string& to_plugin, const std::string& to_node, scored_branch_list& results,
                            int max_depth, connection_failure* failure, bool deepen)
{
    if (failure) {
        failure->from_plugin = from_plugin;
        failure->from_node = from_node;
        failure->to_plugin = to_plugin;
        failure->to_node = to_node;
        failure->max_depth = max_depth;
    }
    if (is_importer(to_plugin)) {
        if (failure)
            failure->what = connection_failure::cause::into_importer;
        return false;
    }
    const int64_t start = mxbase::time_now();

    ptr_refcount<mxcore::media> from = get_plugin(from_plugin);
    ptr_refcount<mxcore::media> to = get_plugin(to_plugin);
    const mxcore::out_media_node* out = from->get_out_node_const(from_node);
    if (!out) {
        MXENCODE_GRAPH_REPORT(report_kind_lookup, "plugin '%s' does not have node '%s'", from_plugin.c_str(),
                              from_node.c_str());
        if (failure)
            refuse(*failure, from_plugin, from_node);
        return false;
    }
    if (failure)
        failure->offered = out->get_current();
    const mxcore::in_media_node* in = to->get_in_node_const(to_node);
    if (!in) {
        MXENCODE_GRAPH_REPORT(report_kind_lookup, "plugin '%s' does not have node '%s'", to_plugin.c_str(),
                              to_node.c_str());
        if (failure)
            refuse(*failure, to_plugin, to_node);
        return false;
    }

    if (!plugin_is_live(from_plugin, from_node)) {
        // Not final yet: only the kind of stream can be told now.
        const auto type = out->get_current()[mxcore::names::media_type];
        if (!type) {
            MXENCODE_GRAPH_REPORT(report_kind_negotiation,
                                  "Out node '%s' of plugin '%s' does not contain a 'media-type' property",
                                  from_node.c_str(), from_plugin.c_str());
            return false;
        }
        const auto& groups = in->get_active_requirement_groups();
        // An in node without requirement groups takes any stream.
        if (groups.empty())
            return true;
        for (const auto& [name, group] : groups)
            if (group && group->is_valid(mxcore::names::media_type, type.get(), 0))
                return true;
        return false;
    }

    media_proxy* from_proxy = get_media_proxy(from_plugin);
    media_proxy* to_proxy = get_media_proxy(to_plugin);
    evaluator ev(plugin_db_);
    const bool found = search_converters(ev, from_proxy, from_node, to_proxy, to_node, results, max_depth,
                                         deepen ? search_mode::deepening : search_mode::to_max_depth);

    mxcore::ds::print("graph:debug", "%d BRANCHES GENERATED IN %f seconds\n", int(results.size()),
                      double(mxbase::time_now() - start) / double(mxbase::time_resolution()));
    if (!found && failure) {
        // The out node as it was offered, the in node as it answered.
        const mxcore::out_media_node* offered = from->get_out_node_const(from_node);
        const mxcore::in_media_node* asked = to->get_in_node_const(to_node);
        failure->what = connection_failure::cause::no_branch_within_depth;
        if (offered)
            failure->offered = offered->get_current();
        if (asked)
            record_failed_search(ev, *asked, *failure);
    }
    return found;
}

bool graph::evaluate_best(const std::string& from_plugin, const std::string& from_node,
                          const std::string& to_plugin, const std::string& to_node, branch& best, int max_depth)
{
    return search_best_branch(from_plugin, from_node, to_plugin, to_node, best, max_depth, nullptr);
}

bool graph::search_best_branch(const std::string& from_plugin, const std::string& from_node,
                               const std::string& to_plugin, const std::string& to_node, branch& best,
                               int max_depth, connection_failure* failure)
{
    scored_branch_list results;
    const bool found =
        search_branches(from_plugin, from_node, to_plugin, to_node, results, max_depth, failure, true);
    std::list<branch> branches;
    for (const auto& scored : results)
        branches.push_back(scored.first);
    get_best_branch(best_branch_weight, branches, best);
    return found;
}

bool graph::evaluate_best_branchwise(const std::string& from_plugin, const std::string& from_node,
                                     const std::string& to_plugin, const std::string& to_node,
                                     std::list<branch>& branches, int max_depth)
{
    scored_branch_list results;
    const bool found =
        search_branches(from_plugin, from_node, to_plugin, to_node, results, max_depth, nullptr, true);
    if (!found || results.empty())
        return found;
    std::vector<uint32_t> scores;
    for (const auto& scored : results)
        scores.push_back(scored.second);
    std::sort(scores.begin(), scores.end());
    scores.erase(std::unique(scores.begin(), scores.end()), scores.end());
    for (const uint32_t score : scores) {
        std::list<branch> same_score;
        for (const auto& scored : results)
            if (scored.second == score)
                same_score.push_back(scored.first);
        branch best;
        get_best_branch(best_branch_weight, same_score, best);
        branches.push_back(std::move(best));
    }
    return found;
}

void graph::get_best_branch(float weight, const std::list<branch>& branches, branch& best)
{
    // The arithmetic mixes float and double exactly as below, so that the
    // choice is the same on every build.
    struct sums {
        float quality_sum, quality_product, data_mass_sum;
    };
    std::vector<sums> per_branch;
    float quality_max = lowest_float, quality_min = largest_float;
    float mass_max = 0.0f, mass_min = largest_float;
    for (const branch& converters : branches) {
        float q = 0.0f, p = 1.0f, d = 0.0f;
        const std::size_t n = converters.size();
        std::size_t i = 1;
        for (const evaluated_plugin& plugin : converters) {
            const double m = double(n + 1 - i);
            const float quality = float(plugin.quality_change);
            q = float(double(q) + (double(quality) - 1.0) * m);
            p *= quality;
            d = float(double(d) + m * plugin.data_mass_change);
            ++i;
        }
        per_branch.push_back({q, p, d});
        quality_max = std::max(quality_max, q);
        quality_min = std::min(quality_min, q);
        mass_max = std::max(mass_max, d);
        mass_min = std::min(mass_min, d);
    }

    auto normalised = [](float value, float max, float min) -> float {
        if (double(max - min) < 0.001)
            return 0.0f;
        const float centred = (2.0f * value - max - min) / (2.0f * (max - min));
        return float(double(centred) + 0.5);
    };
    float best_score = lowest_float;
    auto sums_of = per_branch.begin();
    for (const branch& converters : branches) {
        const float qn = normalised(sums_of->quality_sum, quality_max, quality_min);
        const float dn = normalised(sums_of->data_mass_sum, mass_max, mass_min);
        const float score = qn * sums_of->quality_product * weight - (1.0f - weight) * dn;
        if (score > best_score) {
            best_score = score;
            best = converters;
        }
        ++sums_of;
    }
}

bool graph::connect(const std::string& from_plugin, const std::string& from_node, const std::string& to_plugin,
                    const std::string& to_node, const branch& converters)
{
    connect_call_scope scope(*this);
    if (internal_connect(from_plugin, from_node, to_plugin, to_node, converters, false))
        return true;
    connection_failure failure;
    failure.from_plugin = from_plugin;
    failure.from_node = from_node;
    failure.to_plugin = to_plugin;
    failure.to_node = to_node;
    record_insertion_failure(std::move(failure), converters);
    return false;
}

bool graph::internal_auto_connect(const std::string& from_plugin_ref, const std::string& from_node_ref,
                                  const std::string& to_plugin_ref, const std::string& to_node_ref, int max_depth,
                                  bool live)
{
    // Copies: the names may refer into records that the steps below erase.
    const std::string from_plugin = from_plugin_ref, from_node = from_node_ref;
    const std::string to_plugin = to_plugin_ref, to_node = to_node_ref;

    // Whatever follows, the in node loses its old connection.
    remove_in_node_connections(to_plugin, to_node);
    get_plugin(to_plugin)->in_node_disconnected(to_node);

    if (!plugin_is_live(from_plugin, from_node)) {
        // Made for real when the in node is reconnected once the upstream is final.
        precise_connections_.emplace_back(from_plugin, from_node, to_plugin, to_node, true);
        connections_[to_plugin].parents.push_back(from_plugin);
        connections_[from_plugin].children.push_back(to_plugin);
        return true;
    }

    // Not connecting is an ordinary outcome: the record tells the caller why.
    branch best;
    connection_failure failure;
    if (!search_best_branch(from_plugin, from_node, to_plugin, to_node, best, max_depth, &failure)) {
        record_connection_failure(std::move(failure));
        return false;
    }
    if (!internal_connect(from_plugin, from_node, to_plugin, to_node, best, live)) {
        record_insertion_failure(std::move(failure), best);
        return false;
    }

    // The out nodes fed by the in node may give something else now.
    bool result = true;
    for (const std::string& out_node : get_plugin(to_plugin)->get_out_nodes_of_in_node(to_node)) {
        if (get_runtimecontroller()) {
            media_proxy_properties_have_changed(get_media_proxy(to_plugin), out_node);
            result = true;
        } else if (result) {
            result = reconnect_out_node(to_plugin, out_node);
        }
    }
    return result;
}

bool graph::plugin_is_live(const std::string& graph_id, const std::string& out_node) const
{
    std::set<std::pair<std::string, std::string>> visiting;
    return plugin_is_live(graph_id, out_node, visiting);
}

bool graph::plugin_is_live(const std::string& graph_id, const std::string& out_node,
                           std::set<std::pair<std::string, std::string>>& visiting) const
{
    ptr_refcount<const mxcore::media> plugin = get_plugin(graph_id);
    if (plugin->has_unfulfilled_config_deps())
        return false;
    // A template importer never has final properties.
    if (get_plugin_id(graph_id).find("/template") != std::string::npos)
        return false;
    // A node reached again on the way up lies on a loop, which never becomes
    // final. (The set holds the current path only: a node reached along two
    // paths is asked twice.)
    const std::pair<std::string, std::string> here(graph_id, out_node);
    if (!visiting.insert(here).second)
        return false;
    bool live_so_far = true;
    for (const std::string& in_name : plugin->get_in_nodes_of_out_node(out_node)) {
        precise_connection_ref upstream;
        get_connected_out_node_and_plugin(graph_id, in_name, upstream);
        bool live;
        if (!upstream.from_plugin.empty()) {
            live = plugin_is_live(upstream.from_plugin, upstream.from_node, visiting);
        } else {
            // An importer's in node reads its source outside the graph's links.
            const mxcore::in_media_node* in = plugin->get_in_node_const(in_name);
            live = (in && in->is_connected()) || is_importer(graph_id);
        }
        if (!live) {
            live_so_far = false;
            break;
        }
    }
    visiting.erase(here);
    return live_so_far;
}

void graph::get_next_non_auto_connections(const std::string& graph_id_ref, const std::string& out_node_ref,
                                          std::list<precise_connection_ref>& result,
                                          const std::string& origin_id_ref, const std::string& origin_node_ref)
{
    const std::string graph_id = graph_id_ref, out_node = out_node_ref;
    std::string origin_id = origin_id_ref, origin_node = origin_node_ref;
    if (origin_id.empty()) {
        origin_id = graph_id;
        origin_node = out_node;
    }
    std::list<precise_connection_ref> links;
    get_connected_in_nodes_and_plugins(graph_id, out_node, links);
    for (const precise_connection_ref& link : links) {
        // A plugin an earlier link's dismantling removed has nothing left to give.
        ptr_refcount<mxcore::media> downstream = find_plugin(link.to_plugin);
        if (!downstream)
            continue;
        if (!downstream->is_auto_inserted()) {
            result.emplace_back(origin_id, origin_node, link.to_plugin, link.to_node, link.sloppy);
            if (graph_id == origin_id) {
                // A direct link: undo it. A sloppy link has no buffer, and a
                // buffer that other readers share stays theirs.
                ptr_refcount<mxcore::media> origin = get_plugin(origin_id);
                const mxcore::out_media_node* out = origin->get_out_node_const(origin_node);
                if (out && out->is_connected()) {
                    auto buffer = buffers_.find(out->connection_id());
                    if (buffer != buffers_.end() && buffer->second->is_reader(link.to_plugin, link.to_node)) {
                        if (buffer->second->get_reader_count() == 1) {
                            remove_buffer(buffer->first);
                            origin->out_node_disconnected(origin_node);
                        } else {
                            buffer->second->remove_reader(link.to_plugin, link.to_node);
                        }
                    }
                }
                downstream->in_node_disconnected(link.to_node);
            }
        } else {
            const std::vector<std::string> fed = downstream->get_out_nodes_of_in_node(link.to_node);
            for (const std::string& node : fed)
                get_next_non_auto_connections(link.to_plugin, node, result, origin_id, origin_node);
            // The readers of those out nodes are in the result now and lose
            // their links. The converter goes with them unless another of its
            // out nodes still feeds a reader; then only this in node lets go.
            for (const std::string& node : fed)
                remove_out_node_connections(link.to_plugin, node);
            if (feeds_any_reader(link.to_plugin)) {
                remove_in_node_connections(link.to_plugin, link.to_node);
                downstream->in_node_disconnected(link.to_node);
            } else {
                remove_plugin(link.to_plugin);
            }
        }
    }
}

void graph::get_previous_non_auto_connections(const std::string& graph_id_ref, const std::string& in_node_ref,
                                              std::list<precise_connection_ref>& result,
                                              const std::string& origin_id_ref, const std::string& origin_node_ref)
{
    const std::string graph_id = graph_id_ref, in_node = in_node_ref;
    std::string origin_id = origin_id_ref, origin_node = origin_node_ref;
    if (origin_id.empty()) {
        origin_id = graph_id;
        origin_node = in_node;
    }
    precise_connection_ref link;
    get_connected_out_node_and_plugin(graph_id, in_node, link);
    if (link.from_plugin.empty())
        return;
    ptr_refcount<mxcore::media> upstream = find_plugin(link.from_plugin);
    if (!upstream)
        return;
    if (!upstream->is_auto_inserted()) {
        result.emplace_back(link.from_plugin, link.from_node, origin_id, origin_node, link.sloppy);
    } else {
        // Only collected on the way up: the chain is taken down from the
        // origin below, once.
        for (const std::string& feeding : upstream->get_in_nodes_of_out_node(link.from_node))
            get_previous_non_auto_connections(link.from_plugin, feeding, result, origin_id, origin_node);
    }
    if (graph_id != origin_id)
        return;
    ptr_refcount<mxcore::media> origin = get_plugin(origin_id);
    const mxcore::in_media_node* in = origin->get_in_node_const(origin_node);
    if (upstream->is_auto_inserted()) {
        // The origin leaves the converter's buffer; a converter goes only
        // when no reader is left, so one that another reader shares stays.
        remove_in_node_connections(origin_id, origin_node);
        origin->in_node_disconnected(origin_node);
    } else if (in && in->is_connected()) {
        auto buffer = buffers_.find(in->connection_id());
        if (buffer != buffers_.end() && buffer->second->is_reader(origin_id, origin_node)) {
            if (buffer->second->get_reader_count() == 1) {
                remove_buffer(buffer->first);
                upstream->out_node_disconnected(link.from_node);
            } else {
                buffer->second->remove_reader(origin_id, origin_node);
            }
        }
        origin->in_node_disconnected(origin_node);
    }
}

bool graph::feeds_any_reader(const std::string& graph_id) const
{
    return std::any_of(precise_connections_.begin(), precise_connections_.end(),
                       [&](const precise_connection_ref& link) { return link.from_plugin == graph_id; });
}

void graph::add_backward_branch_to_list(const std::string& graph_id, std::set<std::string>& ids) const
{
    // A plugin already in the set has had its upstream added: reaching it
    // again (a diamond, or a loop) adds nothing new.
    if (!ids.insert(graph_id).second)
        return;
    auto found = connections_.find(graph_id);
    if (found == connections_.end())
        return;
    for (const std::string& parent : found->second.parents)
        add_backward_branch_to_list(parent, ids);
}

void graph::add_forward_branch_to_list(const std::string& graph_id, std::set<std::string>& ids) const
{
    if (!ids.insert(graph_id).second)
        return;
    auto found = connections_.find(graph_id);
    if (found == connections_.end())
        return;
    for (const std::string& child : found->second.children)
        add_forward_branch_to_list(child, ids);
}

} // namespace mxencode
