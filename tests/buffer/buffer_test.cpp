/*
 * Pins down how a graph buffer keeps its books: who may write, where each reader stands, and when
 * a frame and its bytes are let go. Frames enter through the one writer id or as signals, and each
 * reader, a plugin id with an optional in node, takes them in order. A position counts back from
 * the newest frame, so 0 is the newest and -1 means nothing is left to read. A frame goes once no
 * reader needs it, unless time retention keeps it for seeking back. No second thread runs here, so
 * frames are written before they are read; a call that waited would hang the test.
 */
#include "buffer_helpers.h"

#include "mxbase/es.h"

#include <gtest/gtest.h>

#include <vector>

using namespace buffer_test;
using mxencode::graph_buffer;

namespace {

// Each test gets a new buffer whose writer is "w". It has no readers and isn't set running, so a
// test that needs either must add it itself.
class BufferTest : public ::testing::Test {
protected:
    BufferTest() : buffer(new graph_buffer("buf1")) { buffer->set_writer("w"); }

    void write(std::size_t size, double play_time = 0.0, double duration = 1.0)
    {
        buffer->write_frame("w", data_frame(size, play_time, duration));
    }

    mxbase::ptr_refcount<graph_buffer> buffer;
};

TEST_F(BufferTest, WriterIsSetOnce)
{
    EXPECT_EQ(buffer->get_id(), "buf1");
    EXPECT_EQ(buffer->get_writer(), "w");
    EXPECT_FALSE(buffer->set_writer("other"));
    EXPECT_EQ(buffer->get_writer(), "w");
}

TEST_F(BufferTest, ReaderAddedToEmptyBufferTakesTheFirstFrameWrittenAfter)
{
    buffer->add_reader("r");
    EXPECT_EQ(buffer->get_reader_position("r"), -1);
    auto frame = data_frame(100);
    buffer->write_frame("w", frame);
    // The only frame is both the oldest and the newest, so the reader moves from -1 to 0 although
    // nothing was read.
    EXPECT_EQ(buffer->get_reader_position("r"), 0);
    EXPECT_EQ(buffer->get_size_in_bytes(), 100u);

    EXPECT_EQ(buffer->read_frame("r", false), frame);
    EXPECT_EQ(buffer->get_reader_position("r"), -1);
    EXPECT_EQ(buffer->get_frame_count(), 0u);
    EXPECT_EQ(buffer->get_size_in_bytes(), 0u);
}

TEST_F(BufferTest, ReaderAddedWhileFramesAreHeldStartsAtTheOldest)
{
    for (int i = 0; i < 3; ++i)
        write(10, i);
    buffer->add_reader("r");
    // With three frames held, the oldest lies two behind the newest.
    EXPECT_EQ(buffer->get_reader_position("r"), 2);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(play_time(buffer->read_frame("r", false)), i);

    // Adding it again moves it back to the oldest held frame.
    write(10, 3);
    // "r" has taken and thereby released the first three frames, so the oldest one held is now the
    // frame at 3 s.
    buffer->add_reader("late");
    write(10, 4);
    EXPECT_EQ(buffer->get_reader_position("late"), 1);
    EXPECT_EQ(play_time(buffer->read_frame("late", false)), 3);
    // "late" has already taken frame 3 and stands at 0, but "r" hasn't, so the frame is still held
    // and the reader can go back to it. The second add moves the existing entry and makes no new
    // one.
    buffer->add_reader("late");
    EXPECT_EQ(buffer->get_reader_position("late"), 1);
    EXPECT_EQ(buffer->get_reader_count(), 2u);
    EXPECT_EQ(buffer->get_readers(), (graph_buffer::reader_map{{{"late", ""}, 1}, {{"r", ""}, 1}}));
}

TEST_F(BufferTest, SecondOfTwoReadersReleasesTheFrame)
{
    buffer->add_reader("a");
    buffer->add_reader("b");
    write(100);
    write(50);
    auto first = buffer->read_frame("a", false);
    EXPECT_EQ(buffer->get_frame_count(), 2u);
    EXPECT_EQ(buffer->get_size_in_bytes(), 150u);
    // Both readers get the same frame object, not two copies, and this second read is what
    // releases its 100 bytes.
    EXPECT_EQ(buffer->read_frame("b", false), first);
    EXPECT_EQ(buffer->get_frame_count(), 1u);
    EXPECT_EQ(buffer->get_size_in_bytes(), 50u);
}

TEST_F(BufferTest, TwoInNodesOfOnePluginEachTakeEveryFrame)
{
    // One plugin reading the buffer on two in nodes, beside a reader that
    // names no in node: three readers, three positions.
    buffer->add_reader("p", "left");
    buffer->add_reader("p", "right");
    buffer->add_reader("p");
    EXPECT_EQ(buffer->get_reader_count(), 3u);
    EXPECT_TRUE(buffer->is_reader("p", "left"));
    EXPECT_FALSE(buffer->is_reader("p", "middle"));
    write(10, 0);
    write(10, 1);
    EXPECT_EQ(play_time(buffer->read_frame("p", false, "left")), 0);
    EXPECT_EQ(play_time(buffer->read_frame("p", false, "left")), 1);
    // The left node has taken both frames while the other two readers have taken none, so its
    // position moves on its own.
    EXPECT_EQ(buffer->get_reader_position("p", "left"), -1);
    EXPECT_EQ(buffer->get_reader_position("p", "right"), 1);
    EXPECT_EQ(buffer->get_reader_position("p"), 1);
    EXPECT_EQ(play_time(buffer->peek_frame("p", "right")), 0);
    EXPECT_EQ(play_time(buffer->read_frame("p", false, "right")), 0);
    // A frame goes only once every in node has taken it.
    EXPECT_EQ(buffer->get_frame_count(), 2u);
    EXPECT_EQ(play_time(buffer->read_frame("p", false)), 0);
    EXPECT_EQ(buffer->get_frame_count(), 1u);
    // Taking one in node off leaves the others' positions alone.
    buffer->remove_reader("p", "right");
    // The reader without a node name has taken frame 0 and has only the newest frame left.
    EXPECT_EQ(buffer->get_reader_position("p"), 0);
    EXPECT_THROW(buffer->remove_reader("p", "right"), mxbase::es::arg);
    // Reading under a reader that was taken off gives null at once instead of waiting.
    EXPECT_EQ(buffer->read_frame("p", false, "right"), nullptr);
}

TEST_F(BufferTest, FrameFromAnotherIdChangesNothing)
{
    buffer->add_reader("r");
    buffer->write_frame("intruder", data_frame(100, 0.0, 1.0));
    EXPECT_EQ(buffer->get_frame_count(), 0u);
    EXPECT_EQ(buffer->get_reader_position("r"), -1);
    EXPECT_EQ(buffer->get_size_in_bytes(), 0u);
    // The rejected frame has a size and a duration, so it would have given a rate of 100 had it
    // reached the statistics.
    EXPECT_EQ(buffer->get_data_rate(), 0);

    // A buffer without a writer takes frames from nobody.
    graph_buffer orphan("buf2");
    orphan.add_reader("r");
    orphan.write_frame("", data_frame(1));
    EXPECT_EQ(orphan.get_frame_count(), 0u);
}

TEST_F(BufferTest, IdsThatAreNotReaders)
{
    write(10);
    EXPECT_FALSE(buffer->is_reader("nobody"));
    EXPECT_EQ(buffer->read_frame("nobody", false), nullptr);
    EXPECT_EQ(buffer->peek_frame("nobody"), nullptr);
    // An id that is no reader gets a value of its own, kept apart from -1, which stands for a
    // reader with nothing left to read.
    EXPECT_EQ(buffer->get_reader_position("nobody"), -2147483647);
    EXPECT_FALSE(buffer->seek_reader("nobody", 0.0f));
    // Caught by hand instead of with EXPECT_THROW, because the message and the file name the
    // exception carries are checked too.
    try {
        buffer->remove_reader("nobody");
        FAIL() << "remove_reader of a non-reader did not raise";
    } catch (const mxbase::es::arg& e) {
        EXPECT_EQ(e.message(), "reader not found");
        EXPECT_EQ(e.file(), "lib/mxencode/src/graph/buffer");
    }
    EXPECT_EQ(buffer->get_frame_count(), 1u);
}

TEST_F(BufferTest, NullFrameFromTheWriterRaises)
{
    EXPECT_THROW(buffer->write_frame("w", nullptr), mxbase::es::arg);
}

// Removing the reader furthest behind releases what only it needed, each frame
// with its own size, so the byte count ends at exactly 0.
TEST_F(BufferTest, RemovingTheReaderFurthestBehindKeepsTheByteCountExact)
{
    buffer->add_reader("ahead");
    buffer->add_reader("behind");
    write(10, 0);
    write(20, 1);
    write(30, 2);
    EXPECT_EQ(play_time(buffer->read_frame("ahead", false)), 0);
    EXPECT_EQ(play_time(buffer->read_frame("ahead", false)), 1);
    EXPECT_EQ(buffer->get_size_in_bytes(), 60u);

    // Frames 0 and 1 were held for "behind" alone, so 10 + 20 bytes go and the 30 of the frame
    // that "ahead" still needs stay.
    buffer->remove_reader("behind");
    EXPECT_EQ(buffer->get_frame_count(), 1u);
    EXPECT_EQ(buffer->get_size_in_bytes(), 30u);

    EXPECT_EQ(play_time(buffer->read_frame("ahead", false)), 2);
    EXPECT_EQ(buffer->get_frame_count(), 0u);
    EXPECT_EQ(buffer->get_size_in_bytes(), 0u);
}

// The same through a read: frames kept by time retention while the reader
// behind was removed go with the next read once retention is off.
TEST_F(BufferTest, ReadReleasesEveryFrameOlderThanTheLargestPosition)
{
    buffer->add_reader("ahead");
    buffer->add_reader("behind");
    write(10, 0);
    write(20, 1);
    write(30, 2);
    // Retention is far longer than the three seconds held, so neither the read nor the removal
    // below releases anything.
    buffer->set_time_retention(true, 100.0);
    buffer->read_frame("ahead", false);
    buffer->remove_reader("behind");
    EXPECT_EQ(buffer->get_frame_count(), 3u);
    buffer->set_time_retention(false, 0.0);

    // This single read releases two frames: frame 0, left over from the time of retention, and
    // frame 1, just taken. Subtracting only the size of the frame read would leave 40 bytes
    // instead of 30.
    EXPECT_EQ(play_time(buffer->read_frame("ahead", false)), 1);
    EXPECT_EQ(buffer->get_frame_count(), 1u);
    EXPECT_EQ(buffer->get_size_in_bytes(), 30u);
    buffer->read_frame("ahead", false);
    EXPECT_EQ(buffer->get_size_in_bytes(), 0u);
}

// Frames written while the last reader is gone stay for the next reader.
TEST_F(BufferTest, RemovingTheLastReaderKeepsTheFrames)
{
    buffer->add_reader("r");
    write(10, 0);
    buffer->remove_reader("r");
    EXPECT_EQ(buffer->get_reader_count(), 0u);
    EXPECT_EQ(buffer->get_frame_count(), 1u);
    buffer->add_reader("next");
    EXPECT_EQ(play_time(buffer->read_frame("next", false)), 0);
    EXPECT_EQ(buffer->get_size_in_bytes(), 0u);
}

TEST_F(BufferTest, DataRateCoversTheLastTenDataFrames)
{
    EXPECT_EQ(buffer->get_data_rate(), 0);
    // This frame is the eleventh from the end and must drop out of the rate. Were it counted, the
    // result would be 2000 bytes over 6 s, or 333.
    write(1000, 0, 1.0);
    for (int i = 0; i < 10; ++i)
        write(100, 1 + i * 0.5, 0.5);
    EXPECT_EQ(buffer->get_data_rate(), 200);  // 1000 bytes over 5 s
}

TEST_F(BufferTest, DataRateIsTruncatedAndZeroWithoutDurations)
{
    // 10 bytes over 3 s are 3.33, cut to 3.
    write(10, 0, 3.0);
    EXPECT_EQ(buffer->get_data_rate(), 3);

    graph_buffer timeless("buf2");
    timeless.set_writer("w");
    // With a total duration of 0 there is nothing to divide by, and the rate is 0.
    timeless.write_frame("w", data_frame(100, 0.0, 0.0));
    EXPECT_EQ(timeless.get_data_rate(), 0);
    // Dividing by so short a duration gives a number of about 1e302, beyond what 64 bits hold, so
    // the rate stops at INT64_MAX.
    timeless.write_frame("w", data_frame(100, 0.0, 1e-300));
    EXPECT_EQ(timeless.get_data_rate(), INT64_MAX);
}

TEST_F(BufferTest, SignalFramesAreNotCountedAndEndPeeks)
{
    buffer->add_reader("r");
    // In a running buffer a peek with nothing to show would wait. Only the end of stream lets the
    // last peek below return null.
    buffer->set_running(true);
    write(100, 0, 1.0);
    buffer->write_frame("w", signal_frame());
    EXPECT_EQ(buffer->get_size_in_bytes(), 100u);
    EXPECT_EQ(buffer->get_data_rate(), 100);
    // The signal takes a place among the frames, although it adds nothing to the bytes or to the
    // rate.
    EXPECT_EQ(buffer->get_frame_count(), 2u);

    buffer->read_frame("r", false);
    EXPECT_EQ(buffer->read_frame("r", false)->get_signal(), mxcore::frame_signal_end_of_stream);
    EXPECT_EQ(buffer->peek_frame("r"), nullptr);
    EXPECT_EQ(buffer->get_size_in_bytes(), 0u);
}

// write_signal marks the stream as ended too: a peek after it does not wait.
TEST_F(BufferTest, WriteSignalComesFromAnyCallerAndEndsPeeks)
{
    // This buffer has no writer. write_frame would drop what it was given, but write_signal takes
    // no id and is let through.
    graph_buffer unowned("buf2");
    unowned.add_reader("r");
    unowned.set_running(true);
    unowned.write_signal(mxcore::frame_signal_end_of_stream);
    EXPECT_EQ(unowned.get_size_in_bytes(), 0u);
    EXPECT_EQ(unowned.get_data_rate(), 0);
    auto frame = unowned.read_frame("r", false);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->get_signal(), mxcore::frame_signal_end_of_stream);
    EXPECT_EQ(frame->data_size(), 0u);
    EXPECT_EQ(unowned.peek_frame("r"), nullptr);
}

TEST_F(BufferTest, PeekShowsTheNextFrameWithoutTakingIt)
{
    buffer->add_reader("r");
    EXPECT_EQ(buffer->peek_frame("r"), nullptr);  // not running: no wait
    auto frame = data_frame(10);
    buffer->write_frame("w", frame);
    EXPECT_EQ(buffer->peek_frame("r"), frame);
    // The peek leaves the reader where it was, so the read below returns the same frame again.
    EXPECT_EQ(buffer->get_reader_position("r"), 0);
    EXPECT_EQ(buffer->get_frame_count(), 1u);
    EXPECT_EQ(buffer->read_frame("r", false), frame);
}

TEST_F(BufferTest, PrivateCopyOnlyWhereAnotherMaySeeTheFrame)
{
    buffer->add_reader("a");
    auto frame = data_frame(16);
    buffer->write_frame("w", frame);
    // The second argument asks for a private copy. The test still holds a reference of its own
    // here and yet gets the original, so the choice doesn't depend on the frame's reference count.
    EXPECT_EQ(buffer->read_frame("a", true), frame);  // sole reader

    buffer->add_reader("b");
    buffer->write_frame("w", frame);
    // "b" has still to read this frame, so "a" gets a copy it may change without "b" seeing it.
    auto copy = buffer->read_frame("a", true);
    EXPECT_NE(copy, frame);
    EXPECT_EQ(copy->data_size(), 16u);
    EXPECT_EQ(buffer->read_frame("b", false), frame);

    auto signal = signal_frame();
    buffer->write_frame("w", signal);
    EXPECT_EQ(buffer->read_frame("a", true), signal);  // signal frames are never copied

    // There is one reader again, but retention keeps the frame in the buffer after the read, where
    // a seek could reach it, so a copy is due.
    graph_buffer retained("buf2");
    retained.set_writer("w");
    retained.add_reader("a");
    retained.set_time_retention(true, 1.0);
    retained.write_frame("w", frame);
    EXPECT_NE(retained.read_frame("a", true), frame);
}

TEST_F(BufferTest, ClearDropsFramesAndKeepsStatistics)
{
    buffer->add_reader("r");
    write(100, 0, 1.0);
    write(100, 1, 1.0);
    buffer->clear();
    EXPECT_EQ(buffer->get_frame_count(), 0u);
    EXPECT_EQ(buffer->get_size_in_bytes(), 0u);
    EXPECT_EQ(buffer->get_reader_position("r"), -1);
    // The rate still comes from the two frames dropped: 200 bytes over 2 s.
    EXPECT_EQ(buffer->get_data_rate(), 100);
    // The reader stays registered through the clear and takes the first frame written after it.
    write(7, 2, 1.0);
    EXPECT_EQ(play_time(buffer->read_frame("r", false)), 2);
}

TEST_F(BufferTest, TimeRetentionKeepsTheLastTwoSecondsTaken)
{
    buffer->add_reader("r");
    buffer->set_time_retention(true, 2.0);
    for (int i = 0; i < 5; ++i)
        write(10, i, 1.0);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(play_time(buffer->read_frame("r", false)), i);
    // The frames at 3 and 4 s last 1 s each and fill the two seconds exactly; the three older ones
    // have gone.
    EXPECT_EQ(buffer->get_frame_count(), 2u);
    EXPECT_EQ(buffer->get_size_in_bytes(), 20u);
    EXPECT_EQ(buffer->get_reader_position("r"), -1);
    // The frames kept can be sought back to.
    EXPECT_TRUE(buffer->seek_reader("r", 3.0f));
    EXPECT_EQ(play_time(buffer->read_frame("r", false)), 3);
}

TEST_F(BufferTest, TimeRetentionDropsAFrameLongerThanTheRetention)
{
    buffer->add_reader("r");
    // The frame's 1 s exceeds the 0.5 s kept, so it goes as soon as it is taken, just as it would
    // without retention.
    buffer->set_time_retention(true, 0.5);
    write(10, 0, 1.0);
    buffer->read_frame("r", false);
    EXPECT_EQ(buffer->get_frame_count(), 0u);
    EXPECT_EQ(buffer->get_size_in_bytes(), 0u);
}

TEST_F(BufferTest, TimeRetentionReleasesOnASignalFrame)
{
    buffer->add_reader("r");
    // The two data frames last 2 s together, far less than the 10 s kept, so duration alone would
    // release neither of them.
    buffer->set_time_retention(true, 10.0);
    write(10, 0, 1.0);
    write(20, 1, 1.0);
    buffer->write_frame("w", signal_frame());
    for (int i = 0; i < 3; ++i)
        buffer->read_frame("r", false);
    // The signal frame just taken lets the oldest frame go.
    EXPECT_EQ(buffer->get_frame_count(), 2u);
    // The 20 bytes are those of the second data frame; the signal kept beside it counts as none.
    EXPECT_EQ(buffer->get_size_in_bytes(), 20u);
}

struct seek_case {
    float time;
    bool moved;
    int32_t position;  // afterwards
};

// Frames at 0, 1 and 2 s lasting 0.5 s each; the reader starts at -1.
TEST_F(BufferTest, SeekMovesOnlyToAFrameWithinHalfItsDuration)
{
    // Half of 0.5 s is 0.25 s. So 1.2 is 0.2 s from the frame at 1 s and finds it, while 0.26 is
    // just too far from the frame at 0, and 1.5 lies 0.5 s from both neighbours. A seek that fails
    // leaves the reader at -1.
    const seek_case cases[] = {
        {1.0f, true, 1},  {1.2f, true, 1}, {0.0f, true, 2}, {1.5f, false, -1},
        {0.26f, false, -1}, {3.0f, false, -1}, {-1.0f, false, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time);
        // A new buffer for every case, so that a reader moved by one seek doesn't start the next
        // from there.
        graph_buffer seeking("seek");
        seeking.set_writer("w");
        seeking.add_reader("r");
        // Without retention the reads below would release all three frames and leave nothing to
        // seek to.
        seeking.set_time_retention(true, 10.0);
        for (int i = 0; i < 3; ++i)
            seeking.write_frame("w", data_frame(1, i, 0.5));
        while (seeking.get_reader_position("r") >= 0)
            seeking.read_frame("r", false);
        ASSERT_EQ(seeking.get_frame_count(), 3u);
        EXPECT_EQ(seeking.seek_reader("r", c.time), c.moved);
        EXPECT_EQ(seeking.get_reader_position("r"), c.position);
    }
}

TEST_F(BufferTest, SeekStopsAtASignalFrame)
{
    buffer->add_reader("r");
    buffer->write_frame("w", signal_frame(mxcore::frame_signal_properties_changed));
    // This frame starts at exactly the time sought, but it lies behind the signal frame, so the
    // seek fails and the reader stays on the signal at position 1.
    write(1, 1.0, 1.0);
    EXPECT_FALSE(buffer->seek_reader("r", 1.0f));
    EXPECT_EQ(buffer->get_reader_position("r"), 1);

    graph_buffer empty("buf2");
    empty.add_reader("r");
    EXPECT_FALSE(empty.seek_reader("r", 0.0f));
}

TEST_F(BufferTest, ReaderTimeRange)
{
    // Both start at -1, so the zeros expected below can only have been written by the call.
    double behind = -1, ahead = -1;
    buffer->add_reader("r");
    buffer->get_reader_time_range("r", behind, ahead);
    EXPECT_EQ(behind, 0.0);
    EXPECT_EQ(ahead, 0.0);

    buffer->set_time_retention(true, 2.0);
    for (int i = 0; i < 5; ++i)
        write(10, i, 1.0);
    for (int i = 0; i < 3; ++i)
        buffer->read_frame("r", false);
    // Held: 1, 2, 3, 4; the reader is at 3.
    buffer->get_reader_time_range("r", behind, ahead);
    // The oldest frame held starts at 1 s and the newest ends at 5 s, so a reader at 3 s has 3 - 1
    // = 2 behind it and 5 - 3 = 2 ahead.
    EXPECT_DOUBLE_EQ(behind, 2.0);
    EXPECT_DOUBLE_EQ(ahead, 2.0);

    // One signal frame at the front is skipped for the end of the data.
    buffer->write_frame("w", signal_frame());
    buffer->get_reader_time_range("r", behind, ahead);
    EXPECT_DOUBLE_EQ(ahead, 2.0);

    buffer->read_frame("r", false);
    buffer->read_frame("r", false);
    // At the signal frame: the current time is the end of the frame before it.
    buffer->get_reader_time_range("r", behind, ahead);
    // The two reads took the frames at 3 and 4 s, and retention now holds just these behind the
    // reader, so the range reaches from 3 s to the end of data at 5 s.
    EXPECT_DOUBLE_EQ(behind, 5.0 - 3.0);
    EXPECT_DOUBLE_EQ(ahead, 0.0);

    // At -1 behind a signal frame nothing is known.
    buffer->read_frame("r", false);
    buffer->get_reader_time_range("r", behind, ahead);
    EXPECT_EQ(behind, 0.0);
    EXPECT_EQ(ahead, 0.0);

    buffer->get_reader_time_range("nobody", behind, ahead);
    EXPECT_EQ(behind, 0.0);
}

} // namespace
