// Whole runs under the property-change controller: to the end, stalls,
// failing plugins, raised requests, and a property change that rebuilds the
// converters behind an out node.
#include "prop_change_fixture.h"
#include "support/side_reading_sink.h"

#include <filesystem>

#include "mxbase/es.h"

namespace prop_change_test {
namespace {

using runs = prop_change_test;

TEST_F(runs, a_source_pass_sink_graph_runs_to_the_end)
{
    const std::string src = add_source(30);
    const std::string pass = add(mxtestkit::pass_id, "pass");
    const std::string sink = add(mxtestkit::sink_id, "sink");
    connect(src, "video", pass);
    connect(pass, "out", sink);

    mxencode::runtimecontroller_prop_change controller;
    // The share check below depends on this default: 1000000 divided between two buffers gives
    // 500000 each.
    EXPECT_EQ(controller.get_max_memory(), 1000000u);
    EXPECT_EQ(controller.get_max_stall_time(), 300.0);
    mxcore::progress_callback progress;
    EXPECT_TRUE(controller.run(&g, &progress));
    EXPECT_EQ(controller.get_failure(), "");
    // The sink has to get all 30 frames; a run that merely ended without failure could have lost
    // some.
    EXPECT_EQ(plugin_of<mxtestkit::sink_plugin>(sink).frames_received(), 30);
    // Two buffers share the default limit evenly.
    for (const auto& [id, buffer] : g.get_buffers())
        EXPECT_EQ(controller.get_buffer_share(id), 500000u) << id;
    expect_run_ended();
    // The buffer drawing labels a buffer with its id and a colon.
    const std::string drawing = mxbase::fileutil::get_file_content(debug_file("buffer.dot"));
    const std::string into_sink = buffer_read_by(sink);
    // Looks for the whole edge from the buffer to the sink, including the line's end, so neither
    // another plugin whose id starts alike nor an edge with attributes would match.
    EXPECT_NE(drawing.find("\"" + into_sink + ":\" -> \"" + sink + "\"\n"), std::string::npos) << drawing;
}

// The single buffer gets the entire limit of 5 GiB, 5368709120 bytes. Kept in 32 bits it would
// come out as 1073741824, just 1 GiB.
TEST_F(runs, shares_are_not_cut_to_32_bits)
{
    const std::string src = add_source(2);
    const std::string sink = add(mxtestkit::sink_id, "sink");
    connect(src, "video", sink);
    mxencode::runtimecontroller_prop_change controller;
    // The cast has to come before the shift, as 5 << 30 does not fit a 32-bit int.
    const uint64_t five_gib = uint64_t(5) << 30;
    controller.set_max_memory(five_gib);
    EXPECT_TRUE(controller.run(&g, nullptr));
    EXPECT_EQ(controller.get_buffer_share(buffer_read_by(sink)), five_gib);
}

// The exporter waits in a read of a buffer nobody writes; the importer's
// buffer is over its share, so the importer stays idle and cannot be chosen.
using test_support::side_reading_sink;

class detached_source : public mxtestkit::testsrc_plugin {
public:
    using testsrc_plugin::testsrc_plugin;
    // Reports at once that there is nothing more to do and writes no frame, so a plugin that reads
    // its buffer finds nothing there.
    bool process() override { return false; }
};

class stalls : public prop_change_test {
protected:
    stalls()
    {
        db.register_plugin("media/test/side-reading-sink", [](const std::string& d, const std::string& id) {
            return ptr_refcount<mxcore::plugin>(new side_reading_sink(d, id));
        });
        db.register_plugin("media/test/detached-source", [](const std::string& d, const std::string& id) {
            return ptr_refcount<mxcore::plugin>(new detached_source(d, id));
        });
    }
};

// The sink reads "in" from the source and "side" from the quiet plugin, which never writes. Both
// runs must end with the same failure, naming the source, which sits idle, and not the sink, which
// is stuck in its read.
TEST_F(stalls, a_proxy_idle_longer_than_the_stall_time_ends_the_run_and_the_next_run_starts_clean)
{
    const std::string src = add_source(1000);
    const std::string sink = add("media/test/side-reading-sink", "sink");
    const std::string quiet =
        add("media/test/detached-source", "quiet", properties{{"outs", new mxcore::property_string("video")}});
    connect(src, "video", sink);
    connect(quiet, "video", sink, "side");

    mxencode::runtimecontroller_prop_change controller;
    // A limit of 0 leaves no room in any buffer, so a single waiting frame already puts the source
    // over its share. With 1000 frames to give, the source is far from finished when that happens.
    controller.set_max_memory(0);
    controller.set_max_stall_time(0.05);
    // The second run uses the same controller and graph. Idle times, a failure text or buffered
    // frames carried over from the first would change its outcome.
    for (int run = 0; run < 2; ++run) {
        // Without this, the line printed by the first run would satisfy the check in the second.
        capture.clear();
        EXPECT_FALSE(controller.run(&g, nullptr));
        EXPECT_EQ(controller.get_failure(), "plugin " + src + " stalled");
        bool printed = false;
        for (const auto& line : capture.prints())
            printed = printed || (line.channel == "RTC:error" &&
                                  line.message == "execution stalled, exiting:\n" + src + " stalled\n");
        EXPECT_TRUE(printed) << "run " << run;
        expect_run_ended();
    }
}

// The writer's only step waits for a frame nobody writes, so it never turns
// idle for the rewind a time request asks for.
class writing_then_waiting : public mxtestkit::pass_plugin {
public:
    using pass_plugin::pass_plugin;
    bool process() override
    {
        // Written before the read, so the requester downstream has a frame to work on while this
        // step is stuck. The read then waits on the detached source's buffer.
        get_media_proxy()->write_frame(timed_frame(0.0), "out");
        // A read that comes back without a frame gives false, which ends this plugin's work.
        return get_media_proxy()->read_frame_const("in") != nullptr;
    }
};

// The chain is quiet, writer, requester. The rewind has to wait for the writer to turn idle, the
// writer waits for a frame, and the quiet source gives none. Only the stall time can end this.
TEST_F(stalls, a_time_request_whose_writer_never_turns_idle_ends_the_run_as_stalled)
{
    db.register_plugin("media/test/writing-then-waiting", [](const std::string& d, const std::string& id) {
        return ptr_refcount<mxcore::plugin>(new writing_then_waiting(d, id));
    });
    const std::string quiet =
        add("media/test/detached-source", "quiet", properties{{"outs", new mxcore::property_string("video")}});
    const std::string writer = add("media/test/writing-then-waiting", "writer");
    const std::string requester = add(mxtestkit::time_requester_id, "requester");
    connect(quiet, "video", writer);
    connect(writer, "out", requester);

    mxencode::runtimecontroller_prop_change controller;
    controller.set_max_stall_time(0.05);
    EXPECT_FALSE(controller.run(&g, nullptr));
    // The quiet source may be left idle as long before its one step is
    // handed out; either way the run ends.
    const std::string failure = controller.get_failure();
    // Both outcomes are accepted because it depends on thread timing which of the two is over the
    // limit first.
    EXPECT_TRUE(failure == "plugin " + writer + " stalled" || failure == "plugin " + quiet + " stalled") << failure;
    expect_run_ended();
}

// Writes nothing until the gate opens.
std::atomic<bool> source_gate{false};
class gated_source : public mxtestkit::testsrc_plugin {
public:
    using testsrc_plugin::testsrc_plugin;
    // While the gate is closed the step returns true without writing, so the source counts as
    // unfinished and is given further steps. The gate is atomic because the sink opens it from its
    // own step, which can be on another thread.
    bool process() override { return source_gate.load() ? testsrc_plugin::process() : true; }
};
// Its first step writes a frame and then waits for one from upstream.
class writing_then_passing : public mxtestkit::pass_plugin {
public:
    using pass_plugin::pass_plugin;
    bool process() override
    {
        // The frame of its own gives the sink something to react to while the gate is still
        // closed. The flag is cleared before the pass-through read, so after a rewind the plugin
        // only passes frames on.
        if (first_) {
            first_ = false;
            get_media_proxy()->write_frame(timed_frame(0.0), "out");
        }
        return pass_plugin::process();
    }

private:
    bool first_ = true;
};
// After its first frame asks for time 0 on its input, then opens the gate.
class requesting_sink : public mxtestkit::sink_plugin {
public:
    using sink_plugin::sink_plugin;
    bool process() override
    {
        // Acts on the first step after one frame has arrived, and only once; without the flag each
        // further step at that count would ask again.
        if (frames_received() == 1 && !requested_) {
            requested_ = true;
            get_media_proxy()->request_time(0.0, get_in_node_const("in")->connection_id());
            // Opened only after the request is made. In the other order the source could feed the
            // writer first, and the writer might no longer be waiting when the request arrives.
            source_gate = true;
            // Returns without reading, so this step takes no frame from the buffer that is to be
            // rewound.
            return true;
        }
        return sink_plugin::process();
    }

private:
    bool requested_ = false;
};

// The writer sends its own frame and waits for the source. The sink takes that frame, asks for
// time 0 and opens the gate. The controller now needs the writer idle, which takes a frame from
// the source first, so it has to keep giving the source steps while the request is pending.
TEST_F(runs, a_writer_to_rewind_that_waits_for_a_frame_from_upstream_gets_it_and_the_run_goes_on)
{
    db.register_plugin("media/test/gated-source", [](const std::string& d, const std::string& id) {
        return ptr_refcount<mxcore::plugin>(new gated_source(d, id));
    });
    db.register_plugin("media/test/writing-then-passing", [](const std::string& d, const std::string& id) {
        return ptr_refcount<mxcore::plugin>(new writing_then_passing(d, id));
    });
    db.register_plugin("media/test/requesting-sink", [](const std::string& d, const std::string& id) {
        return ptr_refcount<mxcore::plugin>(new requesting_sink(d, id));
    });
    // The gate is global and stays open after a run. Closing it here makes the test work when
    // repeated in the same process.
    source_gate = false;
    const std::string src = add("media/test/gated-source", "src",
                                properties{{"outs", new mxcore::property_string("video")},
                                           {"frame-count", new mxcore::property_int(3)}});
    const std::string writer = add("media/test/writing-then-passing", "writer");
    const std::string sink = add("media/test/requesting-sink", "sink");
    connect(src, "video", writer);
    connect(writer, "out", sink);

    mxencode::runtimecontroller_prop_change controller;
    // The writer turns idle only once the source has had a step.
    controller.set_max_stall_time(2.0);
    EXPECT_TRUE(controller.run(&g, nullptr)) << controller.get_failure();
    // A lower bound only: the writer adds a frame to the source's three, and the test leaves open
    // how many the rewind delivers again.
    EXPECT_GE(plugin_of<requesting_sink>(sink).frames_received(), 3);
    expect_run_ended();
}

class throwing_filter : public mxtestkit::pass_plugin {
public:
    using pass_plugin::pass_plugin;
    bool process() override
    {
        // Raises on the third call, after two normal steps, so the failure comes in the middle of
        // a run with frames already under way.
        if (++steps_ == 3)
            mxbase::es::call::raise(__FILE__, __LINE__, "told to fail");
        return pass_plugin::process();
    }

private:
    int steps_ = 0;
};

class throwing_sink : public mxtestkit::sink_plugin {
public:
    using sink_plugin::sink_plugin;
    bool process() override
    {
        // The same third-step failure as in the filter, but at the exporter, which nothing
        // downstream waits for.
        if (++steps_ == 3)
            mxbase::es::call::raise(__FILE__, __LINE__, "told to fail");
        return sink_plugin::process();
    }

private:
    int steps_ = 0;
};

// A failing filter leaves the sink waiting in a read of the filter's buffer,
// with no proxy idle; a failing exporter ends the run as no exporter runs.
class failing_plugin : public prop_change_test, public ::testing::WithParamInterface<bool> {};

TEST_P(failing_plugin, fails_the_run)
{
    db.register_plugin("media/test/throwing-filter", [](const std::string& d, const std::string& id) {
        return ptr_refcount<mxcore::plugin>(new throwing_filter(d, id));
    });
    db.register_plugin("media/test/throwing-sink", [](const std::string& d, const std::string& id) {
        return ptr_refcount<mxcore::plugin>(new throwing_sink(d, id));
    });
    // The parameter chooses which of the two plugins is replaced by its throwing counterpart; the
    // other one stays a normal test-kit plugin.
    const bool filter_fails = GetParam();
    const std::string src = add_source(5);
    const std::string pass = add(filter_fails ? "media/test/throwing-filter" : mxtestkit::pass_id, "filter");
    const std::string sink = add(filter_fails ? mxtestkit::sink_id : "media/test/throwing-sink", "sink");
    // The id expected in the failure text. The middle plugin has the id "filter" in both cases,
    // but with the parameter false it is the sink that fails.
    const std::string filter = filter_fails ? pass : sink;
    connect(src, "video", pass);
    connect(pass, "out", sink);

    mxencode::runtimecontroller_prop_change controller;
    EXPECT_FALSE(controller.run(&g, nullptr));
    // Tests the prefix only, since what follows "failed: " comes from the raised error. The text
    // itself is added to the message if the check fails.
    EXPECT_EQ(controller.get_failure().rfind("plugin " + filter + " failed: ", 0), 0u) << controller.get_failure();
    expect_run_ended();
}

// Runs the test for false and true, that is, once with a failing sink and once with a failing
// filter.
INSTANTIATE_TEST_SUITE_P(plugins, failing_plugin, ::testing::Bool());

// The error has to come out of run() itself and not turn into a false result. As it leaves run()
// early, the last check confirms that proxies and buffers were still shut down on that path.
TEST_F(runs, a_time_request_for_an_unknown_buffer_raises_from_run_and_ends_every_thread)
{
    const std::string src = add_source(5);
    const std::string requester =
        add(mxtestkit::time_requester_id, "requester",
            properties{{"request-buffer", new mxcore::property_string("no-such-buffer")}});
    connect(src, "video", requester);

    mxencode::runtimecontroller_prop_change controller;
    EXPECT_THROW(controller.run(&g, nullptr), mxbase::es::arg);
    EXPECT_TRUE(capture.has_report("buffer 'no-such-buffer' not found"));
    expect_run_ended();
}

TEST_F(runs, a_stop_from_another_thread_ends_the_run)
{
    const std::string src = add_source(5);
    const std::string sink = add(mxtestkit::sink_id, "sink");
    connect(src, "video", sink);
    mxencode::runtimecontroller_prop_change controller;
    // Comes before run(), so the request must be kept until run() looks at it. If run() cleared it
    // on entry, the five frames would go through and the result would be true.
    controller.stop();
    EXPECT_FALSE(controller.run(&g, nullptr));
    EXPECT_EQ(controller.get_failure(), "stopped");
    expect_run_ended();
}

// The source changes its sample rate midway; the exporter keeps requiring
// the rate it started with, so the rebuild inserts a converter.
class changing_source : public mxtestkit::changing_source_plugin {
public:
    changing_source(const std::string& db_id, const std::string& graph_id, std::string drawing)
        : changing_source_plugin(db_id, graph_id), drawing_(std::move(drawing))
    {
    }
    // Notices the step in which the rate changes, and at the start of the following step looks
    // once for the drawing. That tells whether the controller had replaced the properties before
    // it let the source go on.
    bool process() override
    {
        // Must come before the base class's step, because the question is what existed when this
        // step began.
        if (asked_ && !checked_) {
            checked_ = true;
            drawn_before_next_step_ = std::filesystem::exists(drawing_);
        }
        const bool more = changing_source_plugin::process();
        // Compares with the rate the test configures at the start. A missing rate reads as 0 and
        // would count as a change too.
        if (!asked_ && get_out_node_const("audio")->get_current().get_int_value(mxcore::names::sample_rate, 0) != 48000)
            asked_ = true;
        return more;
    }
    // Meant for after the run, when no step is changing the value any more. It stays false if no
    // step followed the change.
    bool drawn_before_next_step() const { return drawn_before_next_step_; }

private:
    std::string drawing_;
    bool asked_ = false;
    bool checked_ = false;
    bool drawn_before_next_step_ = false;
};

// The source starts at 48000 and is configured to change to 44100 after 5 of its 12 frames, while
// the sink requires 48000 throughout. The remaining frames can reach it only through a rebuilt
// chain.
TEST_F(runs, a_property_change_rebuilds_the_chain_and_every_frame_arrives)
{
    const std::string drawing = debug_file("props_replaced.dot");
    // The path is captured by value, because the database keeps the factory longer than this
    // function's local variable lives.
    db.register_plugin("media/test/checking-changer", [drawing](const std::string& d, const std::string& id) {
        return ptr_refcount<mxcore::plugin>(new changing_source(d, id, drawing));
    });
    const std::string src = add("media/test/checking-changer", "src",
                                properties{{"frame-count", new mxcore::property_int(12)},
                                           {"change-after", new mxcore::property_int(5)},
                                           {"rate", new mxcore::property_int(48000)},
                                           {"new-rate", new mxcore::property_int(44100)}});
    const std::string sink =
        add(mxtestkit::sink_id, "sink", properties{{mxcore::names::sample_rate, new mxcore::property_int(48000)}});
    ASSERT_TRUE(g.connect(src, "audio", sink, "in", 3));
    // Only source and sink exist before the run, as the rates still agree. A converter counted
    // afterwards must therefore come from the rebuild.
    ASSERT_EQ(g.get_proxies().size(), 2u);

    mxencode::runtimecontroller_prop_change controller;
    EXPECT_TRUE(controller.run(&g, nullptr)) << controller.get_failure();
    // All 12 must arrive: none lost when the chain was taken apart and none delivered twice.
    EXPECT_EQ(plugin_of<mxtestkit::sink_plugin>(sink).frames_received(), 12);
    EXPECT_TRUE(plugin_of<changing_source>(src).drawn_before_next_step());
    EXPECT_TRUE(debug_file_exists("6_reconnect.dot"));
    std::size_t converters = 0;
    for (const auto& [id, p] : g.get_proxies())
        converters += g.is_auto_inserted(id) ? 1 : 0;
    // Exactly one: none would mean that the change had no effect on the graph, and more than one
    // that a single change inserted too much.
    EXPECT_EQ(converters, 1u);
    expect_run_ended();
}

} // namespace
} // namespace prop_change_test
