// Time and samples of real files: packets copied with their own decode
// order, pictures of a variable rate keeping their times, and audio decoded
// without the encoder's delay and padding, compared with libav's own decode
// of the same file.
#include "av_fixture.h"

#include "mxcore/proxy.h"

#include <cmath>

namespace av_test {
namespace {

class av_timing : public av_run {
protected:
    // Every node of `nodes` of the importer reading `source` into the av
    // exporter's node of the same name, with room for a decoder and an encoder.
    bool export_file(const std::string& source, const std::vector<std::string>& nodes, mxcore::properties cfg,
                     std::string& failure)
    {
        mxencode::graph g("g", db_);
        const std::string src = g.add_plugin(mxav::av_importer_id, "test", url_of(source), "src");
        const std::string dst = g.add_plugin(mxav::av_exporter_id, "test", cfg, "dst");
        for (const std::string& node : nodes)
            if (!g.connect(src, node, dst, node, 3)) {
                failure = "cannot connect " + node;
                return false;
            }
        mxencode::runtimecontroller_push controller;
        const bool ok = controller.run(&g, nullptr);
        failure = controller.get_failure();
        return ok;
    }

    static mxcore::properties cfg(const std::string& url, const char* video_codec = nullptr,
                                  const char* audio_codec = nullptr)
    {
        mxcore::properties c = url_of(url);
        if (video_codec)
            c.set("video-codec", new mxcore::property_string(video_codec));
        if (audio_codec)
            c.set("audio-codec", new mxcore::property_string(audio_codec));
        return c;
    }

    decoded_stream decoded(const std::string& file, const std::string& type)
    {
        decoded_stream out;
        std::string error;
        EXPECT_TRUE(decode_stream(file, type, out, error)) << error;
        return out;
    }

    // The pictures of `got` at the times of `wanted`, each within `tick` seconds.
    static void expect_same_times(const std::vector<double>& got, const std::vector<double>& wanted, double tick)
    {
        ASSERT_EQ(got.size(), wanted.size());
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], wanted[i], tick) << "picture " << i;
    }
};

// H.264 with B-frames in Matroska carries no decode times: a copy derives
// them, in the stream's own time base.
TEST_F(av_timing, h264_with_b_frames_is_copied_from_matroska)
{
    if (!has_encoder("libx264"))
        GTEST_SKIP() << "no libx264";
    const video_description video{"libx264", 64, 48, 30, 25, "yuv420p"};
    make("b.mkv", "matroska", {}, video);
    const decoded_stream source = decoded(path("b.mkv"), "video");
    ASSERT_EQ(source.picture_times.size(), 30u);
    for (const char* out : {"copy.mkv", "copy.mp4"}) {
        SCOPED_TRACE(out);
        std::string failure;
        ASSERT_TRUE(export_file(path("b.mkv"), {"video"}, cfg(path(out)), failure)) << failure;
        expect_same_times(decoded(path(out), "video").picture_times, source.picture_times, 0.001);
    }
}

// A variable rate re-encoded: every picture keeps its own time.
TEST_F(av_timing, pictures_of_a_variable_rate_keep_their_times)
{
    if (!has_encoder("libx264"))
        GTEST_SKIP() << "no libx264";
    struct vfr_case {
        const char* source;
        const char* container;
        const char* out;
        const char* codec;
    };
    const vfr_case cases[] = {
        {"v.mkv", "matroska", "v_ffv1.mkv", "ffv1"},
        {"v.mkv", "matroska", "v_h264.mp4", "h264"},
        {"v.mp4", "mp4", "v_h264.mkv", "h264"},
    };
    const video_description video{"libx264", 64, 48, 12, 25, "yuv420p"};
    const std::vector<int64_t> stamps_ms = {0, 40, 80, 200, 220, 240, 400, 440, 700, 733, 766, 1500};
    for (const vfr_case& c : cases) {
        SCOPED_TRACE(c.out);
        made_media made;
        std::string error;
        ASSERT_TRUE(make_media(path(c.source), c.container, {}, video, made, error, {}, stamps_ms)) << error;
        const decoded_stream source = decoded(path(c.source), "video");
        ASSERT_EQ(source.picture_times.size(), stamps_ms.size());
        std::string failure;
        ASSERT_TRUE(export_file(path(c.source), {"video"}, cfg(path(c.out), c.codec), failure)) << failure;
        expect_same_times(decoded(path(c.out), "video").picture_times, source.picture_times, 0.001);
    }
}

// A variable rate into a constant-rate file: pictures are repeated or
// dropped so that each slot shows the picture of its time.
TEST_F(av_timing, a_constant_rate_output_keeps_the_time_of_a_variable_rate)
{
    const video_description video{"ffv1", 32, 16, 8, 25, "yuv420p"};
    const std::vector<int64_t> stamps_ms = {0, 40, 80, 400, 420, 440, 460, 1000};
    made_media made;
    std::string error;
    ASSERT_TRUE(make_media(path("vfr.mkv"), "matroska", {}, video, made, error, {}, stamps_ms)) << error;
    std::string failure;
    ASSERT_TRUE(run(path("vfr.mkv"), "video", mxmedia::y4m_exporter_id,
                    mxcore::properties{{mxcore::names::url, new mxcore::property_string(path("vfr.y4m"))}}, 2,
                    &failure))
        << failure;
    const y4m_file out = read_y4m(path("vfr.y4m"));
    ASSERT_GT(out.header.rate_num, 0u);
    const double rate = double(out.header.rate_num) / out.header.rate_den;
    // The last picture lasts one slot of the file's rate.
    const double span = 1.0 + 1.0 / rate;
    EXPECT_NEAR(double(out.pictures.size()), span * rate, 1.5);
    std::size_t source = 0;
    for (std::size_t k = 0; k < out.pictures.size(); ++k) {
        while (source < made.pictures.size() && made.pictures[source] != out.pictures[k])
            ++source;
        ASSERT_LT(source, made.pictures.size()) << "picture " << k << " is none of the source's, in order";
        const double slot = double(k) / rate;
        EXPECT_LE(double(stamps_ms[source]) / 1000, slot + 1.1 / rate) << "picture " << k;
        if (source + 1 < stamps_ms.size()) {
            EXPECT_GE(double(stamps_ms[source + 1]) / 1000, slot - 1.1 / rate) << "picture " << k;
        }
    }
}

// The samples libav decodes, with the skips of the container and the codec
// (edit lists, encoder headers, pre-skip), are the ones the decoder gives.
TEST_F(av_timing, decoded_audio_has_the_samples_of_libav_decode)
{
    struct audio_case {
        const char* file;
        const char* container;
        const char* encoder;
    };
    const audio_case cases[] = {
        {"a.m4a", "mp4", "aac"},
        {"a.mp3", "mp3", "libmp3lame"},
        {"a.opus", "ogg", "libopus"},
        {"a.ogg", "ogg", "libvorbis"},
    };
    for (const audio_case& c : cases) {
        SCOPED_TRACE(c.file);
        if (!has_encoder(c.encoder))
            continue;
        make(c.file, c.container, {c.encoder, 48000, 2, 0.5}, {});
        const decoded_stream reference = decoded(path(c.file), "audio");
        ASSERT_FALSE(reference.samples.empty());
        const std::string wav = path(std::string(c.file) + ".wav");
        std::string failure;
        ASSERT_TRUE(run(path(c.file), "audio", mxmedia::wav_exporter_id,
                        mxcore::properties{{mxcore::names::url, new mxcore::property_string(wav)}}, 3, &failure))
            << failure;
        const wav_file out = read_wav(wav);
        EXPECT_EQ(int(out.format.bits_per_sample), reference.sample_bytes * 8);
        const int block = reference.sample_bytes * reference.channels;
        EXPECT_EQ(out.payload.size() / block, reference.samples.size() / block);
        EXPECT_TRUE(out.payload == reference.samples);
    }
}

// What the encoders write decodes back to the input's length, starting
// where the input starts: the priming is recorded as an edit list (MP4), a
// pre-skip (Ogg) or a codec delay (Matroska), the padding by the last
// page's position or a block's discard padding. MP4 records no padding that
// libavformat's reader trims: the last frame comes back whole.
TEST_F(av_timing, encoded_audio_decodes_to_the_input_length)
{
    struct encode_case {
        const char* out;
        const char* codec;
        int frame_padding;  // samples the reader may add to fill the last frame
    };
    const encode_case cases[] = {
        {"e.m4a", "aac", 1024},
        {"e.opus", "opus", 0},
        {"e.mka", "opus", 0},
        {"e.webm", "opus", 0},
    };
    const made_media made = make("in.wav", "wav", {"pcm_s16le", 48000, 2, 0.5}, {});
    const std::size_t input = made.samples.size() / 2;
    for (const encode_case& c : cases) {
        SCOPED_TRACE(c.out);
        // The Opus encoder is an outside library a build of libavcodec may lack.
        if (std::string(c.codec) == "opus" && !has_encoder("libopus"))
            continue;
        std::string failure;
        ASSERT_TRUE(export_file(path("in.wav"), {"audio"}, cfg(path(c.out), nullptr, c.codec), failure)) << failure;
        const decoded_stream back = decoded(path(c.out), "audio");
        ASSERT_GT(back.sample_bytes, 0);
        const std::size_t length = back.samples.size() / std::size_t(back.sample_bytes * back.channels);
        EXPECT_GE(length, input);
        EXPECT_LE(length, input + std::size_t(c.frame_padding));
        EXPECT_NEAR(back.first_time, 0.0, 1e-6);
    }
}

// Priming of the audio does not move the pictures beside it: Matroska holds
// an Opus stream's as its codec delay, AAC's before the start.
TEST_F(av_timing, pictures_start_where_the_source_starts_beside_encoded_audio)
{
    if (!has_encoder("libx264"))
        GTEST_SKIP() << "no libx264";
    make("av.mp4", "mp4", {"aac", 48000, 2, 0.4}, {"libx264", 64, 48, 10, 25, "yuv420p"});
    struct priming_case {
        const char* out;
        const char* video_codec;
        const char* codec;
        double audio_start;
    };
    const priming_case cases[] = {
        {"av_opus.mkv", "ffv1", "opus", 0.0},
        {"av_aac.mkv", "ffv1", "aac", -1024.0 / 48000},
        {"av_aac.mp4", "h264", "aac", 0.0},
    };
    for (const priming_case& c : cases) {
        SCOPED_TRACE(c.out);
        std::string failure;
        ASSERT_TRUE(export_file(path("av.mp4"), {"audio", "video"}, cfg(path(c.out), c.video_codec, c.codec), failure))
            << failure;
        EXPECT_NEAR(decoded(path(c.out), "video").first_time, 0.0, 0.001);
        EXPECT_NEAR(decoded(path(c.out), "audio").first_time, c.audio_start, 0.001);
    }
}

} // namespace
} // namespace av_test
