// The transcode command keeps the source's sample precision where the
// output can hold it: 64-bit float WAV to WAV and through Matroska.
#include <gtest/gtest.h>

#include "commands.h"

#include "av/media_maker.h"
#include "media/wav_format.h"
#include "media/y4m_format.h"
#include "support/media_files.h"
#include "support/test_folder.h"

#include "mxbase/file.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class transcode_precision : public ::testing::Test {
protected:
    void SetUp() override { dir_ = test_support::fresh_test_folder("mxencode-precision"); }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return mxbase::fileutil::path_to_utf8(dir_ / name); }

    // Goes through the command line parser, so options are given as a user types them. A parse
    // error is recorded with EXPECT because ASSERT needs a function returning void; the run then
    // still goes ahead.
    int run(const std::string& input, const std::string& output, const std::vector<std::string>& options = {})
    {
        std::vector<std::string> args = {"transcode", path(input), path(output), "--quiet"};
        args.insert(args.end(), options.begin(), options.end());
        mxencode_tool::command_line line;
        std::string error;
        EXPECT_TRUE(mxencode_tool::parse_command_line(args, line, error)) << error;
        return mxencode_tool::run_transcode(line.transcode);
    }

    // Runs the command with its stderr in `err`.
    int run_telling(const std::string& input, const std::string& output, const std::vector<std::string>& options,
                    std::string& err)
    {
        // Unlike run(), this passes no --quiet, as the tests using it look for messages on stderr.
        std::vector<std::string> args = {"transcode", path(input), path(output)};
        args.insert(args.end(), options.begin(), options.end());
        mxencode_tool::command_line line;
        std::string error;
        EXPECT_TRUE(mxencode_tool::parse_command_line(args, line, error)) << error;
        ::testing::internal::CaptureStderr();
        const int status = mxencode_tool::run_transcode(line.transcode);
        // Ends the capture, which must happen before the next one begins, since GoogleTest allows
        // one stderr capture at a time.
        err = ::testing::internal::GetCapturedStderr();
        return status;
    }

    // A Y4M file of three pictures in a planar layout; 10-bit samples use all their bits.
    std::vector<std::string> write_y4m(const std::string& name, const std::string& colour_tag,
                                       const std::string& pixel_format)
    {
        // Parsing the same header line that is written below gives the frame size and checks which
        // pixel format the tag stands for. The width of 34 is not a multiple of 4, so the chroma
        // width of 4:1:1 does not divide evenly.
        mxmedia::y4m_header header;
        std::string error;
        EXPECT_TRUE(mxmedia::parse_y4m_header("YUV4MPEG2 W34 H18 F25:1 C" + colour_tag, header, error)) << error;
        EXPECT_EQ(header.pixel_format, pixel_format);
        const bool deep = pixel_format.find("10") != std::string::npos;
        std::vector<std::string> pictures;
        std::ofstream out(dir_ / name, std::ios::binary);
        out << "YUV4MPEG2 W34 H18 F25:1 C" << colour_tag << "\n";
        for (int n = 0; n < 3; ++n) {
            std::string picture(std::size_t(header.frame_size()), '\0');
            // Deep samples take two bytes, low byte first, so `i` steps by 2 and stays on the
            // first byte of a sample. In the second picture, i = 20 gives 740 + 101 = 841, stored
            // as 0x49 0x03.
            for (std::size_t i = 0; i < picture.size(); i += deep ? 2 : 1) {
                const unsigned value = unsigned(i * 37 + std::size_t(n) * 101) % (deep ? 1024u : 256u);
                picture[i] = char(value & 0xFF);
                if (deep)
                    picture[i + 1] = char(value >> 8);
            }
            out << "FRAME\n" << picture;
            // The returned pictures are what the tests compare with after the round trip. The file
            // is closed on return, before any command reads it.
            pictures.push_back(picture);
        }
        return pictures;
    }

    // A stereo WAV of 64-bit floats whose values a single-precision float cannot hold.
    std::string write_f64_wav(const std::string& name)
    {
        mxmedia::wav_format format;
        format.channels = 2;
        format.sample_rate = 48000;
        format.bits_per_sample = 64;
        format.valid_bits = 64;
        format.is_float = true;
        // Two channels of 8 bytes each.
        format.block_align = 16;
        std::vector<double> samples;
        for (int i = 0; i < 4800; ++i)
            for (int c = 0; c < 2; ++c)
                samples.push_back(0.5 * std::sin(i * (c + 1) * 0.01) + 1e-12 * i);
        // Keeps the raw sample bytes for the bit-exact comparison; another call replaces them.
        payload_.assign(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(double));
        const std::vector<uint8_t> header = mxmedia::build_wav_header(format, payload_.size());
        std::ofstream out(dir_ / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(header.data()), std::streamsize(header.size()));
        out << payload_;
        // Returns the bare name, since run() and run_telling() put the folder in front themselves.
        return name;
    }

    fs::path dir_;
    std::string payload_;
};

TEST_F(transcode_precision, f64_samples_stay_bit_exact)
{
    const std::string input = write_f64_wav("f64.wav");
    ASSERT_EQ(run(input, "copy.wav"), mxencode_tool::exit_done);
    ASSERT_EQ(run(input, "f64.mka"), mxencode_tool::exit_done);
    // The Matroska copy is turned back into WAV so that both routes can be compared with the same
    // payload.
    ASSERT_EQ(run("f64.mka", "back.wav"), mxencode_tool::exit_done);
    for (const char* name : {"copy.wav", "back.wav"}) {
        const test_support::wav_file back = test_support::read_wav(path(name));
        EXPECT_TRUE(back.format.is_float) << name;
        EXPECT_EQ(back.format.bits_per_sample, 64) << name;
        // Compared as a bool, because EXPECT_EQ would print both 76800-byte strings on a mismatch.
        EXPECT_TRUE(back.payload == payload_) << name;
    }
}

// 10-bit and 4:1:1 pictures stay as they are through Y4M and through FFV1
// in Matroska, and come back bit-exact.
TEST_F(transcode_precision, deep_and_411_pictures_stay_bit_exact)
{
    // Choosing the steps to an encoder takes most of a second: FFV1 for two layouts.
    const struct {
        const char* tag;
        const char* pixel_format;
        bool through_ffv1;
    } cases[] = {{"420p10", "yuv420p10", true},
                 {"422p10", "yuv422p10", false},
                 {"444p10", "yuv444p10", false},
                 {"411", "yuv411p", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        // The tag starts each file name, which keeps the files of the four layouts apart in the
        // shared folder.
        const std::string base = c.tag;
        const std::vector<std::string> pictures = write_y4m(base + ".y4m", c.tag, c.pixel_format);
        std::vector<std::string> outputs = {base + "-copy.y4m"};
        ASSERT_EQ(run(base + ".y4m", outputs.back()), mxencode_tool::exit_done);
        if (c.through_ffv1) {
            ASSERT_EQ(run(base + ".y4m", base + ".mkv", {"--video-codec", "ffv1"}), mxencode_tool::exit_done);
            // The list of outputs takes the Y4M made from the Matroska file, not the Matroska file
            // itself, as read_y4m() checks them below.
            outputs.push_back(base + "-back.y4m");
            ASSERT_EQ(run(base + ".mkv", outputs.back()), mxencode_tool::exit_done);
        }
        for (const std::string& name : outputs) {
            const test_support::y4m_file back = test_support::read_y4m(path(name));
            EXPECT_EQ(back.header.pixel_format, c.pixel_format) << name;
            // Compares the whole list, so a missing, added or reordered picture fails as well as a
            // changed byte.
            EXPECT_TRUE(back.pictures == pictures) << name;
        }
    }
}

// Where the output asks for less, the command says what was reduced; where
// nothing is, it says nothing of it.
TEST_F(transcode_precision, reductions_are_told_on_stderr)
{
    write_y4m("deep.y4m", "422p10", "yuv422p10");
    const std::string f64 = write_f64_wav("f64.wav");
    // The second job keeps 10 bits and loses chroma alone, from 4:2:2 to 4:2:0, which is still
    // told. The FLAC text stops before the target, leaving open which sample format the encoder is
    // given.
    const struct {
        std::string input, output;
        std::vector<std::string> options;
        std::string said;
    } cases[] = {
        {"deep.y4m", "eight.y4m", {"--pixel-format", "yuv422p"}, "reduces yuv422p10 pictures to yuv422p"},
        {"deep.y4m", "coarse.y4m", {"--pixel-format", "yuv420p10"}, "reduces yuv422p10 pictures to yuv420p10"},
        {f64, "s16.wav", {"--bit-depth", "16"}, "reduces 64-bit float samples to 16-bit int"},
        {f64, "kept.wav", {}, ""},
        {f64, "f64.flac", {}, "reduces 64-bit float samples to "},
    };
    for (const auto& c : cases) {
        std::string err;
        ASSERT_EQ(run_telling(c.input, c.output, c.options, err), mxencode_tool::exit_done) << c.output << ": " << err;
        // An empty `said` needs its own branch: find("") matches any text, so the other check
        // would pass whatever the command printed.
        if (c.said.empty())
            EXPECT_EQ(err.find("reduces"), std::string::npos) << c.output << ": " << err;
        else
            EXPECT_NE(err.find(c.said), std::string::npos) << c.output << ": " << err;
    }
}

// A 10-bit 4:2:2 ProRes source keeps its depth and chroma in FFV1, in H.264
// and in Y4M.
TEST_F(transcode_precision, ten_bit_prores_stays_ten_bit)
{
    if (!av_test::has_encoder("prores_ks"))
        GTEST_SKIP() << "no ProRes encoder";
    av_test::made_media made;
    std::string error;
    // The empty audio description next to it makes a file with pictures alone, which is why a
    // single stream is expected later.
    av_test::video_description video{"prores_ks", 64, 48, 5, 25, "yuv422p10le"};
    ASSERT_TRUE(av_test::make_media(path("pro.mov"), "mov", {}, video, made, error)) << error;
    ASSERT_EQ(run("pro.mov", "pro.y4m"), mxencode_tool::exit_done);
    // The Y4M header says yuv422p10, while libav names the same layout yuv422p10le, for its low
    // byte first.
    EXPECT_EQ(test_support::read_y4m(path("pro.y4m")).header.pixel_format, "yuv422p10");
    std::vector<std::string> codecs = {"ffv1"};
    // H.264 is tried just where libx264 is present, so the test still covers FFV1 without it.
    if (av_test::has_encoder("libx264"))
        codecs.push_back("h264");
    for (const std::string& codec : codecs) {
        const std::string output = "pro-" + codec + ".mkv";
        ASSERT_EQ(run("pro.mov", output, {"--video-codec", codec}), mxencode_tool::exit_done) << codec;
        std::vector<av_test::probed_stream> streams;
        double seconds = 0.0;
        ASSERT_TRUE(av_test::probe(path(output), streams, seconds, error)) << error;
        // Stops here on another count, so the index below stays in range.
        ASSERT_EQ(streams.size(), 1u);
        EXPECT_EQ(streams[0].pixel_format, "yuv422p10le") << codec;
    }
}

} // namespace
