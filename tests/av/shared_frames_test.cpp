// Decoded pictures and coded packets pass between the codec plugins as
// libav's own references: the files come out as they do from plain bytes.
// Each job is compared with the same job made of two halves joined by a raw
// file (Y4M, WAV), whose importer hands the encoder plain bytes.
#include "av_fixture.h"

#include "av/av_encoders.h"

#include "media/importer_base.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace av_test {
namespace {

// The packets of the first stream of `type` in a file, in order.
std::vector<std::string> packets_of(const std::string& file, AVMediaType type)
{
    std::vector<std::string> packets;
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, file.c_str(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << "cannot open " << file;
        return packets;
    }
    const int index = avformat_find_stream_info(context, nullptr) >= 0
                          ? av_find_best_stream(context, type, -1, -1, nullptr, 0)
                          : -1;
    AVPacket* packet = av_packet_alloc();
    while (index >= 0 && av_read_frame(context, packet) >= 0) {
        if (packet->stream_index == index)
            packets.emplace_back(reinterpret_cast<const char*>(packet->data), std::size_t(packet->size));
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&context);
    if (index < 0)
        ADD_FAILURE() << file << " has no stream of that type";
    return packets;
}

class shared_frames : public av_run {
protected:
    // The nodes of `source` into the av exporter's nodes of the same names.
    bool export_file(const char* importer_id, const std::string& source, const std::vector<std::string>& nodes,
                     const std::string& target, const char* audio_codec, const char* video_codec,
                     std::string& failure)
    {
        mxcore::properties cfg = url_of(target);
        if (audio_codec)
            cfg.set("audio-codec", new mxcore::property_string(audio_codec));
        if (video_codec)
            cfg.set("video-codec", new mxcore::property_string(video_codec));
        mxencode::graph g("g", db_);
        const std::string src = g.add_plugin(importer_id, "test", url_of(source), "src");
        const std::string dst = g.add_plugin(mxav::av_exporter_id, "test", cfg, "dst");
        for (const std::string& node : nodes)
            if (!g.connect(src, node, dst, node, 2)) {
                failure = "cannot connect " + node;
                return false;
            }
        mxencode::runtimecontroller_push controller;
        const bool ok = controller.run(&g, nullptr);
        failure = controller.get_failure();
        return ok;
    }
};

TEST_F(shared_frames, h264_and_aac_to_ffv1_and_flac_match_the_job_through_raw_files)
{
    if (!has_encoder("libx264"))
        GTEST_SKIP() << "no libx264";
    make("in.mp4", "mp4", {"aac", 48000, 2, 1.0}, {"libx264", 64, 48, 24, 24, "yuv420p"});
    std::string failure;
    ASSERT_TRUE(export_file(mxav::av_importer_id, path("in.mp4"), {"audio", "video"}, path("direct.mkv"), "flac",
                            "ffv1", failure))
        << failure;
    // The same streams through plain bytes: decoded to Y4M and WAV, then encoded.
    ASSERT_TRUE(run(path("in.mp4"), "video", mxmedia::y4m_exporter_id, url_of(path("raw.y4m")), 2, &failure))
        << failure;
    ASSERT_TRUE(run(path("in.mp4"), "audio", mxmedia::wav_exporter_id, url_of(path("raw.wav")), 2, &failure))
        << failure;
    ASSERT_TRUE(export_file(mxmedia::y4m_importer_id, path("raw.y4m"), {"video"}, path("pictures.mkv"), nullptr,
                            "ffv1", failure))
        << failure;
    ASSERT_TRUE(export_file(mxmedia::wav_importer_id, path("raw.wav"), {"audio"}, path("sound.mkv"), "flac",
                            nullptr, failure))
        << failure;
    const auto pictures = packets_of(path("direct.mkv"), AVMEDIA_TYPE_VIDEO);
    EXPECT_EQ(pictures.size(), 24u);
    EXPECT_EQ(pictures, packets_of(path("pictures.mkv"), AVMEDIA_TYPE_VIDEO));
    const auto sound = packets_of(path("direct.mkv"), AVMEDIA_TYPE_AUDIO);
    EXPECT_FALSE(sound.empty());
    EXPECT_EQ(sound, packets_of(path("sound.mkv"), AVMEDIA_TYPE_AUDIO));
}

// Pictures encoded from plain bytes and muxed from the encoder's packets
// decode back to the same pictures, and the decoder's pictures read as
// bytes by the Y4M exporter are the ones the encoder took.
TEST_F(shared_frames, y4m_to_ffv1_and_back_gives_the_same_pictures)
{
    const std::string bars = "test:bars?width=34&height=18&seconds=0.4";
    std::string failure;
    ASSERT_TRUE(run_chain(mxmedia::signal_importer_id, bars, "video", {}, mxmedia::y4m_exporter_id,
                          url_of(path("in.y4m")), &failure))
        << failure;
    ASSERT_TRUE(export_file(mxmedia::y4m_importer_id, path("in.y4m"), {"video"}, path("out.mkv"), nullptr, "ffv1",
                            failure))
        << failure;
    ASSERT_TRUE(run(path("out.mkv"), "video", mxmedia::y4m_exporter_id, url_of(path("back.y4m")), 2, &failure))
        << failure;
    const y4m_file in = read_y4m(path("in.y4m"));
    const y4m_file back = read_y4m(path("back.y4m"));
    ASSERT_FALSE(in.pictures.empty());
    EXPECT_EQ(back.pictures, in.pictures);
    EXPECT_EQ(packets_of(path("out.mkv"), AVMEDIA_TYPE_VIDEO).size(), in.pictures.size());
}

} // namespace
} // namespace av_test
