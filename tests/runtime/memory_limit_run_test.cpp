// Runs under a memory limit that plugins downstream of the importer would
// exceed: frames grow on the way, and the sink reads slowly.
#include "controller_fixture.h"

#include "mxcore/names.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace controller_test {
namespace {

// A filter that writes, for each frame it reads, one `factor` times as large
// (as a scaler to a larger picture does).
class enlarging_filter : public mxtestkit::pass_plugin {
public:
    static constexpr std::size_t factor = 100;
    using pass_plugin::pass_plugin;
    bool process() override
    {
        mxcore::media_proxy* proxy = get_media_proxy();
        mxbase::ptr_refcount<mxcore::frame_base> frame = proxy->read_frame("in");
        if (!frame || frame->get_signal() == mxcore::frame_signal_end_of_stream) {
            proxy->write_signal("out", mxcore::frame_signal_end_of_stream);
            return false;
        }
        mxbase::ptr_refcount<mxcore::standard_frame> large(new mxcore::standard_frame(frame->data_size() * factor));
        for (const auto& [key, value] : frame->get_properties())
            large->set_property(key, value);
        proxy->write_frame(large, "out");
        return true;
    }
};

// The kit's sink, which before each read waits until the plugins upstream
// cannot go on (a writer is held in a buffer, or the importer is held by the
// controller) or a good while has passed, then notes the bytes all buffers hold.
class slow_sink : public mxtestkit::sink_plugin {
public:
    slow_sink(const std::string& db_id, const std::string& graph_id, const mxencode::graph& g,
              const mxencode::runtimecontroller_push& controller)
        : sink_plugin(db_id, graph_id), graph_(g), controller_(controller)
    {
    }
    bool process() override
    {
        // The end of the stream holds nothing back: the bounded wait lets it through.
        for (int round = 0; round < 100000 && !upstream_held(); ++round)
            std::this_thread::yield();
        uint64_t total = 0;
        for (const auto& [id, buffer] : graph_.get_buffers())
            total += buffer->get_size_in_bytes();
        most_held_.store(std::max(most_held_.load(), total));
        return sink_plugin::process();
    }
    uint64_t most_held() const { return most_held_.load(); }

private:
    bool upstream_held() const
    {
        if (controller_.held_importer_count() != 0)
            return true;
        for (const auto& [id, buffer] : graph_.get_buffers())
            if (buffer->waiting_writers() != 0)
                return true;
        return false;
    }

    const mxencode::graph& graph_;
    const mxencode::runtimecontroller_push& controller_;
    std::atomic<uint64_t> most_held_{0};
};

// An importer with out nodes "video" and "audio" (the kit's defaults) that
// writes, in each step, three video frames and then one audio frame.
class uneven_source : public mxtestkit::testsrc_plugin {
public:
    static constexpr int steps = 10;
    using testsrc_plugin::testsrc_plugin;
    bool process() override
    {
        mxcore::media_proxy* proxy = get_media_proxy();
        if (step_ == steps) {
            proxy->write_signal("video", mxcore::frame_signal_end_of_stream);
            proxy->write_signal("audio", mxcore::frame_signal_end_of_stream);
            return false;
        }
        for (const char* out : {"video", "video", "video", "audio"})
            proxy->write_frame(frame(), out);
        ++step_;
        return true;
    }

private:
    mxbase::ptr_refcount<mxcore::frame_base> frame()
    {
        mxbase::ptr_refcount<mxcore::standard_frame> f(new mxcore::standard_frame(16));
        f->set_property(mxcore::names::play_time, new mxcore::property_real(step_ * 0.04));
        f->set_property(mxcore::names::duration, new mxcore::property_real(0.04));
        return f;
    }
    int step_ = 0;
};

class memory_limit_run : public controller_test {
protected:
    memory_limit_run()
    {
        db.register_plugin(enlarging_id, [](const std::string& d, const std::string& g) {
            return ptr_refcount<mxcore::plugin>(new enlarging_filter(d, g));
        });
        db.register_plugin(uneven_source_id, [](const std::string& d, const std::string& g) {
            return ptr_refcount<mxcore::plugin>(new uneven_source(d, g));
        });
        db.register_plugin(slow_sink_id, [this](const std::string& d, const std::string& g) {
            return ptr_refcount<mxcore::plugin>(new slow_sink(d, g, this->g, controller));
        });
    }
    static constexpr const char* enlarging_id = "media/test/enlarging";
    static constexpr const char* slow_sink_id = "media/test/slow-sink";
    static constexpr const char* uneven_source_id = "media/test/uneven-source";
    mxencode::runtimecontroller_push controller;
};

// Source frames of 16 bytes become 1600 bytes; three buffers share 8000
// bytes, so each holds one large frame at most. The converter the graph
// inserts for the sink's width passes the large frames on.
TEST_F(memory_limit_run, buffers_hold_no_more_than_the_limit_through_a_converter)
{
    constexpr uint64_t limit = 8000;
    const std::string src = add_source(30, 16);
    const std::string enlarge = add(enlarging_id, "enlarge");
    const std::string sink = g.add_plugin(slow_sink_id, "test", properties{{"width", new mxcore::property_int(100)}},
                                          "sink");
    connect(src, "video", enlarge);
    ASSERT_TRUE(g.connect(enlarge, "out", sink, "in", 2));
    ASSERT_EQ(g.get_buffers().size(), 3u);

    controller.set_max_memory(limit);
    EXPECT_TRUE(controller.run(&g, nullptr)) << controller.get_failure();
    const auto& received = plugin_of<slow_sink>(sink);
    EXPECT_EQ(received.frames_received(), 30);
    EXPECT_LE(received.most_held(), limit);
    EXPECT_GT(received.most_held(), 0u);
}

// The mixer reads its in nodes in turn, one frame each, while the importer
// writes three video frames per audio frame: with no room to spare, the
// mixer soon waits on "audio" while "video" is full. The importer must then
// neither wait in its write nor be held back by the controller.
TEST_F(memory_limit_run, a_reader_of_two_outputs_of_one_importer_in_turn_is_fed)
{
    const std::string src = g.add_plugin(uneven_source_id, "test", properties(), "src");
    const std::string mix = add(mxtestkit::mix_id, "mix");
    const std::string sink = add(mxtestkit::sink_id, "sink");
    ASSERT_TRUE(g.connect(src, "video", mix, "a", 0));
    ASSERT_TRUE(g.connect(src, "audio", mix, "b", 0));
    connect(mix, "out", sink);

    controller.set_max_memory(0);
    controller.set_max_stall_time(1.0);
    EXPECT_TRUE(controller.run(&g, nullptr)) << controller.get_failure();
    const auto& mixer = plugin_of<mxtestkit::mix_plugin>(mix);
    EXPECT_EQ(mixer.frames_received("a"), 3 * uneven_source::steps);
    EXPECT_EQ(mixer.frames_received("b"), uneven_source::steps);
    EXPECT_EQ(plugin_of<mxtestkit::sink_plugin>(sink).frames_received(), 3 * uneven_source::steps);
}

} // namespace
} // namespace controller_test
