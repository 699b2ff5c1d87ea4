// A run controller runs a connected graph: it starts every media proxy's
// thread, answers the proxies' calls (started, idle, request done, stopped,
// time and property requests) and decides when each proxy does its next step
// of work. The graph hands every proxy callback to the controller set with
// graph::set_runtimecontroller while a run is going on.
//
// The host creates a controller, may set its limits, and calls run with a
// connected graph; run returns when the run is over. A controller runs one
// graph at a time.
//
// What a controller relies on from the graph and its proxies:
// - run clears the graph's pointer (set_runtimecontroller(nullptr)) on every
//   way out. Proxy threads may still be running then, so the graph must not
//   let a forwarded call reach a controller after set_runtimecontroller has
//   replaced it: set_runtimecontroller waits until no call forwarded to the
//   previous controller is still inside it. The callbacks therefore must never
//   set the controller themselves, and never block for long.
// - A proxy whose thread ended because its plugin raised says so through
//   media_proxy::has_failed() and media_proxy::failure() (the reported text),
//   set before media_proxy_stopped is called, so that the run fails.
#pragma once

#include "mxencode/export.h"

#include <cstdint>
#include <string>

#include "mxbase/refcount.h"
#include "mxcore/progress.h"
#include "mxcore/thread_comm.h"

namespace mxencode {

class graph;
class media_proxy;

class MXENCODE_API runtimecontroller {
public:
    runtimecontroller() = default;
    runtimecontroller(const runtimecontroller&) = default;
    runtimecontroller& operator=(const runtimecontroller&) = default;
    virtual ~runtimecontroller();

    // Called on the proxy's thread once it runs its request loop.
    virtual void media_proxy_started(media_proxy* proxy) = 0;
    // Called on the proxy's thread after it left its request loop.
    virtual void media_proxy_stopped(media_proxy* proxy) = 0;
    // Called on the proxy's thread when it has no request waiting.
    virtual void media_proxy_idle(media_proxy* proxy) = 0;
    // Called on the thread that completed a request posted by the proxy.
    virtual void media_proxy_cmd(media_proxy* proxy,
                                 mxbase::ptr_refcount<const mxcore::thread_comm_object> request) = 0;
    // A plugin asks for its input to be moved to `seconds` on buffer
    // `buffer_id`. Does nothing here.
    virtual void media_proxy_request_time(media_proxy* proxy, double seconds, const std::string& buffer_id);
    // A plugin changed the properties of node `node_name`. Does nothing here.
    virtual void media_proxy_request_props_changed(media_proxy* proxy, const std::string& node_name);

    // Limit for the sum of the data held in all buffers of the graph, in bytes.
    virtual void set_max_memory(uint64_t bytes) = 0;
    // Seconds an importer may stay held back, or a plugin's step work without
    // returning, before the run counts as stalled.
    virtual void set_max_stall_time(double seconds) = 0;

    // Runs the graph to its end; false when the run failed.
    virtual bool run(graph* g, mxcore::progress_callback* progress) = 0;
};

} // namespace mxencode
