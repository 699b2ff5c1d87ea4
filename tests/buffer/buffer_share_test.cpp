// A buffer's share of the run's memory: writers held back for room, what lets
// them go ahead, and the waits that must not close a circle.
#include "buffer_helpers.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace buffer_test;
using mxencode::graph_buffer;
using mxencode::graph_plugin_waits;

namespace {

using buffer_ptr = mxbase::ptr_refcount<graph_buffer>;

// A running buffer written by "w" and read by "r", with room for one frame of 60 bytes.
buffer_ptr shared_buffer(const std::string& id = "buf", uint64_t share = 100)
{
    buffer_ptr buffer(new graph_buffer(id));
    buffer->set_writer("w");
    buffer->add_reader("r");
    buffer->set_running(true);
    buffer->set_share(share);
    return buffer;
}

void wait_for_waiting_writers(const graph_buffer& buffer, uint32_t count)
{
    while (buffer.waiting_writers() != count)
        std::this_thread::yield();
}

TEST(BufferShareTest, WriterOverItsShareWaitsUntilAReaderTakesAFrame)
{
    buffer_ptr buffer = shared_buffer();
    buffer->write_frame("w", data_frame(60, 0.0));
    std::thread writer([&] { buffer->write_frame("w", data_frame(60, 1.0)); });
    wait_for_waiting_writers(*buffer, 1);
    EXPECT_EQ(buffer->get_frame_count(), 1u);
    EXPECT_EQ(buffer->get_size_in_bytes(), 60u);

    EXPECT_EQ(play_time(buffer->read_frame("r", false)), 0.0);
    writer.join();
    EXPECT_EQ(buffer->waiting_writers(), 0u);
    EXPECT_EQ(buffer->get_size_in_bytes(), 60u);
    EXPECT_EQ(play_time(buffer->read_frame("r", false)), 1.0);
}

TEST(BufferShareTest, HeldWriterGoesAheadWhenTheWaitCanNoLongerEnd)
{
    struct release_case {
        const char* name;
        std::function<void(graph_buffer&)> release;
        uint32_t frames_after;
    };
    const release_case cases[] = {
        {"the buffer shuts down", [](graph_buffer& b) { b.shutdown(); }, 2},
        {"the buffer stops running", [](graph_buffer& b) { b.set_running(false); }, 2},
        {"the writer is released (its proxy stopped)", [](graph_buffer& b) { b.set_writer_released(true); }, 2},
        {"the last reader goes", [](graph_buffer& b) { b.remove_reader("r"); }, 2},
        {"the buffer is cleared", [](graph_buffer& b) { b.clear(); }, 1},
        {"the share is lifted", [](graph_buffer& b) { b.set_share(graph_buffer::unlimited_share); }, 2},
    };
    for (const release_case& c : cases) {
        SCOPED_TRACE(c.name);
        buffer_ptr buffer = shared_buffer();
        buffer->write_frame("w", data_frame(60, 0.0));
        std::thread writer([&] { buffer->write_frame("w", data_frame(60, 1.0)); });
        wait_for_waiting_writers(*buffer, 1);
        c.release(*buffer);
        writer.join();
        EXPECT_EQ(buffer->get_frame_count(), c.frames_after);
    }
}

// Writes that must go ahead at once; a write that waited would hang the test.
TEST(BufferShareTest, WritesThatAreNeverHeld)
{
    struct admit_case {
        const char* name;
        std::function<void(graph_buffer&)> prepare;
        frame_ptr frame;
        uint32_t frames_after;
    };
    const admit_case cases[] = {
        {"one frame larger than the share into an empty buffer", [](graph_buffer&) {}, data_frame(500), 1},
        {"a frame that fits beside the held one", [](graph_buffer& b) { b.write_frame("w", data_frame(40)); },
         data_frame(60), 2},
        {"a signal into a full buffer", [](graph_buffer& b) { b.write_frame("w", data_frame(90)); },
         signal_frame(), 2},
        {"a buffer nobody reads",
         [](graph_buffer& b) {
             b.write_frame("w", data_frame(90));
             b.remove_reader("r");
         },
         data_frame(60), 2},
        {"a buffer with time retention",
         [](graph_buffer& b) {
             b.set_time_retention(true, 10.0);
             b.write_frame("w", data_frame(90));
         },
         data_frame(60), 2},
    };
    for (const admit_case& c : cases) {
        SCOPED_TRACE(c.name);
        buffer_ptr buffer = shared_buffer();
        c.prepare(*buffer);
        if (c.frame->is_data())
            buffer->write_frame("w", c.frame);
        else
            buffer->write_signal(c.frame->get_signal());
        EXPECT_EQ(buffer->get_frame_count(), c.frames_after);
        EXPECT_EQ(buffer->waiting_writers(), 0u);
    }
}

// A reader far behind holds the frames: the writer waits for it although a
// faster reader of the same buffer waits for the next frame.
TEST(BufferShareTest, SlowReaderHoldsTheWriterWhileAFastOneWaits)
{
    buffer_ptr buffer = shared_buffer();
    buffer->add_reader("slow");
    auto waits = [&](const std::string& id) {
        auto w = mxbase::make_ref<graph_plugin_waits>();
        buffer->set_plugin_waits(id, w);
        return w;
    };
    const auto writer_waits = waits("w");
    const auto fast_waits = waits("r");
    const auto slow_waits = waits("slow");
    buffer->write_frame("w", data_frame(60, 0.0));
    ASSERT_TRUE(buffer->read_frame("r", false));

    std::thread fast([&] { EXPECT_TRUE(buffer->read_frame("r", false)); });
    std::thread writer([&] { buffer->write_frame("w", data_frame(60, 1.0)); });
    wait_for_waiting_readers(*buffer, 1);
    wait_for_waiting_writers(*buffer, 1);
    EXPECT_EQ(buffer->get_frame_count(), 1u);

    EXPECT_EQ(play_time(buffer->read_frame("slow", false)), 0.0);
    writer.join();
    fast.join();
    EXPECT_EQ(fast_waits->starved_reads(), 0u);
    EXPECT_EQ(writer_waits->starved_readers(), 0u);
}

// Waits that would close a circle: the reader needs a frame the held writer
// has not written yet. Each case must run to its end.
TEST(BufferShareTest, ReaderWaitingOnTheHeldWriterLetsItGoAhead)
{
    constexpr int rounds = 50;

    // One plugin "src" writes "audio" and "video", both with room for one
    // frame; "mux" reads them in turn, while src writes three video frames
    // for each audio frame.
    {
        SCOPED_TRACE("a reader of two outputs of one plugin");
        buffer_ptr audio = shared_buffer("audio");
        buffer_ptr video = shared_buffer("video");
        const auto src = mxbase::make_ref<graph_plugin_waits>();
        const auto mux = mxbase::make_ref<graph_plugin_waits>();
        for (const buffer_ptr& b : {audio, video}) {
            b->set_plugin_waits("w", src);
            b->set_plugin_waits("r", mux);
        }
        std::thread writer([&] {
            for (int i = 0; i < rounds * 3; ++i) {
                video->write_frame("w", data_frame(60, i));
                if (i % 3 == 2)
                    audio->write_frame("w", data_frame(60, i / 3));
            }
        });
        int audio_frames = 0;
        int video_frames = 0;
        for (int i = 0; i < rounds; ++i) {
            ASSERT_TRUE(audio->read_frame("r", false));
            ++audio_frames;
            for (int v = 0; v < 3; ++v) {
                ASSERT_TRUE(video->read_frame("r", false));
                ++video_frames;
            }
        }
        writer.join();
        EXPECT_EQ(audio_frames, rounds);
        EXPECT_EQ(video_frames, rounds * 3);
    }

    // One plugin "p" reads a buffer on two in nodes, two frames at a time on
    // each: the second read of "a" waits while "b" holds the only frame.
    {
        SCOPED_TRACE("one plugin reading a buffer twice");
        buffer_ptr buffer(new graph_buffer("twice"));
        buffer->set_writer("w");
        buffer->add_reader("p", "a");
        buffer->add_reader("p", "b");
        buffer->set_running(true);
        buffer->set_share(100);
        buffer->set_plugin_waits("w", mxbase::make_ref<graph_plugin_waits>());
        buffer->set_plugin_waits("p", mxbase::make_ref<graph_plugin_waits>());
        std::thread writer([&] {
            for (int i = 0; i < rounds * 2; ++i)
                buffer->write_frame("w", data_frame(60, i));
        });
        for (int i = 0; i < rounds; ++i)
            for (const char* node : {"a", "a", "b", "b"})
                ASSERT_TRUE(buffer->read_frame("p", false, node));
        writer.join();
    }
}

} // namespace
