// Plugins: the units of work of a graph.
//
// A plugin is created by a plugin database (plugin_db) from its database id
// ("media/dsp/scale") for one graph id, the plugin's identity inside one
// graph. It describes itself through its info (plugin_info): string values
// such as "db.id" and "interface.type", its nodes and the constraints of its
// configuration.
//
// The graph drives a plugin through the virtual operations below, always from
// one thread at a time:
//   configure(cfg)  merge a configuration into the plugin's configuration;
//   update()        recompute the out nodes from the configuration and the in
//                   nodes' evaluation or connection properties;
//   evaluate_in_node, connect_in_node, connect_out_node, *_disconnected
//                   make and break connections (see node.h);
//   init(), process(), set_time()
//                   run the plugin, one process() step at a time.
// The const queries (select_*_node, get_*_nodes_of_*, get_*_change and the
// configuration-state getters) change nothing and may be called at any time.
//
// Media plugins derive from media (media.h), which gives the node-based
// defaults of every operation; a plugin then only describes its nodes in its
// constructor and update(). This base gives neutral defaults: no nodes, no
// connection, nothing to process.
#pragma once

#include "mxcore/export.h"

#include "mxbase/refcount.h"
#include "mxcore/constraint.h"
#include "mxcore/constraint_db.h"
#include "mxcore/node.h"
#include "mxcore/properties.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace mxcore {

class plugin_proxy;

// What a plugin says about itself. The info of a live plugin shows the
// plugin's own current node objects, so a caller walking inputs()/outputs()
// sees the connections as they are now. The info of plugin_db::describe_plugin
// is the info of the database's prototype instance.
//
// The const operations may run on several threads at once.
class MXCORE_API plugin_info : public mxbase::object_refcount {
public:
    plugin_info() = default;
    plugin_info(const plugin_info&) = delete;
    plugin_info& operator=(const plugin_info&) = delete;

    // The value of `key` ("db.id", "interface.type", ...), "" when absent.
    std::string get(const std::string& key) const;
    // Every value, in key order.
    std::map<std::string, std::string> values() const;

    // The plugin's nodes, in the order they were added.
    std::vector<mxbase::ptr_refcount<in_media_node>> inputs() const;
    std::vector<mxbase::ptr_refcount<out_media_node>> outputs() const;

    // Configuration key to the constraint its value must meet.
    const constraint_db& configuration_constraints() const { return configuration_constraints_; }

    // Grows whenever a node is added or removed: a node found by name earlier
    // is still one of the plugin's while the count is the same.
    uint64_t nodes_version() const { return nodes_version_.load(std::memory_order_acquire); }

private:
    friend class plugin;
    friend class media;
    friend class plugin_description;

    mutable std::mutex mutex_;
    std::map<std::string, std::string> values_;
    std::vector<mxbase::ptr_refcount<in_media_node>> inputs_;
    std::vector<mxbase::ptr_refcount<out_media_node>> outputs_;
    // Changed with mutex_ held, after the node lists (release); read without
    // it (acquire), so that a reader seeing a count sees the lists it counts.
    std::atomic<uint64_t> nodes_version_{0};
    constraint_db configuration_constraints_;
};

class MXCORE_API plugin : public mxbase::object_refcount {
public:
    plugin(const plugin&) = delete;
    plugin& operator=(const plugin&) = delete;

    // The graph id this instance was created for.
    const std::string& get_id() const { return id_; }
    const plugin_info& get_info() const { return *info_; }
    // The same info as a shared object, for holders that outlive a call.
    mxbase::ptr_refcount<const plugin_info> get_info_ptr() const { return info_; }
    // The configuration as merged by configure().
    const properties& get_configuration() const { return configuration_; }

    // The nodes, in the order they were added (in nodes, out nodes).
    std::vector<mxbase::ptr_refcount<plugin_node>> inputs() const;
    std::vector<mxbase::ptr_refcount<plugin_node>> outputs() const;

    // The proxy through which the plugin reaches its buffers and the outside
    // world while it runs; null before one is set. Not owned.
    void set_proxy(plugin_proxy* proxy) { proxy_ = proxy; }
    plugin_proxy* get_proxy() const { return proxy_; }

    // --- virtual operations, in table order ---------------------------------

    ~plugin() override;
    // A hook the library does not call; does nothing by default.
    virtual void reset();
    // Merges `cfg` into the configuration: its keys replace or add entries, the
    // others stay. An override that checks the configuration calls this one to
    // store it. The plugin's update() applies it.
    virtual void configure(const properties& cfg);
    // The in node that takes a stream with the offered properties, or "" for none.
    virtual std::string select_in_node(const properties& offered) const;
    // The out node that emits a stream with the wanted properties, or "" for none.
    virtual std::string select_out_node(const properties& wanted) const;
    // The in nodes that feed out node `out`.
    virtual std::vector<std::string> get_in_nodes_of_out_node(const std::string& out) const;
    // The out nodes that in node `in` feeds.
    virtual std::vector<std::string> get_out_nodes_of_in_node(const std::string& in) const;
    // Recomputes the out nodes; may add or remove nodes and change requirement groups.
    virtual void update();
    // Offers a stream to in node `in`; returns one set of needed values per
    // requirement alternative the offer does not meet, empty when accepted.
    // The base refuses every offer with one empty set.
    virtual std::vector<properties> evaluate_in_node(const std::string& in, const properties& offered,
                                                     unsigned flags);
    // Connects in node `in` to `read_id`; false for an unknown node or a refusal.
    virtual bool connect_in_node(const std::string& in, const std::string& read_id);
    // Connects out node `out` to `write_id`; connecting it again to the same id
    // changes nothing.
    virtual void connect_out_node(const std::string& out, const std::string& write_id);
    // Tell the plugin that a node lost its connection; nothing happens for an
    // unknown or unconnected node.
    virtual void in_node_disconnected(const std::string& in);
    virtual void out_node_disconnected(const std::string& out);
    // Ready to run? True by default.
    virtual bool init();
    // One step of work; false when there is nothing more to do (the default).
    virtual bool process();
    // 1.0 means no change of quality (of data mass) from input to output.
    virtual float get_quality_change() const;
    virtual float get_data_mass_change() const;
    // Restart at play time `seconds`; does nothing by default.
    virtual void set_time(double seconds);

    // --- configuration state ------------------------------------------------

    // Appends the configuration keys that have a constraint.
    virtual void get_configurable_property_ids(std::vector<std::string>& out) const;
    // Appends the required configuration keys (set_required_configuration)
    // that the configuration lacks.
    virtual void get_unfulfilled_config_deps(std::vector<std::string>& out) const;
    virtual bool has_unfulfilled_config_deps() const;

protected:
    // `db_id` becomes the info's "db.id", `graph_id` the plugin's id.
    plugin(const std::string& db_id, const std::string& graph_id);

    // Sets an info value such as "interface.type" ("importer", "exporter").
    void set_info_value(const std::string& key, const std::string& value);
    // Declares the constraint a configuration key's value must meet; null
    // removes it. Declare them in the constructor: the info is shared.
    void set_configuration_constraint(const std::string& key, mxbase::ptr_refcount<const constraint> c);
    // The keys the plugin cannot run without, in the order given.
    void set_required_configuration(std::vector<std::string> keys) { required_keys_ = std::move(keys); }
    const std::vector<std::string>& get_required_configuration() const { return required_keys_; }

    // The info the nodes live in (media.h adds and removes them).
    plugin_info& info() { return *info_; }
    const plugin_info& info() const { return *info_; }

private:
    std::string id_;
    mxbase::ptr_refcount<plugin_info> info_;
    properties configuration_;
    std::vector<std::string> required_keys_;
    plugin_proxy* proxy_ = nullptr;
};

} // namespace mxcore
