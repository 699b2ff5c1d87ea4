// Which idle proxy the controller gives the next step, tested one choice at a
// time on a graph whose threads are not started.
#include "prop_change_fixture.h"

namespace prop_change_test {
namespace {

class scheduling : public prop_change_test {
protected:
    void SetUp() override
    {
        src = add_source(10);
        pass = add(mxtestkit::pass_id, "pass");
        sink = add(mxtestkit::sink_id, "sink");
        connect(src, "video", pass);
        connect(pass, "out", sink);
        controller.attach(&g);
        for (const auto& id : {src, pass, sink})
            controller.share(g.get_media_proxy_const(id)->get_plugin()->outputs().empty()
                                 ? std::string()
                                 : g.get_media_proxy_const(id)->get_plugin()->outputs().front()->connection_id(),
                             1000);
    }
    void idle(const std::string& id) { controller.media_proxy_idle(proxy(id)); }

    stepping_controller controller;
    std::string src, pass, sink;
};

TEST_F(scheduling, an_idle_exporter_goes_first_even_when_another_scores_higher)
{
    idle(src);
    idle(pass);
    idle(sink);
    EXPECT_EQ(controller.pick(), sink);
    // Without the exporter the filter, whose input is drained (-1), beats the importer (1.1).
    EXPECT_EQ(controller.pick(), pass);
    EXPECT_EQ(controller.pick(), src);
}

TEST_F(scheduling, a_proxy_whose_buffer_holds_more_than_its_share_waits)
{
    const std::string out = buffer_read_by(sink);
    controller.share(out, 16);
    g.get_buffers().at(out)->write_frame(pass, timed_frame(0.0));
    g.get_buffers().at(out)->write_frame(pass, timed_frame(0.04));
    idle(pass);
    idle(src);
    EXPECT_EQ(controller.pick(), src);
    EXPECT_EQ(controller.idle_ids(), std::vector<std::string>{pass});
    // Once the reader has taken a frame the share holds again.
    ASSERT_TRUE(g.get_buffers().at(out)->read_frame(sink, false, "in"));
    EXPECT_EQ(controller.pick(), pass);
}

TEST_F(scheduling, frames_kept_by_time_retention_after_every_reader_took_them_hold_no_writer_back)
{
    const std::string out = buffer_read_by(sink);
    controller.share(out, 16);
    const auto& buffer = g.get_buffers().at(out);
    buffer->set_time_retention(true, 10.0);
    buffer->write_frame(pass, timed_frame(0.0));
    buffer->write_frame(pass, timed_frame(0.04));
    ASSERT_TRUE(buffer->read_frame(sink, false, "in"));
    ASSERT_TRUE(buffer->read_frame(sink, false, "in"));
    ASSERT_GT(buffer->get_size_in_bytes(), 16u);
    EXPECT_EQ(buffer->get_unread_bytes(), 0u);
    // The sink waits for the next frame: its writer must be given a step.
    idle(pass);
    idle(src);
    EXPECT_EQ(controller.pick(), pass);
}

// An exporter waiting for its chain's rebuild that has taken everything would
// block in its old buffer; it must not be picked first.
TEST_F(scheduling, a_drained_exporter_of_a_chain_being_rebuilt_gets_no_step)
{
    controller.affect(sink);
    idle(sink);
    idle(pass);
    EXPECT_EQ(controller.pick(), pass);
    EXPECT_EQ(controller.pick(), "");
    EXPECT_EQ(controller.idle_ids(), std::vector<std::string>{sink});
}

// The run thread must never do a plugin's work itself.
TEST_F(scheduling, a_proxy_whose_thread_is_not_running_is_not_worked_on_the_run_thread)
{
    idle(src);
    EXPECT_EQ(controller.pick(), src);
    EXPECT_EQ(g.get_buffers().at(buffer_read_by(pass))->get_frame_count(), 0u);
}

TEST_F(scheduling, a_proxy_whose_thread_ended_leaves_the_idle_proxies)
{
    idle(src);
    idle(pass);
    controller.media_proxy_stopped(proxy(pass));
    EXPECT_EQ(controller.idle_ids(), std::vector<std::string>{src});
}

// A target that has taken the signal frame may still be in its step: its
// connect request would time out.
TEST_F(scheduling, a_rebuild_waits_until_its_targets_are_idle)
{
    controller.add_record(pass, "out", {{sink, "in"}});
    idle(pass);
    EXPECT_FALSE(controller.process_reconnect_list());
    EXPECT_FALSE(debug_file_exists("props_replaced.dot"));
    idle(sink);
    EXPECT_TRUE(controller.process_reconnect_list());
    EXPECT_TRUE(debug_file_exists("props_replaced.dot"));
}

TEST_F(scheduling, a_request_of_a_plugin_that_left_the_graph_is_dropped_with_a_report)
{
    mxencode::media_proxy* gone = proxy(sink);
    controller.media_proxy_request_time(gone, 0.0, "no such buffer");
    g.remove_plugin(sink);
    EXPECT_TRUE(controller.process_requests());
    EXPECT_TRUE(capture.has_report("request of plugin '" + sink + "' dropped"));
    EXPECT_FALSE(controller.process_requests());
}

TEST_F(scheduling, a_time_still_held_in_the_buffer_moves_the_reader_only)
{
    const std::string second = add(mxtestkit::sink_id, "other");
    connect(src, "video", second);
    auto buffer = g.get_buffers().at(buffer_read_by(pass));
    for (int i = 0; i < 3; ++i)
        buffer->write_frame(src, timed_frame(0.04 * i));
    ASSERT_TRUE(buffer->read_frame(pass, false, "in"));
    ASSERT_TRUE(buffer->read_frame(pass, false, "in"));
    ASSERT_EQ(buffer->get_reader_position(pass, "in"), 0);

    controller.ask_time(proxy(pass), 0.0, buffer->get_id());
    EXPECT_EQ(buffer->get_reader_position(pass, "in"), 2);
    EXPECT_EQ(buffer->get_frame_count(), 3u);
    // The writer was not rewound: its thread was never started for it.
    EXPECT_FALSE(proxy(src)->is_running());
}

TEST_F(scheduling, a_time_request_for_an_unknown_buffer_raises)
{
    try {
        controller.ask_time(proxy(pass), 0.0, "no-such-buffer");
        FAIL() << "no error raised";
    } catch (const mxbase::es::arg& e) {
        EXPECT_EQ(e.message(), "buffer not found");
    }
    const auto reports = capture.reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].message, "buffer 'no-such-buffer' not found");
    EXPECT_EQ(reports[0].category, "runtimecontroller_set_time");
    EXPECT_EQ(reports[0].kind, 8);
    EXPECT_EQ(reports[0].severity, 3);
    EXPECT_EQ(reports[0].source_path, "lib/mxencode/src/runtimecontroller_prop_change");
}

} // namespace
} // namespace prop_change_test
