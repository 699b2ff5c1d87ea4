// Real files through the container importer into WAV and Y4M files: the
// graph inserts the decoder where the stream is coded, the outputs are read
// back and compared with what was encoded.
#include "av_fixture.h"

#include <filesystem>
#include <cmath>

namespace av_test {
namespace {

// The URL is the only property set, and the same configuration serves both the WAV and the Y4M
// exporter; the exporter id given to `run` decides the output format.
mxcore::properties exporter_cfg(const std::string& file)
{
    return mxcore::properties{{mxcore::names::url, new mxcore::property_string(file)}};
}

TEST_F(av_run, flac_in_matroska_decodes_into_the_same_samples)
{
    // Three FFV1 pictures sit beside the audio, so the run has to pick its stream out of a
    // two-stream file by the node name.
    const made_media made = make("a.mkv", "matroska", {"flac", 44100, 2, 1.0}, {"ffv1", 32, 32, 3, 25, "yuv420p"});
    std::string failure;
    std::vector<std::string> inserted;
    ASSERT_TRUE(run(path("a.mkv"), "audio", mxmedia::wav_exporter_id, exporter_cfg(path("a.wav")), 2, &failure,
                    &inserted))
        << failure;
    // The whole list is compared, so a missing decoder fails here, and so does a second plugin
    // inserted beside it.
    EXPECT_EQ(inserted, std::vector<std::string>{mxav::av_decoder_id});
    const wav_file out = read_wav(path("a.wav"));
    EXPECT_EQ(out.format.sample_rate, 44100u);
    EXPECT_EQ(out.format.channels, 2u);
    EXPECT_EQ(out.format.bits_per_sample, 16u);
    EXPECT_EQ(samples16(out.payload), made.samples);  // lossless
}

TEST_F(av_run, raw_pcm_and_raw_pictures_need_no_decoder)
{
    const made_media made = make("p.mkv", "matroska", {"pcm_s16le", 16000, 1, 0.3}, {});
    std::string failure;
    std::vector<std::string> inserted;
    ASSERT_TRUE(run(path("p.mkv"), "audio", mxmedia::wav_exporter_id, exporter_cfg(path("p.wav")), 2, &failure,
                    &inserted))
        << failure;
    // PCM and raw pictures are already in a form the exporters take; a decoder put in anyway would
    // leave its id in this list even if the samples came out right.
    EXPECT_TRUE(inserted.empty());
    EXPECT_EQ(samples16(read_wav(path("p.wav")).payload), made.samples);

    const made_media pictures = make("r.mkv", "matroska", {}, {"rawvideo", 30, 20, 4, 25, "yuv422p"});
    ASSERT_TRUE(run(path("r.mkv"), "video", mxmedia::y4m_exporter_id, exporter_cfg(path("r.y4m")), 2, &failure,
                    &inserted))
        << failure;
    EXPECT_TRUE(inserted.empty());
    EXPECT_EQ(read_y4m(path("r.y4m")).pictures, pictures.pictures);
}

TEST_F(av_run, ffv1_decodes_into_the_same_pictures)
{
    // The two formats differ in chroma size: a 40x30 picture has 20x15 chroma planes in yuv420p
    // and 40x30 ones in yuv444p, so a plane copied with the wrong dimensions shows in one of them.
    for (const char* format : {"yuv420p", "yuv444p"}) {
        SCOPED_TRACE(format);
        const made_media made = make("v.mkv", "matroska", {}, {"ffv1", 40, 30, 6, 10, format});
        std::string failure;
        std::filesystem::remove(std::filesystem::path(path("v.y4m"))); // an export never replaces a file unasked
        ASSERT_TRUE(run(path("v.mkv"), "video", mxmedia::y4m_exporter_id, exporter_cfg(path("v.y4m")), 2, &failure))
            << failure;
        const y4m_file out = read_y4m(path("v.y4m"));
        EXPECT_EQ(out.header.width, 40u);
        EXPECT_EQ(out.header.height, 30u);
        EXPECT_EQ(out.header.pixel_format, format);
        EXPECT_EQ(out.header.rate_num, 10u);
        EXPECT_EQ(out.header.rate_den, 1u);
        // FFV1 is lossless, so the pictures must match exactly, in number, order and content.
        EXPECT_EQ(out.pictures, made.pictures);
    }
}

// Lossy and lossless audio in the usual containers, decoded to WAV: the
// rate, the channels and the length come back.
TEST_F(av_run, common_audio_files_decode_to_wav)
{
    struct format_case {
        const char* file;
        const char* container;
        const char* encoder;
        int rate;
    };
    const format_case cases[] = {
        {"t.flac", "flac", "flac", 44100},    {"t.mp4", "mp4", "aac", 48000},
        {"t.ogg", "ogg", "libvorbis", 44100}, {"t.opus", "ogg", "libopus", 48000},
        {"t.mp3", "mp3", "libmp3lame", 44100}, {"t.wav", "wav", "pcm_s16le", 8000},
        {"t.webm", "webm", "libopus", 48000},
    };
    for (const format_case& c : cases) {
        SCOPED_TRACE(c.file);
        // A skip through GTEST_SKIP would leave the whole test and drop the cases after this one,
        // so a missing encoder only moves the loop on.
        if (!has_encoder(c.encoder)) {
            std::cout << "skipped " << c.file << ": no " << c.encoder << " encoder\n";
            continue;
        }
        make(c.file, c.container, {c.encoder, c.rate, 2, 1.0}, {});
        std::string failure;
        // The suffix is appended, not swapped in: t.wav is exported to t.wav.wav, which keeps the
        // output from landing on its own source.
        const std::string out_path = path(std::string(c.file) + ".wav");
        ASSERT_TRUE(run(path(c.file), "audio", mxmedia::wav_exporter_id, exporter_cfg(out_path), 2, &failure))
            << failure;
        const wav_file out = read_wav(out_path);
        EXPECT_EQ(out.format.sample_rate, uint32_t(c.rate));
        EXPECT_EQ(out.format.channels, 2u);
        // Bytes over bytes per frame over frames per second gives the length: 192000 bytes of
        // 16-bit stereo at 48000 Hz are 48000 frames, or 1.0 second. The cast comes first so that
        // neither division truncates. The tolerance of 0.08 is 3840 frames at 48000 Hz.
        const double seconds = double(out.payload.size()) / out.format.block_align / out.format.sample_rate;
        // Encoder delay and padding may add a few frames.
        EXPECT_NEAR(seconds, 1.0, 0.08);
    }
}

TEST_F(av_run, h264_in_mp4_decodes_to_y4m)
{
    if (!has_encoder("libx264"))
        GTEST_SKIP() << "no libx264 encoder";
    // Twelve pictures at 24 a second last 0.5 seconds, the same as the audio beside them.
    make("h.mp4", "mp4", {"aac", 48000, 2, 0.5}, {"libx264", 64, 48, 12, 24, "yuv420p"});
    std::string failure;
    ASSERT_TRUE(run(path("h.mp4"), "video", mxmedia::y4m_exporter_id, exporter_cfg(path("h.y4m")), 2, &failure))
        << failure;
    const y4m_file out = read_y4m(path("h.y4m"));
    EXPECT_EQ(out.header.width, 64u);
    EXPECT_EQ(out.header.height, 48u);
    EXPECT_EQ(out.header.pixel_format, "yuv420p");
    // H.264 is lossy here, so the count is checked and not the content. Pictures the decoder still
    // holds when the input ends must be flushed out, or the count falls short of 12.
    EXPECT_EQ(out.pictures.size(), 12u);
}

TEST_F(av_run, a_truncated_file_fails_the_run_and_leaves_no_output)
{
    for (const char* name : {"cut.mkv", "cut.flac"}) {
        SCOPED_TRACE(name);
        const std::string container = std::string(name).ends_with(".mkv") ? "matroska" : "flac";
        make(name, container, {"flac", 44100, 2, 2.0}, {});
        // The bytes are read before the same path is reopened below, since opening with `trunc`
        // empties the file.
        const std::string full = read_bytes(path(name));
        {
            // The inner scope closes the stream, so the shortened file is fully written before the
            // run opens it.
            std::ofstream out(fs::u8path(path(name)), std::ios::binary | std::ios::trunc);
            out.write(full.data(), std::streamsize(full.size() / 2));
        }
        std::string failure;
        EXPECT_FALSE(run(path(name), "audio", mxmedia::wav_exporter_id, exporter_cfg(path("cut.wav")), 2, &failure));
        // The message has to name the source, such as cut.mkv; naming only the output, cut.wav,
        // would not match.
        EXPECT_NE(failure.find(name), std::string::npos) << failure;
        // Both rounds export to cut.wav, so this also ensures the second one starts without a
        // leftover.
        EXPECT_FALSE(fs::exists(path("cut.wav")));
    }
}

} // namespace
} // namespace av_test
