/*
 * Exercises reader handles, which stand for a reader's plugin and in-node names in calls to the
 * buffer. A handle may outlive its reader's registration: it gives not_a_reader while the reader
 * is gone and finds it again once it is added back. Reads through a handle and reads by name move
 * the same place in the buffer.
 */
#include "buffer_helpers.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

using namespace buffer_test;
using mxencode::graph_buffer;

namespace {

mxbase::ptr_refcount<graph_buffer> running_buffer()
{
    mxbase::ptr_refcount<graph_buffer> buffer(new graph_buffer("buf"));
    buffer->set_writer("w");
    buffer->set_running(true);
    return buffer;
}

TEST(ReaderHandleTest, AHandleReadsAsItsNamesDo)
{
    auto buffer = running_buffer();
    buffer->add_reader("r", "a");
    buffer->add_reader("r", "b");
    graph_buffer::reader_handle a("r", "a");
    for (int i = 0; i < 3; ++i)
        buffer->write_frame("w", data_frame(8, i));
    // Three unread frames give position 2, as the position is one less than their number.
    EXPECT_EQ(buffer->get_reader_position(a), 2);
    EXPECT_EQ(play_time(buffer->peek_frame(a)), 0.0);
    EXPECT_EQ(play_time(buffer->read_frame(a, false)), 0.0);
    EXPECT_EQ(play_time(buffer->read_frame(a, false)), 1.0);
    // The other in node of the same plugin is a reader of its own.
    EXPECT_EQ(buffer->get_reader_position("r", "a"), 0);
    EXPECT_EQ(buffer->get_reader_position("r", "b"), 2);
    EXPECT_EQ(play_time(buffer->read_frame("r", false, "b")), 0.0);
}

TEST(ReaderHandleTest, AHandleFollowsItsReaderAcrossRemovals)
{
    // One change to the reader list after the handle has already been used, so that whatever the
    // handle remembers from its first use is put to the test.
    struct removal_case {
        const char* name;
        bool remove_other;  // another reader is removed, not the handle's
        bool add_again;
        int32_t position;   // the handle's position after the change
    };
    const removal_case cases[] = {
        {"another reader removed", true, false, 1},
        {"its reader removed", false, false, graph_buffer::not_a_reader},
        {"its reader removed and added again", false, true, 1},
    };
    for (const removal_case& c : cases) {
        SCOPED_TRACE(c.name);
        auto buffer = running_buffer();
        buffer->add_reader("r");
        buffer->add_reader("other");
        graph_buffer::reader_handle handle("r", "");
        // Both frames stay in the buffer when "r" goes, because "other" has not read them. That is
        // why a reader added again finds two frames and stands at position 1.
        buffer->write_frame("w", data_frame(8, 0));
        buffer->write_frame("w", data_frame(8, 1));
        EXPECT_EQ(buffer->get_reader_position(handle), 1);
        buffer->remove_reader(c.remove_other ? "other" : "r");
        if (c.add_again)
            buffer->add_reader("r");
        EXPECT_EQ(buffer->get_reader_position(handle), c.position);
        if (c.position == graph_buffer::not_a_reader) {
            // With its reader gone, a read returns null at once instead of waiting, although the
            // buffer is running and holds frames.
            EXPECT_FALSE(buffer->read_frame(handle, false));
            EXPECT_FALSE(buffer->peek_frame(handle));
            // Added later, the reader is found by its names.
            buffer->add_reader("r");
            EXPECT_EQ(buffer->get_reader_position(handle), 1);
        }
        EXPECT_EQ(play_time(buffer->read_frame(handle, false)), 0.0);
    }
}

TEST(ReaderHandleTest, AReadWaitingByHandleEndsWhenItsReaderIsRemoved)
{
    auto buffer = running_buffer();
    buffer->add_reader("r");
    graph_buffer::reader_handle handle("r", "");
    // Non-null at first, so the final check proves that the read returned null.
    frame_ptr got = data_frame(1);
    std::thread reader([&] { got = buffer->read_frame(handle, false); });
    wait_for_waiting_readers(*buffer, 1);
    buffer->remove_reader("r");
    reader.join();
    EXPECT_FALSE(got);
}

} // namespace
