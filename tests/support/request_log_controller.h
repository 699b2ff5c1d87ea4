// A run controller for driving a graph step by step outside a run: it keeps
// the time requests and property changes the proxies pass on, and carries a
// time request out as a run would, by moving the writer of the buffer named
// to the time asked for (graph::set_time_on_proxy), so that a request goes
// on up to the importer.
#pragma once

#include "mxencode/graph.h"
#include "mxencode/graph_buffer.h"
#include "mxencode/media_proxy.h"
#include "mxencode/runtimecontroller.h"

#include <string>
#include <vector>

namespace test_support {

class request_log_controller : public mxencode::runtimecontroller {
public:
    struct time_request {
        std::string requester;
        double seconds;
        std::string buffer_id;
    };
    struct property_change {
        std::string plugin;
        std::string node;
    };

    explicit request_log_controller(mxencode::graph& g) : graph_(g) { graph_.set_runtimecontroller(this); }
    ~request_log_controller() override { graph_.set_runtimecontroller(nullptr); }

    void media_proxy_started(mxencode::media_proxy*) override {}
    void media_proxy_stopped(mxencode::media_proxy*) override {}
    void media_proxy_idle(mxencode::media_proxy*) override {}
    void media_proxy_cmd(mxencode::media_proxy*, mxbase::ptr_refcount<const mxcore::thread_comm_object>) override {}

    void media_proxy_request_time(mxencode::media_proxy* proxy, double seconds, const std::string& buffer_id) override
    {
        time_requests.push_back({proxy->get_id(), seconds, buffer_id});
        if (const auto buffer = graph_.get_buffer(buffer_id))
            graph_.set_time_on_proxy(buffer->get_writer(), seconds);
    }
    void media_proxy_request_props_changed(mxencode::media_proxy* proxy, const std::string& node) override
    {
        property_changes.push_back({proxy->get_id(), node});
    }

    void set_max_memory(uint64_t) override {}
    void set_max_stall_time(double) override {}
    // Never runs a graph: the test steps the plugins itself.
    bool run(mxencode::graph*, mxcore::progress_callback*) override { return false; }

    std::vector<time_request> time_requests;
    std::vector<property_change> property_changes;

private:
    mxencode::graph& graph_;
};

} // namespace test_support
