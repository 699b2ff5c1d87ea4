// A graph is one transcoding job in the making: media plugins from a plugin
// database, each wrapped in a media proxy owned by the graph, joined out node
// to in node through shared buffers.
#pragma once

#include "mxencode/export.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "mxbase/refcount.h"
#include "mxbase/thread.h"
#include "mxcore/constraint_db.h"
#include "mxcore/media.h"
#include "mxcore/plugin_db.h"
#include "mxcore/properties.h"
#include "mxcore/thread_comm.h"
#include "mxencode/connection_failure.h"

namespace mxencode {

class graph_buffer;
class media_proxy;
class runtimecontroller;

// The plugin-level record of a plugin's links: who feeds it, whom it feeds.
// A link recorded twice appears twice.
struct par_child_ref {
    std::list<std::string> parents;
    std::list<std::string> children;
};

// One node-to-node link. A sloppy link was requested while the upstream node
// was not final; it has no buffer and is made real by a later reconnection.
struct precise_connection_ref {
    std::string from_plugin;
    std::string from_node;
    std::string to_plugin;
    std::string to_node;
    bool sloppy = false;

    precise_connection_ref() = default;
    precise_connection_ref(std::string from_plugin_, std::string from_node_, std::string to_plugin_,
                           std::string to_node_, bool sloppy_)
        : from_plugin(std::move(from_plugin_)), from_node(std::move(from_node_)),
          to_plugin(std::move(to_plugin_)), to_node(std::move(to_node_)), sloppy(sloppy_)
    {
    }
};

// One converting plugin of a branch: a chain of converters to insert between
// an out node and an in node, in stream order. Ordered by plugin id alone.
class MXENCODE_API evaluated_plugin {
public:
    std::string plugin_id;             // plugin database id
    mxcore::properties configuration;  // the configuration to create it with
    uint32_t alternative = 1;          // requirement alternative downstream it satisfies
    double quality_change = 1.0;
    double data_mass_change = 1.0;

    evaluated_plugin() = default;
    evaluated_plugin(std::string id, mxcore::properties config, uint32_t alt = 1, double quality = 1.0,
                     double data_mass = 1.0)
        : plugin_id(std::move(id)), configuration(std::move(config)), alternative(alt),
          quality_change(quality), data_mass_change(data_mass)
    {
    }

    bool operator<(const evaluated_plugin& other) const { return plugin_id < other.plugin_id; }
};

using branch = std::list<evaluated_plugin>;

// Auto-connection.
// A branch found by the search with its score: 0 when every converter serves
// the only requirement alternative downstream; choosing other alternatives
// raises it, the more the further downstream they are.
using scored_branch = std::pair<branch, uint32_t>;
using scored_branch_list = std::list<scored_branch>;

class MXENCODE_API graph {
public:
    graph(const std::string& id, const mxcore::plugin_db& db);
    ~graph();
    graph(const graph&) = delete;
    graph& operator=(const graph&) = delete;

    const std::string& get_id() const { return id_; }
    void set_id(const std::string& id) { id_ = id; }
    const mxcore::plugin_db& get_plugin_db() const { return plugin_db_; }

    const std::list<std::string>& get_importers() const { return importers_; }
    const std::list<std::string>& get_exporters() const { return exporters_; }
    const std::map<std::string, par_child_ref>& get_connections() const { return connections_; }
    const std::list<precise_connection_ref>& get_precise_connections() const { return precise_connections_; }
    const std::map<std::string, mxbase::ptr_refcount<graph_buffer>>& get_buffers() const { return buffers_; }
    const std::map<std::string, media_proxy*>& get_proxies() const { return proxies_; }

    // The controller that gets the proxies' reports (not owned; null: none).
    // Setting it waits until no proxy thread is inside a call to the previous
    // one, so that a controller whose run has returned is never called again.
    void set_runtimecontroller(runtimecontroller* controller);
    runtimecontroller* get_runtimecontroller() const { return runtimecontroller_.load(); }

    // Plugins and ids.
    const std::string& add_plugin(const std::string& plugin_db_id, const std::string& origin,
                                  const mxcore::properties& configuration, const std::string& wanted_id);
    const media_proxy* get_media_proxy_const(const std::string& graph_id) const;
    bool is_importer(const std::string& graph_id) const;
    bool is_exporter(const std::string& graph_id) const;
    bool is_auto_inserted(const std::string& graph_id) const;
    void configure_plugin(const std::string& graph_id, const mxcore::properties& configuration);
    void remove_plugin(const std::string& graph_id);

    // Connections.
    bool connect(const std::string& from_plugin, const std::string& from_node, const std::string& to_plugin,
                 const std::string& to_node, int max_depth);
    bool connect(const std::string& from_path, const std::string& to_path, int max_depth);
    bool live_connect(const std::string& from_plugin, const std::string& from_node,
                      const std::string& to_plugin, const std::string& to_node, int max_depth);
    bool live_connect(const std::string& from_path, const std::string& to_path, int max_depth);
    bool connect_from_plugin(const std::string& from_plugin, const std::string& to_plugin,
                             const std::string& to_node, int max_depth);
    bool connect_to_plugin(const std::string& from_plugin, const std::string& from_node,
                           const std::string& to_plugin, int max_depth);
    bool disconnect(const std::string& from_plugin, const std::string& from_node, const std::string& to_plugin,
                    const std::string& to_node);
    mxbase::ptr_refcount<graph_buffer> get_buffer(const std::string& buffer_id) const;
    bool reconnect_in_node(const std::string& graph_id, const std::string& in_node);
    bool reconnect_out_node(const std::string& graph_id, const std::string& out_node);
    // Why a connection could not be made: after a connect or reconnect call
    // above answered false, or after optimize() left a connection unmade,
    // the last failure since that call began (cause none: nothing failed).
    // The calls the graph makes from inside another add to the outer one's
    // record rather than clearing it.
    const connection_failure& last_connection_failure() const { return last_failure_; }

    // Proxy settings, by graph id (an unknown one raises "graph id not found").
    void add_proxy_frame_bypass_constraint(const std::string& graph_id,
                                           const mxbase::ptr_refcount<mxcore::constraint_db>& c,
                                           const std::string& in_node);
    void add_proxy_frame_run_constraint(const std::string& graph_id,
                                        const mxbase::ptr_refcount<mxcore::constraint_db>& c,
                                        const std::string& in_node);
    void add_proxy_track_bypass_constraint(const std::string& graph_id,
                                           const mxbase::ptr_refcount<mxcore::constraint_db>& c,
                                           const std::string& in_node);
    void add_proxy_track_run_constraint(const std::string& graph_id,
                                        const mxbase::ptr_refcount<mxcore::constraint_db>& c,
                                        const std::string& in_node);
    void clear_proxy_frame_bypass_constraint(const std::string& graph_id, const std::string& in_node);
    void set_proxy_looping(const std::string& graph_id, bool looping, const std::string& in_node);
    void set_proxy_start_time(const std::string& graph_id, double seconds, const std::string& in_node);
    void set_proxy_stop_time(const std::string& graph_id, double seconds, const std::string& in_node);
    // The seconds of stream the in node's plugin is handed in all, across loops.
    void set_proxy_play_length(const std::string& graph_id, double seconds, const std::string& in_node);
    void set_time_on_proxy(const std::string& graph_id, double seconds);

    // Auto-connection.
    // The branches of converting plugins that would join the out node to the
    // in node, appended to `results` (shorter branches with lower scores
    // before longer ones with higher scores, repeats left out); a branch holds at most
    // max_depth plugins (0: only a direct connection). True when one was found.
    // While the out node's properties are not final only the media type is
    // tested and `results` stays as it is.
    bool evaluate(const std::string& from_plugin, const std::string& from_node, const std::string& to_plugin,
                  const std::string& to_node, scored_branch_list& results, int max_depth);
    // The best of those branches into `best` (left as it is when none is found).
    bool evaluate_best(const std::string& from_plugin, const std::string& from_node, const std::string& to_plugin,
                       const std::string& to_node, branch& best, int max_depth);
    // The best branch of each score, best score first, appended to `branches`.
    bool evaluate_best_branchwise(const std::string& from_plugin, const std::string& from_node,
                                  const std::string& to_plugin, const std::string& to_node,
                                  std::list<branch>& branches, int max_depth);
    // Inserts a branch the caller chose (for example one of evaluate_best_branchwise).
    bool connect(const std::string& from_plugin, const std::string& from_node, const std::string& to_plugin,
                 const std::string& to_node, const branch& converters);

    // Importers and templates
    // An importer of `plugin_db_id` for the configuration's "url"; the new
    // graph id, or the empty string when there is no "url", no reader for it
    // or the importer's preflight refuses it.
    const std::string& add_importer(const std::string& plugin_db_id, const std::string& origin,
                                    const mxcore::properties& configuration, const std::string& wanted_id);
    // The first importer (by the database's search order, or only
    // `plugin_db_id` when given) whose preflight accepts `url`, connected to
    // it and configured; the new graph id, or the empty string when none does.
    // An importer that refuses `url` with a reason (get_refusal) ends the
    // search: the reason is reported and raised as es::arg. The source is
    // read once, through a replay reader that the chosen importer reads too.
    const std::string& add_any_importer(const std::string& url, const std::string& origin,
                                        const mxcore::properties& configuration, const std::string& plugin_db_id,
                                        const std::string& wanted_id);
    // A placeholder importer for the configuration's "url", replaced by a
    // real one in optimize(). Raises es::arg "no template importer found".
    const std::string& add_importer_template(const std::string& origin, const mxcore::properties& configuration,
                                             const std::string& wanted_id);
    // Joins the out ports of one sub graph to free in ports of another; the
    // number of connections made.
    unsigned connect_sub_graphs(const std::string& from_sub_graph, const std::string& to_sub_graph, bool live,
                                int max_depth);
    // The plugins whose origin is `sub_graph`, in graph-id order.
    std::list<std::string> get_sub_graph_plugin_ids(const std::string& sub_graph) const;
    std::map<std::string, const media_proxy*> get_sub_graph_proxies(const std::string& sub_graph) const;
    // A replaced template's id to the id of the importer that replaced it.
    const std::map<std::string, std::string>& get_alias_map() const { return alias_map_; }
    // The id a lookup of `graph_id` resolves to: itself when it is in the
    // graph, else its alias, else "".
    std::string resolve_graph_id(const std::string& graph_id) const;

    // Serialization
    // Writes the graph into `out` as a description: "id", "plugins" (graph-id
    // order, each with its flags, configuration and the links into it),
    // "subs-ins" / "subs-outs", "ins" and "outs"; entries already in `out`
    // with those keys are replaced.
    void encode(mxcore::properties& out) const;
    // Adds the plugins and links of a description to this graph, all plugins
    // before the first link, each link after those into its upstream plugin.
    // With `as_sub_graph` false the graph takes the description's id and port
    // lists; otherwise the plugins form a sub graph whose id (made unique when
    // taken) is returned. A malformed description raises es::arg naming the
    // entry before the graph is changed.
    std::string decode(const mxcore::properties& description, bool as_sub_graph);

    // Bypass, disable and optimize
    // Sets the proxy's bypass flag (an unknown id raises "graph id not found").
    void bypass_plugin(const std::string& graph_id, bool bypass);
    // Sets the disabled flag of the plugin and of the plugins that exist only
    // for it (those whose whole depending branch lies in the plugin's).
    void disable_plugin(const std::string& graph_id, bool disable);
    // Before a run: drops plugins that cannot or should not run, replaces
    // template importers, keeps only what lies between an importer and an
    // exporter, retries unfinished connections, draws the graph into
    // "1_pre_consolidate.dot" in the debug directory (best-effort: a failure
    // is traced on "graph:debug") and merges identical
    // plugins that read the same buffer.
    void optimize();

    // Node properties and drawings.
    // Graph id to the configurable property ids (the unfulfilled configuration
    // dependencies) of every plugin that has any, in graph-id order; entries
    // already in the map are appended to.
    void get_configurable_property_ids(std::map<std::string, std::vector<std::string>>& ids) const;
    // The ids of one plugin, appended; an unknown graph id raises es::arg "plugin not found".
    void get_configurable_property_ids(const std::string& graph_id, std::vector<std::string>& ids) const;
    bool has_configurable_propertys() const;
    void get_unfulfilled_config_dependencies(std::map<std::string, std::vector<std::string>>& deps) const;
    void get_unfulfilled_config_dependencies(const std::string& graph_id, std::vector<std::string>& deps) const;
    bool has_unfulfilled_config_dependecies() const;
    // True when the graph has an importer, an exporter and connections, every
    // connection is real and no downstream plugin still needs configuration.
    bool is_runnable() const;
    // Writes the graph as a Graphviz drawing to `path` (nothing for an empty
    // path), replacing the file (a new one 0600); `listing` also prints a text listing on the
    // debug channel "graph:debug".
    void print_graph_info(bool listing, const std::string& path) const;
    // The drawing print_graph_info writes, as DOT text.
    std::string drawing() const;
    // The drawing and the listing, to "apa.dot" in the debug directory.
    void print_graph_info_tmp() const;
    // `file_name` in the debug directory: the environment variable
    // MXENCODE_DEBUG_DIR, or the user's private temporary folder
    // (mxbase::env::user_temp_directory, which raises when it is unusable).
    static std::string debug_file_path(const std::string& file_name);

    // Reports of the proxies, handed to the run controller; without one they
    // are ignored. Called on proxy threads.
    void media_proxy_started(media_proxy* proxy);
    void media_proxy_idle(media_proxy* proxy);
    void media_proxy_stopped(media_proxy* proxy);
    void media_proxy_cmd(media_proxy* proxy, const mxbase::ptr_refcount<const mxcore::thread_comm_object>& request);
    void media_proxy_request_time(media_proxy* proxy, double seconds, const std::string& buffer_id);
    void media_proxy_properties_have_changed(media_proxy* proxy, const std::string& node_name);

private:
    // Tests of the graph's own machinery reach its private operations through it.
    friend class graph_internals;

    const std::string& internal_add_plugin(const std::string& plugin_db_id, const std::string& origin,
                                           const mxcore::properties& configuration,
                                           const std::string& wanted_id, mxbase::ptr_refcount<mxcore::media> plugin);
    mxbase::ptr_refcount<mxcore::media> create_plugin(const std::string& plugin_db_id, const std::string& wanted_id);
    std::string create_graph_id(const std::string& plugin_db_id, const std::string& wanted_id);
    media_proxy* get_media_proxy(const std::string& graph_id);
    mxbase::ptr_refcount<mxcore::media> get_plugin(const std::string& graph_id);
    mxbase::ptr_refcount<const mxcore::media> get_plugin(const std::string& graph_id) const;
    std::string get_plugin_id(const std::string& graph_id) const;
    // The plugin of a graph id, or null; never reports (for clean-up walks).
    mxbase::ptr_refcount<mxcore::media> find_plugin(const std::string& graph_id) const;
    bool is_reserved_or_present(const std::string& graph_id) const;

    bool internal_auto_connect(const std::string& from_plugin, const std::string& from_node,
                               const std::string& to_plugin, const std::string& to_node, int max_depth, bool live);
    bool internal_connect(const std::string& from_plugin, const std::string& from_node,
                          const std::string& to_plugin, const std::string& to_node, const branch& converters,
                          bool live);
    std::string create_buffer_id();
    void clear_buffer(const std::string& buffer_id);
    void remove_buffer(const std::string& buffer_id);
    void remove_in_node_connections(const std::string& graph_id, const std::string& in_node);
    void remove_out_node_connections(const std::string& graph_id, const std::string& out_node);
    void get_connected_in_nodes_and_plugins(const std::string& graph_id, const std::string& out_node,
                                            std::list<precise_connection_ref>& result) const;
    void get_connected_out_node_and_plugin(const std::string& graph_id, const std::string& in_node,
                                           precise_connection_ref& result) const;
    void release_reader(const std::string& upstream_id, const std::string& upstream_out_node,
                        const std::string& buffer_id, const std::string& reader_id,
                        const std::string& reader_in_node);
    void delete_proxy(const std::string& graph_id);
    void update_nodes(const std::string& graph_id);
    // Node properties and drawings.
    // Marks a graph id as having its nodes brought up to date (see graph_nodes.cpp).
    class node_update_guard;
    std::set<std::string> ids_in_node_update_;
    // Graph id to its connected in nodes as the last node check left them: the
    // connection id and the requirement groups the node was connected under.
    // The search updates a plugin while it offers a stream to one of its in
    // nodes, before the check runs, so the check compares with this record.
    struct checked_in_node {
        std::string connection_id;
        mxcore::in_media_node::group_map groups;
    };
    std::map<std::string, std::map<std::string, checked_in_node>> checked_in_nodes_;
    // Auto-connection.
    // The search behind evaluate; a search that finds nothing explains why in
    // `failure` (when given): what the out node gives, what the in node needs
    // and which converters were tried. `deepen`: search one depth after the
    // other and stop at the first whose branches no deeper search changes.
    bool search_branches(const std::string& from_plugin, const std::string& from_node,
                         const std::string& to_plugin, const std::string& to_node, scored_branch_list& results,
                         int max_depth, connection_failure* failure, bool deepen);
    bool search_best_branch(const std::string& from_plugin, const std::string& from_node,
                            const std::string& to_plugin, const std::string& to_node, branch& best, int max_depth,
                            connection_failure* failure);
    // Keeps `failure` as the last one and traces it on "graph:debug"; the
    // second form for a branch that internal_connect could not insert.
    void record_connection_failure(connection_failure failure);
    void record_insertion_failure(connection_failure failure, const branch& converters);
    // Clears the record when the outermost connect call begins (see graph_failures.h).
    class connect_call_scope;
    connection_failure last_failure_;
    unsigned connect_call_depth_ = 0;
    // Picks the branch with the best balance of quality (weight) and data mass (1 - weight).
    static void get_best_branch(float weight, const std::list<branch>& branches, branch& best);
    // Whether the out node's current properties are final.
    bool plugin_is_live(const std::string& graph_id, const std::string& out_node) const;
    bool plugin_is_live(const std::string& graph_id, const std::string& out_node,
                        std::set<std::pair<std::string, std::string>>& visiting) const;
    // The connections once asked for downstream of an out node (upstream of an
    // in node), looking through auto-inserted plugins; the direct links found
    // are undone, and the auto-inserted plugins passed through are removed
    // unless they still feed a reader the walk leaves alone.
    void get_next_non_auto_connections(const std::string& graph_id, const std::string& out_node,
                                       std::list<precise_connection_ref>& result, const std::string& origin_id,
                                       const std::string& origin_node);
    void get_previous_non_auto_connections(const std::string& graph_id, const std::string& in_node,
                                           std::list<precise_connection_ref>& result,
                                           const std::string& origin_id, const std::string& origin_node);
    // Whether any link, sloppy or real, leaves the plugin.
    bool feeds_any_reader(const std::string& graph_id) const;
    // The id and every plugin upstream (downstream) of it in the connection map.
    void add_backward_branch_to_list(const std::string& graph_id, std::set<std::string>& ids) const;
    void add_forward_branch_to_list(const std::string& graph_id, std::set<std::string>& ids) const;

    // Importers and templates
    void replace_template_importer(const std::string& template_id);
    // Whether an in node is taken: connected, or asked for by any precise
    // connection (a sloppy one too).
    bool in_node_is_taken(const std::string& graph_id, const std::string& in_node) const;

    // Bypass, disable and optimize
    // The graph ids reached from a plugin through node-precise links,
    // backward from an in node (every in node when empty) or forward from an
    // out node (every out node when empty), added to `ids`.
    void make_backward_depending_branch(const std::string& graph_id, std::set<std::string>& ids,
                                        const std::string& in_node) const;
    void make_forward_depending_branch(const std::string& graph_id, std::set<std::string>& ids,
                                       const std::string& out_node) const;
    // The same walks, each (plugin, node) followed once, so that a loop ends.
    void walk_backward_depending_branch(const std::string& graph_id, std::set<std::string>& ids,
                                        const std::string& in_node,
                                        std::set<std::pair<std::string, std::string>>& visited) const;
    void walk_forward_depending_branch(const std::string& graph_id, std::set<std::string>& ids,
                                       const std::string& out_node,
                                       std::set<std::pair<std::string, std::string>>& visited) const;
    void consolidate_branches();
    void consolidate_buffer_readers(const std::string& buffer_id);
    void consolidate_buffer_readers(const std::string& buffer_id, std::set<std::string>& visited);
    // Moves the links of a duplicate's out nodes to the keeper's out nodes of
    // the same names, then removes the duplicate.
    void merge_duplicate(const std::string& keeper_id, const std::string& duplicate_id);

    std::string id_;
    const mxcore::plugin_db& plugin_db_;
    uint32_t buffer_counter_ = 0;
    std::list<std::string> importers_;
    std::list<std::string> exporters_;
    std::map<std::string, par_child_ref> connections_;
    std::list<precise_connection_ref> precise_connections_;
    std::map<std::string, mxbase::ptr_refcount<graph_buffer>> buffers_;
    std::map<std::string, media_proxy*> proxies_;
    std::list<std::string> reserved_graph_ids_;
    std::map<std::string, std::string> alias_map_;
    std::map<std::string, std::list<std::string>> sub_graph_in_ports_;
    std::map<std::string, std::list<std::string>> sub_graph_out_ports_;
    std::list<std::string> out_ports_;
    std::list<std::string> in_ports_;
    // Read by proxy threads, set by the thread that runs the graph.
    std::atomic<runtimecontroller*> runtimecontroller_{nullptr};
    // Proxy calls inside the controller right now, and threads waiting in
    // set_runtimecontroller for them to end. The calls are counted in slots
    // of their own cache line, a thread always in the same one, so that
    // proxy threads reporting at once do not pull one count between cores;
    // the sum of the slots is the count.
    struct alignas(64) call_slot {
        std::atomic<uint32_t> calls{0};
    };
    static constexpr std::size_t call_slot_count = 8;
    std::array<call_slot, call_slot_count> controller_calls_;
    alignas(64) std::atomic<uint32_t> controller_waiters_{0};
    mxbase::mutex controller_mutex_;
    mxbase::condition controller_calls_ended_;

    // Runs `call` on the controller when one is set, counted in controller_calls_.
    template <class Call>
    void call_controller(Call call);
    // The calls counted in every slot.
    uint32_t controller_calls_now() const;
};

} // namespace mxencode
