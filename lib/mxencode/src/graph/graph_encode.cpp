// Writing a graph as a description: a property set that decode() rebuilds
// the graph from.
#include <map>
#include <vector>

#include "mxbase/path.h"
#include "mxcore/properties.h"
#include "mxcore/property.h"
#include "mxencode/graph.h"
#include "mxencode/media_proxy.h"

namespace mxencode {

using mxbase::ptr_refcount;

namespace {

// Turns the graph into nested property lists. encode() first groups the links by the plugin they
// lead into, then writes one entry per plugin with its state, its configuration and those links as
// inputs. The ports of the sub graphs and of the graph itself follow, and are left out when there
// are none. The helpers above it build the port strings and lists.
std::string typed_port(const std::string& node, const char* type)
{
    std::string port = mxbase::port_new();
    mxbase::port_set_id(port, node);
    mxbase::port_set_type(port, type);
    return port;
}

ptr_refcount<mxcore::property_list> string_list(const std::list<std::string>& texts)
{
    ptr_refcount<mxcore::property_list> list(new mxcore::property_list());
    for (const auto& text : texts)
        list->push_back(new mxcore::property_string(text));
    return list;
}

// Sub graph id to its port paths; sub graphs without ports are left out.
ptr_refcount<mxcore::properties> port_map(const std::map<std::string, std::list<std::string>>& ports)
{
    ptr_refcount<mxcore::properties> map(new mxcore::properties());
    for (const auto& [sub_graph, paths] : ports)
        if (!paths.empty())
            map->set(sub_graph, string_list(paths));
    return map;
}

} // namespace

void graph::encode(mxcore::properties& out) const
{
    out["id"] = new mxcore::property_string(id_);

    // The links into each plugin, in the graph's order.
    std::map<std::string, std::vector<const precise_connection_ref*>> links_into;
    // Grouped once, so that the plugin loop need not search all links for each plugin. The
    // pointers stay good because nothing here changes precise_connections_.
    for (const auto& link : precise_connections_)
        links_into[link.to_plugin].push_back(&link);

    ptr_refcount<mxcore::property_list> plugins(new mxcore::property_list());
    for (const auto& [graph_id, proxy] : proxies_) {
        const ptr_refcount<mxcore::media> plugin = proxy->get_plugin();
        ptr_refcount<mxcore::properties> entry(new mxcore::properties());
        entry->set("id", new mxcore::property_string(graph_id));
        entry->set("automatic", new mxcore::property_bool(plugin->is_auto_inserted()));
        entry->set("disabled", new mxcore::property_bool(proxy->is_disabled()));
        entry->set("bypass", new mxcore::property_bool(proxy->is_bypassed()));
        entry->set("configuration", new mxcore::properties(plugin->get_configuration()));

        ptr_refcount<mxcore::property_list> inputs(new mxcore::property_list());
        // A plugin that nothing feeds gets an empty group here, and so an empty "inputs" list
        // rather than none. A link from node x of plugin a to node y of plugin b is written in b's
        // entry: "from" is a, '>' and the out port x, while "to" is just the in port y, as the
        // entry already names b.
        for (const precise_connection_ref* link : links_into[graph_id]) {
            ptr_refcount<mxcore::properties> input(new mxcore::properties());
            input->set("from", new mxcore::property_string(mxbase::path_appended(
                                   link->from_plugin, typed_port(link->from_node, "out"), '>')));
            input->set("to", new mxcore::property_string(typed_port(link->to_node, "in")));
            inputs->push_back(input);
        }
        entry->set("inputs", inputs);
        plugins->push_back(entry);
    }
    out["plugins"] = plugins;

    ptr_refcount<mxcore::properties> sub_ins = port_map(sub_graph_in_ports_);
    if (!sub_ins->empty())
        out["subs-ins"] = sub_ins;
    ptr_refcount<mxcore::properties> sub_outs = port_map(sub_graph_out_ports_);
    if (!sub_outs->empty())
        out["subs-outs"] = sub_outs;
    if (!in_ports_.empty())
        out["ins"] = string_list(in_ports_);
    if (!out_ports_.empty())
        out["outs"] = string_list(out_ports_);
}

} // namespace mxencode
