// The one way tests reach the graph's private state: the graph names this
// class its friend. Each member reaches one internal operation or sets up a
// state that no public call makes (a link still waiting for its upstream,
// sub-graph ports). Members that call hidden functions are usable only by
// tests that link the library's static form.
#pragma once

#include "mxencode/graph.h"
#include "mxencode/media_proxy.h"

#include <list>
#include <map>
#include <set>
#include <string>
#include <utility>

namespace mxencode {

class graph_internals {
public:
    // internal_connect with a branch the test chose.
    static bool insert(graph& g, const std::string& from, const std::string& from_node, const std::string& to,
                       const std::string& to_node, const branch& b)
    {
        return g.internal_connect(from, from_node, to, to_node, b, false);
    }

    // A sloppy link, recorded as the graph records one whose upstream is not
    // final yet: no buffer, no node connection.
    static void add_sloppy_link(graph& g, const std::string& from, const std::string& from_node,
                                const std::string& to, const std::string& to_node)
    {
        g.precise_connections_.emplace_back(from, from_node, to, to_node, true);
        g.connections_[from].children.push_back(to);
        g.connections_[to].parents.push_back(from);
    }

    static void disable(graph& g, const std::string& id) { g.get_media_proxy(id)->set_disabled(true); }

    static void set_sub_graph_ports(graph& g, const std::string& sub_graph, std::list<std::string> in_ports,
                                    std::list<std::string> out_ports)
    {
        g.sub_graph_in_ports_[sub_graph] = std::move(in_ports);
        g.sub_graph_out_ports_[sub_graph] = std::move(out_ports);
    }

    // The graph's own in and out ports (port paths), as a description sets them.
    static void set_ports(graph& g, std::list<std::string> in_ports, std::list<std::string> out_ports)
    {
        g.in_ports_ = std::move(in_ports);
        g.out_ports_ = std::move(out_ports);
    }
    static const std::list<std::string>& in_ports(const graph& g) { return g.in_ports_; }
    static const std::list<std::string>& out_ports(const graph& g) { return g.out_ports_; }
    static const std::map<std::string, std::list<std::string>>& sub_graph_in_ports(const graph& g)
    {
        return g.sub_graph_in_ports_;
    }
    static const std::map<std::string, std::list<std::string>>& sub_graph_out_ports(const graph& g)
    {
        return g.sub_graph_out_ports_;
    }

    // --- the search and its walks (static form only) ---
    // The search that deepens one depth at a time, as evaluate_best runs it.
    static bool search_deepening(graph& g, const std::string& from, const std::string& from_node,
                                 const std::string& to, const std::string& to_node, scored_branch_list& results,
                                 int max_depth)
    {
        return g.search_branches(from, from_node, to, to_node, results, max_depth, nullptr, true);
    }
    static void get_best_branch(float weight, const std::list<branch>& branches, branch& best)
    {
        graph::get_best_branch(weight, branches, best);
    }
    static bool plugin_is_live(const graph& g, const std::string& id, const std::string& node)
    {
        return g.plugin_is_live(id, node);
    }
    static void next_non_auto(graph& g, const std::string& id, const std::string& node,
                              std::list<precise_connection_ref>& result)
    {
        g.get_next_non_auto_connections(id, node, result, std::string(), std::string());
    }
    static void previous_non_auto(graph& g, const std::string& id, const std::string& node,
                                  std::list<precise_connection_ref>& result)
    {
        g.get_previous_non_auto_connections(id, node, result, std::string(), std::string());
    }
    static std::set<std::string> backward(const graph& g, const std::string& id)
    {
        std::set<std::string> ids;
        g.add_backward_branch_to_list(id, ids);
        return ids;
    }
    static std::set<std::string> forward(const graph& g, const std::string& id)
    {
        std::set<std::string> ids;
        g.add_forward_branch_to_list(id, ids);
        return ids;
    }
};

} // namespace mxencode
