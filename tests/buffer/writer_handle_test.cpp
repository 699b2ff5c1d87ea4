/*
 * Checks that a writer handle writes to a buffer only while its id is that buffer's writer. A
 * refused write is dropped silently, so the tests tell the outcome from the buffer's frame count.
 * The answer found for one buffer or at one moment must not decide a later write elsewhere.
 */
#include "buffer_helpers.h"

#include "mxbase/es.h"

#include <gtest/gtest.h>

using namespace buffer_test;
using mxencode::graph_buffer;

namespace {

TEST(WriterHandleTest, AHandleWritesOnlyAsTheBuffersWriter)
{
    // Two writes are made, one before the writer is set and one after. A count of 1 means the
    // first was dropped and the second kept.
    struct writer_case {
        const char* name;
        const char* handle_id;
        const char* writer;  // set after the first write; "" for none
        uint32_t frames;     // held after a write before and one after
    };
    const writer_case cases[] = {
        {"the writer, set late", "w", "w", 1},
        {"another id", "x", "w", 0},
        {"no writer set", "w", "", 0},
    };
    for (const writer_case& c : cases) {
        SCOPED_TRACE(c.name);
        mxbase::ptr_refcount<graph_buffer> buffer(new graph_buffer("buf"));
        buffer->set_running(true);
        buffer->add_reader("r");
        graph_buffer::writer_handle handle(c.handle_id);
        // Dropped: the buffer has no writer yet, and the handle must not
        // keep that answer.
        buffer->write_frame(handle, data_frame(8, 0));
        if (*c.writer)
            buffer->set_writer(c.writer);
        buffer->write_frame(handle, data_frame(8, 1));
        EXPECT_EQ(buffer->get_frame_count(), c.frames);
    }
}

TEST(WriterHandleTest, AHandleConfirmedByOneBufferIsCheckedAgainByAnother)
{
    mxbase::ptr_refcount<graph_buffer> mine(new graph_buffer("mine"));
    mxbase::ptr_refcount<graph_buffer> other(new graph_buffer("other"));
    mine->set_writer("w");
    other->set_writer("x");
    for (auto* buffer : {mine.get(), other.get()}) {
        buffer->set_running(true);
        buffer->add_reader("r");
    }
    graph_buffer::writer_handle handle("w");
    // This write confirms the handle as writer "w". The next one goes to a buffer whose writer is
    // "x" and must be refused despite that.
    mine->write_frame(handle, data_frame(8, 0));
    other->write_frame(handle, data_frame(8, 0));
    EXPECT_EQ(mine->get_frame_count(), 1u);
    EXPECT_EQ(other->get_frame_count(), 0u);
    // A null frame is an error that throws, unlike a wrong writer id, which is just ignored.
    EXPECT_THROW(mine->write_frame(handle, nullptr), mxbase::es::arg);
}

} // namespace
