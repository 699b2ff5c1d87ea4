// The transcode command on real media files the test makes: which streams
// of the input each OUTPUT takes, what it says of the ones it leaves out,
// and the stream metadata the outputs keep.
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
using av_test::probed_stream;

// A fixture that gives each test its own media folder, a source file made on the spot, and a way
// to run the transcode command and inspect the result. A test makes an input, passes it to run
// with a bare output name, compares the exit status and captured stderr, then probes the written
// file with streams_of and flattens the streams with kinds for a one-line comparison. Inputs and
// outputs share dir_, which SetUp fills before the test body and TearDown deletes, so nothing may
// be kept there between tests.
class transcode_streams : public ::testing::Test {
protected:
    void SetUp() override { dir_ = test_support::fresh_test_folder("mxencode-streams"); }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return mxbase::fileutil::path_to_utf8(dir_ / name); }

    // An MKV of a stereo FLAC tone, a mono FLAC tone, FFV1 pictures and SubRip cues.
    std::string make_two_audio_and_subtitles()
    {
        // The two tones differ in both channels and sample rate (2 at 44100, 1 at 22050), so a
        // test can tell from the output alone which of them was taken.
        av_test::media_extras extras;
        extras.second_audio = {"flac", 22050, 1, 1.0};
        extras.subtitles = {"Hello", "World"};
        extras.language = "fra";
        extras.tags = {{"title", "Two tones"}, {"artist", "The Tester"}};
        av_test::made_media made;
        std::string error;
        const std::string file = path("in.mkv");
        // EXPECT rather than ASSERT, because a fatal assertion compiles only in a function
        // returning void. A failure is recorded, but the path is still returned and the test goes
        // on.
        EXPECT_TRUE(av_test::make_media(file, "matroska", {"flac", 44100, 2, 1.0}, {"ffv1"}, made, error, {}, extras))
            << error;
        return file;
    }

    // Runs the command; its stderr in `err`.
    int run(const std::string& input, const std::string& output, std::string& err,
            const std::vector<std::string>& options = {})
    {
        // The input is a full path while the output is a name inside dir_. With --force an output
        // left by an earlier run in the same test is no obstacle.
        std::vector<std::string> args = {"transcode", input, path(output), "--force"};
        args.insert(args.end(), options.begin(), options.end());
        mxencode_tool::command_line line;
        std::string error;
        EXPECT_TRUE(mxencode_tool::parse_command_line(args, line, error)) << error;
        // The tests read the messages, so quiet is switched off after parsing, which would
        // otherwise have the last word on it.
        line.transcode.quiet = false;
        ::testing::internal::CaptureStderr();
        // Only the run itself is captured: parse errors are reported by the assertion above and do
        // not reach err. The capture has to be closed before another run starts, since googletest
        // allows one stderr capture at a time.
        const int status = mxencode_tool::run_transcode(line.transcode);
        err = ::testing::internal::GetCapturedStderr();
        return status;
    }

    static std::vector<probed_stream> streams_of(const std::string& file)
    {
        std::vector<probed_stream> streams;
        double seconds = 0.0;
        std::string error;
        EXPECT_TRUE(av_test::probe(file, streams, seconds, error)) << error;
        return streams;
    }

    static std::string kinds(const std::vector<probed_stream>& streams)
    {
        // Each stream becomes type:codec:channels, joined by commas in file order. A stereo FLAC
        // and an FFV1 stream give "audio:flac:2,video:ffv1:0"; streams without sound are expected
        // to show 0 channels.
        std::string text;
        for (const auto& s : streams)
            text += (text.empty() ? "" : ",") + s.type + ":" + s.codec + ":" + std::to_string(s.channels);
        return text;
    }

    fs::path dir_;
};

TEST_F(transcode_streams, a_container_keeps_every_stream_in_their_order)
{
    const std::string input = make_two_audio_and_subtitles();
    std::string err;
    ASSERT_EQ(run(input, "all.mkv", err), mxencode_tool::exit_done) << err;
    // The output is probed from disk, so the check covers what was written and not what the
    // command says it wrote. The packet counts below catch a stream that is declared in the header
    // but carries nothing.
    const auto streams = streams_of(path("all.mkv"));
    EXPECT_EQ(kinds(streams), "audio:flac:2,audio:flac:1,video:ffv1:0,subtitle:subrip:0");
    for (const auto& s : streams) {
        EXPECT_GT(s.packets, 0) << s.type;
        EXPECT_EQ(s.language, "fra") << s.type;
    }
    EXPECT_EQ(av_test::probe_tag(path("all.mkv"), "title"), "Two tones");
    EXPECT_EQ(av_test::probe_tag(path("all.mkv"), "artist"), "The Tester");
}

// The container holds the chosen streams by kind (audio, video, subtitles),
// each kind in the order of the choice.
TEST_F(transcode_streams, the_choice_of_streams_picks_and_orders_them)
{
    const std::string input = make_two_audio_and_subtitles();
    struct choice_case {
        std::vector<std::string> options;
        std::string kept;
        std::string said;  // part of what stderr says of a stream left out
    };
    // In the second case s:0 is asked for before a:0, yet audio comes first because kinds are
    // grouped. In the third both streams are audio, so the order of the choice decides and the
    // mono tone leads. The fourth narrows only the audio: video and subtitles stay.
    const choice_case cases[] = {
        {{"--map", "a:1,v:0"}, "audio:flac:1,video:ffv1:0", "leaves out stream a:0 (audio, 'audio'): not chosen by --map"},
        {{"--map=s:0,a:0"}, "audio:flac:2,subtitle:subrip:0", "leaves out stream v:0 (video, 'video')"},
        {{"--map", "a:1,a:0"}, "audio:flac:1,audio:flac:2", "s:0 (subtitle, 'subtitle'): not chosen by --map"},
        {{"--audio-stream", "1"}, "audio:flac:1,video:ffv1:0,subtitle:subrip:0", "--audio-stream chose a:1"},
        {{"--no-subtitles"}, "audio:flac:2,audio:flac:1,video:ffv1:0", "s:0 (subtitle, 'subtitle'): --no-subtitles"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each case writes a file of its own, choice0.mkv onwards, so a result from an earlier
        // case cannot satisfy a later one.
        const std::string output = "choice" + std::to_string(n++) + ".mkv";
        std::string err;
        ASSERT_EQ(run(input, output, err, c.options), mxencode_tool::exit_done) << c.options[0] << ": " << err;
        EXPECT_EQ(kinds(streams_of(path(output))), c.kept) << c.options[0];
        // A substring search, as stderr may name several left-out streams. The first case leaves
        // out both a:0 and s:0, and only the a:0 message is looked for.
        EXPECT_NE(err.find(c.said), std::string::npos) << c.options[0] << ": " << err;
    }
}

// A subtitle stream silent for most of the file holds up neither the
// other streams nor the run, even with buffers of a few kilobytes.
TEST_F(transcode_streams, a_silent_subtitle_stream_holds_nothing_up)
{
    av_test::media_extras extras;
    extras.subtitles = {"only at the start"};
    av_test::made_media made;
    std::string error;
    ASSERT_TRUE(av_test::make_media(path("sparse.mkv"), "matroska", {"flac", 44100, 2, 2.0},
                                    {"ffv1", 64, 48, 50, 25}, made, error, {}, extras))
        << error;
    std::string err;
    // The run has to end with exit_done under both the tight memory limit and the stall time. The
    // stream list checked afterwards shows that the subtitle stream was not dropped to get there.
    ASSERT_EQ(run(path("sparse.mkv"), "sparse-out.mkv", err, {"--max-memory", "16k", "--stall-time", "5"}),
              mxencode_tool::exit_done)
        << err;
    EXPECT_EQ(kinds(streams_of(path("sparse-out.mkv"))), "audio:flac:2,video:ffv1:0,subtitle:subrip:0");
}

TEST_F(transcode_streams, a_stream_the_input_lacks_is_a_usage_error)
{
    const std::string input = make_two_audio_and_subtitles();
    std::string err;
    // Stream numbers count from 0 within a kind. The input has a:0 and a:1, so a:2 is the first
    // number that does not exist.
    EXPECT_EQ(run(input, "none.mkv", err, {"--map", "a:2"}), mxencode_tool::exit_usage);
    EXPECT_NE(err.find("INPUT has no stream a:2"), std::string::npos) << err;
    // The folder is fresh, so a file of this name could only come from this run: the refusal has
    // to leave no output behind.
    EXPECT_FALSE(fs::exists(dir_ / "none.mkv"));
}

TEST_F(transcode_streams, a_single_stream_output_says_what_it_leaves_out)
{
    const std::string input = make_two_audio_and_subtitles();
    std::string err;
    ASSERT_EQ(run(input, "second.wav", err, {"--audio-stream", "1"}), mxencode_tool::exit_done) << err;
    EXPECT_NE(err.find("leaves out stream v:0 (video, 'video'): a WAV file holds no video"), std::string::npos) << err;
    EXPECT_NE(err.find("leaves out stream s:0 (subtitle, 'subtitle'): a WAV file holds no subtitle"),
              std::string::npos)
        << err;
    const auto streams = streams_of(path("second.wav"));
    // Fatal, because the lines below index the first stream. One channel at 22050 belongs only to
    // the second tone, which shows that the number 1 picked the right stream.
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].channels, 1);
    EXPECT_EQ(streams[0].sample_rate, 22050);
}

TEST_F(transcode_streams, text_subtitles_become_mov_text_in_mp4_and_subrip_in_matroska)
{
    // Skipped before any file is made when the linked libraries lack the encoder, so a smaller
    // build does not count as a failure.
    if (!av_test::has_encoder("libx264"))
        GTEST_SKIP() << "no libx264";
    const std::string input = make_two_audio_and_subtitles();
    std::string err;
    ASSERT_EQ(run(input, "out.mp4", err, {"--map", "v:0,s:0", "--video-codec", "h264"}), mxencode_tool::exit_done)
        << err;
    const auto streams = streams_of(path("out.mp4"));
    // This has to be fatal: it also guarantees that a second stream exists before its packets are
    // read. Two cues went in, so at least two packets must come out.
    ASSERT_EQ(kinds(streams), "video:h264:0,subtitle:mov_text:0");
    // The muxer may fill the gap between the cues with an empty one.
    EXPECT_GE(streams[1].packets, 2);
    // And back: Matroska holds no mov_text, but SubRip.
    ASSERT_EQ(run(path("out.mp4"), "back.mkv", err), mxencode_tool::exit_done) << err;
    const auto back = streams_of(path("back.mkv"));
    ASSERT_EQ(kinds(back), "video:h264:0,subtitle:subrip:0");
    EXPECT_GE(back[1].packets, 2);
}

// Decoded and encoded again (FFV1 to H.264) or copied, the streams keep
// the source's tags, language and colour range.
TEST_F(transcode_streams, tags_language_and_colour_range_survive_a_transcode)
{
    if (!av_test::has_encoder("libx264") || !av_test::has_encoder("aac"))
        GTEST_SKIP() << "no libx264 or aac encoder";
    av_test::media_extras extras;
    extras.tags = {{"title", "Turned"}, {"artist", "A"}, {"album", "B"}, {"date", "2024"}};
    extras.language = "fra";
    extras.color_range = 2;  // full
    av_test::made_media made;
    std::string error;
    ASSERT_TRUE(av_test::make_media(path("in.mkv"), "matroska", {"flac"}, {"ffv1"}, made, error, {}, extras))
        << error;
    // The first two cases encode both streams again into different containers, the third copies
    // them, so the metadata is checked on both paths through the command.
    const struct {
        const char* output;
        std::vector<std::string> codecs;
    } cases[] = {
        {"recoded.mp4", {"--video-codec", "h264", "--audio-codec", "aac"}},
        {"recoded.mkv", {"--video-codec", "h264", "--audio-codec", "aac"}},
        {"copied.mkv", {"--video-codec", "copy", "--audio-codec", "copy"}},
    };
    for (const auto& c : cases) {
        std::string err;
        ASSERT_EQ(run(path("in.mkv"), c.output, err, c.codecs), mxencode_tool::exit_done) << err;
        const auto streams = streams_of(path(c.output));
        ASSERT_EQ(streams.size(), 2u) << c.output;
        for (const auto& s : streams) {
            EXPECT_EQ(s.language, "fra") << c.output << " " << s.type;
            // Colour range is compared for pictures only, while the language must be on the audio
            // stream as well.
            if (s.type == "video") {
                EXPECT_EQ(s.color_range, 2) << c.output;
            }
        }
        for (const auto& [tag, value] : extras.tags)
            EXPECT_EQ(av_test::probe_tag(path(c.output), tag), value) << c.output << " " << tag;
    }
}

// The display matrix of a MOV file reaches the MP4 file its pictures are
// encoded into (Matroska files of this libavformat hold none).
TEST_F(transcode_streams, rotation_survives_a_transcode)
{
    if (!av_test::has_encoder("libx264"))
        GTEST_SKIP() << "no libx264 encoder";
    av_test::media_extras extras;
    extras.rotation = 90.0;
    av_test::made_media made;
    std::string error;
    ASSERT_TRUE(av_test::make_media(path("turned.mov"), "mov", {}, {"ffv1"}, made, error, {}, extras)) << error;
    const auto source = streams_of(path("turned.mov"));
    ASSERT_EQ(source.size(), 1u);
    // Guards the final comparison: if the source had lost its matrix, both rotations would be 0
    // and the test would pass without proving anything.
    ASSERT_NE(source[0].rotation, 0.0) << "the source has no display matrix";
    std::string err;
    ASSERT_EQ(run(path("turned.mov"), "turned.mp4", err, {"--video-codec", "h264"}), mxencode_tool::exit_done) << err;
    const auto streams = streams_of(path("turned.mp4"));
    ASSERT_EQ(streams.size(), 1u);
    // Compared with the rotation probed from the source instead of the 90 asked for, so the result
    // does not depend on how probing expresses the angle.
    EXPECT_DOUBLE_EQ(streams[0].rotation, source[0].rotation);
}

} // namespace
