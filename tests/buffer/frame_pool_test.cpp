/*
 * Checks how a frame_pool gets its frames back and hands them out again. A frame taken with make,
 * or with make_standard_frame while a scope has set the pool as the thread's current one, returns
 * when its last reference goes, whichever thread drops it. ready_count tells how many returned
 * frames wait for reuse. The tests follow that cycle through a graph_buffer with several readers,
 * past the owner's release of the pool, up to the pool's limits and over byte blocks that
 * something else still holds.
 */
#include "mxcore/frame_pool.h"
#include "mxencode/graph_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

using mxbase::ptr_refcount;
using mxcore::frame_bytes;
using mxcore::frame_pool;
using mxcore::standard_frame;
using mxencode::graph_buffer;

namespace {

// Gives a running buffer with writer "w" and readers "r0", "r1" and so on, matching the ids the
// tests build from their loop index.
ptr_refcount<graph_buffer> buffer_with_readers(int readers)
{
    ptr_refcount<graph_buffer> buffer(new graph_buffer("buf"));
    buffer->set_writer("w");
    buffer->set_running(true);
    for (int r = 0; r < readers; ++r)
        buffer->add_reader("r" + std::to_string(r));
    return buffer;
}

TEST(FramePoolTest, AFrameReleasedByTheLastOfSeveralReadersGoesBackToItsWritersPool)
{
    ptr_refcount<frame_pool> pool(new frame_pool());
    auto buffer = buffer_with_readers(3);
    // Kept to compare addresses later. It holds no reference, so it does not delay the frame's
    // return.
    const standard_frame* written = nullptr;
    {
        // The inner block drops the test's own reference, so that afterwards the frame lives
        // through the buffer and its readers alone. Bytes, a property and a signal are set here so
        // that leftovers would show on reuse.
        auto frame = pool->make(64);
        written = frame.get();
        std::memset(frame->mutable_data(), 0x5a, 64);
        frame->set_property("play-time", new mxcore::property_real(1.0));
        frame->set_signal(mxcore::frame_signal_properties_changed);
        buffer->write_frame("w", frame);
    }
    // Three reads without private copies give three references to one frame. Two pops leave one
    // reference, and the clear drops the last, which is when the pool gets the frame back.
    std::vector<graph_buffer::frame_ptr> taken;
    for (int r = 0; r < 3; ++r)
        taken.push_back(buffer->read_frame("r" + std::to_string(r), false));
    EXPECT_EQ(buffer->get_frame_count(), 0u);
    taken.pop_back();
    taken.pop_back();
    EXPECT_EQ(pool->ready_count(), 0u) << "a reader still holds the frame";
    taken.clear();
    EXPECT_EQ(pool->ready_count(), 1u);

    // Handed out again as new: a data frame without properties, zero bytes.
    auto again = pool->make(32);
    // The same address proves reuse. The frame was made for 64 bytes of 0x5a and now serves a
    // request for 32, which must read as zero.
    EXPECT_EQ(again.get(), written);
    EXPECT_EQ(pool->ready_count(), 0u);
    EXPECT_TRUE(again->is_data());
    EXPECT_TRUE(again->get_properties().empty());
    ASSERT_EQ(again->data_size(), 32u);
    for (std::size_t i = 0; i < 32; ++i)
        ASSERT_EQ(again->data()[i], 0u) << i;
    pool->close();
}

TEST(FramePoolTest, FramesOutlivingThePoolOrItsOwnerAreFreedAsUsual)
{
    struct lifetime_case {
        const char* name;
        bool close;  // the owner closes the pool before it lets it go
    };
    for (const lifetime_case& c : {lifetime_case{"closed", true}, lifetime_case{"dropped", false}}) {
        SCOPED_TRACE(c.name);
        ptr_refcount<frame_pool> pool(new frame_pool());
        ptr_refcount<standard_frame> kept = pool->make(16);
        pool->make(16).reset();  // one ready frame
        EXPECT_EQ(pool->ready_count(), 1u);
        // A plain pointer, so the reference counts below stay those of the owner and the kept
        // frame. It may be used until the kept frame is released.
        frame_pool* seen = pool.get();
        if (c.close) {
            pool->close();
            EXPECT_EQ(seen->ready_count(), 0u);
        }
        // The frame holds the pool; the owner's reference goes.
        EXPECT_EQ(seen->refcount(), 2u);
        pool.reset();
        EXPECT_EQ(seen->refcount(), 1u);
        EXPECT_EQ(seen->is_closed(), c.close);
        // The last frame's release frees the pool and every frame it kept
        // (the memory checkers see any leak or late access).
        kept.reset();
    }
}

TEST(FramePoolTest, APoolOutlivingItsFramesKeepsThemWithinItsBounds)
{
    // The first three numbers are the pool's limits, followed by how many frames of which size are
    // made, and how many must be ready after their release. With 1000 bytes allowed and frames of
    // 300, three make 900 and a fourth would make 1200, so three stay. A frame of 65 bytes exceeds
    // a limit of 64, so none stays.
    struct bound_case {
        const char* name;
        std::size_t max_frames, max_bytes, max_frame_bytes;
        std::size_t frames, size;
        std::size_t kept;
    };
    const bound_case cases[] = {
        {"within", 4, 1 << 20, 1 << 16, 3, 100, 3},
        {"more frames than kept", 2, 1 << 20, 1 << 16, 5, 100, 2},
        {"more bytes than kept", 8, 1000, 1 << 16, 5, 300, 3},
        {"larger than the pooled size", 8, 1 << 20, 64, 3, 65, 0},
    };
    for (const bound_case& c : cases) {
        SCOPED_TRACE(c.name);
        ptr_refcount<frame_pool> pool(new frame_pool(c.max_frames, c.max_bytes, c.max_frame_bytes));
        // The frames are held together until the clear. Released one by one, a single frame would
        // be reused and the limits would not be reached.
        std::vector<ptr_refcount<standard_frame>> frames;
        for (std::size_t i = 0; i < c.frames; ++i)
            frames.push_back(pool->make(c.size));
        frames.clear();
        EXPECT_EQ(pool->ready_count(), c.kept);
        pool->close();
        EXPECT_EQ(pool->ready_count(), 0u);
        // A closed pool takes nothing back.
        pool->make(c.size).reset();
        EXPECT_EQ(pool->ready_count(), 0u);
    }
}

TEST(FramePoolTest, OnlyTheFramesAPoolMadeGoBackToIt)
{
    ptr_refcount<frame_pool> pool(new frame_pool());
    const frame_pool::scope use(pool.get());
    // Even with the pool current on this thread, a frame built directly with new does not enter
    // it.
    ptr_refcount<standard_frame>(new standard_frame(std::size_t(16))).reset();
    EXPECT_EQ(pool->ready_count(), 0u);

    // A copy belongs to no pool, and owns bytes of its own.
    auto original = mxcore::make_standard_frame(16);
    // The original comes from the current pool, but its clone does not: releasing the clone leaves
    // the count at 0, and releasing the original raises it to 1.
    auto copy = original->clone();
    EXPECT_NE(copy->data(), original->data());
    copy.reset();
    EXPECT_EQ(pool->ready_count(), 0u);
    original.reset();
    EXPECT_EQ(pool->ready_count(), 1u);
    pool->close();
}

TEST(FramePoolTest, AFrameOfTheThreadsPoolComesFromItAndNoneWithoutOne)
{
    EXPECT_EQ(frame_pool::current(), nullptr);
    ptr_refcount<frame_pool> pool(new frame_pool());
    const standard_frame* recycled = nullptr;
    {
        const frame_pool::scope use(pool.get());
        EXPECT_EQ(frame_pool::current(), pool.get());
        // Locals go in reverse order, so the frame returns to the pool before the scope ends.
        auto frame = mxcore::make_standard_frame(8, frame_bytes::unset);
        recycled = frame.get();
        EXPECT_EQ(frame->data_size(), 8u);
    }
    EXPECT_EQ(frame_pool::current(), nullptr);
    EXPECT_EQ(pool->ready_count(), 1u);
    auto plain = mxcore::make_standard_frame(8);
    // The recycled frame still exists inside the pool, so its address cannot be taken by a new
    // one. A different address therefore shows that the pool was not used, and the unchanged count
    // confirms it.
    EXPECT_NE(plain.get(), recycled);
    plain.reset();
    EXPECT_EQ(pool->ready_count(), 1u);
    pool->close();
}

TEST(FramePoolTest, ABlockAnotherFrameSharesIsNotWrittenAgain)
{
    ptr_refcount<frame_pool> pool(new frame_pool());
    auto frame = pool->make(4);
    std::memcpy(frame->mutable_data(), "abcd", 4);
    // A frame forwarded over the same bytes, as a converter passes one on.
    ptr_refcount<standard_frame> forwarded(new standard_frame(frame->get_binary().get()));
    frame.reset();
    // The frame object is back in the pool while its bytes are still held by the forwarded frame.
    // The next make must therefore supply another block, or the 'z' bytes would overwrite "abcd".
    ASSERT_EQ(pool->ready_count(), 1u);
    auto again = pool->make(4);
    std::memset(again->mutable_data(), 'z', 4);
    EXPECT_NE(again->data(), forwarded->data());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(forwarded->data()), 4), "abcd");
    pool->close();
}

// If a frame were recycled while a reader still looked at it, the writer's next fill would change
// its bytes under that reader and be counted as bad.
TEST(FramePoolTest, ReadersOnTheirOwnThreadsSeeEveryRecycledFrameWhole)
{
    constexpr int frame_count = 3000;
    constexpr int reader_count = 3;
    constexpr std::size_t size = 256;
    auto buffer = buffer_with_readers(reader_count);
    // A small share keeps few frames in flight, so that they are recycled often.
    buffer->set_share(4 * size);
    ptr_refcount<frame_pool> pool(new frame_pool(8));

    std::vector<int> bad(reader_count, 0);
    std::vector<int> received(reader_count, 0);
    std::vector<std::thread> readers;
    for (int r = 0; r < reader_count; ++r) {
        readers.emplace_back([&, r] {
            const std::string id = "r" + std::to_string(r);
            for (;;) {
                graph_buffer::frame_ptr frame = buffer->read_frame(id, false);
                if (!frame || !frame->is_data())
                    break;
                // Frame n is filled with the low byte of n, and the count so far is the number of
                // the frame expected now. Frame 300, for example, holds 44 in each byte.
                const uint8_t mark = uint8_t(received[r] & 0xff);
                for (std::size_t i = 0; i < size; ++i)
                    if (frame->data()[i] != mark)
                        ++bad[r];
                ++received[r];
            }
        });
    }
    {
        // The scope holds for the writing thread alone. Readers drop their references on other
        // threads, and the frames must still find the pool that made them.
        const frame_pool::scope use(pool.get());
        for (int i = 0; i < frame_count; ++i) {
            auto frame = mxcore::make_standard_frame(size, frame_bytes::unset);
            std::memset(frame->mutable_data(), i & 0xff, size);
            buffer->write_frame("w", frame);
        }
    }
    buffer->write_signal(mxcore::frame_signal_end_of_stream);
    for (auto& t : readers)
        t.join();
    for (int r = 0; r < reader_count; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(received[r], frame_count);
        EXPECT_EQ(bad[r], 0);
    }
    EXPECT_GT(pool->ready_count(), 0u);
    // The pool was built to keep 8 frames, however many were in flight during the run.
    EXPECT_LE(pool->ready_count(), 8u);
    pool->close();
}

} // namespace
