// The graph's side of its media proxies: the operations that configure a
// proxy by graph id, and the proxies' reports, which go to the run controller.
//
// Proxy threads report while the thread that runs the graph may set or clear
// the controller. Each report counts itself in a slot of controller_calls_
// before it reads the controller, and set_runtimecontroller waits until the
// slots sum to none again, so that after set_runtimecontroller(null) (the end
// of a run) no thread is still inside, or about to enter, the controller of
// that run.
//
// Memory orders: the count and the controller pointer form a pair of stores
// each followed by a load of the other's variable (the report counts, then
// reads the controller; the setter stores the controller, then reads the
// counts). Only sequential consistency forbids both loads seeing the old
// values, in which case the setter would not wait for a report that uses the
// old controller; so these stay seq_cst. (On x86 a seq_cst load is a plain
// load and an atomic increment is a locked one whatever its order, so the
// cost lies in sharing the counter's cache line, which the slots avoid.) The
// decrement and the load of controller_waiters_ that follows are the same
// kind of pair against the waiter's increment and its load of the counts.
#include "mxencode/graph.h"

#include <mutex>

#include "mxencode/media_proxy.h"
#include "mxencode/runtimecontroller.h"

namespace mxencode {

namespace {

// Reports of the calling thread that are inside a controller call right now
// (of any graph): a controller that sets the controller from inside a report
// must not wait for itself.
thread_local uint32_t reports_in_progress_here = 0;

// Threads take the slots in turn as they first report. Relaxed: only the
// numbers handed out matter, not their order against other memory.
std::atomic<uint32_t> next_call_slot{0};

uint32_t call_slot_of_this_thread()
{
    thread_local const uint32_t slot = next_call_slot.fetch_add(1, std::memory_order_relaxed);
    return slot;
}

} // namespace

uint32_t graph::controller_calls_now() const
{
    uint32_t calls = 0;
    for (const call_slot& slot : controller_calls_)
        calls += slot.calls.load(std::memory_order_seq_cst);
    return calls;
}

template <class Call>
void graph::call_controller(Call call)
{
    std::atomic<uint32_t>& calls = controller_calls_[call_slot_of_this_thread() % call_slot_count].calls;
    calls.fetch_add(1, std::memory_order_seq_cst);
    ++reports_in_progress_here;
    if (runtimecontroller* controller = runtimecontroller_.load(std::memory_order_seq_cst)) {
        try {
            call(*controller);
        } catch (...) {
            --reports_in_progress_here;
            calls.fetch_sub(1, std::memory_order_seq_cst);
            throw;
        }
    }
    --reports_in_progress_here;
    calls.fetch_sub(1, std::memory_order_seq_cst);
    if (controller_waiters_.load(std::memory_order_seq_cst) != 0) {
        mxbase::mutex::scoped_lock lock(controller_mutex_);
        controller_calls_ended_.broadcast();
    }
}

void graph::set_runtimecontroller(runtimecontroller* controller)
{
    runtimecontroller_.store(controller, std::memory_order_seq_cst);
    // Calls of this thread that are under way cannot end while it waits.
    const uint32_t own = reports_in_progress_here;
    controller_waiters_.fetch_add(1, std::memory_order_seq_cst);
    {
        mxbase::mutex::scoped_lock lock(controller_mutex_);
        while (controller_calls_now() > own)
            controller_calls_ended_.wait(controller_mutex_);
    }
    controller_waiters_.fetch_sub(1, std::memory_order_seq_cst);
}

// --- reports of the proxies ------------------------------------------------------

void graph::media_proxy_started(media_proxy* proxy)
{
    call_controller([&](runtimecontroller& c) { c.media_proxy_started(proxy); });
}

void graph::media_proxy_idle(media_proxy* proxy)
{
    call_controller([&](runtimecontroller& c) { c.media_proxy_idle(proxy); });
}

void graph::media_proxy_stopped(media_proxy* proxy)
{
    call_controller([&](runtimecontroller& c) { c.media_proxy_stopped(proxy); });
}

void graph::media_proxy_cmd(media_proxy* proxy, const mxbase::ptr_refcount<const mxcore::thread_comm_object>& request)
{
    call_controller([&](runtimecontroller& c) { c.media_proxy_cmd(proxy, request); });
}

void graph::media_proxy_request_time(media_proxy* proxy, double seconds, const std::string& buffer_id)
{
    call_controller([&](runtimecontroller& c) { c.media_proxy_request_time(proxy, seconds, buffer_id); });
}

void graph::media_proxy_properties_have_changed(media_proxy* proxy, const std::string& node_name)
{
    call_controller([&](runtimecontroller& c) { c.media_proxy_request_props_changed(proxy, node_name); });
}

// --- proxy settings by graph id --------------------------------------------------

void graph::add_proxy_frame_bypass_constraint(const std::string& graph_id,
                                              const mxbase::ptr_refcount<mxcore::constraint_db>& c,
                                              const std::string& in_node)
{
    get_media_proxy(graph_id)->add_frame_bypass_constraint(c, in_node);
}

void graph::add_proxy_frame_run_constraint(const std::string& graph_id,
                                           const mxbase::ptr_refcount<mxcore::constraint_db>& c,
                                           const std::string& in_node)
{
    get_media_proxy(graph_id)->add_frame_run_constraint(c, in_node);
}

void graph::add_proxy_track_bypass_constraint(const std::string& graph_id,
                                              const mxbase::ptr_refcount<mxcore::constraint_db>& c,
                                              const std::string& in_node)
{
    get_media_proxy(graph_id)->add_track_bypass_constraint(c, in_node);
}

void graph::add_proxy_track_run_constraint(const std::string& graph_id,
                                           const mxbase::ptr_refcount<mxcore::constraint_db>& c,
                                           const std::string& in_node)
{
    get_media_proxy(graph_id)->add_track_run_constraint(c, in_node);
}

void graph::clear_proxy_frame_bypass_constraint(const std::string& graph_id, const std::string& in_node)
{
    get_media_proxy(graph_id)->clear_frame_bypass_constraint(in_node);
}

void graph::set_proxy_looping(const std::string& graph_id, bool looping, const std::string& in_node)
{
    get_media_proxy(graph_id)->set_looping(looping, in_node);
}

void graph::set_proxy_start_time(const std::string& graph_id, double seconds, const std::string& in_node)
{
    get_media_proxy(graph_id)->set_start_time(seconds, in_node);
}

void graph::set_proxy_stop_time(const std::string& graph_id, double seconds, const std::string& in_node)
{
    get_media_proxy(graph_id)->set_stop_time(seconds, in_node);
}

void graph::set_proxy_play_length(const std::string& graph_id, double seconds, const std::string& in_node)
{
    get_media_proxy(graph_id)->set_play_length(seconds, in_node);
}

void graph::set_time_on_proxy(const std::string& graph_id, double seconds)
{
    get_media_proxy(graph_id)->set_time(seconds);
}

} // namespace mxencode
