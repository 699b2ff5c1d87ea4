// The search for chains of converting plugins between an out node and an in
// node. It explores, depth first, the dsp plugins of the plugin database that
// could produce what the in node needs, on throw-away instances that never
// join a graph, and returns every chain that works (a branch) with its score.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "mxbase/refcount.h"
#include "mxcore/media.h"
#include "mxcore/plugin_db.h"
#include "mxcore/properties.h"
#include "mxencode/graph.h"
#include "../report_codes.h"

namespace mxencode {

class media_proxy;

// Plugin database id to the names of the needed properties that make the
// plugin a candidate.
using candidate_map = std::map<std::string, std::list<std::string>>;

// A dsp plugin of the process-wide list that the search's database
// describes with at least one output: its description and first output.
struct described_dsp_plugin {
    std::string id;
    mxbase::ptr_refcount<const mxcore::plugin_info> info;
    mxbase::ptr_refcount<mxcore::out_media_node> first_output;
};

// The state of one search. A candidate is one planned use of a dsp plugin,
// named by its database id, '#' and a number counted per plugin.
struct evaluator {
    explicit evaluator(const mxcore::plugin_db& db) : plugin_db(db) {}

    const mxcore::plugin_db& plugin_db;
    // The throw-away plugin instances, created on first use and reconfigured
    // before every use. Configuring merges into what an instance already
    // holds, so candidates of one plugin share an instance only when their
    // configurations set the same keys (see instance_key).
    std::map<std::string, mxbase::ptr_refcount<mxcore::media>> instances;
    // Per candidate id: its configuration, the plugin (graph id or candidate
    // id) in front of which it was inserted, that plugin's in node, and the
    // number of the requirement alternative it serves.
    std::map<std::string, mxcore::properties> configurations;
    std::map<std::string, std::string> targets;
    std::map<std::string, std::string> target_nodes;
    std::map<std::string, uint32_t> alternatives;
    // Per candidate id: the in node it was last offered a stream on along the
    // chain being built, and that stream. A shared instance is given back
    // the offers of the candidate it serves before each use, so that what a
    // step sees depends on its chain alone, never on the steps visited before.
    std::map<std::string, std::pair<std::string, mxcore::properties>> offers;
    // Per instance key: the candidate whose offers the instance holds now.
    std::map<std::string, std::string> instance_holders;
    // The offers made below the step being tried, undone before its next
    // alternative is tried: the candidate and its record before.
    struct offer_change {
        std::string candidate;
        bool had = false;
        std::pair<std::string, mxcore::properties> before;
    };
    std::vector<offer_change> offer_changes;

    // A deepening search (search_converters): its steps keep the results in
    // the order found, number them by the path that led there, and record
    // the steps the depth limit dropped, to be taken up one depth deeper.
    struct dropped_step {
        std::string from_plugin, to_plugin, from_node, to_node;
        int depth = 0;
        branch chain;
        std::vector<uint32_t> path;
        // The offers of the candidates the step starts from and ends at.
        std::vector<std::pair<std::string, std::optional<std::pair<std::string, mxcore::properties>>>> offers;
    };
    bool deepening = false;
    // The number of each alternative and candidate tried, step by step from
    // the start: results sorted by their paths are in the order that one
    // search to the full depth finds them.
    std::vector<uint32_t> path;
    std::vector<std::vector<uint32_t>> result_paths;  // one per result, in the order appended
    std::vector<dropped_step> dropped;
    // Per plugin database id: the last number given to one of its candidates.
    std::map<std::string, uint32_t> suffix_counters;

    // The descriptions the finders read, looked up once per search.
    std::vector<described_dsp_plugin> dsp_plugins;
    bool dsp_plugins_described = false;
    std::map<std::string, std::string> interfaces;  // plugin database id -> "interface.type"

    // What the account of a search that found nothing tells.
    std::vector<std::string> candidate_order;       // candidate ids as registered
    std::vector<mxcore::properties> first_problems;  // what the destination needed first
    bool first_offer_seen = false;
    uint32_t depth_cutoffs = 0;  // steps dropped by the depth limit (at the last depth searched)
};

// The part of a candidate id before the first '#', or the whole id.
std::string base_plugin_id(const std::string& id);
// The next candidate id of plugin database id `plugin_db_id`.
std::string make_candidate_id(evaluator& ev, const std::string& plugin_db_id);
// Registers a candidate of `plugin_db_id` with `configuration` and returns its id.
std::string add_candidate(evaluator& ev, const std::string& plugin_db_id, const mxcore::properties& configuration);
// The instance of a candidate's plugin (for its configuration's keys).
mxbase::ptr_refcount<mxcore::media> candidate_instance(evaluator& ev, const std::string& candidate_id);
// The key of the instance a candidate uses: its plugin and configuration keys.
std::string instance_key(const std::string& plugin_db_id, const mxcore::properties& configuration);

// The ids of every "media/dsp/" plugin of the database of the first search in
// the process; kept for the life of the process.
const std::vector<std::string>& dsp_plugin_cache(const mxcore::plugin_db& db);

// The dsp plugins that could give one of the needed properties: by
// configuration, as a fixed output value, or by generating it.
void find_configurable_candidates(const mxcore::plugin_db& db, const mxcore::properties& needed,
                                  candidate_map& found);
void find_fixed_candidates(const mxcore::plugin_db& db, const mxcore::properties& needed, candidate_map& found);
void find_generating_candidates(const mxcore::plugin_db& db, const mxcore::properties& needed,
                                candidate_map& found);

// The score of a branch (saturating at the largest unsigned 32-bit value).
uint32_t branch_score(const branch& converters);
// Sorts the results shortest and lowest score first and drops the duplicates.
void order_results(scored_branch_list& results);

// One step of the search from (from_plugin, from_node) to (to_plugin, to_node):
// graph ids of the two real plugins (reached through their proxies) or
// candidate ids. Appends complete branches to `results`; true when one was
// appended below this step.
bool evaluate_step(evaluator& ev, const std::string& from_plugin, const std::string& to_plugin,
                   const std::string& from_node, const std::string& to_node, scored_branch_list& results,
                   int max_depth, int& depth, media_proxy* from_proxy, media_proxy* to_proxy, branch chain);

// A whole search from the real (from_proxy, from_node) to the real
// (to_proxy, to_node), its branches appended to `results` in order. Deepening
// searches to depth 0, then takes up at each next depth only the steps the
// one before dropped, and stops at the first depth that dropped none (see
// search_converters in evaluators.cpp); to_max_depth runs the search once.
// Both give the same branches in the same order.
enum class search_mode { to_max_depth, deepening };
bool search_converters(evaluator& ev, media_proxy* from_proxy, const std::string& from_node, media_proxy* to_proxy,
                       const std::string& to_node, scored_branch_list& results, int max_depth, search_mode mode);

// Why a search found no branch, into `failure`: what each requirement group
// of the in node needed, the candidates tried and the chains cut off.
void record_failed_search(const evaluator& ev, const mxcore::in_media_node& in_node, connection_failure& failure);

} // namespace mxencode
