// The guard that keeps a plugin's node check from starting over for itself.
#pragma once

#include <string>

#include "mxencode/graph.h"

namespace mxencode {

// While alive, marks a graph id as having its nodes brought up to date after
// an update() of its plugin. A plugin whose update() hands out new requirement
// objects every time looks changed after every reconnection, and the
// reconnection runs the check again: entered() is false for the inner check,
// which then leaves the nodes as they are.
class graph::node_update_guard {
public:
    node_update_guard(graph& g, const std::string& graph_id)
        : ids_(g.ids_in_node_update_), id_(graph_id), entered_(ids_.insert(id_).second)
    {
    }
    ~node_update_guard()
    {
        if (entered_)
            ids_.erase(id_);
    }
    node_update_guard(const node_update_guard&) = delete;
    node_update_guard& operator=(const node_update_guard&) = delete;

    bool entered() const { return entered_; }

private:
    std::set<std::string>& ids_;
    std::string id_;
    bool entered_;
};

} // namespace mxencode
