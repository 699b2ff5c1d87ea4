// The encoders: raw media from the test-signal source encoded and decoded
// again in one graph, the result read back.
#include "av_fixture.h"

#include "av/av_encoders.h"
#include "av/av_support.h"

#include "media/importer_base.h"

#include "mxbase/es.h"
#include "mxcore/report.h"

namespace av_test {
namespace {

// Takes the plugin's short name, such as "h264", not libavcodec's name for the encoder, such as
// "libx264". The tables below carry both, because has_encoder() asks for the latter.
std::string encoder(const char* name) { return std::string(mxav::encoder_id_prefix) + name; }

mxcore::properties url_cfg(const std::string& file)
{
    return mxcore::properties{{mxcore::names::url, new mxcore::property_string(file)}};
}

// What is registered depends on the libavcodec build, so the expected count is worked out per
// table entry. The last two checks matter to other tests here, which use flac and ffv1 without
// asking whether they exist.
TEST_F(av_run, encoders_are_registered_for_what_libavcodec_has)
{
    for (const auto& entry : mxav::encoder_table()) {
        const bool present = avcodec_find_encoder_by_name(entry.encoder) != nullptr;
        EXPECT_EQ(db_.find_plugins(encoder(entry.name)).size(), present ? 1u : 0u) << entry.name;
    }
    // FLAC and FFV1 are libavcodec's own: always there.
    ASSERT_EQ(db_.find_plugins(encoder("flac")).size(), 1u);
    ASSERT_EQ(db_.find_plugins(encoder("ffv1")).size(), 1u);
}

TEST_F(av_run, encoders_declare_what_their_input_takes_beside_the_codec_they_fix)
{
    // The search proposes an encoder for the codec it fixes only through a
    // requirement group of its input that leaves the codec open.
    for (const std::string& id : db_.find_plugins(std::string(mxav::encoder_id_prefix) + ".+")) {
        const auto info = db_.describe_plugin(id);
        // Asserted before the pointer and the lists are used below; the first failure ends the
        // whole test and names the plugin.
        ASSERT_TRUE(info) << id;
        ASSERT_FALSE(info->outputs().empty()) << id;
        ASSERT_TRUE(info->outputs().front()->get_fixed().is_present(mxav::codec_key)) << id;
        ASSERT_FALSE(info->inputs().empty()) << id;
        const auto& groups = info->inputs().front()->get_active_requirement_groups();
        // Without this check an input with no groups would pass, as the loop below would have
        // nothing to look at.
        ASSERT_FALSE(groups.empty()) << id;
        for (const auto& [name, group] : groups)
            EXPECT_FALSE(group && group->get_constraint(mxav::codec_key)) << id << " group " << name;
    }
}

TEST_F(av_run, an_encoder_refuses_a_configuration_outside_its_constraints)
{
    if (!has_encoder("libx264"))
        GTEST_SKIP() << "no libx264";
    auto plugin = db_.create_plugin(encoder("h264"), "e");
    mxcore::properties ok{{mxav::quality_key, new mxcore::property_int(20)},
                          {mxav::preset_key, new mxcore::property_string("veryfast")}};
    // The accepted pair comes first and shows that both keys are known, so the two refusals after
    // it are due to their values: 99 is out of range and "warp" is no preset.
    EXPECT_NO_THROW(plugin->configure(ok));
    EXPECT_THROW(plugin->configure(mxcore::properties{{mxav::quality_key, new mxcore::property_int(99)}}),
                 mxbase::es::arg);
    EXPECT_THROW(plugin->configure(mxcore::properties{{mxav::preset_key, new mxcore::property_string("warp")}}),
                 mxbase::es::arg);
    // FLAC has no bit rate to set.
    auto flac = db_.create_plugin(encoder("flac"), "f");
    // Here the key itself is refused, whatever its value.
    EXPECT_THROW(flac->configure(mxcore::properties{{mxav::bit_rate_key, new mxcore::property_int(128000)}}),
                 mxbase::es::arg);
}

// A search offers streams to encoders that no graph connects: they describe
// the coded stream from the codec alone. Once connected, the encoder opened
// for the stream gives the parameters an exporter needs, and a stream it
// cannot be opened for fails at the start with the encoder's own message.
TEST_F(av_run, an_encoder_opens_its_codec_only_once_connected)
{
    // `opens` is the expected outcome of three things once the input is connected: coded
    // parameters on the out node, a successful init() and no error report.
    const struct {
        const char* name;
        const char* encoder;
        int64_t rate;
        bool opens;
    } cases[] = {
        {"flac", "flac", 44100, true},
        {"opus", "libopus", 44100, false},  // Opus has no 44100 Hz
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Moves on to the next row and does not skip the test, so one absent library leaves the
        // other row checked.
        if (!has_encoder(c.encoder))
            continue;
        auto plugin = db_.create_plugin(encoder(c.name), "e");
        auto* media = dynamic_cast<mxcore::media*>(plugin.get());
        ASSERT_TRUE(media);
        const mxcore::properties offered{{mxcore::names::media_type, mxmedia::audio_media_type()},
                                         {mxcore::names::sample_rate, new mxcore::property_int(c.rate)},
                                         {mxcore::names::channel_count, new mxcore::property_int(2)},
                                         {mxcore::names::bit_depth, new mxcore::property_int(16)},
                                         {mxcore::names::sample_format, new mxcore::property_string("int")}};
        // Offers the stream without connecting it, as a search does. The answer is not checked,
        // because the point is what update() describes from it.
        media->evaluate_in_node("in", offered, 0);
        media->update();
        // A copy, so it keeps the description from before the connection while the later update()
        // changes the node.
        const mxcore::properties described = media->get_out_node_const("out")->get_current();
        // The out node carries the name of the codec, not of the encoder: for libopus that is
        // "opus". Looking it up through the encoder's id keeps the two apart.
        EXPECT_EQ(described.get_string_value(mxav::codec_key, ""), avcodec_get_name(
                                                                        avcodec_find_encoder_by_name(c.encoder)->id));
        EXPECT_FALSE(described.is_present(mxav::codec_parameters_key));

        // From here on the encoder may be opened. For opus at 44100 Hz that fails, which shows
        // first as missing parameters and then in init().
        ASSERT_TRUE(media->connect_in_node("in", "buffer"));
        media->update();
        EXPECT_EQ(media->get_out_node_const("out")->get_current().is_present(mxav::codec_parameters_key), c.opens);
        // Set up before init(), so that it is in place when the error is reported.
        mxcore::report_capture capture;
        EXPECT_EQ(media->init(), c.opens);
        EXPECT_EQ(capture.has_report("cannot open the " + std::string(c.encoder) + " encoder: "), !c.opens);
    }
}

// The same tone is written twice, once straight to a file and once through encoder and decoder.
// FLAC is lossless, so the samples have to match bit for bit.
TEST_F(av_run, flac_encoding_and_decoding_gives_back_the_same_samples)
{
    const std::string tone = "test:tone?freq=1000&rate=44100&channels=2&bits=16&seconds=0.5";
    std::string failure;
    // With no steps the source feeds the exporter directly, which makes this file the reference.
    ASSERT_TRUE(run_chain(mxmedia::signal_importer_id, tone, "audio", {}, mxmedia::wav_exporter_id,
                          url_cfg(path("ref.wav")), &failure))
        << failure;
    // Two steps in order: the encoder with its default settings, then the decoder.
    ASSERT_TRUE(run_chain(mxmedia::signal_importer_id, tone, "audio", {{encoder("flac"), {}}, {mxav::av_decoder_id, {}}},
                          mxmedia::wav_exporter_id, url_cfg(path("back.wav")), &failure))
        << failure;
    const wav_file ref = read_wav(path("ref.wav"));
    const wav_file back = read_wav(path("back.wav"));
    EXPECT_EQ(back.format.sample_rate, 44100u);
    EXPECT_EQ(back.format.channels, 2u);
    EXPECT_EQ(back.format.bits_per_sample, 16u);
    // Compares the samples and not the whole files. Half a second is 22050 samples of 4 bytes,
    // 88200 bytes in all, so a last block lost at the end of the stream would show as a shorter
    // payload.
    EXPECT_EQ(back.payload, ref.payload);
}

// Works like the FLAC test, with FFV1 as the lossless codec and whole pictures compared.
TEST_F(av_run, ffv1_encoding_and_decoding_gives_back_the_same_pictures)
{
    const std::string bars = "test:bars?width=64&height=36&seconds=0.2";
    std::string failure;
    ASSERT_TRUE(run_chain(mxmedia::signal_importer_id, bars, "video", {}, mxmedia::y4m_exporter_id,
                          url_cfg(path("ref.y4m")), &failure))
        << failure;
    ASSERT_TRUE(run_chain(mxmedia::signal_importer_id, bars, "video", {{encoder("ffv1"), {}}, {mxav::av_decoder_id, {}}},
                          mxmedia::y4m_exporter_id, url_cfg(path("back.y4m")), &failure))
        << failure;
    const y4m_file ref = read_y4m(path("ref.y4m"));
    const y4m_file back = read_y4m(path("back.y4m"));
    EXPECT_EQ(back.header.width, 64u);
    EXPECT_EQ(back.header.height, 36u);
    // Two empty lists would compare equal, so the reference has to hold pictures before the
    // comparison means anything.
    ASSERT_FALSE(ref.pictures.empty());
    EXPECT_EQ(back.pictures, ref.pictures);
}

// Lossy encoders: the stream comes back with its rate, size and length.
TEST_F(av_run, lossy_encoders_round_trip)
{
    // `plugin` is the short name given to encoder(), `libav_name` the one that tells whether this
    // build has the encoder. `video` selects the source, the exporter and the checks.
    struct lossy_case {
        const char* plugin;
        const char* libav_name;
        bool video;
        mxcore::properties cfg;
    };
    // Each encoder gets a setting it accepts, with the fast presets keeping the video rows short.
    // An empty set, as for aac, runs it on its defaults.
    const lossy_case cases[] = {
        {"opus", "libopus", false, {{mxav::bit_rate_key, new mxcore::property_int(64000)}}},
        {"vorbis", "libvorbis", false, {{mxav::quality_key, new mxcore::property_int(4)}}},
        {"aac", "aac", false, {}},
        {"h264", "libx264", true, {{mxav::preset_key, new mxcore::property_string("ultrafast")}}},
        {"vp8", "libvpx", true, {{mxav::preset_key, new mxcore::property_string("realtime")}}},
        {"vp9", "libvpx-vp9", true, {{mxav::preset_key, new mxcore::property_string("realtime")}}},
    };
    for (const lossy_case& c : cases) {
        SCOPED_TRACE(c.plugin);
        if (!has_encoder(c.libav_name)) {
            // Printed because the test as a whole still passes when a row is left out.
            std::cout << "skipped " << c.plugin << ": no " << c.libav_name << "\n";
            continue;
        }
        std::string failure;
        // An export never replaces a file unasked.
        std::filesystem::remove(std::filesystem::path(path(c.video ? "v.y4m" : "a.wav")));
        if (c.video) {
            ASSERT_TRUE(run_chain(mxmedia::signal_importer_id, "test:bars?width=96&height=64&seconds=0.4", "video",
                                  {{encoder(c.plugin), c.cfg}, {mxav::av_decoder_id, {}}}, mxmedia::y4m_exporter_id,
                                  url_cfg(path("v.y4m")), &failure))
                << failure;
            const y4m_file back = read_y4m(path("v.y4m"));
            EXPECT_EQ(back.header.width, 96u);
            EXPECT_EQ(back.header.height, 64u);
            // 0.4 seconds at 25 pictures per second. Video encoders may hold pictures back, so the
            // exact count shows that the ones still inside were flushed at the end.
            EXPECT_EQ(back.pictures.size(), 10u);
        } else {
            ASSERT_TRUE(run_chain(mxmedia::signal_importer_id,
                                  "test:tone?freq=440&rate=48000&channels=2&bits=16&seconds=1", "audio",
                                  {{encoder(c.plugin), c.cfg}, {mxav::av_decoder_id, {}}}, mxmedia::wav_exporter_id,
                                  url_cfg(path("a.wav")), &failure))
                << failure;
            const wav_file back = read_wav(path("a.wav"));
            EXPECT_EQ(back.format.sample_rate, 48000u);
            EXPECT_EQ(back.format.channels, 2u);
            // Payload bytes divided by the bytes of one sample for all channels, then by the rate:
            // 192000 / 4 / 48000 is exactly 1 second.
            const double seconds = double(back.payload.size()) / back.format.block_align / 48000.0;
            // Lossy audio codecs work in whole blocks and may add samples at either end, so the
            // length is allowed to differ by 0.08 seconds, or 3840 samples.
            EXPECT_NEAR(seconds, 1.0, 0.08);
        }
    }
}

} // namespace
} // namespace av_test
