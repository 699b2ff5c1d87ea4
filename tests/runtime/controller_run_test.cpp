// Runs of whole graphs under the push controller: to the end, under a memory
// limit, with failing plugins, stalled importers and refused inits.
#include "controller_fixture.h"

#include <atomic>
#include <memory>
#include <vector>

namespace controller_test {
namespace {

using runs = controller_test;

TEST_F(runs, a_source_pass_sink_graph_runs_to_the_end_and_the_sink_gets_every_frame)
{
    const std::string src = add_source(50);
    const std::string pass = add(mxtestkit::pass_id, "pass");
    const std::string sink = add(mxtestkit::sink_id, "sink");
    connect(src, "video", pass);
    connect(pass, "out", sink);

    mxencode::runtimecontroller_push controller;
    EXPECT_TRUE(controller.run(&g, nullptr));
    EXPECT_EQ(plugin_of<mxtestkit::sink_plugin>(sink).frames_received(), 50);
    EXPECT_EQ(controller.get_failure(), "");
    EXPECT_EQ(g.get_runtimecontroller(), nullptr);
    EXPECT_EQ(capture.report_count(), 0u) << capture.reports().front().message;
}

TEST_F(runs, the_defaults_are_one_megabyte_and_five_minutes)
{
    mxencode::runtimecontroller_push controller;
    EXPECT_EQ(controller.get_max_memory(), 1000000u);
    EXPECT_EQ(controller.get_max_stall_time(), 300.0);
}

// The controller that also tells the test once an importer is held back.
class watching_controller : public mxencode::runtimecontroller_push {
public:
    explicit watching_controller(gate& held) : held_(held) {}
    void media_proxy_idle(mxencode::media_proxy* proxy) override
    {
        runtimecontroller_push::media_proxy_idle(proxy);
        if (held_importer_count() != 0 && !seen_.exchange(true))
            held_.open();
    }
    bool was_held() const { return seen_.load(); }

private:
    gate& held_;
    std::atomic<bool> seen_{false};
};

class memory_limit : public controller_test, public ::testing::WithParamInterface<uint64_t> {};

// Limits up to one frame. The sink takes nothing until an importer is held back, so the limit must
// bite; the run then completes once the sink drains the buffers.
TEST_P(memory_limit, holds_the_importer_back_and_still_completes)
{
    const std::string src = add_source(20, 4096);
    const std::string pass = add(mxtestkit::pass_id, "pass");
    const std::string sink = add(gated_sink_id, "sink");
    connect(src, "video", pass);
    connect(pass, "out", sink);

    watching_controller controller(release);
    controller.set_max_memory(GetParam());
    EXPECT_TRUE(controller.run(&g, nullptr));
    EXPECT_TRUE(controller.was_held());
    EXPECT_EQ(plugin_of<mxtestkit::sink_plugin>(sink).frames_received(), 20);
    EXPECT_EQ(controller.held_importer_count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(limits, memory_limit, ::testing::Values(uint64_t(0), uint64_t(100), uint64_t(4096)));

struct failing_case {
    const char* name;
    const char* filter;  // null: the source feeds the exporter directly
    const char* exporter;
    const char* failing;  // wanted graph id of the plugin that fails
};

class failing_plugin : public controller_test, public ::testing::WithParamInterface<failing_case> {};

// A filter that raises leaves the exporter waiting for frames; an exporter that
// raises leaves no exporter running. Either way the run has failed.
TEST_P(failing_plugin, makes_the_run_fail_naming_the_plugin_and_its_message)
{
    const failing_case& c = GetParam();
    const std::string src = add_source(10);
    std::string upstream = src;
    std::string upstream_node = "video";
    std::string failing;
    if (c.filter) {
        upstream = add(c.filter, "filter");
        upstream_node = "out";
        connect(src, "video", upstream);
    }
    const std::string exporter = add(c.exporter, "exporter");
    connect(upstream, upstream_node, exporter);
    failing = std::string(c.failing) == "filter" ? upstream : exporter;

    mxencode::runtimecontroller_push controller;
    EXPECT_FALSE(controller.run(&g, nullptr));
    EXPECT_EQ(g.get_runtimecontroller(), nullptr);
    const std::string failure = controller.get_failure();
    EXPECT_NE(failure.find("plugin " + failing + " failed: "), std::string::npos) << failure;
    EXPECT_NE(failure.find("told to fail in step 3"), std::string::npos) << failure;
    EXPECT_TRUE(capture.has_report("told to fail in step 3"));
    EXPECT_TRUE(capture.has_print("execution failed, exiting: " + failure));
}

INSTANTIATE_TEST_SUITE_P(plugins, failing_plugin,
                         ::testing::Values(failing_case{"filter", throwing_filter_id, mxtestkit::sink_id, "filter"},
                                           failing_case{"exporter", nullptr, throwing_sink_id, "exporter"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(runs, an_importer_held_back_longer_than_the_stall_time_ends_the_run)
{
    // The source writes only once the sink's step is stuck, so the sink is
    // stuck for longer than the importer is held.
    const std::string src = add_source(1000, 16, following_source_id);
    const std::string sink = add(stuck_first_sink_id, "sink");
    connect(src, "video", sink);

    mxencode::runtimecontroller_push controller;
    controller.set_max_memory(0);
    controller.set_max_stall_time(0.05);
    EXPECT_FALSE(controller.run(&g, nullptr));
    EXPECT_EQ(g.get_runtimecontroller(), nullptr);
    // The sink's step, stuck since before the importer was held, is named:
    // it is what holds the importer back.
    EXPECT_EQ(controller.get_failure(), "plugin " + sink + " stalled");
    bool printed = false;
    for (const auto& line : capture.prints())
        printed = printed || (line.channel == "RTC:error" &&
                              line.message == "execution stalled, exiting: plugin " + sink + " stalled\n");
    EXPECT_TRUE(printed);
    // The held importer keeps its entry after the run.
    EXPECT_EQ(controller.held_importer_count(), 1u);
}

// A step that does not return ends the run as stalled, naming that plugin:
// not the plugins that wait for its frames, whose steps began earlier, nor
// the source it holds up.
TEST_F(runs, a_plugin_whose_step_does_not_return_ends_the_run_as_stalled)
{
    mxtestkit::set_blocked_steps_released(false);
    struct release_at_end {
        ~release_at_end() { mxtestkit::set_blocked_steps_released(true); }
    } release_blocked;
    const std::string src = add_source(1000);
    const std::string blocked =
        g.add_plugin(mxtestkit::faulty_id, "test", properties{{"block", new mxcore::property_bool(true)}}, "z-blocked");
    const std::string pass = add(mxtestkit::pass_id, "pass");
    const std::string sink = add(mxtestkit::sink_id, "a-sink");
    connect(src, "video", blocked);
    connect(blocked, "out", pass);
    connect(pass, "out", sink);

    mxencode::runtimecontroller_push controller;
    controller.set_max_stall_time(0.05);
    EXPECT_FALSE(controller.run(&g, nullptr));
    EXPECT_EQ(controller.get_failure(), "plugin " + blocked + " stalled");
    bool printed = false;
    for (const auto& line : capture.prints())
        printed = printed || line.message == "execution stalled, exiting: plugin " + blocked + " stalled\n";
    EXPECT_TRUE(printed);
}

// The held importers of a stalled run name proxies of a graph that is gone;
// the next run must not look at them.
TEST_F(runs, a_controller_starts_each_run_with_no_importer_held)
{
    mxencode::runtimecontroller_push controller;
    {
        gate stuck;
        mxcore::plugin_db other_db;
        other_db.register_plugin(stuck_sink_id, [&stuck](const std::string& d, const std::string& id) {
            return ptr_refcount<mxcore::plugin>(new stuck_sink(d, id, stuck));
        });
        mxtestkit::register_test_plugins(other_db);
        mxencode::graph stalled("stalled", other_db);
        const properties cfg{{"outs", new mxcore::property_string("video")}};
        const std::string src = stalled.add_plugin(mxtestkit::testsrc_id, "test", cfg, "src");
        const std::string sink = stalled.add_plugin(stuck_sink_id, "test", properties(), "sink");
        ASSERT_TRUE(stalled.connect(src, "video", sink, "in", 0));
        controller.set_max_memory(0);
        controller.set_max_stall_time(0.01);
        EXPECT_FALSE(controller.run(&stalled, nullptr));
        stuck.open();
    }

    const std::string src = add_source(5);
    const std::string sink = add(mxtestkit::sink_id, "sink");
    connect(src, "video", sink);
    controller.set_max_memory(1000000);
    controller.set_max_stall_time(300.0);
    EXPECT_TRUE(controller.run(&g, nullptr));
    EXPECT_EQ(controller.get_failure(), "");
    EXPECT_EQ(plugin_of<mxtestkit::sink_plugin>(sink).frames_received(), 5);
}

// The exporter waits in a read of a buffer nobody writes while the importer
// is held back: the run stalls. Stopping the proxies ends that read, so the
// same graph runs again from clean threads (and stalls again).
TEST_F(runs, a_stalled_run_with_a_plugin_waiting_in_a_read_can_run_again)
{
    const std::string src = add_source(1000);
    const std::string sink = add(side_reading_sink_id, "sink");
    const std::string quiet = g.add_plugin(detached_source_id, "test",
                                           properties{{"outs", new mxcore::property_string("video")}}, "quiet");
    connect(src, "video", sink);
    ASSERT_TRUE(g.connect(quiet, "video", sink, "side", 0));

    mxencode::runtimecontroller_push controller;
    controller.set_max_memory(0);
    // Long enough that no step of a slow (sanitizer) build passes for a stall.
    controller.set_max_stall_time(0.25);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        bool result = true;
        EXPECT_NO_THROW(result = controller.run(&g, nullptr));
        EXPECT_FALSE(result);
        EXPECT_EQ(controller.get_failure(), "plugin " + src + " stalled");
    }
    EXPECT_FALSE(capture.has_report("thread started while it is still running"));
}

// A bypassed plugin passes each frame of its in node to both out nodes it
// feeds, the same frame to each, and the run ends at the end of the stream.
TEST_F(runs, a_bypassed_plugin_gives_every_frame_to_both_of_its_out_nodes)
{
    const std::string src = add_source(20);
    const std::string tee = add(mxtestkit::tee_id, "tee");
    const std::string first = add(mxtestkit::sink_id, "first");
    const std::string second = add(mxtestkit::sink_id, "second");
    connect(src, "video", tee);
    connect(tee, "out", first);
    connect(tee, "out2", second);
    g.bypass_plugin(tee, true);

    mxencode::runtimecontroller_push controller;
    EXPECT_TRUE(controller.run(&g, nullptr));
    std::vector<double> expected;
    for (int i = 0; i < 20; ++i)
        expected.push_back(i * 0.04);
    for (const std::string& sink : {first, second}) {
        SCOPED_TRACE(sink);
        EXPECT_EQ(plugin_of<mxtestkit::sink_plugin>(sink).frames_received(), 20);
        EXPECT_EQ(plugin_of<mxtestkit::sink_plugin>(sink).play_times_received(), expected);
    }
    EXPECT_EQ(controller.get_failure(), "");
}

TEST_F(runs, a_refused_init_fails_the_run_before_any_thread_starts)
{
    const std::string src = add_source(3);
    const std::string sink = add(refusing_init_id, "sink");
    connect(src, "video", sink);

    mxencode::runtimecontroller_push controller;
    EXPECT_FALSE(controller.run(&g, nullptr));
    EXPECT_EQ(g.get_runtimecontroller(), nullptr);
    EXPECT_EQ(controller.get_failure(), "plugin " + sink + " refused to initialise");
    for (const auto& [id, proxy] : g.get_proxies())
        EXPECT_FALSE(proxy->is_running()) << id;
    EXPECT_EQ(plugin_of<mxtestkit::sink_plugin>(sink).frames_received(), 0);
}

TEST_F(runs, an_error_raised_inside_run_passes_out_and_leaves_no_controller_set)
{
    const std::string src = add_source(3);
    const std::string sink = add(raising_init_id, "sink");
    connect(src, "video", sink);

    mxencode::runtimecontroller_push controller;
    EXPECT_THROW(controller.run(&g, nullptr), mxbase::es::call);
    EXPECT_EQ(g.get_runtimecontroller(), nullptr);

    EXPECT_THROW(controller.run(nullptr, nullptr), mxbase::es::arg);
    EXPECT_TRUE(capture.has_report("no graph to run"));
}

// The run is over when the exporters are done, even while another branch
// still works; destroying the graph then ends that branch.
TEST_F(runs, the_run_ends_when_every_exporter_is_done_while_a_filter_still_waits)
{
    const std::string src = add_source(4);
    const std::string sink = add(mxtestkit::sink_id, "sink");
    const std::string waiting = add(mxtestkit::pass_id, "waiting");
    connect(src, "video", sink);
    const std::string detached = g.add_plugin(detached_source_id, "test",
                                              properties{{"outs", new mxcore::property_string("video")}}, "quiet");
    connect(detached, "video", waiting);

    auto controller = std::make_unique<mxencode::runtimecontroller_push>();
    EXPECT_TRUE(controller->run(&g, nullptr));
    EXPECT_EQ(plugin_of<mxtestkit::sink_plugin>(sink).frames_received(), 4);
    // The filter's thread may still run; the controller can go at once.
    controller.reset();
    EXPECT_EQ(g.get_runtimecontroller(), nullptr);
}

// This controller neither moves streams nor rebuilds chains: a plugin that
// asks for either ends the run with a failure naming it, instead of waiting
// for ever on a request nobody serves.
TEST_F(runs, a_time_or_format_request_fails_the_run_naming_the_plugin)
{
    struct request_case {
        const char* source_id;
        const char* source_node;
        const char* sink_id;
        bool sink_asks;
        const char* failure_text;
    };
    const request_case cases[] = {
        {mxtestkit::testsrc_id, "video", mxtestkit::time_requester_id, true, "cannot move a stream"},
        {mxtestkit::changing_source_id, "audio", mxtestkit::sink_id, false, "cannot rebuild the chain"},
    };
    for (const auto& c : cases) {
        mxencode::graph fresh{"g", db};
        const properties source_cfg{{"outs", new mxcore::property_string("video")}};
        const std::string src = fresh.add_plugin(c.source_id, "test", source_cfg, "src");
        const std::string sink = fresh.add_plugin(c.sink_id, "test", properties(), "sink");
        ASSERT_TRUE(fresh.connect(src, c.source_node, sink, "in", 0)) << c.source_id;

        mxencode::runtimecontroller_push controller;
        EXPECT_FALSE(controller.run(&fresh, nullptr)) << c.source_id;
        const std::string failure = controller.get_failure();
        EXPECT_NE(failure.find(c.failure_text), std::string::npos) << failure;
        EXPECT_NE(failure.find("plugin " + (c.sink_asks ? sink : src)), std::string::npos) << failure;
        for (const auto& [id, proxy] : fresh.get_proxies())
            EXPECT_FALSE(proxy->is_running()) << id;
    }
}

} // namespace
} // namespace controller_test
