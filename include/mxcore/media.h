// Media plugins: plugins with media nodes, the kind a graph is built of
// (importers, converters, encoders, exporters).
//
// media gives every operation of plugin a default that works on the nodes, so
// that a plugin usually only:
//   - adds its nodes in the constructor (add_in_node, add_out_node), sets
//     "interface.type" and declares its configuration constraints and required
//     configuration keys;
//   - overrides update() to compute each out node's current properties
//     (set_current) from get_configuration() and from each in node's
//     get_input_props(), and sets the in nodes' requirement groups
//     (set_requirement_group, which keeps an unchanged group's object);
//   - overrides process() to move frames through its media proxy.
//
// The defaults:
//   select_in_node(offered)   the first in node with a requirement group whose
//                             constraints the offered values do not violate
//                             (constraint_db::is_valid), else the first in node,
//                             else "";
//   select_out_node(wanted)   the first out node whose current "media-type"
//                             equals the wanted one, else the first out node,
//                             else "";
//   get_in_nodes_of_out_node  every in node; get_out_nodes_of_in_node every out node;
//   evaluate_in_node(in, offered, flags)
//                             records `offered` as the node's evaluation, also
//                             when refusing. Each requirement group is one
//                             alternative; the offer is accepted (empty result)
//                             when the node has no group or some group's
//                             constraints are all satisfied. Otherwise the result
//                             holds, per group in name order, the values that
//                             group needs: for each constraint not met, under its
//                             name, the closest valid value to the offered one or
//                             the constraint's suggestion. An unknown node refuses
//                             with one empty set;
//   connect_in_node(in, id)   connects the node with its evaluation as the
//                             connection properties; false for an unknown node;
//   connect_out_node(out, id) connects the node; the same id again changes nothing;
//   *_node_disconnected       disconnect a connected node; nothing otherwise.
// update() does nothing by default.
#pragma once

#include "mxcore/export.h"

#include "mxcore/plugin.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace mxcore {

class media_proxy;
class reader;

class MXCORE_API media : public plugin {
public:
    // The origin: the sub graph (or caller) the plugin was added for. Plugins
    // that the graph inserts itself have the automatic origin.
    void set_origin(const std::string& origin) { origin_ = origin; }
    const std::string& get_origin() const { return origin_; }
    // "mxcore:auto", which no sub-graph id can be.
    static const std::string& get_auto_origin();
    // True when the origin is the automatic one or set_auto_inserted() was called.
    bool is_auto_inserted() const { return auto_inserted_ || origin_ == get_auto_origin(); }
    // Marks the plugin auto-inserted and keeps its origin.
    void set_auto_inserted() { auto_inserted_ = true; }

    // The nodes, in the order added: the same objects as inputs()/outputs().
    std::vector<mxbase::ptr_refcount<in_media_node>> get_in_nodes() const { return info().inputs(); }
    std::vector<mxbase::ptr_refcount<out_media_node>> get_out_nodes() const { return info().outputs(); }
    // The node of that name, null when absent. Valid while the plugin has the node.
    const in_media_node* get_in_node_const(const std::string& name) const;
    const out_media_node* get_out_node_const(const std::string& name) const;

    // Out node name to the properties the node changes (generates) relative to
    // its input, for drawings.
    const std::map<std::string, properties>& get_changes_properties() const { return changes_; }
    const std::map<std::string, properties>& get_generates_properties() const { return generates_; }

    // The proxy as a media proxy, null when none is set or it is another kind.
    media_proxy* get_media_proxy() const;

    // --- defaults of the plugin operations (see above) ---------------------

    std::string select_in_node(const properties& offered) const override;
    std::string select_out_node(const properties& wanted) const override;
    std::vector<std::string> get_in_nodes_of_out_node(const std::string& out) const override;
    std::vector<std::string> get_out_nodes_of_in_node(const std::string& in) const override;
    std::vector<properties> evaluate_in_node(const std::string& in, const properties& offered,
                                             unsigned flags) override;
    bool connect_in_node(const std::string& in, const std::string& read_id) override;
    void connect_out_node(const std::string& out, const std::string& write_id) override;
    void in_node_disconnected(const std::string& in) override;
    void out_node_disconnected(const std::string& out) override;

    // The needed-values sets of the default evaluation, without recording
    // anything: empty when `groups` is empty or one group is satisfied.
    static std::vector<properties> unmet_requirements(const in_media_node::group_map& groups,
                                                      const properties& offered, unsigned flags);

protected:
    media(const std::string& db_id, const std::string& graph_id);

    // --- helpers for writing plugins -----------------------------------------
    // Helpers that name a node raise es::arg "plugin '%s' has no in node '%s'"
    // (or "out node") for an unknown name.

    // Adds a node, or returns the one of that name already there.
    in_media_node& add_in_node(const std::string& name);
    out_media_node& add_out_node(const std::string& name);
    // Removes a node (nothing for an unknown name). Callers holding the node
    // keep a valid object.
    void remove_in_node(const std::string& name);
    void remove_out_node(const std::string& name);
    // The node of that name for changing it, null when absent.
    in_media_node* get_in_node(const std::string& name);
    out_media_node* get_out_node(const std::string& name);

    void set_current(const std::string& out, const properties& props);
    void set_fixed(const std::string& out, const properties& props);
    void set_generates(const std::string& out, const properties& props);
    void set_configurable(const std::string& out, const properties& props);

    // Sets a requirement group of in node `in`. When the node already has a
    // group of that name with the same constraints (constraint::operator==),
    // that object is kept, so an update() may rebuild its groups every time
    // without the graph seeing a change.
    void set_requirement_group(const std::string& in, const std::string& name,
                               mxbase::ptr_refcount<const constraint_db> group);
    // Replaces every group of `in` by `groups`, keeping the objects of the
    // groups that did not change (as set_requirement_group).
    void set_requirement_groups(const std::string& in, const in_media_node::group_map& groups);
    void remove_requirement_group(const std::string& in, const std::string& name);
    void clear_requirement_groups(const std::string& in);

    void set_changes_properties(const std::string& out, const properties& props) { changes_[out] = props; }
    void set_generates_properties(const std::string& out, const properties& props) { generates_[out] = props; }

    // Whether two groups hold the same constraints (by content).
    static bool same_requirements(const constraint_db* a, const constraint_db* b);

private:
    std::string origin_;
    bool auto_inserted_ = false;
    std::map<std::string, properties> changes_;
    std::map<std::string, properties> generates_;
};

// A media plugin that reads a source named by a URL. Its in node is connected
// with the URL as read id (connect_in_node(in, url)), and its configuration
// holds the URL under "url".
class MXCORE_API importer : public media {
public:
    // Whether this importer can read the source behind `r`, whose properties
    // ("url", "url-scheme", "file-suffix", "file-size") and content it may look
    // at; `in_node` is the node that would read it. A reader may be positioned
    // anywhere afterwards; callers seek(0, 0) before using it again.
    // A refusal says either "not my format" or "my format, but broken"; the
    // second kind carries its reason here, so that a host reports it instead
    // of trying another importer. "" after an acceptance or a refusal of
    // another format.
    virtual bool preflight(const std::string& in_node, const mxbase::ptr_refcount<reader>& r) = 0;
    const std::string& get_refusal() const { return refusal_; }

protected:
    importer(const std::string& db_id, const std::string& graph_id) : media(db_id, graph_id) {}
    // Called by preflight: "" clears the reason, a text names what is wrong.
    void set_refusal(std::string reason) { refusal_ = std::move(reason); }

private:
    std::string refusal_;
};

} // namespace mxcore
