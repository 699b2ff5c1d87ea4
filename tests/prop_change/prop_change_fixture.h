// Graphs run by the property-change controller, and a controller whose
// scheduling and request steps a test can drive one by one.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mxbase/file.h"
#include "mxcore/frame.h"
#include "mxcore/names.h"
#include "mxcore/plugin_db.h"
#include "mxcore/property.h"
#include "mxcore/report.h"
#include "mxencode/graph.h"
#include "mxencode/graph_buffer.h"
#include "mxencode/media_proxy.h"
#include "mxencode/runtimecontroller_prop_change.h"
#include "testkit/testkit.h"

namespace prop_change_test {

using mxbase::ptr_refcount;
using mxcore::properties;

// Reaches the controller's steps without a run: the graph's proxies are not
// started, so a chosen proxy's step is never carried out.
class stepping_controller : public mxencode::runtimecontroller_prop_change {
public:
    // Only stores the pointer: the graph stays the caller's and must live as long as the
    // controller steps on it.
    void attach(mxencode::graph* g) { graph_.store(g); }
    // Sets the share directly, in bytes, replacing an earlier one for the same buffer. A test can
    // so put a buffer over or under its limit at will.
    void share(const std::string& buffer_id, uint64_t bytes) { buffer_shares_[buffer_id] = bytes; }
    void affect(const std::string& graph_id) { affected_plugins_[graph_id] = 0; }
    void add_record(const std::string& plugin, const std::string& out_node,
                    std::list<std::pair<std::string, std::string>> targets)
    {
        // Appended at the end, so records keep the order of the calls. The third field stays
        // empty, and the targets are moved out of the by-value argument.
        reconnect_list_.push_back(reconnect_record{plugin, out_node, {}, std::move(targets)});
    }
    // The graph id of the proxy given the next step, "" when none was.
    std::string pick()
    {
        // Finds the choice by comparing the idle lists around the step: with a and b idle before
        // and only b after, the answer is a. The scheduling step runs with work_lock_ held, while
        // idle_ids() takes queue_lock_ itself and is called outside that section.
        const std::vector<std::string> before = idle_ids();
        work_lock_.lock();
        start_process_on_proxy();
        work_lock_.unlock();
        const std::vector<std::string> after = idle_ids();
        for (const auto& id : before)
            if (std::find(after.begin(), after.end(), id) == after.end())
                return id;
        return std::string();
    }
    std::vector<std::string> idle_ids() const
    {
        // The ids are copied under the lock, so the caller can go through them without holding it.
        // They come in the order in which idle_proxies_ keeps its entries.
        mxbase::mutex::scoped_lock hold(queue_lock_);
        std::vector<std::string> ids;
        for (const auto& [since, proxy] : idle_proxies_)
            ids.push_back(proxy->get_id());
        return ids;
    }
    // Carries out the request at once on the calling thread. The request object lives on the
    // stack, so its address is valid only during this call.
    void ask_time(mxencode::media_proxy* proxy, double seconds, const std::string& buffer_id)
    {
        request_time r(proxy, seconds, buffer_id);
        process_request_time(&r);
    }
    using runtimecontroller_prop_change::process_reconnect_list;
    using runtimecontroller_prop_change::process_requests;
};

// Sets everything up in the constructor and not in SetUp(), so the constructor of a derived
// fixture can already register further plugins in db.
class prop_change_test : public ::testing::Test {
protected:
    prop_change_test()
    {
        mxtestkit::register_test_plugins(db);
        namespace fs = std::filesystem;
        const auto info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Named after suite and test, so tests do not share a folder. A parameterized test has
        // slashes in both names, such as "plugins/failing_plugin" and "fails_the_run/0", and the
        // path then nests; create_directories() makes all its levels.
        folder_ = fs::temp_directory_path() /
                  (std::string("mxencode-prop-change-") + info->test_suite_name() + "-" + info->name());
        std::error_code ec;
        // Clears what an aborted run may have left, so that a debug file found later was written
        // by this test. An error here is ignored.
        fs::remove_all(folder_, ec);
        fs::create_directories(folder_);
        // Kept for the destructor, because the environment belongs to the whole process and
        // outlives this test.
        previous_ = mxbase::env::get_env("MXENCODE_DEBUG_DIR");
        mxbase::env::set_env("MXENCODE_DEBUG_DIR", folder_.string());
    }
    ~prop_change_test() override
    {
        mxbase::env::set_env("MXENCODE_DEBUG_DIR", previous_);
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }

    // The out node is named "video", which is the name to pass to connect(). The frame count
    // decides how long a run lasts.
    std::string add_source(int frames, const std::string& wanted = "src")
    {
        const properties cfg{{"outs", new mxcore::property_string("video")},
                             {"frame-count", new mxcore::property_int(frames)}};
        return g.add_plugin(mxtestkit::testsrc_id, "test", cfg, wanted);
    }
    std::string add(const std::string& db_id, const std::string& wanted, const properties& cfg = properties())
    {
        return g.add_plugin(db_id, "test", cfg, wanted);
    }
    void connect(const std::string& from, const std::string& from_node, const std::string& to,
                 const std::string& to_node = "in")
    {
        // On failure this leaves only the helper. The test itself goes on, with the failure
        // recorded.
        ASSERT_TRUE(g.connect(from, from_node, to, to_node, 0)) << from << " -> " << to;
    }
    mxencode::media_proxy* proxy(const std::string& id) { return g.get_proxies().at(id); }
    // The cast to a reference raises std::bad_cast when the plugin is of another type, so a wrong
    // id or type cannot go unnoticed.
    template <class Plugin>
    const Plugin& plugin_of(const std::string& id)
    {
        return dynamic_cast<const Plugin&>(*g.get_media_proxy_const(id)->get_plugin());
    }
    // The buffer the plugin reads on "in".
    std::string buffer_read_by(const std::string& id)
    {
        return g.get_media_proxy_const(id)->get_plugin()->get_in_node_const("in")->connection_id();
    }
    std::string debug_file(const std::string& name) const { return (folder_ / name).string(); }
    bool debug_file_exists(const std::string& name) const { return std::filesystem::exists(folder_ / name); }
    // Every proxy has ended and every buffer is shut, the controller is gone.
    void expect_run_ended()
    {
        // Also usable after a run that failed or raised, since it asks the graph and not the
        // controller.
        for (const auto& [id, p] : g.get_proxies())
            EXPECT_FALSE(p->is_running()) << id;
        for (const auto& [id, buffer] : g.get_buffers())
            EXPECT_FALSE(buffer->is_running()) << id;
        EXPECT_EQ(g.get_runtimecontroller(), nullptr);
    }

    // Declared first, so it is in place before the database and graph are constructed and is
    // destroyed after them.
    mxcore::report_capture capture;
    mxcore::plugin_db db;
    // Follows db, which it is constructed with and which must outlive it.
    mxencode::graph g{"g", db};

private:
    std::filesystem::path folder_;
    std::string previous_;
};

// Each frame has a duration of 0.04, so one made for play time 1.0 covers 1.0 to 1.04.
inline ptr_refcount<mxcore::frame_base> timed_frame(double play_time, std::size_t size = 16)
{
    ptr_refcount<mxcore::standard_frame> frame(new mxcore::standard_frame(size));
    frame->set_property(mxcore::names::play_time, new mxcore::property_real(play_time));
    frame->set_property(mxcore::names::duration, new mxcore::property_real(0.04));
    return frame;
}

} // namespace prop_change_test
