// The search for chains of converting plugins: candidates, their finders, the
// search step, and the scoring and ordering of what it finds.
#include "graph/evaluators.h"

#include <algorithm>
#include <limits>
#include <set>

#include "mxbase/es.h"
#include "mxbase/string.h"
#include "mxcore/names.h"
#include "mxcore/report.h"
#include "mxencode/media_proxy.h"
#include "../report_codes.h"

namespace mxencode {

using mxbase::ptr_refcount;
using mxcore::properties;

namespace {

// The interface types of the plugins that code and decode a stream.
const char* const encoder_interface = "encoder";
const char* const decoder_interface = "decoder";

const properties& configuration_of(const evaluator& ev, const std::string& candidate_id)
{
    static const properties none;
    auto found = ev.configurations.find(candidate_id);
    return found == ev.configurations.end() ? none : found->second;
}

uint32_t alternative_of(const evaluator& ev, const std::string& candidate_id)
{
    auto found = ev.alternatives.find(candidate_id);
    return found == ev.alternatives.end() ? 0 : found->second;
}

std::string target_of(const evaluator& ev, const std::string& candidate_id)
{
    auto found = ev.targets.find(candidate_id);
    return found == ev.targets.end() ? std::string() : found->second;
}

// The cached dsp plugins that this database describes and that have an
// output. The cache may list ids of another database (it is filled once per
// process): those are left out.
std::vector<described_dsp_plugin> describe_dsp_plugins(const mxcore::plugin_db& db)
{
    std::vector<described_dsp_plugin> described;
    for (const std::string& id : dsp_plugin_cache(db)) {
        ptr_refcount<const mxcore::plugin_info> info = db.describe_plugin(id);
        if (!info)
            continue;
        const auto outputs = info->outputs();
        if (outputs.empty())
            continue;
        described.push_back({id, std::move(info), outputs.front()});
    }
    return described;
}

// The same for a search, looked up on its first use.
const std::vector<described_dsp_plugin>& dsp_plugins_of(evaluator& ev)
{
    if (!ev.dsp_plugins_described) {
        ev.dsp_plugins = describe_dsp_plugins(ev.plugin_db);
        ev.dsp_plugins_described = true;
    }
    return ev.dsp_plugins;
}

// Calls `visit(id, info, first output)` for each of `plugins`.
template <class Visit>
void for_each_dsp_plugin(const std::vector<described_dsp_plugin>& plugins, Visit visit)
{
    for (const described_dsp_plugin& plugin : plugins)
        visit(plugin.id, *plugin.info, *plugin.first_output);
}

// Gives the instance of `candidate_id` the offers that candidate was given
// (none on an in node it was not offered anything on), unless it holds them.
void restore_offers(evaluator& ev, const std::string& candidate_id, mxcore::media& instance)
{
    std::string& holder = ev.instance_holders[instance_key(base_plugin_id(candidate_id),
                                                           configuration_of(ev, candidate_id))];
    if (holder == candidate_id)
        return;
    holder = candidate_id;
    static const properties nothing;
    auto offer = ev.offers.find(candidate_id);
    for (const auto& node : instance.get_in_nodes()) {
        const std::string& name = node->get_id();
        const bool offered = offer != ev.offers.end() && offer->second.first == name;
        instance.evaluate_in_node(name, offered ? offer->second.second : nothing, 0);
    }
}

// The instance of a candidate as the candidate left it: its offers, its
// configuration, and the out nodes that follow from both.
ptr_refcount<mxcore::media> prepared_instance(evaluator& ev, const std::string& candidate_id)
{
    ptr_refcount<mxcore::media> instance = candidate_instance(ev, candidate_id);
    restore_offers(ev, candidate_id, *instance);
    instance->configure(configuration_of(ev, candidate_id));
    instance->update();
    return instance;
}

// Records that `candidate_id` was offered `offered` on its in node `node`.
void record_offer(evaluator& ev, const std::string& candidate_id, const std::string& node, const properties& offered)
{
    auto& record = ev.offers[candidate_id];
    evaluator::offer_change change;
    change.candidate = candidate_id;
    change.had = !record.first.empty();
    change.before = std::move(record);
    ev.offer_changes.push_back(std::move(change));
    record = {node, offered};
}

// Undoes the offers recorded since the log had `mark` entries.
void undo_offers(evaluator& ev, std::size_t mark)
{
    while (ev.offer_changes.size() > mark) {
        evaluator::offer_change& change = ev.offer_changes.back();
        if (change.had)
            ev.offers[change.candidate] = std::move(change.before);
        else
            ev.offers.erase(change.candidate);
        // The instance no longer holds what the candidate's record says.
        auto holder = ev.instance_holders.find(
            instance_key(base_plugin_id(change.candidate), configuration_of(ev, change.candidate)));
        if (holder != ev.instance_holders.end() && holder->second == change.candidate)
            holder->second.clear();
        ev.offer_changes.pop_back();
    }
}

// A step the depth limit drops, with what a deeper search needs to take it up.
void record_dropped_step(evaluator& ev, const std::string& from_plugin, const std::string& to_plugin,
                         const std::string& from_node, const std::string& to_node, int depth, const branch& chain)
{
    evaluator::dropped_step step{from_plugin, to_plugin, from_node, to_node, depth, chain, ev.path, {}};
    auto keep_offer = [&](const std::string& id) {
        auto found = ev.offers.find(id);
        step.offers.emplace_back(id, found == ev.offers.end()
                                         ? std::nullopt
                                         : std::optional<std::pair<std::string, properties>>(found->second));
    };
    if (ev.configurations.count(from_plugin))
        keep_offer(from_plugin);
    // The candidate and the ones it was inserted in front of, which the step
    // goes on to; the chain ends at the graph's plugin.
    for (std::string at = to_plugin; ev.configurations.count(at); at = target_of(ev, at))
        keep_offer(at);
    ev.dropped.push_back(std::move(step));
}

const std::string& interface_of(evaluator& ev, const std::string& plugin_db_id)
{
    auto found = ev.interfaces.find(plugin_db_id);
    if (found == ev.interfaces.end()) {
        const ptr_refcount<const mxcore::plugin_info> info = ev.plugin_db.describe_plugin(plugin_db_id);
        found = ev.interfaces.emplace(plugin_db_id, info ? info->get(mxcore::names::interface_type) : std::string())
                    .first;
    }
    return found->second;
}

} // namespace

std::string base_plugin_id(const std::string& id) { return id.substr(0, id.find('#')); }

std::string make_candidate_id(evaluator& ev, const std::string& plugin_db_id)
{
    auto counter = ev.suffix_counters.find(plugin_db_id);
    const uint32_t n = counter == ev.suffix_counters.end() ? 0 : counter->second + 1;
    ev.suffix_counters[plugin_db_id] = n;
    return plugin_db_id + mxbase::string_with_format("%c%u", '#', n);
}

std::string instance_key(const std::string& plugin_db_id, const properties& configuration)
{
    std::string key = plugin_db_id;
    for (const auto& entry : configuration) {
        key += '\0';
        key += entry.first;
    }
    return key;
}

std::string add_candidate(evaluator& ev, const std::string& plugin_db_id, const properties& configuration)
{
    const std::string id = make_candidate_id(ev, plugin_db_id);
    ev.configurations[id] = configuration;
    ev.candidate_order.push_back(id);

    ptr_refcount<mxcore::media>& instance = ev.instances[instance_key(plugin_db_id, configuration)];
    if (!instance) {
        // An exact lookup: a database id is not a pattern.
        ptr_refcount<mxcore::plugin> created;
        if (ev.plugin_db.is_registered(plugin_db_id))
            created = ev.plugin_db.create_plugin(plugin_db_id, id);
        if (!created) {
            mxcore::report(evaluators_source_path, __LINE__, "graph", report_kind_plugin_db, 1,
                           "plugin '%s' not found in plugin database", plugin_db_id.c_str());
            mxbase::es::arg::raise(evaluators_source_path, __LINE__, "plugin not found in plugin database");
        }
        instance = ptr_refcount<mxcore::media>(dynamic_cast<mxcore::media*>(created.get()));
        if (!instance) {
            mxcore::report(evaluators_source_path, __LINE__, "graph", report_kind_plugin_db, 1,
                           "plugin '%s' is not a media plugin", plugin_db_id.c_str());
            mxbase::es::arg::raise(evaluators_source_path, __LINE__, "plugin is not a media plugin");
        }
    }
    restore_offers(ev, id, *instance);
    instance->configure(configuration);
    instance->update();
    return id;
}

ptr_refcount<mxcore::media> candidate_instance(evaluator& ev, const std::string& candidate_id)
{
    auto found = ev.instances.find(instance_key(base_plugin_id(candidate_id), configuration_of(ev, candidate_id)));
    if (found == ev.instances.end() || !found->second) {
        mxcore::report(evaluators_source_path, __LINE__, "evaluator", report_kind_lookup, 3, "graph id '%s' not found",
                       candidate_id.c_str());
        mxbase::es::arg::raise(evaluators_source_path, __LINE__, "graph id not found");
    }
    return found->second;
}

const std::vector<std::string>& dsp_plugin_cache(const mxcore::plugin_db& db)
{
    // A function-local static: its first filling runs once, also when two
    // searches start at the same time.
    static const std::vector<std::string> ids = db.find_plugins("media/dsp/.+");
    return ids;
}

namespace {

// The finders over the dsp plugins a search has described.
void find_configurable_candidates_in(const std::vector<described_dsp_plugin>& plugins, const properties& needed,
                                     candidate_map& found)
{
    for_each_dsp_plugin(plugins, [&](const std::string& id, const mxcore::plugin_info& info,
                                const mxcore::out_media_node& out) {
        for (const auto& [name, value] : needed) {
            if (!out.get_configurable().is_present(name))
                continue;
            const auto constraint = info.configuration_constraints().get_constraint(name);
            if (!constraint) {
                mxcore::report(evaluators_source_path, __LINE__, "graph", report_kind_negotiation, 3,
                               "can't find a constraint for '%s'", name.c_str());
                continue;
            }
            if (constraint->is_valid(value.get(), 0))
                found[id].push_back(name);
        }
    });
}

void find_fixed_candidates_in(const std::vector<described_dsp_plugin>& plugins, const properties& needed,
                              candidate_map& found)
{
    for_each_dsp_plugin(plugins, [&](const std::string& id, const mxcore::plugin_info& info,
                                const mxcore::out_media_node& out) {
        const auto inputs = info.inputs();
        for (const auto& [name, value] : needed) {
            // The fixed value must be the needed one, compared by content.
            auto fixed = out.get_fixed().find(name);
            if (fixed == out.get_fixed().end() || !(*fixed->second == *value))
                continue;
            // A plugin whose input must already have exactly that value
            // changes nothing about it. An input qualifies through a
            // requirement group that leaves the value open, so one that
            // declares no group does not; a plugin without inputs does.
            bool qualifies = inputs.empty();
            if (!qualifies) {
                for (const auto& [group_name, group] : inputs.front()->get_active_requirement_groups()) {
                    const auto constraint = group ? group->get_constraint(name) : nullptr;
                    if (!constraint || !constraint->exact_match(value.get())) {
                        qualifies = true;
                        break;
                    }
                }
            }
            if (qualifies)
                found[id].push_back(name);
        }
        auto entry = found.find(id);
        if (entry != found.end()) {
            entry->second.sort();
            entry->second.unique();
        }
    });
}

void find_generating_candidates_in(const std::vector<described_dsp_plugin>& plugins, const properties& needed,
                                   candidate_map& found)
{
    for_each_dsp_plugin(plugins, [&](const std::string& id, const mxcore::plugin_info&,
                                const mxcore::out_media_node& out) {
        for (const auto& entry : needed) {
            if (out.get_generates().is_present(entry.first))
                found[id].push_back(entry.first);
        }
    });
}

} // namespace

void find_configurable_candidates(const mxcore::plugin_db& db, const properties& needed, candidate_map& found)
{
    find_configurable_candidates_in(describe_dsp_plugins(db), needed, found);
}

void find_fixed_candidates(const mxcore::plugin_db& db, const properties& needed, candidate_map& found)
{
    find_fixed_candidates_in(describe_dsp_plugins(db), needed, found);
}

void find_generating_candidates(const mxcore::plugin_db& db, const properties& needed, candidate_map& found)
{
    find_generating_candidates_in(describe_dsp_plugins(db), needed, found);
}

uint32_t branch_score(const branch& converters)
{
    constexpr double largest = std::numeric_limits<uint32_t>::max();
    uint32_t score = 0;
    double weight = 1.0;  // 20 to the power of the number of alternatives counted so far
    for (const evaluated_plugin& plugin : converters) {
        if (plugin.alternative == 1)
            continue;
        const double alternative = plugin.alternative == 0 ? 1.0 : double(plugin.alternative);
        const double sum = (alternative - 1.0) * weight + double(score);
        // Saturates rather than wrapping round: a deep branch of alternatives
        // must never look better than a shallow one.
        score = sum >= largest ? std::numeric_limits<uint32_t>::max() : uint32_t(sum);
        weight *= 20.0;
    }
    return score;
}

void order_results(scored_branch_list& results)
{
    // Not a strict weak ordering: the resulting order is the one this list's
    // own merge sort produces (std::sort with it would be undefined).
    results.sort([](const scored_branch& a, const scored_branch& b) {
        return a.first.size() < b.first.size() && a.second < b.second;
    });
    // Drops the repeats of a branch: the same score and the same plugins in
    // the same order as a branch kept before it. (Comparing with the last
    // kept branch alone would also drop distinct branches, since the sort
    // above does not order the list by plugin ids.)
    std::set<std::pair<uint32_t, std::vector<std::string>>> seen;
    for (auto it = results.begin(); it != results.end();) {
        std::vector<std::string> plugin_ids;
        for (const evaluated_plugin& plugin : it->first)
            plugin_ids.push_back(plugin.plugin_id);
        if (seen.emplace(it->second, std::move(plugin_ids)).second)
            ++it;
        else
            it = results.erase(it);
    }
}

bool evaluate_step(evaluator& ev, const std::string& from_plugin, const std::string& to_plugin,
                   const std::string& from_node, const std::string& to_node, scored_branch_list& results,
                   int max_depth, int& depth, media_proxy* from_proxy, media_proxy* to_proxy, branch chain)
{
    if (max_depth < depth) {
        ++ev.depth_cutoffs;
        if (ev.deepening)
            record_dropped_step(ev, from_plugin, to_plugin, from_node, to_node, depth, chain);
        return false;
    }
    mxcore::trace("********** evaluate %d: '%s':'%s' ---> '%s':'%s'\n", depth, from_plugin.c_str(),
                  from_node.c_str(), to_plugin.c_str(), to_node.c_str());

    const std::string from_id = from_proxy->get_id();
    const std::string to_id = to_proxy->get_id();
    const bool from_is_candidate = from_plugin != from_id;
    const bool to_is_candidate = to_plugin != to_id;

    // The from side, and what it gives.
    const ptr_refcount<mxcore::media> from_instance =
        from_is_candidate ? prepared_instance(ev, from_plugin) : from_proxy->get_plugin();
    const mxcore::out_media_node* from_out = from_instance->get_out_node_const(from_node);
    if (!from_out)
        return false;  // the plugin has no such output: it refuses the stream
    const properties offered = from_out->get_current();
    if (from_is_candidate) {
        // A candidate that gives what it was offered changes nothing. (An in
        // node that would not take its own output cannot have been offered it.)
        const std::string in_name = from_instance->select_in_node(offered);
        const mxcore::in_media_node* in = in_name.empty() ? nullptr : from_instance->get_in_node_const(in_name);
        if (in && in->get_evaluation().equals(offered))
            return false;
    }
    // Taken now: the to side may share this instance and reconfigure it.
    const float quality_change = from_instance->get_quality_change();
    const float data_mass_change = from_instance->get_data_mass_change();

    // The to side, and its answer to the offer.
    // The from side's interface, read before the to side may reconfigure a
    // shared instance.
    const std::string from_interface = from_is_candidate ? from_instance->get_info().get(mxcore::names::interface_type)
                                                         : std::string();
    const ptr_refcount<mxcore::media> to_instance =
        to_is_candidate ? prepared_instance(ev, to_plugin) : to_proxy->get_plugin();
    const std::vector<properties> problems = to_instance->evaluate_in_node(to_node, offered, 0);
    if (to_is_candidate) {
        record_offer(ev, to_plugin, to_node, offered);
        ev.instance_holders[instance_key(base_plugin_id(to_plugin), configuration_of(ev, to_plugin))] = to_plugin;
    }
    if (depth == 0 && !ev.first_offer_seen) {
        ev.first_offer_seen = true;
        ev.first_problems = problems;
    }

    if (problems.empty()) {
        // Only a candidate is updated here. The graph's own destination is
        // updated when it is really connected: updating it now would let it
        // change its nodes behind the graph's node propagation.
        if (to_is_candidate)
            to_instance->update();
        if (from_is_candidate) {
            const uint32_t alternative = target_of(ev, from_plugin) == to_plugin ? alternative_of(ev, from_plugin) : 1;
            chain.emplace_back(base_plugin_id(from_plugin), configuration_of(ev, from_plugin), alternative,
                               double(quality_change), double(data_mass_change));
        }
        if (!to_is_candidate) {
            const uint32_t score = branch_score(chain);
            results.emplace_back(std::move(chain), score);
            if (ev.deepening)
                ev.result_paths.push_back(ev.path);
            return true;
        }
        // The chain goes on from the candidate towards the plugin it was
        // inserted for, into the in node it was inserted in front of.
        const std::string next = target_of(ev, to_plugin);
        const std::string next_node = ev.target_nodes[to_plugin];
        const std::string next_from_node = to_instance->select_out_node(offered);
        if (next_from_node.empty())
            return false;  // refused
        return evaluate_step(ev, to_plugin, next, next_from_node, next_node, results, max_depth, depth, from_proxy,
                             to_proxy, chain);
    }

    // Refused: try to insert a plugin in front of the to plugin, for each
    // requirement alternative it named.
    bool result = false;
    const std::string to_interface = to_is_candidate ? to_instance->get_info().get(mxcore::names::interface_type)
                                                     : std::string();
    uint32_t number = problems.size() == 1 ? 1 : 2;
    uint32_t tried = 0;
    for (const properties& needed : problems) {
        const uint32_t k = number++;
        // A candidate inserted for one alternative is followed only by that
        // alternative of the same plugin.
        if (alternative_of(ev, from_plugin) != k && from_is_candidate && target_of(ev, from_plugin) == to_plugin)
            continue;

        bool something_missing = false;
        for (const auto& entry : needed)
            if (!offered.is_present(entry.first))
                something_missing = true;

        candidate_map configurable, candidates;
        find_configurable_candidates_in(dsp_plugins_of(ev), needed, configurable);
        find_fixed_candidates_in(dsp_plugins_of(ev), needed, candidates);
        if (something_missing) {
            candidate_map generating;
            find_generating_candidates_in(dsp_plugins_of(ev), needed, generating);
            if (generating.empty())
                continue;
            candidates.insert(generating.begin(), generating.end());
        }
        candidates.insert(configurable.begin(), configurable.end());
        if (candidates.empty())
            continue;

        for (const auto& candidate : candidates) {
            const std::string& plugin_db_id = candidate.first;
            // An encoder of the chain is never followed by a decoder: that
            // would only give back, at a loss, what the chain had before.
            const std::string& interface = interface_of(ev, plugin_db_id);
            if ((interface == decoder_interface && from_interface == encoder_interface) ||
                (interface == encoder_interface && to_interface == decoder_interface))
                continue;
            properties configuration;
            auto settable = configurable.find(plugin_db_id);
            if (settable != configurable.end())
                for (const std::string& name : settable->second)
                    configuration.set(name, needed.find(name)->second);
            if (!configuration.empty() && to_is_candidate && configuration_of(ev, to_plugin).equals(configuration))
                continue;

            const std::string id = add_candidate(ev, plugin_db_id, configuration);
            ev.alternatives[id] = k;
            ev.targets[id] = to_plugin;
            ev.target_nodes[id] = to_node;

            const std::string in_name = candidate_instance(ev, id)->select_in_node(offered);
            if (in_name.empty())
                continue;  // the candidate refuses the stream
            int next_depth = depth + 1;
            // Each try starts from the offers this step saw.
            const std::size_t mark = ev.offer_changes.size();
            ev.path.push_back(tried++);
            if (evaluate_step(ev, from_plugin, id, from_node, in_name, results, max_depth, next_depth, from_proxy,
                              to_proxy, chain))
                result = true;
            ev.path.pop_back();
            undo_offers(ev, mark);
        }
    }
    if (depth == 0 && !ev.deepening)
        order_results(results);
    return result;
}

bool search_converters(evaluator& ev, media_proxy* from_proxy, const std::string& from_node, media_proxy* to_proxy,
                       const std::string& to_node, scored_branch_list& results, int max_depth, search_mode mode)
{
    const std::string from_id = from_proxy->get_id();
    const std::string to_id = to_proxy->get_id();
    if (mode == search_mode::to_max_depth || max_depth <= 0) {
        int depth = 0;
        return evaluate_step(ev, from_id, to_id, from_node, to_node, results, max_depth, depth, from_proxy, to_proxy,
                             branch());
    }
    // Depth 0 first; then each depth takes up the steps the one before
    // dropped, so that no step is made twice.
    ev.deepening = true;
    std::vector<std::pair<std::vector<uint32_t>, scored_branch>> found;
    auto keep_found = [&](scored_branch_list& branches) {
        auto path = ev.result_paths.begin();
        for (auto& scored : branches)
            found.emplace_back(std::move(*path++), std::move(scored));
        ev.result_paths.clear();
    };
    {
        scored_branch_list branches;
        int depth = 0;
        evaluate_step(ev, from_id, to_id, from_node, to_node, branches, 0, depth, from_proxy, to_proxy, branch());
        keep_found(branches);
    }
    for (int limit = 1; limit <= max_depth; ++limit) {
        // When a deeper search cannot change the answer. The depth limit
        // enters a search only as the test that drops a step deeper than it,
        // and a step sees only its own chain: restore_offers gives a shared
        // instance the offers of the candidate it serves, and undo_offers
        // takes back, before the next alternative, what a tried one offered.
        // A search to `limit` that dropped no step has therefore made every
        // step that a search to any larger depth makes: the same branches,
        // and (sorted by their paths) in the same order, so every choice made
        // from them is the same.
        //
        // The score rules give no bound that would stop sooner, so the
        // search stops only there (or at max_depth). A branch's quality and
        // data-mass factors are whatever its plugins report, below or above
        // 1, so a longer branch may be lossless where every shorter one is
        // lossy, or lighter than all of them. Nor is a longer branch that
        // loses harmless: get_best_branch normalises the quality and data
        // mass sums over the whole list, so a branch that widens their range
        // shifts the weight between quality and data mass for all others
        // (and one that takes the quality spread past 0.001 lets quality
        // count at all); and order_results' predicate is no strict weak
        // ordering, so a longer branch can reorder two shorter ones of
        // different scores in the merge and change which of two equal
        // choices comes first.
        if (ev.dropped.empty())
            break;
        std::vector<evaluator::dropped_step> dropped;
        dropped.swap(ev.dropped);
        ev.depth_cutoffs = 0;  // counts the steps dropped at the last depth searched
        for (evaluator::dropped_step& step : dropped) {
            for (auto& [id, offer] : step.offers) {
                if (offer)
                    ev.offers[id] = std::move(*offer);
                else
                    ev.offers.erase(id);
                // An instance holding this candidate's offers may hold others.
                auto holder = ev.instance_holders.find(instance_key(base_plugin_id(id), configuration_of(ev, id)));
                if (holder != ev.instance_holders.end() && holder->second == id)
                    holder->second.clear();
            }
            ev.offer_changes.clear();
            ev.path = std::move(step.path);
            scored_branch_list branches;
            int depth = step.depth;
            evaluate_step(ev, step.from_plugin, step.to_plugin, step.from_node, step.to_node, branches, limit, depth,
                          from_proxy, to_proxy, std::move(step.chain));
            keep_found(branches);
        }
    }
    ev.dropped.clear();
    ev.deepening = false;
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [path, scored] : found)
        results.push_back(std::move(scored));
    order_results(results);
    return !found.empty();
}

void record_failed_search(const evaluator& ev, const mxcore::in_media_node& in_node, connection_failure& failure)
{
    const auto& groups = in_node.get_active_requirement_groups();
    const bool paired = ev.first_problems.size() == groups.size();
    size_t index = 0;
    for (const auto& [name, group] : groups) {
        connection_failure::requirement_group entry;
        entry.name = name;
        entry.requirements =
            group ? mxbase::strutil::replace(group->describe(), {{'\n', ", "}}) : std::string("(unknown)");
        if (paired)
            entry.needs = ev.first_problems[index];
        failure.groups.push_back(std::move(entry));
        ++index;
    }
    if (!paired)
        failure.unpaired_needs = ev.first_problems;

    for (const std::string& id : ev.candidate_order) {
        connection_failure::candidate use{base_plugin_id(id), configuration_of(ev, id), target_of(ev, id)};
        const bool seen = std::any_of(failure.candidates.begin(), failure.candidates.end(), [&](const auto& c) {
            return c.plugin_id == use.plugin_id && c.in_front_of == use.in_front_of &&
                   c.configuration.equals(use.configuration);
        });
        if (!seen)
            failure.candidates.push_back(std::move(use));
    }
    failure.known_converters = dsp_plugin_cache(ev.plugin_db).size();
    failure.depth_cutoffs = ev.depth_cutoffs;
}

} // namespace mxencode
