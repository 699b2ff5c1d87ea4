// One coded input to several outputs: the search puts a decoder in front of
// each output, optimize() merges them, and the stream is decoded once for all.
#include "av_fixture.h"

#include "mxencode/graph_buffer.h"

namespace av_test {
namespace {

mxcore::properties exporter_cfg(const std::string& file)
{
    return mxcore::properties{{mxcore::names::url, new mxcore::property_string(file)}};
}

// Picks the decoders out by the database id in each proxy's plugin info, since the test does not
// choose the graph ids of the decoders that connect() adds.
std::vector<std::string> decoders(const mxencode::graph& g)
{
    std::vector<std::string> ids;
    for (const auto& [id, proxy] : g.get_proxies())
        if (proxy->get_plugin()->get_info().get(mxcore::names::db_id) == mxav::av_decoder_id)
            ids.push_back(id);
    return ids;
}

// The files hold a video stream too, which no output takes.
TEST_F(av_run, two_wav_outputs_of_one_coded_stream_share_one_decoder)
{
    struct merge_case {
        const char* file;
        const char* container;
        const char* audio_encoder;
        const char* video_encoder;
        // Decides the check at the end: exact samples when true, only the duration when false.
        bool lossless;
    };
    const merge_case cases[] = {
        {"in.mka", "matroska", "flac", "ffv1", true},
        {"in.mp4", "mp4", "aac", "libx264", false},
    };
    for (const merge_case& c : cases) {
        SCOPED_TRACE(c.file);
        // A missing encoder skips only this case; the loop goes on to the next one.
        if (!has_encoder(c.audio_encoder) || !has_encoder(c.video_encoder)) {
            std::cout << "skipped " << c.file << ": no " << c.audio_encoder << " or " << c.video_encoder
                      << " encoder\n";
            continue;
        }
        // One second of stereo sound beside 5 pictures at 25 fps, which last 0.2 s.
        const made_media made =
            make(c.file, c.container, {c.audio_encoder, 44100, 2, 1.0}, {c.video_encoder, 32, 32, 5, 25, "yuv420p"});
        const std::string out_a = path(std::string(c.file) + ".a.wav");
        const std::string out_b = path(std::string(c.file) + ".b.wav");
        mxencode::graph g("g", db_);
        const std::string src = g.add_plugin(mxav::av_importer_id, "test", url_of(path(c.file)), "src");
        const std::string a = g.add_plugin(mxmedia::wav_exporter_id, "test", exporter_cfg(out_a), "a");
        const std::string b = g.add_plugin(mxmedia::wav_exporter_id, "test", exporter_cfg(out_b), "b");
        // Only the importer and the two exporters were added by hand, so the two decoders counted
        // below come from these two calls, one each.
        ASSERT_TRUE(g.connect(src, "audio", a, "in", 2));
        ASSERT_TRUE(g.connect(src, "audio", b, "in", 2));
        ASSERT_EQ(decoders(g).size(), 2u);

        g.optimize();
        const std::vector<std::string> left = decoders(g);
        ASSERT_EQ(left.size(), 1u);
        ASSERT_TRUE(g.is_runnable());
        // The one decoder writes the buffer both exporters read.
        const auto* out = g.get_media_proxy_const(left.front())->get_plugin()->get_out_node_const("out");
        // The connection id is the key for the buffer lookup below, so the node must be connected
        // first.
        ASSERT_TRUE(out && out->is_connected());
        const auto buffer = g.get_buffers().at(out->connection_id());
        // The count rules out a third reader; the two is_reader calls show that the readers are
        // the exporters' own inputs.
        EXPECT_EQ(buffer->get_reader_count(), 2u);
        EXPECT_TRUE(buffer->is_reader(a, "in") && buffer->is_reader(b, "in"));

        mxencode::runtimecontroller_push controller;
        ASSERT_TRUE(controller.run(&g, nullptr)) << controller.get_failure();
        const wav_file wav = read_wav(out_a);
        EXPECT_EQ(wav.format.sample_rate, 44100u);
        EXPECT_EQ(wav.format.channels, 2u);
        // AAC does not give back the same samples, so only the length is compared. With 16-bit
        // stereo, 176400 bytes / 4 per block / 44100 Hz is 1.0 s; the tolerance of 0.08 s is 3528
        // samples per channel.
        if (c.lossless)
            EXPECT_EQ(samples16(wav.payload), made.samples);
        else
            EXPECT_NEAR(double(wav.payload.size()) / wav.format.block_align / wav.format.sample_rate, 1.0, 0.08);
        // Holds for the lossy case too, as both files are written from the same decoded frames.
        EXPECT_EQ(read_bytes(out_a), read_bytes(out_b));
    }
}

} // namespace
} // namespace av_test
