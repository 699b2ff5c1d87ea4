// Nodes: the named inputs and outputs of a plugin.
//
// A plugin has in nodes (streams it takes) and out nodes (streams it gives).
// The graph joins an out node of one plugin to in nodes of others through a
// buffer. While joined, a node is "connected" and its connection id names
// what it is joined through: the buffer id, or for an importer's in node the
// URL it reads.
//
// Life of an in node, as the graph drives it:
//   1. evaluate_in_node(in, offered) records the offered properties as the
//      node's evaluation and answers whether one of the node's requirement
//      groups accepts them;
//   2. connect_in_node(in, read_id) connects it; the connection properties
//      become the evaluation;
//   3. in_node_disconnected(in) disconnects it again.
// The plugin's update() then computes its out nodes' current properties from
// the in nodes' connection properties (or, before the connection, from their
// evaluation) and from its configuration.
//
// Requirement groups are alternatives: an in node accepts an offer when every
// constraint of at least one group is met. Groups are shared constraint
// databases and are compared by identity: a plugin keeps the same object for a
// group that did not change (see media::set_requirement_group), since a new
// object tells the graph that the requirements changed and the connection
// must be made again.
//
// Plugins hold their nodes through ptr_refcount, so a node a caller holds on
// to stays valid after the plugin removed it. The setters are for the plugin
// that owns the node (through the helpers of media); everybody else reads.
#pragma once

#include "mxcore/export.h"

#include "mxbase/refcount.h"
#include "mxcore/constraint_db.h"
#include "mxcore/properties.h"

#include <cstdint>
#include <map>
#include <string>

namespace mxcore {

class MXCORE_API plugin_node : public mxbase::object_refcount {
public:
    // The node's name, unique among the plugin's in nodes (or out nodes).
    const std::string& get_id() const { return id_; }
    bool is_connected() const { return connected_; }
    // The buffer id or URL the node is connected to; "" when unconnected.
    const std::string& connection_id() const { return connection_id_; }
    // Grows with every connection and disconnection, so that what was found
    // for one connection is known to be stale without comparing ids.
    uint64_t connection_count() const { return connection_count_; }

    // Marks the node connected through `id`.
    void set_connected(const std::string& id)
    {
        connected_ = true;
        connection_id_ = id;
        ++connection_count_;
    }
    // Marks the node unconnected; its connection id becomes "".
    void set_disconnected()
    {
        connected_ = false;
        connection_id_.clear();
        ++connection_count_;
    }

protected:
    explicit plugin_node(std::string id) : id_(std::move(id)) {}

private:
    std::string id_;
    bool connected_ = false;
    std::string connection_id_;
    uint64_t connection_count_ = 0;
};

class MXCORE_API in_media_node : public plugin_node {
public:
    using group_map = std::map<std::string, mxbase::ptr_refcount<const constraint_db>>;

    explicit in_media_node(std::string id) : plugin_node(std::move(id)) {}

    // The properties the node was connected with; empty when unconnected.
    const properties& get_connection_props() const { return connection_props_; }
    // The properties last offered by evaluate_in_node, accepted or not.
    const properties& get_evaluation() const { return evaluation_; }
    // Group name to requirement group, in name order. Each group is one
    // alternative. A node without groups takes any stream.
    const group_map& get_active_requirement_groups() const { return groups_; }

    // The connection properties if connected, otherwise the evaluation: what an
    // update() computes the plugin's output from.
    const properties& get_input_props() const { return is_connected() ? connection_props_ : evaluation_; }

    void set_evaluation(const properties& props) { evaluation_ = props; }
    void set_connection_props(const properties& props) { connection_props_ = props; }
    // Inserts or replaces a group; null stands for a group whose requirements
    // could not be got (the graph reports it).
    void set_requirement_group(const std::string& name, mxbase::ptr_refcount<const constraint_db> group)
    {
        groups_[name] = std::move(group);
    }
    void remove_requirement_group(const std::string& name) { groups_.erase(name); }
    void clear_requirement_groups() { groups_.clear(); }

private:
    properties connection_props_;
    properties evaluation_;
    group_map groups_;
};

class MXCORE_API out_media_node : public plugin_node {
public:
    explicit out_media_node(std::string id) : plugin_node(std::move(id)) {}

    // What the node emits now.
    const properties& get_current() const { return current_; }
    // Values the node always has, whatever its input and configuration.
    const properties& get_fixed() const { return fixed_; }
    // Properties the node adds that its input lacks.
    const properties& get_generates() const { return generates_; }
    // Properties settable by configuration: each key is also the configuration
    // key that sets it.
    const properties& get_configurable() const { return configurable_; }

    void set_current(const properties& props) { current_ = props; }
    void set_fixed(const properties& props) { fixed_ = props; }
    void set_generates(const properties& props) { generates_ = props; }
    void set_configurable(const properties& props) { configurable_ = props; }

private:
    properties current_;
    properties fixed_;
    properties generates_;
    properties configurable_;
};

} // namespace mxcore
