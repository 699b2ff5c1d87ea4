// The sample reader and writer over a bare buffer: frame cutting and packing,
// play times and durations, signals, and layouts that cannot be used.
#include "graph/sample_reader.h"
#include "graph/sample_writer.h"

#include "mxbase/es.h"
#include "mxbase/thread.h"
#include "mxcore/names.h"
#include "mxcore/report.h"
#include "mxencode/graph_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using mxbase::make_ref;
using mxbase::ptr_refcount;
using mxencode::graph_buffer;
using mxencode::sample_reader;
using mxencode::sample_writer;

namespace {

constexpr const char* writer_id = "source";
constexpr const char* reader_id = "sink";

// Distinct bytes, so that any loss, repeat or reordering shows.
std::vector<uint8_t> pattern(std::size_t size, std::size_t offset = 0)
{
    // 251 is prime and below 256, so the sequence does not line up with frame sizes such as 6400
    // bytes. The offset continues a sequence: pattern(3, 5) gives 5, 6, 7, the bytes that follow
    // pattern(5).
    std::vector<uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>((offset + i) % 251);
    return bytes;
}

double real_property(const mxcore::frame_base& frame, const char* key)
{
    // No time or duration expected in these tests is negative, so -1 shows that the property is
    // missing.
    return frame.get_properties().get_real_value(key, -1.0);
}

// One running buffer with one registered writer and one registered reader. The writer tests drive
// a sample_writer and take the frames by hand; the reader tests write the frames by hand and drive
// a sample_reader. The thread test uses both ends.
class sample_buffer_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        buffer = make_ref<graph_buffer>("buffer-1");
        ASSERT_TRUE(buffer->set_writer(writer_id));
        buffer->add_reader(reader_id);
        // A read of an empty running buffer waits for a frame, so tests on a single thread must
        // write enough data, or a signal, before they read.
        buffer->set_running(true);
    }

    // Writes an audio frame of `bytes` playing at `play_time`.
    void write_data_frame(const std::vector<uint8_t>& bytes, double play_time, bool with_play_time = true)
    {
        auto frame = make_ref<mxcore::standard_frame>(bytes.size());
        std::copy(bytes.begin(), bytes.end(), frame->mutable_data());
        // Left out on request, for the test of a frame that has no play time.
        if (with_play_time)
            frame->set_property(mxcore::names::play_time, make_ref<mxcore::property_real>(play_time));
        buffer->write_frame(writer_id, frame);
    }

    void write_signal_frame(mxcore::frame_signal signal)
    {
        // Carries no data. The reader gives its signal back as the status of the read that reaches
        // it.
        auto frame = make_ref<mxcore::standard_frame>();
        frame->set_signal(signal);
        buffer->write_frame(writer_id, frame);
    }

    // Consumes the frame, so successive calls walk through the buffer in writing order.
    ptr_refcount<mxcore::frame_base> take() { return buffer->read_frame(reader_id, false); }

    ptr_refcount<graph_buffer> buffer;
};

// --- writer ------------------------------------------------------------------

TEST_F(sample_buffer_test, writer_emits_full_frame_partial_frame_and_signal_in_order)
{
    // Stereo 16-bit: 4 bytes a sample, 6400 bytes a frame at 48000 per second.
    auto writer = make_ref<sample_writer>(writer_id, buffer, 2, 16, 10.0, 48000, 1600);
    EXPECT_EQ(writer->get_bytes_per_sample(), 4u);
    EXPECT_EQ(writer->get_frame_bytes(), 6400u);
    EXPECT_DOUBLE_EQ(writer->get_frame_duration(), 1600.0 / 48000.0);

    const auto samples = pattern(2000 * 4);
    // 2000 samples are 8000 bytes: one full frame of 6400 and 1600 left over. The signal makes the
    // writer send the unfinished frame too, and then the signal in a frame of its own, hence three
    // frames.
    writer->write(samples.data(), 2000, mxcore::frame_signal_end_of_stream);
    ASSERT_EQ(buffer->get_frame_count(), 3u);

    auto full = take();
    ASSERT_TRUE(full && full->is_data());
    ASSERT_EQ(full->data_size(), 6400u);
    EXPECT_EQ(std::vector<uint8_t>(full->data(), full->data() + 6400),
              std::vector<uint8_t>(samples.begin(), samples.begin() + 6400));
    EXPECT_EQ(real_property(*full, mxcore::names::play_time), 10.0);
    EXPECT_EQ(real_property(*full, mxcore::names::duration), 1600.0 / 48000.0);

    auto partial = take();
    ASSERT_TRUE(partial && partial->is_data());
    ASSERT_EQ(partial->data_size(), 1600u);
    EXPECT_EQ(std::vector<uint8_t>(partial->data(), partial->data() + 1600),
              std::vector<uint8_t>(samples.begin() + 6400, samples.end()));
    // Each frame starts where the one before it ends, whatever the size of the write calls.
    EXPECT_EQ(real_property(*partial, mxcore::names::play_time), 10.0 + 1600.0 / 48000.0);
    // 1600 bytes / 48000 / 4 in double: 400 samples' worth, not 0.
    EXPECT_DOUBLE_EQ(real_property(*partial, mxcore::names::duration), 400.0 / 48000.0);
    EXPECT_DOUBLE_EQ(writer->get_current_time(), 10.0 + 2000.0 / 48000.0);

    auto end = take();
    ASSERT_TRUE(end);
    EXPECT_EQ(end->get_signal(), mxcore::frame_signal_end_of_stream);
    EXPECT_EQ(end->data_size(), 0u);
}

TEST_F(sample_buffer_test, writer_packs_odd_chunks_into_whole_frames)
{
    // Mono 24-bit: 3 bytes a sample, 4800 bytes a frame.
    auto writer = make_ref<sample_writer>(writer_id, buffer, 1, 24, 0.0, 44100, 1600);
    // The running totals are 1, 8, 1607, 3208, 3211, 5211 and 7200, so the frame ends at 1600,
    // 3200, 4800 and 6400 samples all fall inside a chunk. The writer must split those chunks and
    // carry the rest over.
    const uint32_t chunks[] = {1, 7, 1599, 1601, 3, 2000, 1989};  // 7200 samples: 4.5 frames
    uint32_t total = 0;
    for (uint32_t chunk : chunks)
        total += chunk;
    const auto samples = pattern(std::size_t(total) * 3);
    std::size_t offset = 0;
    for (uint32_t chunk : chunks) {
        writer->write(samples.data() + offset, chunk, mxcore::frame_signal_data);
        offset += std::size_t(chunk) * 3;
    }
    // Only full frames so far; the half frame waits for more samples or a signal.
    EXPECT_EQ(buffer->get_frame_count(), 4u);
    // With no samples the data pointer may be null. The call sends the waiting 800 samples and
    // then the signal, which brings the count from 4 to 6.
    writer->write(nullptr, 0, mxcore::frame_signal_end_of_stream);
    ASSERT_EQ(buffer->get_frame_count(), 6u);

    std::vector<uint8_t> received;
    double expected_time = 0.0;
    for (int i = 0; i < 5; ++i) {
        auto frame = take();
        ASSERT_TRUE(frame && frame->is_data());
        // Compared exactly, which works because expected_time is summed frame by frame, as the
        // writer's clock is. Computing i * 1600 / 44100.0 instead could differ in the last bit.
        EXPECT_EQ(real_property(*frame, mxcore::names::play_time), expected_time) << "frame " << i;
        const double duration = real_property(*frame, mxcore::names::duration);
        EXPECT_DOUBLE_EQ(duration, (frame->data_size() / 3) / 44100.0) << "frame " << i;
        expected_time += duration;
        received.insert(received.end(), frame->data(), frame->data() + frame->data_size());
    }
    EXPECT_EQ(received, samples);
    EXPECT_EQ(take()->get_signal(), mxcore::frame_signal_end_of_stream);
}

TEST_F(sample_buffer_test, writer_without_filled_bytes_writes_only_the_signal)
{
    auto writer = make_ref<sample_writer>(writer_id, buffer, 2, 16, 0.0, 48000, 1600);
    const auto samples = pattern(1600 * 4);
    // 1600 samples fill the frame exactly, so nothing is left to send and no empty data frame may
    // come before the signal. A signal other than the end of the stream is passed on in the same
    // way.
    writer->write(samples.data(), 1600, mxcore::frame_signal_properties_changed);
    ASSERT_EQ(buffer->get_frame_count(), 2u);
    EXPECT_EQ(take()->data_size(), 6400u);
    EXPECT_EQ(take()->get_signal(), mxcore::frame_signal_properties_changed);
}

TEST_F(sample_buffer_test, writer_holds_its_buffer)
{
    auto writer = make_ref<sample_writer>(writer_id, buffer, 2, 16, 0.0, 48000, 1600);
    // Holds no reference of its own, so it can watch the count. It is valid only as long as the
    // writer lives.
    graph_buffer* raw = buffer.get();
    buffer->remove_reader(reader_id);
    buffer.reset();  // the writer keeps the buffer alive
    // The one reference left is the writer's.
    EXPECT_EQ(raw->refcount(), 1u);
    const auto samples = pattern(1600 * 4);
    writer->write(samples.data(), 1600, mxcore::frame_signal_end_of_stream);
    EXPECT_EQ(raw->get_frame_count(), 2u);
}

// --- reader ------------------------------------------------------------------

TEST_F(sample_buffer_test, reader_copies_across_frame_boundaries)
{
    // Frames of 400 stereo 16-bit samples at 8000 per second.
    const auto samples = pattern(1200 * 4);
    // 400 samples of 4 bytes are 1600 bytes a frame, and 400 / 8000 gives the step of 0.05 seconds
    // between play times.
    for (int i = 0; i < 3; ++i)
        write_data_frame(std::vector<uint8_t>(samples.begin() + i * 1600, samples.begin() + (i + 1) * 1600),
                         5.0 + i * 0.05);
    auto reader = make_ref<sample_reader>(reader_id, buffer, 2, 16, 8000);
    double time = -1.0;
    // A peek consumes nothing: the read below still starts at 5.0 with the first sample.
    reader->peek_time(time);
    EXPECT_EQ(time, 5.0);

    std::vector<uint8_t> out(1000 * 4);
    // Starts at a value no read here returns, so the 0 checked below must have been written by the
    // call.
    uint32_t status = 99;
    double duration = -1.0;
    // 1000 samples take the first two frames and half of the third. The other 200 stay in the
    // reader, although the buffer has already handed over the whole frame.
    EXPECT_EQ(reader->read(out.data(), 1000, status, time, duration), 1000u);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(time, 5.0);
    EXPECT_DOUBLE_EQ(duration, 1000.0 / 8000.0);
    EXPECT_EQ(out, std::vector<uint8_t>(samples.begin(), samples.begin() + 4000));
    EXPECT_EQ(buffer->get_reader_position(reader_id), -1);  // three frames taken

    // The next call runs on from the time of the previous one.
    std::vector<uint8_t> rest(200 * 4);
    EXPECT_EQ(reader->read(rest.data(), 200, status, time, duration), 200u);
    EXPECT_EQ(status, 0u);
    // 5.125 lies inside the third frame, which starts at 5.1. The time therefore counts the
    // samples delivered and is not simply the play time of the frame they came from.
    EXPECT_DOUBLE_EQ(time, 5.0 + 1000.0 / 8000.0);
    EXPECT_EQ(rest, std::vector<uint8_t>(samples.begin() + 4000, samples.end()));
}

TEST_F(sample_buffer_test, reader_stops_at_end_of_stream_with_the_samples_before_it)
{
    const auto samples = pattern(500 * 2);  // mono 16-bit
    write_data_frame(std::vector<uint8_t>(samples.begin(), samples.begin() + 600), 0.0);
    // The first frame holds 300 samples, and 300 / 24000 is 0.0125.
    write_data_frame(std::vector<uint8_t>(samples.begin() + 600, samples.end()), 0.0125);
    write_signal_frame(mxcore::frame_signal_end_of_stream);
    auto reader = make_ref<sample_reader>(reader_id, buffer, 1, 16, 24000);

    std::vector<uint8_t> out(1000 * 2);
    uint32_t status = 0;
    double time = -1.0, duration = -1.0;
    // A short read and its status come together: the caller must use the 500 samples before it
    // acts on the end of the stream. The duration covers these 500, not the 1000 asked for.
    EXPECT_EQ(reader->read(out.data(), 1000, status, time, duration), 500u);
    EXPECT_EQ(status, uint32_t(mxcore::frame_signal_end_of_stream));
    EXPECT_EQ(time, 0.0);
    EXPECT_DOUBLE_EQ(duration, 500.0 / 24000.0);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 1000), samples);
}

TEST_F(sample_buffer_test, reader_counts_only_whole_samples_before_a_signal)
{
    // A malformed stream: 10 bytes of 4-byte samples, then the end.
    write_data_frame(pattern(10), 0.0);
    write_signal_frame(mxcore::frame_signal_end_of_stream);
    auto reader = make_ref<sample_reader>(reader_id, buffer, 2, 16, 48000);
    std::vector<uint8_t> out(16);
    uint32_t status = 0;
    double time = 0.0, duration = 0.0;
    // 10 / 4 leaves two whole samples and two bytes that belong to none; neither the count nor the
    // duration includes them.
    EXPECT_EQ(reader->read(out.data(), 4, status, time, duration), 2u);
    EXPECT_EQ(status, uint32_t(mxcore::frame_signal_end_of_stream));
    EXPECT_DOUBLE_EQ(duration, 2.0 / 48000.0);
}

// One stream cut into frames at awkward places, and the number of whole samples a single read must
// find in it.
struct whole_sample_case {
    const char* name;
    std::vector<std::size_t> frame_sizes;  // bytes of each data frame, then the end of the stream
    uint32_t wanted;
    uint32_t samples;
};

// Found by GoogleTest when it prints a parameter, which would otherwise appear as raw bytes.
void PrintTo(const whole_sample_case& c, std::ostream* os) { *os << c.name; }

// Takes the parameter through WithParamInterface, because TestWithParam would bring in a second
// Test base beside the fixture's.
class whole_samples_test : public sample_buffer_test, public ::testing::WithParamInterface<whole_sample_case> {};

// Stereo 16-bit samples (4 bytes). A frame that ends inside a sample leaves
// that sample to the next frame; at the end of the stream its bytes are not a
// sample and never reach the destination.
TEST_P(whole_samples_test, reader_copies_exactly_the_whole_samples_it_counts)
{
    const whole_sample_case& c = GetParam();
    std::size_t total = 0;
    for (std::size_t size : c.frame_sizes) {
        // The offset carries the sequence over the frame boundary, so the joined frames equal one
        // pattern of the total size.
        write_data_frame(pattern(size, total), 0.0);
        total += size;
    }
    write_signal_frame(mxcore::frame_signal_end_of_stream);
    auto reader = make_ref<sample_reader>(reader_id, buffer, 2, 16, 48000);

    // Differs from the leftover bytes of every case, so a stray copy shows. With 801 bytes, for
    // example, the leftover is byte 800, whose value is 800 % 251 = 47.
    const uint8_t untouched = 0xEE;
    std::vector<uint8_t> out(std::size_t(c.wanted) * 4, untouched);
    uint32_t status = 0;
    double time = 0.0, duration = 0.0;
    // Each case asks for more samples than the stream holds, so the read always runs on to the
    // signal.
    EXPECT_EQ(reader->read(out.data(), c.wanted, status, time, duration), c.samples);
    EXPECT_EQ(status, uint32_t(mxcore::frame_signal_end_of_stream));
    const std::size_t copied = std::size_t(c.samples) * 4;
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + copied), pattern(copied));
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + copied, out.end()),
              std::vector<uint8_t>(out.size() - copied, untouched));
}

// The frames of 5, 2 and 3 bytes spread the second sample over all three: one byte, two bytes, one
// byte, with two left at the end. In the last case 802 + 3 = 805 bytes make 201 samples, the last
// of them joined from two bytes of each frame, and one byte over.
INSTANTIATE_TEST_SUITE_P(
    frames, whole_samples_test,
    ::testing::Values(whole_sample_case{"frame_ends_one_byte_into_a_sample", {801}, 300, 200},
                      whole_sample_case{"frame_ends_three_bytes_into_a_sample", {10}, 4, 2},
                      whole_sample_case{"sample_split_over_two_frames", {801, 799}, 500, 400},
                      whole_sample_case{"sample_split_over_three_frames", {5, 2, 3}, 4, 2},
                      whole_sample_case{"split_sample_then_the_end", {802, 3}, 300, 201}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(sample_buffer_test, reader_woken_by_shutdown_reports_no_frame)
{
    write_data_frame(pattern(40), 0.0);  // 10 stereo 16-bit samples
    auto reader = make_ref<sample_reader>(reader_id, buffer, 2, 16, 48000);
    std::vector<uint8_t> out(100 * 4);
    uint32_t status = 0;
    uint32_t read = 0;
    // Works through pointers to locals of the test, which is sound because the thread is joined
    // before they go out of scope.
    struct body : mxbase::thread_base {
        sample_reader* reader;
        std::vector<uint8_t>* out;
        uint32_t* status;
        uint32_t* read;
        void run() override
        {
            double time = 0.0, duration = 0.0;
            *read = reader->read(out->data(), 100, *status, time, duration);
        }
    } work;
    work.reader = reader.get();
    work.out = &out;
    work.status = &status;
    work.read = &read;
    mxbase::thread thread;
    thread.start(&work);
    // The read has taken the 10 samples and waits for more; shut the buffer down.
    while (buffer->waiting_readers() == 0)
        std::this_thread::yield();
    // Only after the wait above is it certain that the read is blocked. An earlier shutdown could
    // come before the 10 samples were taken, and the counts below would depend on timing.
    buffer->shutdown();
    thread.join();
    // The samples already copied are still reported. The status sets a shutdown apart from an end
    // of the stream, which a writer has to signal.
    EXPECT_EQ(read, 10u);
    EXPECT_EQ(status, sample_reader::status_no_frame);
}

TEST_F(sample_buffer_test, peek_time_leaves_time_for_a_frame_without_play_time)
{
    write_data_frame(pattern(16), 0.0, false);
    auto reader = make_ref<sample_reader>(reader_id, buffer, 2, 16, 48000);
    mxcore::report_capture capture;
    double time = 7.5;
    reader->peek_time(time);
    // The caller's value stays as it was and the missing property is reported once, so a caller
    // can preset the time it wants to fall back on.
    EXPECT_EQ(time, 7.5);
    const auto reports = capture.reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].message, "sample_reader 'sink' read frame without 'play-time' property");
    EXPECT_EQ(reports[0].source_path, "lib/mxencode/src/graph/sample_reader");
    EXPECT_EQ(reports[0].category, "media_proxy");
    EXPECT_EQ(reports[0].kind, 8);
    EXPECT_EQ(reports[0].severity, 4);
}

TEST_F(sample_buffer_test, peek_time_at_a_signal_or_no_frame_leaves_time)
{
    buffer->set_running(false);  // a peek at an empty, stopped buffer does not wait
    auto reader = make_ref<sample_reader>(reader_id, buffer, 2, 16, 48000);
    double time = 1.25;
    reader->peek_time(time);
    EXPECT_EQ(time, 1.25);
    write_signal_frame(mxcore::frame_signal_end_of_stream);
    // Now there is a frame, but a signal has no play time to give. Unlike a data frame without
    // one, it leaves the time as it is.
    reader->peek_time(time);
    EXPECT_EQ(time, 1.25);
}

// A writer thread and a reader thread meet only through the buffer.
TEST_F(sample_buffer_test, samples_cross_threads_in_order)
{
    // Six full frames of 1600 samples and a last one of 407.
    constexpr uint32_t total = 10007;  // not a multiple of the frame size
    const auto samples = pattern(std::size_t(total) * 4);
    struct producer : mxbase::thread_base {
        sample_writer* writer;
        const std::vector<uint8_t>* samples;
        void run() override
        {
            uint32_t done = 0;
            uint32_t chunk = 1;
            while (done < total) {
                const uint32_t n = std::min(chunk, total - done);
                writer->write(samples->data() + std::size_t(done) * 4, n, mxcore::frame_signal_data);
                done += n;
                // Runs through 1, 4, 13, 40, 121, 364, 96 and so on. The result lies between 1 and
                // 997, never 0, so each round makes progress.
                chunk = chunk * 3 % 997 + 1;
            }
            writer->write(nullptr, 0, mxcore::frame_signal_end_of_stream);
        }
    } work;
    auto writer = make_ref<sample_writer>(writer_id, buffer, 2, 16, 0.0, 48000, 1600);
    work.writer = writer.get();
    work.samples = &samples;
    mxbase::thread thread;
    thread.start(&work);

    auto reader = make_ref<sample_reader>(reader_id, buffer, 2, 16, 48000);
    std::vector<uint8_t> received;
    // 733 does not divide 1600, so reads and frames end at different places and many reads need
    // two frames.
    std::vector<uint8_t> chunk(733 * 4);
    uint32_t status = 0;
    double expected_time = 0.0;
    while (status == 0) {
        double time = 0.0, duration = 0.0;
        // Thirteen reads return 733 samples, 9529 in all. The fourteenth returns the remaining 478
        // together with the end status, so they must be appended before the loop condition is
        // tested.
        const uint32_t n = reader->read(chunk.data(), 733, status, time, duration);
        EXPECT_DOUBLE_EQ(time, expected_time);
        expected_time = time + duration;
        received.insert(received.end(), chunk.begin(), chunk.begin() + std::size_t(n) * 4);
    }
    // Must come before the writer and the samples go out of scope, as the thread uses both through
    // plain pointers.
    thread.join();
    EXPECT_EQ(status, uint32_t(mxcore::frame_signal_end_of_stream));
    EXPECT_EQ(received, samples);
    EXPECT_DOUBLE_EQ(expected_time, total / 48000.0);
}

// --- layouts -----------------------------------------------------------------

struct layout_case {
    uint32_t channel_count;
    uint32_t bit_depth;
    uint32_t sample_rate;
};

class unusable_layout_test : public ::testing::TestWithParam<layout_case> {};

// A layout needs at least one whole byte per sample and a rate to divide by. Both classes check
// this on construction, so no object with an unusable layout can exist.
TEST_P(unusable_layout_test, is_refused_by_both_constructors)
{
    const layout_case c = GetParam();
    auto buffer = make_ref<graph_buffer>("buffer-1");
    mxcore::report_capture capture;
    EXPECT_THROW(make_ref<sample_reader>(reader_id, buffer, c.channel_count, c.bit_depth, c.sample_rate),
                 mxbase::es::arg);
    EXPECT_THROW(make_ref<sample_writer>(writer_id, buffer, c.channel_count, c.bit_depth, 0.0, c.sample_rate,
                                         1600),
                 mxbase::es::arg);
    // One report from each constructor, made in addition to the exception.
    EXPECT_EQ(capture.report_count("media_proxy"), 2u);
}

INSTANTIATE_TEST_SUITE_P(layouts, unusable_layout_test,
                         ::testing::Values(layout_case{0, 16, 48000},   // no channel
                                           layout_case{1, 4, 48000},    // half a byte a sample
                                           layout_case{2, 0, 48000},    // no bits
                                           layout_case{2, 16, 0}));     // no rate

} // namespace
