// What a plugin reading through a play window is handed: PCM audio cut to the
// sample, other frames kept by their play time, the end of the stream at the
// window's end, and play times that go on across loops.
#include "graph/play_window_trim.h"

#include "mxcore/names.h"
#include "mxcore/property.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

using mxbase::ptr_refcount;
using mxcore::frame_base;
using mxcore::properties;
using mxencode::play_window;
using mxencode::play_window_trim;

namespace {

// 1000 Hz mono 8-bit: one byte per sample, a millisecond each.
constexpr double rate = 1000.0;

// Leaves the codec property out when `codec` is null. The cutting tests below use that form, so a
// stream without a codec name counts as PCM.
properties pcm_stream(const char* codec = nullptr)
{
    properties p{{mxcore::names::media_type, new mxcore::property_fourcc(mxcore::names::media_audio)},
                 {mxcore::names::sample_rate, new mxcore::property_int(int64_t(rate))},
                 {mxcore::names::channel_count, new mxcore::property_int(1)},
                 {mxcore::names::bit_depth, new mxcore::property_int(8)}};
    if (codec)
        p.set("codec", new mxcore::property_string(codec));
    return p;
}

properties video_stream()
{
    return properties{{mxcore::names::media_type, new mxcore::property_fourcc(mxcore::names::media_video)}};
}

// `samples` samples from play time `t`, sample i holding the value i of the
// whole stream (t * rate + i), so that what is left shows where it came from.
ptr_refcount<frame_base> audio(double t, int samples)
{
    auto frame = mxbase::make_ref<mxcore::standard_frame>(std::size_t(samples));
    // The value wraps at 256, so checks on samples past 255 compare modulo 256: sample 1010 is
    // stored as 242. A time between samples is truncated, so 0.0404 s starts at value 40.
    for (int i = 0; i < samples; ++i)
        frame->mutable_data()[i] = uint8_t(int(t * rate) + i);
    frame->set_property(mxcore::names::play_time, new mxcore::property_real(t));
    frame->set_property(mxcore::names::duration, new mxcore::property_real(samples / rate));
    return frame;
}

// The three bytes are only a payload. What matters is the 40 ms duration: a picture at 4.96 ends
// exactly at a window start of 5.0.
ptr_refcount<frame_base> picture(double t)
{
    auto frame = mxbase::make_ref<mxcore::standard_frame>(std::size_t(3));
    frame->set_property(mxcore::names::play_time, new mxcore::property_real(t));
    frame->set_property(mxcore::names::duration, new mxcore::property_real(0.04));
    return frame;
}

// The fallback of -1.0 makes a frame that lost its play time fail a comparison with the expected
// time.
double play_time(const frame_base& f) { return f.get_properties().get_real_value(mxcore::names::play_time, -1.0); }

// An absent bound clears its flag and leaves the value at 0.0, so "no start" and "start at 0.0"
// stay different windows.
play_window window(std::optional<double> start, std::optional<double> stop, bool looping = false,
                   std::optional<double> length = std::nullopt)
{
    play_window w;
    w.has_start_time = start.has_value();
    w.start_time = start.value_or(0.0);
    w.has_stop_time = stop.has_value();
    w.stop_time = stop.value_or(0.0);
    w.looping = looping;
    w.has_length = length.has_value();
    w.length = length.value_or(0.0);
    return w;
}

TEST(play_window_trim, pcm_audio_is_cut_to_the_sample)
{
    struct cut_case {
        const char* name;
        play_window w;
        double t;
        play_window_trim::outcome outcome;
        // Read only when the outcome is `hand`; the rows that skip or end put 0 here and in
        // `samples`.
        int first_sample;  // of the stream, in what is handed
        int samples;
    };
    // Each frame covers 20 samples from `t`. With a start of 0.105, the frame from 0.100 to 0.120
    // loses 5 samples and keeps 15, beginning with 105. The start belongs to the window and the
    // stop does not: a frame ending exactly at the start is skipped, and one beginning exactly at
    // the stop ends the stream.
    const cut_case cases[] = {
        {"straddles the start", window(0.105, std::nullopt), 0.100, play_window_trim::outcome::hand, 105, 15},
        {"inside the window", window(0.100, 0.200), 0.150, play_window_trim::outcome::hand, 150, 20},
        {"straddles the stop", window(0.0, 0.110), 0.100, play_window_trim::outcome::hand, 100, 10},
        {"ends at the start", window(0.120, std::nullopt), 0.100, play_window_trim::outcome::skip, 0, 0},
        {"begins at the stop", window(0.0, 0.100), 0.100, play_window_trim::outcome::end, 0, 0},
        {"past the stop", window(0.0, 0.100), 0.150, play_window_trim::outcome::end, 0, 0},
        {"both ends in one frame", window(0.102, 0.108), 0.100, play_window_trim::outcome::hand, 102, 6},
        {"length within a frame", window(0.100, std::nullopt, false, 0.012), 0.100,
         play_window_trim::outcome::hand, 100, 12},
    };
    for (const cut_case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new trim for each row, because a trim remembers that it has ended and how much it has
        // handed.
        play_window_trim trim;
        ptr_refcount<frame_base> frame = audio(c.t, 20);
        EXPECT_EQ(trim.apply(frame, c.w, pcm_stream()), c.outcome);
        // Handing the last samples of the window does not end the trim yet. With the window 0.102
        // to 0.108 the 6 samples are handed and `ended()` is still false; it takes a further frame
        // to end it.
        EXPECT_EQ(trim.ended(), c.outcome == play_window_trim::outcome::end);
        if (c.outcome != play_window_trim::outcome::hand)
            continue;
        ASSERT_EQ(frame->data_size(), std::size_t(c.samples));
        EXPECT_EQ(frame->data()[0], uint8_t(c.first_sample));
        // The cut frame's play time moves to its first kept sample and its duration shrinks to
        // match: 0.105 and 0.015 in the first row.
        EXPECT_DOUBLE_EQ(play_time(*frame), c.first_sample / rate);
        EXPECT_DOUBLE_EQ(frame->get_properties().get_real_value(mxcore::names::duration, 0.0), c.samples / rate);
    }
}

TEST(play_window_trim, a_pcm_codec_is_cut_and_a_coded_stream_is_kept_by_time)
{
    const play_window w = window(0.105, std::nullopt);
    play_window_trim pcm;
    ptr_refcount<frame_base> frame = audio(0.100, 20);
    // The sample size comes from the bit depth of 8, not from the codec name: 5 samples cut at one
    // byte each leave 15 of the 20 bytes.
    ASSERT_EQ(pcm.apply(frame, w, pcm_stream("pcm_s16le")), play_window_trim::outcome::hand);
    EXPECT_EQ(frame->data_size(), 15u);

    // Coded frames cannot be cut: one that begins before the start is left out.
    play_window_trim coded;
    // `apply` cuts the frame it is given, so each call needs a newly built one. This frame is
    // skipped whole, although its last 15 ms lie inside the window.
    frame = audio(0.100, 20);
    EXPECT_EQ(coded.apply(frame, w, pcm_stream("flac")), play_window_trim::outcome::skip);
    frame = audio(0.120, 20);
    EXPECT_EQ(coded.apply(frame, w, pcm_stream("flac")), play_window_trim::outcome::hand);
    EXPECT_EQ(frame->data_size(), 20u);
}

TEST(play_window_trim, pictures_belong_to_the_window_by_their_play_time)
{
    const play_window w = window(5.0, 8.0);
    struct picture_case {
        double t;
        play_window_trim::outcome outcome;
    };
    // One trim sees all the pictures in order. The last one, at 7.0, lies inside the window but
    // still gets `end`, because 8.0 has already ended the trim and the end is final.
    play_window_trim trim;
    for (const picture_case& c : {picture_case{4.96, play_window_trim::outcome::skip},
                                  picture_case{5.0, play_window_trim::outcome::hand},
                                  picture_case{7.96, play_window_trim::outcome::hand},
                                  picture_case{8.0, play_window_trim::outcome::end},
                                  picture_case{7.0, play_window_trim::outcome::end}}) {
        SCOPED_TRACE(c.t);
        ptr_refcount<frame_base> frame = picture(c.t);
        EXPECT_EQ(trim.apply(frame, w, video_stream()), c.outcome);
    }
}

TEST(play_window_trim, the_stop_counts_whole_samples_from_the_first_one_handed)
{
    // Frame times of a container (whole milliseconds of a finer stream) are
    // off by a part of a sample: the window still ends 100 samples after its first.
    const play_window w = window(0.0, 0.100);
    play_window_trim trim;
    int handed = 0;
    // The frames give 40, 40 and 20 samples. Measured by its own time, the third would have only
    // 19.4 samples left before the stop, so the count has to run from the first sample handed.
    for (double t : {0.0, 0.0404, 0.0806}) {
        ptr_refcount<frame_base> frame = audio(t, 40);
        if (trim.apply(frame, w, pcm_stream()) == play_window_trim::outcome::hand)
            handed += int(frame->data_size());
    }
    EXPECT_EQ(handed, 100);
}

TEST(play_window_trim, a_loop_goes_on_in_time_and_ends_at_the_length)
{
    // A stream of 30 samples from 0.100, looped, 70 samples in all.
    const play_window w = window(0.100, std::nullopt, true, 0.070);
    play_window_trim trim;
    std::vector<double> times;
    int handed = 0;
    // The first two passes hand 20 and 10 samples each, 60 in all. The third hands 10 from its
    // first frame to reach 70, and its second frame gets `end`, which makes five handed frames.
    for (int pass = 0; pass < 3; ++pass) {
        // Called between passes only, before the frame times jump back to 0.100. It lets the trim
        // place the next pass after the last one, so the second pass begins at 0.130.
        if (pass > 0)
            trim.note_loop();
        for (double t : {0.100, 0.120}) {
            ptr_refcount<frame_base> frame = audio(t, t == 0.100 ? 20 : 10);
            if (trim.apply(frame, w, pcm_stream()) != play_window_trim::outcome::hand)
                continue;
            times.push_back(play_time(*frame));
            handed += int(frame->data_size());
        }
    }
    EXPECT_EQ(handed, 70);
    ASSERT_EQ(times.size(), 5u);
    const double expected[] = {0.100, 0.120, 0.130, 0.150, 0.160};
    // The times of later passes are sums of fractions that binary cannot hold exactly, so they are
    // compared with a tolerance.
    for (std::size_t i = 0; i < times.size(); ++i)
        EXPECT_NEAR(times[i], expected[i], 1e-12) << i;
    EXPECT_TRUE(trim.ended());
}

TEST(play_window_trim, a_stream_that_ends_before_the_start_ends_with_an_error)
{
    // All three calls below share this frame, so an error written into it by the first call would
    // show up in the later checks.
    const ptr_refcount<frame_base> eos = play_window_trim::end_of_stream();
    play_window_trim before;
    // Nothing was handed and the window has a start, which together make the error. The signal
    // stays end of stream; the error travels as a property beside it.
    const auto failed = before.end_as_read(eos, window(20.0, std::nullopt));
    EXPECT_EQ(failed->get_signal(), mxcore::frame_signal_end_of_stream);
    EXPECT_EQ(failed->get_properties().get_string_value(mxcore::names::stream_error, ""),
              "the stream ends before the start of the play window at 20 s");

    // After something was handed, or without a start, the end is the end.
    play_window_trim after;
    ptr_refcount<frame_base> frame = audio(20.0, 5);
    ASSERT_EQ(after.apply(frame, window(20.0, std::nullopt), pcm_stream()), play_window_trim::outcome::hand);
    EXPECT_FALSE(after.end_as_read(eos, window(20.0, std::nullopt))->get_properties().is_present(
        mxcore::names::stream_error));
    // Nothing was handed here either, but without a start there is nothing the stream failed to
    // reach, so no error is added.
    EXPECT_FALSE(play_window_trim().end_as_read(eos, window(std::nullopt, 5.0))->get_properties().is_present(
        mxcore::names::stream_error));
}

} // namespace

TEST(play_window_trim, after_the_seek_a_frame_past_the_stop_before_any_sample_does_not_empty_the_window)
{
    // A frame read ahead before the seek took effect (from 1.250 s) comes
    // first; the sought stream (from 1.000 s) follows.
    const play_window w = window(1.010, 1.023);
    play_window_trim trim;
    // Without this note a first frame past the stop ends the trim, as the row "past the stop"
    // shows, and the sought samples would then be refused.
    trim.note_start_sought();
    auto stale = audio(1.250, 250);
    EXPECT_EQ(trim.apply(stale, w, pcm_stream()), play_window_trim::outcome::skip);
    // Covers 1.000 to 1.250: the start drops 10 samples and the stop leaves 13, from 1010 up to
    // 1022.
    auto sought = audio(1.000, 250);
    ASSERT_EQ(trim.apply(sought, w, pcm_stream()), play_window_trim::outcome::hand);
    EXPECT_EQ(sought->data_size(), 13u);
    EXPECT_EQ(sought->data()[0], uint8_t(1010 % 256));
    // The same time as the skipped frame, but samples have been handed by now, so this one does
    // end the window.
    auto after = audio(1.250, 250);
    EXPECT_EQ(trim.apply(after, w, pcm_stream()), play_window_trim::outcome::end);
}
