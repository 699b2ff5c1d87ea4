// The record of failed connections: what the graph's connect calls keep for
// the host instead of reporting (see mxencode/connection_failure.h).
#pragma once

#include <string>

#include "mxencode/connection_failure.h"
#include "mxencode/graph.h"

namespace mxencode {

// Held by every public call that connects: the record is cleared when the
// outermost one begins, so that what a host reads after a false is what went
// wrong in that call, and a call made inside it (a reconnection) adds to it.
class graph::connect_call_scope {
public:
    explicit connect_call_scope(graph& g) : graph_(g)
    {
        if (graph_.connect_call_depth_++ == 0)
            graph_.last_failure_ = connection_failure();
    }
    ~connect_call_scope() { --graph_.connect_call_depth_; }
    connect_call_scope(const connect_call_scope&) = delete;
    connect_call_scope& operator=(const connect_call_scope&) = delete;

private:
    graph& graph_;
};

// Marks `failure` as refused by `plugin`, which lacks `missing_node` when it
// is not empty.
void refuse(connection_failure& failure, const std::string& plugin, const std::string& missing_node);

} // namespace mxencode
