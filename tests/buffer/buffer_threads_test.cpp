/*
 * Runs a graph_buffer with its readers on threads of their own while the test thread writes,
 * signals, stops or shuts it down. The streaming tests use the play time as a sequence number, so
 * that a lost, doubled or misplaced frame shows. The waiting tests share one order of calls: start
 * a thread that blocks in read_frame or peek_frame, use wait_for_waiting_readers until the buffer
 * counts it as waiting, make the call that should end the wait, then join. Results are checked
 * after the join, which also makes the threads' writes visible to the test thread.
 */
#include "buffer_helpers.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace buffer_test;
using mxencode::graph_buffer;

namespace {

// Frame i carries play time i, so the n-th entry a reader collects must equal n. With three
// readers and 5000 frames, a frame dropped after the first reader took it would leave the others
// short.
TEST(BufferThreadsTest, EveryReaderGetsEveryFrameInOrder)
{
    constexpr int frame_count = 5000;
    constexpr int reader_count = 3;
    mxbase::ptr_refcount<graph_buffer> buffer(new graph_buffer("buf1"));
    buffer->set_writer("w");
    buffer->set_running(true);
    for (int r = 0; r < reader_count; ++r)
        buffer->add_reader("r" + std::to_string(r));

    // Sized before the threads start, and each thread appends to its own inner vector, so the
    // results need no lock.
    std::vector<std::vector<double>> received(reader_count);
    std::vector<std::thread> readers;
    for (int r = 0; r < reader_count; ++r) {
        // r is captured by value because the loop goes on changing it while the thread runs. The
        // rest is captured by reference and outlives the threads, which are joined below.
        readers.emplace_back([&, r] {
            const std::string id = "r" + std::to_string(r);
            // One reader asks for private copies, which are made while others read.
            const bool private_copy = r == 0;
            for (;;) {
                frame_ptr frame = buffer->read_frame(id, private_copy);
                // The end-of-stream frame is no data frame and ends the loop. A null frame ends it
                // too, so a read that gives up early shows as a short count below instead of a
                // null access.
                if (!frame || !frame->is_data())
                    break;
                received[r].push_back(play_time(frame));
            }
        });
    }
    for (int i = 0; i < frame_count; ++i)
        buffer->write_frame("w", data_frame(64, i, 1.0));
    buffer->write_signal(mxcore::frame_signal_end_of_stream);
    for (auto& t : readers)
        t.join();

    for (int r = 0; r < reader_count; ++r) {
        SCOPED_TRACE(r);
        ASSERT_EQ(received[r].size(), std::size_t(frame_count));
        for (int i = 0; i < frame_count; ++i)
            ASSERT_EQ(received[r][i], i);
    }
    // The last reader to take a frame makes the buffer drop it. Zero here covers the end-of-stream
    // frame as well, which the readers took to leave their loops.
    EXPECT_EQ(buffer->get_frame_count(), 0u);
    EXPECT_EQ(buffer->get_size_in_bytes(), 0u);
}

// Both readers are registered under plugin "p" and differ in the in node alone. If they shared one
// place in the buffer, they would split the 2000 frames between them instead of getting 2000 each.
TEST(BufferThreadsTest, InNodesOfOnePluginReadEveryFrameOnTheirOwnThreads)
{
    constexpr int frame_count = 2000;
    const std::vector<std::string> in_nodes = {"a", "b"};
    mxbase::ptr_refcount<graph_buffer> buffer(new graph_buffer("buf1"));
    buffer->set_writer("w");
    buffer->set_running(true);
    for (const std::string& node : in_nodes)
        buffer->add_reader("p", node);

    std::vector<std::vector<double>> received(in_nodes.size());
    std::vector<std::thread> readers;
    for (std::size_t r = 0; r < in_nodes.size(); ++r) {
        readers.emplace_back([&, r] {
            for (;;) {
                frame_ptr frame = buffer->read_frame("p", false, in_nodes[r]);
                if (!frame || !frame->is_data())
                    break;
                received[r].push_back(play_time(frame));
            }
        });
    }
    for (int i = 0; i < frame_count; ++i)
        buffer->write_frame("w", data_frame(16, i, 1.0));
    buffer->write_signal(mxcore::frame_signal_end_of_stream);
    for (auto& t : readers)
        t.join();

    for (std::size_t r = 0; r < in_nodes.size(); ++r) {
        SCOPED_TRACE(in_nodes[r]);
        ASSERT_EQ(received[r].size(), std::size_t(frame_count));
        for (int i = 0; i < frame_count; ++i)
            ASSERT_EQ(received[r][i], i);
    }
    EXPECT_EQ(buffer->get_frame_count(), 0u);
}

// One way to end a blocked read: running is the buffer's state while the read waits, and wake is
// the call that must release it.
struct wake_case {
    const char* name;
    bool running;
    std::function<void(graph_buffer&)> wake;
};

class BlockedReadTest : public ::testing::TestWithParam<wake_case> {};

TEST_P(BlockedReadTest, WaitingReadEndsWithNull)
{
    mxbase::ptr_refcount<graph_buffer> buffer(new graph_buffer("buf1"));
    buffer->set_writer("w");
    buffer->add_reader("r");
    buffer->set_running(GetParam().running);

    // Starts as a real frame, so that the null found after the join must come from the read.
    frame_ptr result = data_frame(1);
    std::thread reader([&] { result = buffer->read_frame("r", false); });
    // Without this the wake could come before the read blocks, and the test would pass without a
    // wait having been ended.
    wait_for_waiting_readers(*buffer, 1);
    GetParam().wake(*buffer);
    reader.join();
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(buffer->waiting_readers(), 0u);
}

// The last argument turns the row's name into part of the test name, where googletest accepts
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Wakes, BlockedReadTest,
    ::testing::Values(wake_case{"shutdown_never_started", false, [](graph_buffer& b) { b.shutdown(); }},
                      wake_case{"shutdown_running", true, [](graph_buffer& b) { b.shutdown(); }},
                      wake_case{"stop_running", true, [](graph_buffer& b) { b.set_running(false); }},
                      wake_case{"reader_removed", false, [](graph_buffer& b) { b.remove_reader("r"); }}),
    [](const ::testing::TestParamInfo<wake_case>& info) { return std::string(info.param.name); });

// Releasing one reader ends its waits only: the other reader still waits, and
// the released one keeps its place, takes frames already there, and waits
// again once no longer released.
TEST(BufferThreadsTest, ReleasedReaderStopsWaitingAndKeepsItsPlace)
{
    mxbase::ptr_refcount<graph_buffer> buffer(new graph_buffer("buf1"));
    buffer->set_writer("w");
    buffer->add_reader("r");
    buffer->add_reader("other");
    buffer->set_running(true);

    // These two start non-null because their calls must end with null. The frame for the other
    // reader starts null because it must receive one.
    frame_ptr read = data_frame(1);
    frame_ptr peeked = data_frame(1);
    frame_ptr other;
    std::thread reader([&] { read = buffer->read_frame("r", false); });
    std::thread peeker([&] { peeked = buffer->peek_frame("r"); });
    std::thread other_reader([&] { other = buffer->read_frame("other", false); });
    // Three waits are expected from two reader names: the read and the peek of "r" are counted
    // separately, so one release has to end both.
    wait_for_waiting_readers(*buffer, 3);
    buffer->set_reader_released("r", true);
    reader.join();
    peeker.join();
    EXPECT_EQ(read, nullptr);
    EXPECT_EQ(peeked, nullptr);
    EXPECT_TRUE(buffer->is_reader("r"));
    // A position is the number of unread frames less one: -1 means nothing to read, 0 means one
    // frame.
    EXPECT_EQ(buffer->get_reader_position("r"), -1);
    // Released, it does not wait at all.
    EXPECT_EQ(buffer->read_frame("r", false), nullptr);

    // This one write ends the other reader's wait and also counts for "r", whose position goes
    // from -1 to 0 although it is still released.
    buffer->write_frame("w", data_frame(1, 3.0));
    other_reader.join();
    ASSERT_TRUE(other);
    EXPECT_EQ(play_time(other), 3.0);
    EXPECT_EQ(buffer->get_reader_position("r"), 0);
    EXPECT_EQ(play_time(buffer->read_frame("r", false)), 3.0);

    buffer->set_reader_released("r", false);
    frame_ptr again;
    std::thread waiting([&] { again = buffer->read_frame("r", false); });
    // Reaching one waiting reader shows that the release was undone, since a released reader would
    // have returned null at once.
    wait_for_waiting_readers(*buffer, 1);
    buffer->write_frame("w", data_frame(1, 4.0));
    waiting.join();
    ASSERT_TRUE(again);
    EXPECT_EQ(play_time(again), 4.0);
}

// A waiting peek has to end like a waiting read when the run stops. No writer is set because
// nothing is written.
TEST(BufferThreadsTest, WaitingPeekEndsWhenTheRunStops)
{
    mxbase::ptr_refcount<graph_buffer> buffer(new graph_buffer("buf1"));
    buffer->add_reader("r");
    buffer->set_running(true);
    frame_ptr result = data_frame(1);
    std::thread reader([&] { result = buffer->peek_frame("r"); });
    wait_for_waiting_readers(*buffer, 1);
    buffer->set_running(false);
    reader.join();
    EXPECT_EQ(result, nullptr);
}

// A shut-down buffer still hands out what it holds, then gives null at once;
// running it again lets reads wait for frames again.
TEST(BufferThreadsTest, ShutDownBufferDrainsThenReopens)
{
    mxbase::ptr_refcount<graph_buffer> buffer(new graph_buffer("buf1"));
    buffer->set_writer("w");
    buffer->add_reader("r");
    buffer->set_running(true);
    buffer->write_frame("w", data_frame(1, 7.0));
    buffer->shutdown();
    EXPECT_TRUE(buffer->is_shut_down());
    EXPECT_EQ(play_time(buffer->read_frame("r", false)), 7.0);
    // Called on the test thread itself: if a shut-down buffer still waited for frames, the test
    // would hang here.
    EXPECT_EQ(buffer->read_frame("r", false), nullptr);
    EXPECT_EQ(buffer->peek_frame("r"), nullptr);

    // Starting the run also clears the shut-down state, so the next read blocks again instead of
    // returning null.
    buffer->set_running(true);
    EXPECT_FALSE(buffer->is_shut_down());
    frame_ptr result;
    std::thread reader([&] { result = buffer->read_frame("r", false); });
    wait_for_waiting_readers(*buffer, 1);
    buffer->write_frame("w", data_frame(1, 8.0));
    reader.join();
    ASSERT_TRUE(result);
    EXPECT_EQ(play_time(result), 8.0);
}

// A frame from another id neither reaches nor releases a waiting reader; a
// buffer that was never running still blocks its reads until a frame comes.
TEST(BufferThreadsTest, WaitingReaderIgnoresOtherWriters)
{
    mxbase::ptr_refcount<graph_buffer> buffer(new graph_buffer("buf1"));
    buffer->set_writer("w");
    buffer->add_reader("r");
    frame_ptr result;
    std::thread reader([&] { result = buffer->read_frame("r", false); });
    wait_for_waiting_readers(*buffer, 1);
    buffer->write_frame("intruder", data_frame(1, 1.0));
    // Still -1, so the frame from the wrong id was dropped and not stored for later.
    EXPECT_EQ(buffer->get_reader_position("r"), -1);
    EXPECT_EQ(buffer->waiting_readers(), 1u);
    auto frame = data_frame(1, 2.0);
    buffer->write_frame("w", frame);
    reader.join();
    // Compares pointers: without a private copy the reader receives the very frame that was
    // written.
    EXPECT_EQ(result, frame);
}

} // namespace
