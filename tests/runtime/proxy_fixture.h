// A graph for media proxy tests: a feeder whose buffers the test fills by
// hand, a probe plugin under test (in nodes "a" and "b", out node "out") and
// a sink behind it, with a controller that records every report.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mxcore/frame.h"
#include "mxcore/media.h"
#include "mxcore/names.h"
#include "mxcore/plugin_db.h"
#include "mxcore/property.h"
#include "mxcore/proxy.h"
#include "mxcore/report.h"
#include "mxencode/graph.h"
#include "mxencode/graph_buffer.h"
#include "mxencode/media_proxy.h"
#include "mxencode/runtimecontroller.h"
#include "testkit/testkit.h"

namespace mxencode {

// Posts requests of any id to a proxy's thread, as a controller would.
class media_proxy_internals {
public:
    static void post(media_proxy& proxy, const mxbase::ptr_refcount<mxcore::thread_comm_object>& request)
    {
        proxy.requests_.add_request(request, &proxy);
    }
};

} // namespace mxencode

namespace proxy_test {

using mxbase::ptr_refcount;
using mxcore::frame_base;
using mxcore::properties;
using mxencode::media_proxy;

inline constexpr const char* feeder_id = "proxy-test/feeder";
inline constexpr const char* probe_id = "proxy-test/probe";

// Out nodes "out" and "out2", emitting {"value": 1}; writes nothing itself.
class feeder : public mxcore::media {
public:
    feeder(const std::string& db_id, const std::string& graph_id) : media(db_id, graph_id)
    {
        set_info_value(mxcore::names::interface_type, mxcore::names::interface_importer);
        add_out_node("out");
        add_out_node("out2");
    }
    void update() override
    {
        const properties current{{"value", new mxcore::property_int(1)}};
        set_current("out", current);
        set_current("out2", current);
    }
};

// The plugin under test. process() counts itself and runs `work` (set before
// the proxy's thread starts), true by default.
class probe : public mxcore::media {
public:
    probe(const std::string& db_id, const std::string& graph_id) : media(db_id, graph_id)
    {
        set_info_value(mxcore::names::interface_type, "filter");
        add_in_node("a");
        add_in_node("b");
        add_out_node("out");
    }
    void update() override { set_current("out", get_in_node_const("a")->get_input_props()); }
    std::vector<std::string> get_in_nodes_of_out_node(const std::string&) const override { return {"a"}; }
    bool process() override
    {
        ++process_calls;
        return work ? work(*this) : true;
    }
    void set_time(double seconds) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        times.push_back(seconds);
    }
    bool connect_in_node(const std::string& in, const std::string& read_id) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            connect_threads.push_back(std::this_thread::get_id());
        }
        return media::connect_in_node(in, read_id);
    }
    void connect_out_node(const std::string& out, const std::string& write_id) override
    {
        ++connect_out_calls;
        media::connect_out_node(out, write_id);
    }

    std::function<bool(probe&)> work;
    std::atomic<int> process_calls{0};
    std::mutex mutex;
    std::vector<double> times;
    std::vector<std::thread::id> connect_threads;
    std::atomic<int> connect_out_calls{0};
};

// Records every report of the proxies; waits for them on a condition.
class recording_controller : public mxencode::runtimecontroller {
public:
    struct time_request {
        double seconds;
        std::string buffer_id;
    };

    void media_proxy_started(media_proxy*) override { change([&] { ++started; }); }
    void media_proxy_stopped(media_proxy*) override { change([&] { ++stopped; }); }
    void media_proxy_idle(media_proxy* proxy) override
    {
        change([&] { ++idle; });
        if (drive)
            proxy->request_process();
    }
    void media_proxy_cmd(media_proxy* proxy, ptr_refcount<const mxcore::thread_comm_object> request) override
    {
        change([&] { done.push_back(request); });
        auto output = mxbase::ptr_dynamic_cast<const mxcore::property_bool>(request->get_output());
        if (drive && request->get_id() == media_proxy::process_command_id() && output && !output->get_value())
            proxy->stop();
    }
    void media_proxy_request_time(media_proxy*, double seconds, const std::string& buffer_id) override
    {
        change([&] { time_requests.push_back({seconds, buffer_id}); });
    }
    void media_proxy_request_props_changed(media_proxy*, const std::string& node) override
    {
        change([&] { props_changed.push_back(node); });
    }
    void set_max_memory(uint64_t) override {}
    void set_max_stall_time(double) override {}
    bool run(mxencode::graph*, mxcore::progress_callback*) override { return true; }

    // Waits until `ready` (called with the lock held) is true.
    template <class Ready>
    void wait_until(Ready ready)
    {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [&] { return ready(); });
    }
    // The same, giving up (false) after ten seconds, for waits that a fault
    // would make endless.
    template <class Ready>
    bool wait_until_bounded(Ready ready)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(10), [&] { return ready(); });
    }

    // With drive on, an idle proxy gets a work step and a step that gives
    // false brings a stop, as with the push controller. Set before starting.
    bool drive = false;

    std::mutex mutex;
    std::condition_variable cv;
    int started = 0;
    int stopped = 0;
    int idle = 0;
    std::vector<ptr_refcount<const mxcore::thread_comm_object>> done;
    std::vector<time_request> time_requests;
    std::vector<std::string> props_changed;

private:
    template <class Change>
    void change(Change c)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            c();
        }
        cv.notify_all();
    }
};

// A data frame with a play time and, when `duration` is not negative, a duration.
inline ptr_refcount<frame_base> data_frame(double play_time, double duration = 0.04,
                                           const properties& extra = properties())
{
    auto frame = mxbase::make_ref<mxcore::standard_frame>(std::size_t(4));
    frame->set_property("play-time", new mxcore::property_real(play_time));
    if (duration >= 0)
        frame->set_property("duration", new mxcore::property_real(duration));
    for (const auto& [key, value] : extra)
        frame->set_property(key, value);
    return frame;
}

inline ptr_refcount<frame_base> signal_frame(mxcore::frame_signal signal)
{
    auto frame = mxbase::make_ref<mxcore::standard_frame>();
    frame->set_signal(signal);
    return frame;
}

class proxy_fixture : public ::testing::Test {
protected:
    proxy_fixture()
    {
        mxtestkit::register_test_plugins(db);
        db.register_plugin(feeder_id, [](const std::string& d, const std::string& g) {
            return ptr_refcount<mxcore::plugin>(new feeder(d, g));
        });
        db.register_plugin(probe_id, [](const std::string& d, const std::string& g) {
            return ptr_refcount<mxcore::plugin>(new probe(d, g));
        });
        rebuild();
    }
    ~proxy_fixture() override
    {
        if (g)
            g->set_runtimecontroller(nullptr);
    }

    // A new graph of feeder, probe and sink, not connected yet; the recorded
    // reports start empty.
    void rebuild()
    {
        if (g)
            g->set_runtimecontroller(nullptr);
        g = std::make_unique<mxencode::graph>("g", db);
        g->set_runtimecontroller(&controller);
        src = g->add_plugin(feeder_id, "test", properties(), "src");
        probe_graph_id = g->add_plugin(probe_id, "test", properties(), "probe");
        sink = g->add_plugin(mxtestkit::sink_id, "test", properties(), "sink");
        std::lock_guard<std::mutex> lock(controller.mutex);
        controller.time_requests.clear();
        controller.done.clear();
        controller.props_changed.clear();
    }

    // Connects the feeder's "out" to the probe's "a" (and "out2" to "b"), and
    // the probe's "out" to the sink.
    void connect(bool both_inputs = false)
    {
        ASSERT_TRUE(g->connect(src, "out", probe_graph_id, "a", 3));
        if (both_inputs) {
            ASSERT_TRUE(g->connect(src, "out2", probe_graph_id, "b", 3));
        }
        ASSERT_TRUE(g->connect(probe_graph_id, "out", sink, "in", 3));
    }

    media_proxy& proxy() { return *g->get_proxies().at(probe_graph_id); }
    probe& plugin() { return static_cast<probe&>(*proxy().get_plugin()); }
    // The buffer an in node of the probe reads.
    std::string in_buffer_id(const std::string& in) { return plugin().get_in_node_const(in)->connection_id(); }
    ptr_refcount<mxencode::graph_buffer> in_buffer(const std::string& in) { return g->get_buffer(in_buffer_id(in)); }
    ptr_refcount<mxencode::graph_buffer> out_buffer()
    {
        return g->get_buffer(plugin().get_out_node_const("out")->connection_id());
    }
    // Writes a frame into the buffer of the probe's in node, as the feeder.
    void feed(const std::string& in, const ptr_refcount<frame_base>& frame) { in_buffer(in)->write_frame(src, frame); }

    mxcore::plugin_db db;
    mxcore::report_capture capture;
    recording_controller controller;
    std::unique_ptr<mxencode::graph> g;
    std::string src;
    std::string probe_graph_id;
    std::string sink;
};

} // namespace proxy_test
