// The proxy's thread: its request loop, how it recognises commands, how it
// ends on an exception, connect requests with their time-out, and that
// deleting a graph ends threads that wait inside a read.
#include "proxy_fixture.h"

#include <stdexcept>

#include "mxbase/es.h"
#include "mxcore/frame_pool.h"

namespace proxy_test {
namespace {

using proxy_thread = proxy_fixture;

// A gate a plugin waits at until the test opens it.
class gate {
public:
    void arrive_and_wait()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        arrived_ = true;
        cv_.notify_all();
        cv_.wait(lock, [&] { return open_; });
    }
    // Arrives without waiting.
    void arrive()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        arrived_ = true;
        cv_.notify_all();
    }
    void wait_for_arrival()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [&] { return arrived_; });
    }
    void open()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool arrived_ = false;
    bool open_ = false;
};

// Starts the probe's thread and waits until it runs its loop.
void start_and_wait(media_proxy& proxy, recording_controller& controller)
{
    proxy.start();
    controller.wait_until([&] { return controller.started == 1; });
    EXPECT_TRUE(proxy.is_running());
}

void stop_and_wait(media_proxy& proxy, recording_controller& controller)
{
    proxy.stop();
    controller.wait_until([&] { return controller.stopped == 1; });
    EXPECT_FALSE(proxy.is_running());
}

TEST_F(proxy_thread, commands_are_recognised_by_identity_and_others_are_ignored)
{
    start_and_wait(proxy(), controller);

    auto equal_but_distinct = mxbase::make_ref<mxcore::thread_comm_object>(
        ptr_refcount<const mxcore::property>(new mxcore::property_fourcc(mxcore::fourcc_code("proc"))));
    mxencode::media_proxy_internals::post(proxy(), equal_but_distinct);
    EXPECT_TRUE(proxy().request_process());
    proxy().set_time(3.5);
    controller.wait_until([&] { return controller.done.size() == 3; });

    EXPECT_EQ(controller.done[0], equal_but_distinct);
    EXPECT_FALSE(controller.done[0]->get_output());
    EXPECT_EQ(controller.done[1]->get_id(), media_proxy::process_command_id());
    auto output = mxbase::ptr_dynamic_cast<const mxcore::property_bool>(controller.done[1]->get_output());
    ASSERT_TRUE(output);
    EXPECT_TRUE(output->get_value());
    EXPECT_EQ(controller.done[2]->get_id(), media_proxy::cmd_set_time);
    EXPECT_EQ(plugin().process_calls, 1);
    {
        std::lock_guard<std::mutex> lock(plugin().mutex);
        EXPECT_EQ(plugin().times, std::vector<double>{3.5});
    }

    stop_and_wait(proxy(), controller);
    EXPECT_EQ(controller.done.back()->get_id(), media_proxy::cmd_stop);
    EXPECT_FALSE(proxy().has_failed());
}

TEST_F(proxy_thread, steps_and_commands_are_taken_in_the_order_posted_and_each_step_reports_its_answer)
{
    // Holds the first step until every request below is queued behind it.
    gate first_step;
    int steps = 0;
    plugin().work = [&](probe&) {
        if (steps++ == 0)
            first_step.arrive_and_wait();
        return steps != 3;
    };
    start_and_wait(proxy(), controller);
    EXPECT_TRUE(proxy().request_process());
    first_step.wait_for_arrival();
    proxy().set_time(1.0);
    EXPECT_TRUE(proxy().post_process());
    EXPECT_TRUE(proxy().request_process());
    proxy().set_time(2.0);
    first_step.open();
    controller.wait_until([&] { return controller.done.size() == 5; });

    const std::vector<ptr_refcount<mxcore::property_fourcc>> order = {
        media_proxy::cmd_process, media_proxy::cmd_set_time, media_proxy::cmd_process, media_proxy::cmd_process,
        media_proxy::cmd_set_time};
    const std::vector<int> answers = {1, -1, 1, 0, -1};  // the steps' outputs; -1 for none looked at
    for (std::size_t i = 0; i < order.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(controller.done[i]->get_id(), order[i]);
        if (answers[i] < 0)
            continue;
        auto output = mxbase::ptr_dynamic_cast<const mxcore::property_bool>(controller.done[i]->get_output());
        ASSERT_TRUE(output);
        EXPECT_EQ(output->get_value(), answers[i] == 1);
    }
    EXPECT_EQ(plugin().process_calls, 3);
    {
        std::lock_guard<std::mutex> lock(plugin().mutex);
        EXPECT_EQ(plugin().times, (std::vector<double>{1.0, 2.0}));
    }
    stop_and_wait(proxy(), controller);
}

TEST_F(proxy_thread, frames_made_in_a_step_on_the_thread_come_from_the_proxys_pool)
{
    std::atomic<mxcore::frame_pool*> seen{nullptr};
    plugin().work = [&](probe&) {
        seen = mxcore::frame_pool::current();
        return true;
    };
    // Outside a run the step is the caller's, which has no pool.
    EXPECT_TRUE(proxy().request_process());
    EXPECT_EQ(seen.load(), nullptr);

    start_and_wait(proxy(), controller);
    EXPECT_TRUE(proxy().request_process());
    controller.wait_until([&] { return controller.done.size() == 1; });
    EXPECT_NE(seen.load(), nullptr);
    stop_and_wait(proxy(), controller);
}

TEST_F(proxy_thread, the_command_constants_carry_their_codes)
{
    EXPECT_EQ(media_proxy::cmd_connect_in->get_value(), 0x63696E20u);
    EXPECT_EQ(media_proxy::cmd_connect_out->get_value(), 0x636F7574u);
    EXPECT_EQ(media_proxy::cmd_process->get_value(), 0x70726F63u);
    EXPECT_EQ(media_proxy::cmd_set_time->get_value(), 0x7374696Du);
    EXPECT_EQ(media_proxy::cmd_stop->get_value(), 0x73746F70u);
    EXPECT_EQ(media_proxy::process_command_id(), media_proxy::cmd_process);
}

TEST_F(proxy_thread, an_exception_from_the_plugin_ends_the_thread_with_a_report)
{
    struct exception_case {
        const char* name;
        std::function<bool(probe&)> work;
        std::string message;
    };
    const exception_case cases[] = {
        {"standard exception", [](probe&) -> bool { throw std::runtime_error("boom"); }, "exception: 'boom'"},
        {"framework error",
         [](probe&) -> bool { mxbase::es::call::raise(__FILE__, __LINE__, "device %s gone", "x"); },
         "call exception: 'device x gone'"},
        {"anything else", [](probe&) -> bool { throw 7; }, "Unspecified exception"},
    };
    for (const exception_case& c : cases) {
        SCOPED_TRACE(c.name);
        rebuild();
        capture.clear();
        {
            std::lock_guard<std::mutex> lock(controller.mutex);
            controller.started = 0;
            controller.stopped = 0;
        }
        plugin().work = c.work;
        start_and_wait(proxy(), controller);
        proxy().request_process();
        controller.wait_until([&] { return controller.stopped == 1; });

        EXPECT_FALSE(proxy().is_running());
        EXPECT_TRUE(proxy().has_failed());
        EXPECT_EQ(proxy().failure(), c.message);
        // The request that threw gets no output and is not completed.
        EXPECT_TRUE(controller.done.empty());
        const auto reports = capture.reports();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].message, c.message);
        EXPECT_EQ(reports[0].category, "media_proxy");
        EXPECT_EQ(reports[0].kind, 8);
        EXPECT_EQ(reports[0].severity, 3);
    }
}

TEST_F(proxy_thread, a_connect_during_a_run_is_done_on_the_proxy_thread)
{
    connect();
    plugin().connect_threads.clear();
    start_and_wait(proxy(), controller);
    const std::string buffer_id = in_buffer_id("a");
    EXPECT_TRUE(proxy().connect_in_node("a", buffer_id));
    EXPECT_FALSE(proxy().connect_in_node("nope", buffer_id));
    proxy().connect_out_node("out", plugin().get_out_node_const("out")->connection_id());
    {
        std::lock_guard<std::mutex> lock(plugin().mutex);
        ASSERT_EQ(plugin().connect_threads.size(), 2u);
        for (const auto& id : plugin().connect_threads)
            EXPECT_NE(id, std::this_thread::get_id());
    }
    // Connect requests have no callback: the controller hears nothing of them.
    EXPECT_TRUE(controller.done.empty());

    // Asked for on the proxy thread itself (from inside the plugin's work),
    // the connection is made at once instead of waiting for this very thread.
    std::atomic<bool> reconnected{false};
    plugin().work = [&](probe&) {
        reconnected = proxy().connect_in_node("a", buffer_id);
        return true;
    };
    proxy().request_process();
    controller.wait_until([&] { return controller.done.size() == 1; });
    EXPECT_TRUE(reconnected);
    EXPECT_EQ(capture.report_count("media_proxy"), 0u);
    stop_and_wait(proxy(), controller);
}

TEST_F(proxy_thread, a_connect_to_a_busy_thread_times_out_after_two_seconds)
{
    gate busy;
    plugin().work = [&](probe&) {
        busy.arrive_and_wait();
        return true;
    };
    plugin().connect_threads.clear();
    start_and_wait(proxy(), controller);
    proxy().request_process();
    busy.wait_for_arrival();

    // Both waits run at once, so the test takes two seconds, not four.
    std::string out_message;
    std::thread out_connect([&] {
        try {
            proxy().connect_out_node("out", "egid:buffer#9");
        } catch (const mxbase::es::call& e) {
            out_message = e.message();
        }
    });
    try {
        proxy().connect_in_node("a", "egid:buffer#8");
        ADD_FAILURE() << "no time-out";
    } catch (const mxbase::es::call& e) {
        EXPECT_STREQ(e.what(), "call");
        EXPECT_EQ(e.message(), "connect timeout to a:egid:buffer#8");
    }
    out_connect.join();
    EXPECT_EQ(out_message, "connect timeout from out:egid:buffer#9");
    EXPECT_TRUE(capture.has_report("connect timeout to a:egid:buffer#8"));

    busy.open();
    stop_and_wait(proxy(), controller);
    // The requests the callers gave up on were withdrawn: the plugin never
    // connected to buffers the graph does not know.
    std::lock_guard<std::mutex> lock(plugin().mutex);
    EXPECT_TRUE(plugin().connect_threads.empty());
    EXPECT_EQ(plugin().connect_out_calls, 0);
}

TEST_F(proxy_thread, a_driven_proxy_works_until_its_plugin_has_nothing_more_to_do)
{
    connect();
    controller.drive = true;
    int steps = 0;
    plugin().work = [&](probe& p) {
        // Reads the frames of "a" and passes them on, up to the end of the stream.
        auto frame = p.get_media_proxy()->read_frame("a");
        ++steps;
        if (!frame || !frame->is_data()) {
            p.get_media_proxy()->write_signal("out", mxcore::frame_signal_end_of_stream);
            return false;
        }
        return p.get_media_proxy()->write_frame(frame, "out");
    };
    start_and_wait(proxy(), controller);
    for (int i = 0; i < 3; ++i)
        feed("a", data_frame(i * 0.04));
    feed("a", signal_frame(mxcore::frame_signal_end_of_stream));
    controller.wait_until([&] { return controller.stopped == 1; });

    EXPECT_EQ(steps, 4);
    ASSERT_EQ(out_buffer()->get_frame_count(), 4u);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(out_buffer()->read_frame(sink, false, "in")->is_data());
    EXPECT_EQ(out_buffer()->read_frame(sink, false, "in")->get_signal(), mxcore::frame_signal_end_of_stream);
    EXPECT_FALSE(proxy().has_failed());
}

// A stop while the plugin waits for a frame ends that read, so the step
// completes and the stop is taken; the plugin stays a reader at its place, and
// the next start reads again as before.
TEST_F(proxy_thread, stop_ends_a_waiting_read_and_the_next_start_reads_again)
{
    connect();
    for (const auto& [id, buffer] : g->get_buffers())
        buffer->set_running(true);
    std::mutex results_mutex;
    std::vector<ptr_refcount<frame_base>> results;
    plugin().work = [&](probe& p) {
        auto frame = p.get_media_proxy()->read_frame("a");
        std::lock_guard<std::mutex> lock(results_mutex);
        results.push_back(frame);
        return true;
    };
    start_and_wait(proxy(), controller);
    proxy().request_process();
    auto buffer = in_buffer("a");
    while (buffer->waiting_readers() == 0)
        std::this_thread::yield();

    proxy().stop();
    ASSERT_TRUE(controller.wait_until_bounded([&] { return controller.stopped == 1; }));
    EXPECT_FALSE(proxy().is_running());
    {
        std::lock_guard<std::mutex> lock(results_mutex);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0], nullptr);
    }
    EXPECT_TRUE(buffer->is_reader(probe_graph_id, "a"));
    EXPECT_EQ(buffer->get_reader_position(probe_graph_id, "a"), -1);

    proxy().start();
    ASSERT_TRUE(controller.wait_until_bounded([&] { return controller.started == 2; }));
    proxy().request_process();
    while (buffer->waiting_readers() == 0)
        std::this_thread::yield();
    feed("a", data_frame(1.0));
    ASSERT_TRUE(controller.wait_until_bounded([&] { return controller.done.size() == 3; }));
    {
        std::lock_guard<std::mutex> lock(results_mutex);
        ASSERT_EQ(results.size(), 2u);
        ASSERT_TRUE(results[1]);
        EXPECT_EQ(results[1]->get_properties().get_real_value("play-time", -1.0), 1.0);
    }
    proxy().stop();
    ASSERT_TRUE(controller.wait_until_bounded([&] { return controller.stopped == 2; }));
}

TEST_F(proxy_thread, destroying_the_graph_wakes_a_plugin_waiting_in_a_read)
{
    connect();
    controller.drive = true;
    std::atomic<int> null_reads{0};
    gate reading;
    plugin().work = [&](probe& p) {
        reading.arrive();
        auto frame = p.get_media_proxy()->read_frame("a");
        if (!frame)
            ++null_reads;
        return frame != nullptr;
    };
    // The buffers run as in a run: a read waits for the writer.
    for (const auto& [id, buffer] : g->get_buffers())
        buffer->set_running(true);
    ptr_refcount<mxcore::media> kept = proxy().get_plugin();
    start_and_wait(proxy(), controller);
    reading.wait_for_arrival();
    // The buffer counts the read once it sleeps in it; the buffer offers no
    // notification of that, so look until it does.
    auto buffer = in_buffer("a");
    while (buffer->waiting_readers() == 0)
        std::this_thread::yield();

    // As at the end of a run: no controller, and the graph goes while the
    // thread still reads. The read ends with null and the thread with it.
    g->set_runtimecontroller(nullptr);
    g.reset();
    EXPECT_EQ(null_reads, 1);
    EXPECT_EQ(kept->get_proxy(), nullptr);
    std::lock_guard<std::mutex> lock(controller.mutex);
    EXPECT_EQ(controller.stopped, 0);
}

TEST_F(proxy_thread, deleting_a_running_proxy_joins_its_idle_thread)
{
    start_and_wait(proxy(), controller);
    // Waiting for a request, with nothing queued: the deletion ends the wait.
    g.reset();
    std::lock_guard<std::mutex> lock(controller.mutex);
    EXPECT_EQ(controller.stopped, 1);
}

} // namespace
} // namespace proxy_test
