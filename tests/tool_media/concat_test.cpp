// transcode --concat on real media files the test makes: containers with an
// audio and a video stream joined into one, read back with libav.
#include <gtest/gtest.h>

#include "commands.h"

#include "av/media_maker.h"
#include "support/test_folder.h"

#include "mxbase/file.h"

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class transcode_concat : public ::testing::Test {
protected:
    void SetUp() override { dir_ = test_support::fresh_test_folder("mxencode-concat"); }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return mxbase::fileutil::path_to_utf8(dir_ / name); }

    // An MKV of a FLAC tone and FFV1 pictures; `stamps_ms` as make_media takes them.
    std::string make(const std::string& name, int rate, int channels, double seconds, int width, int height, int frames,
                     const std::vector<int64_t>& stamps_ms = {})
    {
        av_test::made_media made;
        std::string error;
        av_test::media_extras extras;
        extras.stamps_ms = stamps_ms;
        EXPECT_TRUE(av_test::make_media(path(name), "matroska", {"flac", rate, channels, seconds},
                                        {"ffv1", width, height, frames, 25}, made, error, {}, extras))
            << error;
        return path(name);
    }

    // Runs the command with --concat; its stderr in `err`.
    int join(const std::vector<std::string>& inputs, const std::string& output, std::string& err)
    {
        std::vector<std::string> args = {"transcode", "--concat"};
        args.insert(args.end(), inputs.begin(), inputs.end());
        args.push_back(path(output));
        args.push_back("--quiet");
        mxencode_tool::command_line line;
        std::string error;
        EXPECT_TRUE(mxencode_tool::parse_command_line(args, line, error)) << error;
        ::testing::internal::CaptureStderr();
        const int status = mxencode_tool::run_transcode(line.transcode);
        err = ::testing::internal::GetCapturedStderr();
        return status;
    }

    fs::path dir_;
};

// Both streams of each input follow those of the one before: the pictures'
// times go on without a gap or an overlap, the samples add up at the first
// input's rate and channels, and the pictures have the first one's size.
TEST_F(transcode_concat, joins_the_audio_and_video_of_two_containers)
{
    // The joined pictures are encoded again with Matroska's usual codec, H.264.
    if (!av_test::has_encoder("libx264"))
        GTEST_SKIP() << "no libx264";
    const std::string first = make("first.mkv", 44100, 2, 0.4, 64, 48, 10);
    const std::string second = make("second.mkv", 22050, 1, 0.4, 32, 24, 10);
    std::string err;
    ASSERT_EQ(join({first, second}, "joined.mkv", err), mxencode_tool::exit_done) << err;

    av_test::decoded_stream video, audio;
    std::string error;
    ASSERT_TRUE(av_test::decode_stream(path("joined.mkv"), "video", video, error)) << error;
    ASSERT_EQ(video.picture_times.size(), 20u);
    for (std::size_t i = 0; i < video.picture_times.size(); ++i)
        EXPECT_NEAR(video.picture_times[i], 0.04 * double(i), 0.0015) << "picture " << i;
    std::vector<av_test::probed_stream> streams;
    double seconds = 0.0;
    ASSERT_TRUE(av_test::probe(path("joined.mkv"), streams, seconds, error)) << error;
    for (const auto& s : streams) {
        if (s.type == "video") {
            EXPECT_EQ(s.width, 64);
            EXPECT_EQ(s.height, 48);
        }
    }
    ASSERT_TRUE(av_test::decode_stream(path("joined.mkv"), "audio", audio, error)) << error;
    EXPECT_EQ(audio.sample_rate, 44100);
    EXPECT_EQ(audio.channels, 2);
    const std::size_t frames = audio.samples.size() / std::size_t(audio.sample_bytes * audio.channels);
    EXPECT_EQ(frames, std::size_t(0.8 * 44100));
}

// An input whose pictures start late still follows the one before at once.
TEST_F(transcode_concat, a_late_start_leaves_no_gap)
{
    // The joined pictures are encoded again with Matroska's usual codec, H.264.
    if (!av_test::has_encoder("libx264"))
        GTEST_SKIP() << "no libx264";
    std::vector<int64_t> late;
    for (int i = 0; i < 10; ++i)
        late.push_back(500 + 40 * i);
    const std::string first = make("first.mkv", 44100, 2, 0.4, 64, 48, 10);
    const std::string second = make("late.mkv", 44100, 2, 0.4, 64, 48, 10, late);
    std::string err;
    ASSERT_EQ(join({first, second}, "joined.mkv", err), mxencode_tool::exit_done) << err;
    av_test::decoded_stream video;
    std::string error;
    ASSERT_TRUE(av_test::decode_stream(path("joined.mkv"), "video", video, error)) << error;
    ASSERT_EQ(video.picture_times.size(), 20u);
    for (std::size_t i = 1; i < video.picture_times.size(); ++i)
        EXPECT_NEAR(video.picture_times[i] - video.picture_times[i - 1], 0.04, 0.0015) << "picture " << i;
}

// Inputs with other kinds of streams are refused, naming the input and the
// difference, and no output is written.
TEST_F(transcode_concat, refuses_inputs_with_other_kinds_of_streams)
{
    const std::string both = make("both.mkv", 44100, 2, 0.4, 64, 48, 10);
    av_test::made_media made;
    std::string error;
    ASSERT_TRUE(av_test::make_media(path("audio.mkv"), "matroska", {"flac", 44100, 2, 0.4}, {""}, made, error))
        << error;
    std::string err;
    EXPECT_EQ(join({both, path("audio.mkv")}, "joined.mkv", err), mxencode_tool::exit_failed);
    EXPECT_NE(err.find("INPUT '" + path("audio.mkv") + "' has 1 audio stream where INPUT '" + both +
                       "' has 1 audio stream and 1 video stream"),
              std::string::npos)
        << err;
    EXPECT_FALSE(fs::exists(path("joined.mkv")));
}

} // namespace
