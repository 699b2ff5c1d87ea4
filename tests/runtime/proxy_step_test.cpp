// The proxy's work step (play windows, constraints, bypass), its frame I/O
// for the plugin and its other plugin-facing calls, driven on the test's
// thread: frames are put into the buffers by hand before each step.
#include "proxy_fixture.h"

#include <filesystem>

#include "mxcore/constraint.h"
#include "mxcore/constraint_db.h"
#include "mxcore/context.h"
#include "mxcore/ioutil.h"

namespace proxy_test {
namespace {

using proxy_step = proxy_fixture;

// Makes a constraint set with one entry, satisfied when the property under the key equals the
// value. The value arrives in a ptr_refcount, so callers can pass a freshly made property directly
// and the reference is held from there on.
ptr_refcount<mxcore::constraint_db> equal_to(const std::string& key, ptr_refcount<const mxcore::property> value)
{
    ptr_refcount<mxcore::constraint_db> db(new mxcore::constraint_db());
    db->set_constraint(key, new mxcore::constraint_equal(value));
    return db;
}

// Matches frames whose properties come from of_kind() below. Both sides have to use the "kind" key
// and a string property; if one of them changed, the frame constraint cases would no longer match
// "data".
ptr_refcount<mxcore::constraint_db> kind_is(const std::string& kind)
{
    return equal_to("kind", new mxcore::property_string(kind));
}

properties of_kind(const std::string& kind) { return properties{{"kind", new mxcore::property_string(kind)}}; }

// The stop time belongs to the window. With a stop at 10.0, a frame at 9.96 and one at exactly
// 10.0 both reach the plugin, so the cut is made on "later than" and not on "at or later than".
TEST_F(proxy_step, stop_time_lets_the_plugin_work_up_to_and_including_the_stop_time)
{
    connect();
    proxy().set_stop_time(10.0, "a");
    struct step_case {
        double play_time;
        bool result;
        int process_calls;
    };
    for (const step_case& c : {step_case{9.96, true, 1}, step_case{10.0, true, 1}}) {
        SCOPED_TRACE(c.play_time);
        // Both cases share one proxy and its window. The frame and the count left by the 9.96 case
        // have to go first, or the second step could look at the old frame again and the count
        // would add up to 2.
        in_buffer("a")->clear();
        plugin().process_calls = 0;
        feed("a", data_frame(c.play_time));
        EXPECT_EQ(proxy().process_step(), c.result);
        EXPECT_EQ(plugin().process_calls, c.process_calls);
    }
    // Without looping a stop time asks for no seek.
    EXPECT_TRUE(controller.time_requests.empty());
}

TEST_F(proxy_step, past_the_stop_time_the_plugin_reads_the_end_of_the_stream_once_and_then_stops)
{
    connect();
    proxy().set_stop_time(10.0, "a");
    std::vector<mxcore::frame_signal> read;
    // The plugin reads through the proxy, as a real one would, so the test sees what the proxy
    // answers and not what the buffer holds.
    plugin().work = [&read](probe& p) {
        read.push_back(p.get_media_proxy()->read_frame("a")->get_signal());
        return true;
    };
    // This data frame, 0.04 past the stop, is all the buffer gets. The end-of-stream signal the
    // plugin reads below therefore comes from the proxy in place of the frame.
    feed("a", data_frame(10.04));
    // The plugin completes its stream (an exporter commits its output) ...
    EXPECT_TRUE(proxy().process_step());
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0], mxcore::frame_signal_end_of_stream);
    // ... and is not called again.
    EXPECT_FALSE(proxy().process_step());
    EXPECT_EQ(plugin().process_calls, 1);
    EXPECT_TRUE(controller.time_requests.empty());
}

// In a looping step the seek takes the place of the plugin's work: the step still returns true,
// but either one time request is made or the plugin is called once, not both.
TEST_F(proxy_step, looping_seeks_to_zero_at_the_end_of_the_stream_or_past_the_stop_time)
{
    struct loop_case {
        const char* name;
        bool stop_time;
        ptr_refcount<frame_base> next;
        bool seeks;
    };
    // Without a stop time the end of the stream triggers the loop; with one, a frame past it does
    // (10.5 against 10.0). When the stream ends although a stop time is set, the plugin gets the
    // signal and no seek is made. Signals other than end of stream go to the plugin as well.
    const loop_case cases[] = {
        {"end of stream", false, signal_frame(mxcore::frame_signal_end_of_stream), true},
        {"past the stop time", true, data_frame(10.5), true},
        {"end of stream with a stop time", true, signal_frame(mxcore::frame_signal_end_of_stream), false},
        {"other signal", false, signal_frame(mxcore::frame_signal_properties_changed), false},
    };
    for (const loop_case& c : cases) {
        SCOPED_TRACE(c.name);
        // The counts below are those of a single step, so each case needs a new setup. Without it
        // the second case would already find the first one's time request and see 2 instead of 1.
        rebuild();
        connect();
        proxy().set_looping(true, "a");
        if (c.stop_time)
            proxy().set_stop_time(10.0, "a");
        feed("a", c.next);
        EXPECT_TRUE(proxy().process_step());
        EXPECT_EQ(plugin().process_calls, c.seeks ? 0 : 1);
        // This has to be an ASSERT, because the first request is indexed below.
        ASSERT_EQ(controller.time_requests.size(), c.seeks ? 1u : 0u);
        if (c.seeks) {
            EXPECT_EQ(controller.time_requests[0].seconds, 0.0);
            EXPECT_EQ(controller.time_requests[0].buffer_id, in_buffer_id("a"));
        }
    }
}

TEST_F(proxy_step, a_frame_before_the_start_time_is_worked_on_only_when_it_reaches_it)
{
    struct start_case {
        const char* name;
        ptr_refcount<frame_base> next;
        bool seeks;
        const char* report;
    };
    // Made directly and not with data_frame(), which takes a play time as its first argument. This
    // frame is data but carries no "play-time" property.
    auto without_play_time = mxbase::make_ref<mxcore::standard_frame>(std::size_t(4));
    // What counts is the frame's end, play time plus duration, against the start at 5.0. 4.9 + 0.2
    // = 5.1 and 4.5 + 0.5 = 5.0 are worked on, while 4.0 + 0.5 = 4.5 leads to a seek. If either
    // property is missing the end can't be worked out: the plugin then works on the frame and the
    // gap is reported. A duration of -1 makes data_frame() leave that property out.
    const start_case cases[] = {
        {"ends after the start", data_frame(4.9, 0.2), false, nullptr},
        {"ends exactly at the start", data_frame(4.5, 0.5), false, nullptr},
        {"ends before the start", data_frame(4.0, 0.5), true, nullptr},
        {"inside the window", data_frame(6.0), false, nullptr},
        {"no duration", data_frame(4.0, -1), false, "frame does not contain 'duration' property"},
        {"no play time", without_play_time, false, "frame does not contain 'play-time' property"},
    };
    for (const start_case& c : cases) {
        SCOPED_TRACE(c.name);
        rebuild();
        connect();
        proxy().set_start_time(5.0, "a");
        // Cleared after the setup and before the step, so that the report counts below cover the
        // step alone.
        capture.clear();
        feed("a", c.next);
        EXPECT_TRUE(proxy().process_step());
        EXPECT_EQ(plugin().process_calls, c.seeks ? 0 : 1);
        ASSERT_EQ(controller.time_requests.size(), c.seeks ? 1u : 0u);
        if (c.seeks) {
            EXPECT_EQ(controller.time_requests[0].seconds, 5.0);
        }
        if (c.report) {
            ASSERT_EQ(capture.report_count("media_proxy"), 1u);
            const auto record = capture.reports().front();
            EXPECT_EQ(record.message, c.report);
            EXPECT_EQ(record.severity, 3);
            EXPECT_EQ(record.kind, 8);
            EXPECT_EQ(record.source_path, "lib/mxencode/src/graph/media_proxy");
        } else {
            EXPECT_EQ(capture.report_count(), 0u);
        }
    }
}

// A seek lands on the key frame before the start (or earlier, for an
// importer's preroll): the frames up to the start are then left out, and the
// time is not asked for again (which would land there again, without end).
TEST_F(proxy_step, after_the_seek_to_the_start_the_frames_before_it_are_left_out_not_sought_again)
{
    connect();
    proxy().set_start_time(5.0, "a");
    // Collects the play times the plugin gets to see; -1.0 stands for a signal or for a frame
    // without a play time.
    std::vector<double> read;
    plugin().work = [&read](probe& p) {
        const auto frame = p.get_media_proxy()->read_frame("a");
        read.push_back(frame->is_data() ? frame->get_properties().get_real_value("play-time", -1.0) : -1.0);
        return true;
    };
    // Far before the start at 5.0, so this step asks for the seek and leaves the plugin alone.
    feed("a", data_frame(0.0));
    EXPECT_TRUE(proxy().process_step());
    ASSERT_EQ(controller.time_requests.size(), 1u);
    EXPECT_EQ(plugin().process_calls, 0);
    // The seek made: the buffer starts over at the key frame before the start.
    in_buffer("a")->clear();
    // With a duration of 0.2 these frames end at 4.8, 5.0 and 5.2. After the seek, the one at 4.8
    // is left out too although it ends exactly at the start. A single step passes over both early
    // frames, and the plugin's one read gets 5.0.
    for (double t : {4.6, 4.8, 5.0})
        feed("a", data_frame(t, 0.2));
    EXPECT_TRUE(proxy().process_step());
    // Still the one request from the first step: the early frames did not lead to another.
    EXPECT_EQ(controller.time_requests.size(), 1u);
    EXPECT_EQ(read, std::vector<double>{5.0});
}

// The loop goes back to the node's start time if it has one and to 0.0 otherwise, so "a" is sent
// to 0.0 and "b" to 1.5. The first request must not end the check of the nodes, or "b" would stay
// at the end of its stream.
TEST_F(proxy_step, two_looping_nodes_each_get_their_own_time_request_in_one_step)
{
    connect(true);
    proxy().set_looping(true, "");
    proxy().set_start_time(1.5, "b");
    feed("a", signal_frame(mxcore::frame_signal_end_of_stream));
    feed("b", signal_frame(mxcore::frame_signal_end_of_stream));
    EXPECT_TRUE(proxy().process_step());
    EXPECT_EQ(plugin().process_calls, 0);
    ASSERT_EQ(controller.time_requests.size(), 2u);
    EXPECT_EQ(controller.time_requests[0].seconds, 0.0);
    EXPECT_EQ(controller.time_requests[0].buffer_id, in_buffer_id("a"));
    EXPECT_EQ(controller.time_requests[1].seconds, 1.5);
    EXPECT_EQ(controller.time_requests[1].buffer_id, in_buffer_id("b"));
}

// A window is made by the first setter that touches its node, with the other values off. Later
// setters change their own value and keep the rest: "a" still loops after it gets a stop time. The
// times are 0.0 while unset, so the has_ flags have to be asked before a time is used.
TEST_F(proxy_step, window_setters_make_a_window_with_one_value_and_then_change_only_that_value)
{
    proxy().set_looping(true, "");
    // A reference to the proxy's own map, so the changes made through the graph further down show
    // up here without asking again.
    const auto& windows = proxy().get_play_windows();
    ASSERT_EQ(windows.size(), 2u);
    for (const char* node : {"a", "b"}) {
        const mxencode::play_window& w = windows.at(node);
        EXPECT_TRUE(w.looping);
        EXPECT_FALSE(w.has_start_time);
        EXPECT_FALSE(w.has_stop_time);
        EXPECT_EQ(w.start_time, 0.0);
        EXPECT_EQ(w.stop_time, 0.0);
    }
    g->set_proxy_stop_time(probe_graph_id, 3.0, "a");
    // "c" had no window after the looping call, which made two, for "a" and "b". Setting a start
    // time adds one for it, with looping off.
    g->set_proxy_start_time(probe_graph_id, 1.0, "c");
    EXPECT_TRUE(windows.at("a").looping);
    EXPECT_TRUE(windows.at("a").has_stop_time);
    EXPECT_EQ(windows.at("a").stop_time, 3.0);
    EXPECT_FALSE(windows.at("a").has_start_time);
    EXPECT_FALSE(windows.at("c").looping);
    EXPECT_TRUE(windows.at("c").has_start_time);
    EXPECT_EQ(windows.at("c").start_time, 1.0);
}

// Here connect() leaves "b" without a buffer, so there is no frame to hold against its stop time.
// The window is passed over without a report, and "a" is worked on as usual.
TEST_F(proxy_step, a_window_on_an_unconnected_in_node_is_skipped)
{
    connect();
    proxy().set_looping(true, "");
    proxy().set_stop_time(1.0, "b");
    feed("a", data_frame(0.0));
    EXPECT_TRUE(proxy().process_step());
    EXPECT_EQ(plugin().process_calls, 1);
    EXPECT_EQ(capture.report_count(), 0u);
}

TEST_F(proxy_step, frame_constraints_decide_between_the_plugin_and_the_bypass)
{
    struct constraint_case {
        const char* name;
        std::vector<std::string> bypass;  // kinds that bypass
        std::vector<std::string> run;     // kinds that let the plugin work
        bool signal_first;                // an end-of-stream frame waits on "a"
        bool plugin_works;
    };
    // For frame run constraints one match is enough: "other" fails but "data" lets the plugin
    // work. A bypass constraint that isn't satisfied does not outweigh a run constraint that
    // fails, as the last case shows. A waiting signal goes to the plugin even with a bypass
    // constraint set, so the plugin learns of the end of the stream.
    const constraint_case cases[] = {
        {"bypass constraint satisfied", {"data"}, {}, false, false},
        {"bypass constraint not satisfied", {"other"}, {}, false, true},
        {"signal frame waiting", {"data"}, {}, true, true},
        {"run constraint satisfied", {}, {"other", "data"}, false, true},
        {"run constraint not satisfied", {}, {"other"}, false, false},
        {"bypass not satisfied, run not satisfied", {"other"}, {"other"}, false, false},
    };
    for (const constraint_case& c : cases) {
        SCOPED_TRACE(c.name);
        rebuild();
        connect();
        for (const auto& kind : c.bypass)
            g->add_proxy_frame_bypass_constraint(probe_graph_id, kind_is(kind), "a");
        for (const auto& kind : c.run)
            g->add_proxy_frame_run_constraint(probe_graph_id, kind_is(kind), "a");
        // The signal frame is made without a kind. The data frame carries the kind that the
        // constraints are compared with.
        auto frame = c.signal_first ? signal_frame(mxcore::frame_signal_end_of_stream)
                                    : data_frame(0.0, 0.04, of_kind("data"));
        feed("a", frame);
        EXPECT_TRUE(proxy().process_step());
        EXPECT_EQ(plugin().process_calls, c.plugin_works ? 1 : 0);
        // A bypass step passes the frame on to the out node unchanged.
        auto passed = out_buffer()->get_frame_count() != 0 ? out_buffer()->read_frame(sink, false, "in") : nullptr;
        // The probe writes nothing by itself here, so an empty out buffer shows that the step did
        // not pass the frame on besides calling the plugin. In the other branch the comparison is
        // with the very frame fed in, so a copy would fail.
        if (c.plugin_works) {
            EXPECT_FALSE(passed);
        } else {
            EXPECT_EQ(passed, frame);
        }
    }
}

TEST_F(proxy_step, clearing_frame_bypass_constraints_keeps_the_entries)
{
    g->add_proxy_frame_bypass_constraint(probe_graph_id, kind_is("x"), "");
    // The one call above made an entry for each of "a" and "b".
    ASSERT_EQ(proxy().get_frame_bypass_constraints().size(), 2u);
    g->clear_proxy_frame_bypass_constraint(probe_graph_id, "a");
    // The entry for "a" has to stay in the map with an empty list: at() would throw if clearing
    // had erased it.
    EXPECT_TRUE(proxy().get_frame_bypass_constraints().at("a").empty());
    EXPECT_EQ(proxy().get_frame_bypass_constraints().at("b").size(), 1u);
    g->clear_proxy_frame_bypass_constraint(probe_graph_id, "");
    EXPECT_TRUE(proxy().get_frame_bypass_constraints().at("b").empty());
}

TEST_F(proxy_step, track_bypass_needs_one_satisfied_constraint_and_track_run_needs_all)
{
    // The connection properties of "a" are {"value": 1}.
    auto value_is = [](int64_t v) { return equal_to("value", new mxcore::property_int(v)); };
    struct track_case {
        const char* name;
        std::vector<int64_t> bypass;
        std::vector<int64_t> run;
        bool plugin_works;
    };
    // The connection's value is 1. For a bypass {2, 1} is enough, since one entry matches. For a
    // run {1, 2} is not, since 2 fails; this is stricter than the frame run constraints, where one
    // match will do.
    const track_case cases[] = {
        {"bypass satisfied", {2, 1}, {}, false},
        {"bypass not satisfied", {2}, {}, true},
        {"all run satisfied", {}, {1, 1}, true},
        {"one run not satisfied", {}, {1, 2}, false},
        {"bypass not satisfied, a run not satisfied", {2}, {2}, false},
    };
    for (const track_case& c : cases) {
        SCOPED_TRACE(c.name);
        rebuild();
        // The constraints are added after the connection is made and still decide the step, so
        // they can't be settled once at connect time.
        connect();
        for (int64_t v : c.bypass)
            g->add_proxy_track_bypass_constraint(probe_graph_id, value_is(v), "a");
        for (int64_t v : c.run)
            g->add_proxy_track_run_constraint(probe_graph_id, value_is(v), "a");
        feed("a", data_frame(0.0));
        EXPECT_TRUE(proxy().process_step());
        EXPECT_EQ(plugin().process_calls, c.plugin_works ? 1 : 0);
    }
}

// Setting the bypass on the proxy itself differs from a frame bypass constraint: signals are
// passed on as well and do not reach the plugin. Otherwise the nodes downstream would not see the
// end of the stream.
TEST_F(proxy_step, a_bypassed_plugin_passes_data_and_signal_frames_through_unchanged)
{
    connect();
    proxy().set_bypassed(true);
    auto data = data_frame(0.0);
    feed("a", data);
    feed("a", signal_frame(mxcore::frame_signal_end_of_stream));
    EXPECT_TRUE(proxy().process_step());
    EXPECT_TRUE(proxy().process_step());
    EXPECT_EQ(plugin().process_calls, 0);
    ASSERT_EQ(out_buffer()->get_frame_count(), 2u);
    EXPECT_EQ(out_buffer()->read_frame(sink, false, "in"), data);
    EXPECT_EQ(out_buffer()->read_frame(sink, false, "in")->get_signal(), mxcore::frame_signal_end_of_stream);
}

TEST_F(proxy_step, a_bypass_step_without_a_frame_writes_nothing)
{
    connect();
    proxy().set_bypassed(true);
    // After the shutdown there is no frame to be had from "a". The step returns false, which tells
    // the caller not to go on, and puts nothing in the out buffer.
    in_buffer("a")->shutdown();
    EXPECT_FALSE(proxy().process_step());
    EXPECT_EQ(out_buffer()->get_frame_count(), 0u);
}

// In a run a bypass step does not wait for a frame: with none waiting it
// passes nothing and asks to be called again, until the stream has ended.
TEST_F(proxy_step, a_bypass_step_in_a_run_does_not_wait_for_a_frame)
{
    connect();
    // Running buffers make an ordinary read wait for the writer; without this the test could not
    // tell a step that waits from one that doesn't.
    for (const auto& [id, buffer] : g->get_buffers())
        buffer->set_running(true);
    proxy().set_bypassed(true);
    // The frames are fed by this same thread, so a step that waited here would never return.
    EXPECT_TRUE(proxy().process_step());
    EXPECT_EQ(out_buffer()->get_frame_count(), 0u);

    auto data = data_frame(0.0);
    feed("a", data);
    EXPECT_TRUE(proxy().process_step());
    // Nothing is left to pass on after the data frame, but the stream has not ended, so the answer
    // is still true and the out buffer keeps its one frame.
    EXPECT_TRUE(proxy().process_step());
    feed("a", signal_frame(mxcore::frame_signal_end_of_stream));
    EXPECT_TRUE(proxy().process_step());
    // Everything is passed on: nothing more to do.
    EXPECT_FALSE(proxy().process_step());
    ASSERT_EQ(out_buffer()->get_frame_count(), 2u);
    EXPECT_EQ(out_buffer()->read_frame(sink, false, "in"), data);
    EXPECT_EQ(out_buffer()->read_frame(sink, false, "in")->get_signal(), mxcore::frame_signal_end_of_stream);
}

// The first half runs before connect(): "a" and "out" exist but have no buffer, while "nope" is
// not a node at all. The reports are compared by position, so the calls and the expected messages
// have to stay in the same order.
TEST_F(proxy_step, misuse_of_nodes_is_reported_and_answered_with_null_or_false)
{
    const std::string& id = probe_graph_id;
    auto frame = data_frame(0.0);
    EXPECT_FALSE(proxy().read_frame("nope"));
    EXPECT_FALSE(proxy().read_frame_const("a"));
    EXPECT_FALSE(proxy().write_frame(frame, "nope"));
    EXPECT_FALSE(proxy().write_frame(frame, "out"));
    EXPECT_FALSE(proxy().write_signal("out", mxcore::frame_signal_end_of_stream));
    // Unlike write_frame(), a signal written to an unknown node is reported as going to an
    // unconnected one.
    EXPECT_FALSE(proxy().write_signal("nope", mxcore::frame_signal_end_of_stream));
    const std::vector<std::string> expected = {
        id + " is trying to read a frame from an unknown in_node (nope)",
        id + " is trying to read a frame from an unconnected in_node (a)",
        id + " is trying to write a frame from an unknown out_node (nope)",
        id + " is trying to write a frame to an unconnected out_node (out)",
        id + " is trying to write a signal to an unconnected out_node (out)",
        id + " is trying to write a signal to an unconnected out_node (nope)",
    };
    const auto reports = capture.reports();
    ASSERT_EQ(reports.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(reports[i].message, expected[i]);
        EXPECT_EQ(reports[i].category, "media_proxy");
        EXPECT_EQ(reports[i].kind, 8);
        EXPECT_EQ(reports[i].severity, 4);
        EXPECT_EQ(reports[i].source_path, "lib/mxencode/src/graph/media_proxy");
    }

    connect();
    // Even on a connected node a null frame is refused with false, and nothing reaches the buffer.
    EXPECT_FALSE(proxy().write_frame(nullptr, "out"));
    EXPECT_EQ(out_buffer()->get_frame_count(), 0u);
    EXPECT_TRUE(proxy().write_frame(frame, "out"));
    EXPECT_TRUE(proxy().write_signal("out", mxcore::frame_signal_end_of_stream));
    EXPECT_EQ(out_buffer()->read_frame(sink, false, "in"), frame);
    EXPECT_EQ(out_buffer()->read_frame(sink, false, "in")->get_signal(), mxcore::frame_signal_end_of_stream);
}

TEST_F(proxy_step, a_read_gives_a_private_copy_and_a_const_read_the_shared_frame)
{
    connect();
    auto frame = data_frame(0.0);
    // A second reader keeps the frame shared.
    in_buffer("a")->add_reader("other");
    // The same frame is fed twice because each of the two reads below takes one. Both would give
    // this object if neither copied it.
    feed("a", frame);
    feed("a", frame);
    auto copy = proxy().read_frame("a");
    ASSERT_TRUE(copy);
    EXPECT_NE(copy, frame);
    EXPECT_EQ(proxy().read_frame_const("a"), frame);
}

TEST_F(proxy_step, the_plugin_is_registered_as_reader_the_first_time_the_proxy_takes_a_buffer)
{
    connect();
    const std::string id = in_buffer_id("a");
    auto buffer = g->get_buffer(id);
    // Removed first, so that the registration seen below can only come from get_read_buffer().
    buffer->remove_reader(probe_graph_id, "a");
    EXPECT_EQ(proxy().get_read_buffer(id, "a"), buffer);
    EXPECT_TRUE(buffer->is_reader(probe_graph_id, "a"));
    buffer->remove_reader(probe_graph_id, "a");
    // The proxy has taken this buffer before, so it does not register the plugin a second time: a
    // reader removed later stays removed.
    proxy().get_read_buffer(id, "a");
    EXPECT_FALSE(buffer->is_reader(probe_graph_id, "a"));
}

// No thread is started, so the calls act on the plugin before they return and the results can be
// checked without waiting. Nothing is queued either, which is why the controller hears of no
// completed command.
TEST_F(proxy_step, outside_a_run_work_and_time_go_straight_to_the_plugin)
{
    EXPECT_TRUE(proxy().request_process());
    EXPECT_EQ(plugin().process_calls, 1);
    g->set_time_on_proxy(probe_graph_id, 2.5);
    EXPECT_EQ(plugin().times, std::vector<double>{2.5});
    EXPECT_TRUE(controller.done.empty());
    // An unknown graph id is both thrown as an argument error and reported.
    EXPECT_THROW(g->set_time_on_proxy("nope", 1.0), mxbase::es::arg);
    EXPECT_TRUE(capture.has_report("graph id 'nope' not found"));
}

TEST_F(proxy_step, time_and_property_requests_reach_the_controller_only_while_one_is_set)
{
    connect();
    // Connecting the probe's input already handed its "out" to the controller.
    EXPECT_EQ(controller.props_changed, std::vector<std::string>{"out"});
    // Dropped so that the check further down sees the direct call alone.
    controller.props_changed.clear();
    // The graph has no such buffer: the proxy hands the id on as it is, without looking it up.
    proxy().request_time(1.5, "egid:buffer#7");
    proxy().properties_have_changed("out");
    ASSERT_EQ(controller.time_requests.size(), 1u);
    EXPECT_EQ(controller.time_requests[0].seconds, 1.5);
    EXPECT_EQ(controller.time_requests[0].buffer_id, "egid:buffer#7");
    EXPECT_EQ(controller.props_changed, std::vector<std::string>{"out"});

    // Without a controller both calls do nothing and raise no error. The recorded counts stay at
    // 1.
    g->set_runtimecontroller(nullptr);
    proxy().request_time(2.0, "x");
    proxy().properties_have_changed("out");
    EXPECT_EQ(controller.time_requests.size(), 1u);
    EXPECT_EQ(controller.props_changed.size(), 1u);
}

TEST_F(proxy_step, urls_are_opened_through_ioutil_with_the_plugins_context)
{
    const std::filesystem::path file = std::filesystem::temp_directory_path() / "mxencode_proxy_url_test.txt";
    const std::u8string path_text = file.u8string();
    // u8string() gives UTF-8 whatever the platform's own path encoding is. In C++20 its characters
    // are char8_t, hence the cast to get a std::string.
    const std::string url(reinterpret_cast<const char*>(path_text.data()), path_text.size());
    // Its value is not used; the address alone shows that the context arrives unchanged.
    int context = 0;

    auto writer = proxy().get_writer(url, &context);
    EXPECT_EQ(writer->get_context(), &context);
    EXPECT_EQ(writer->get_url(), url);
    ASSERT_TRUE(writer->write("hello", 5));
    // Closed before the file is read back, so that the five bytes are written out by then.
    ASSERT_TRUE(writer->close());

    auto reader = proxy().get_reader(url, &context);
    EXPECT_EQ(reader->get_context(), &context);
    // Zeroed and larger than the text: the read fills 5 of 8 bytes, and the zeros left over end
    // the string for the comparison.
    char text[8] = {};
    EXPECT_EQ(reader->read(text, sizeof text), 5u);
    EXPECT_STREQ(text, "hello");
    // Lets go of the file before it is removed; some platforms refuse to delete a file that is
    // still open.
    reader = nullptr;
    std::filesystem::remove(file);

    EXPECT_THROW(proxy().get_reader("nosuchscheme:x", nullptr), mxbase::es::arg);
}

// I/O objects of a scheme of their own that count how often their URL is set.
struct url_settings {
    // Kept apart from the I/O objects, which are gone by the time the counts are checked.
    int reader = 0, writer = 0, modifier = 0, browser = 0;
};

struct counting_reader : mxcore::reader {
    // Holds a reference to the caller's counter, so the counter has to outlive the object.
    explicit counting_reader(int& count) : reader("counting-reader", ""), count_(count) {}
    void set_url(const std::string& url) override
    {
        ++count_;
        // Needed besides the counting: the test compares get_url() with the URL it asked for.
        store_url(url);
    }
    int64_t seek(int64_t, int) override { return -1; }
    std::size_t read(void*, std::size_t) override { return 0; }
    int& count_;
};

struct counting_writer : mxcore::writer {
    explicit counting_writer(int& count) : writer("counting-writer", ""), count_(count) {}
    void set_url(const std::string& url) override
    {
        ++count_;
        store_url(url);
    }
    bool write(const void*, std::size_t) override { return true; }
    bool close() override { return true; }
    int& count_;
};

struct counting_modifier : mxcore::modifier {
    explicit counting_modifier(int& count) : modifier("counting-modifier", ""), count_(count) {}
    // A modifier gets its URL through configure_url(), not set_url() as the other three do, so
    // this is the call to count.
    void configure_url(const std::string& url) override
    {
        ++count_;
        store_url(url);
    }
    int& count_;
};

struct counting_browser : mxcore::browser {
    explicit counting_browser(int& count) : browser("counting-browser", ""), count_(count) {}
    void set_url(const std::string& url) override
    {
        ++count_;
        store_url(url);
    }
    std::vector<std::string> entries() const override { return {}; }
    int& count_;
};

// A writer may create or truncate its output when its URL is set: the proxy
// hands out the object ioutil set, without setting the URL again.
TEST_F(proxy_step, each_url_object_gets_its_url_set_once)
{
    url_settings counts;
    mxcore::ioutil::scheme_handlers handlers;
    // The handlers refer to the local counts, so they must be taken out of the scheme registry
    // before this test returns.
    handlers.make_reader = [&] { return ptr_refcount<mxcore::reader>(new counting_reader(counts.reader)); };
    handlers.make_writer = [&] { return ptr_refcount<mxcore::writer>(new counting_writer(counts.writer)); };
    handlers.make_modifier = [&] { return ptr_refcount<mxcore::modifier>(new counting_modifier(counts.modifier)); };
    handlers.make_browser = [&] { return ptr_refcount<mxcore::browser>(new counting_browser(counts.browser)); };
    mxcore::ioutil::register_scheme("counting", handlers);
    const std::string url = "counting:clip.wav";
    int context = 0;

    struct url_case {
        const char* name;
        std::function<std::string()> open;  // the URL the object ends with
        // A reference, since the table is filled before anything is opened. A copy would stay at
        // 0.
        const int& count;
    };
    const url_case cases[] = {
        {"reader", [&] { return proxy().get_reader(url, &context)->get_url(); }, counts.reader},
        {"writer", [&] { return proxy().get_writer(url, &context)->get_url(); }, counts.writer},
        {"modifier", [&] { return proxy().get_modifier(url, &context)->get_url(); }, counts.modifier},
        {"browser", [&] { return proxy().get_browser(url, &context)->get_url(); }, counts.browser},
    };
    for (const url_case& c : cases) {
        SCOPED_TRACE(c.name);
        // This opens the object, so it has to come before the count is looked at. Both checks are
        // EXPECTs: an ASSERT would return from the test and leave the scheme registered.
        EXPECT_EQ(c.open(), url);
        EXPECT_EQ(c.count, 1);
    }
    mxcore::ioutil::unregister_scheme("counting");
}

TEST_F(proxy_step, properties_are_resolved_by_the_process_context_for_sub_type_9)
{
    int seen_sub_type = 0;
    const mxcore::plugin_db* seen_db = nullptr;
    // The process context is shared by the whole process, so the old resolver is kept and put
    // back. That happens before the checks, as the lambda refers to locals of this test.
    auto previous = mxcore::process_context::instance().set_resolver(
        [&](properties& props, const mxcore::plugin_db& d, int sub_type) {
            seen_sub_type = sub_type;
            seen_db = &d;
            props.set("resolved", new mxcore::property_bool(true));
        });
    properties props;
    proxy().resolve_properties(props);
    mxcore::process_context::instance().set_resolver(previous);
    EXPECT_EQ(seen_sub_type, 9);
    // Compared by address: the resolver gets the fixture's own plugin database, not a copy.
    EXPECT_EQ(seen_db, &db);
    EXPECT_TRUE(props.get_bool_value("resolved", false));
}

} // namespace
} // namespace proxy_test
