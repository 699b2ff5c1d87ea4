// The container exporter: streams copied, or encoded where the container or
// the configuration wants another codec, and the files probed back.
#include "av_fixture.h"

#include "av/av_encoders.h"
#include "av/av_support.h"

#include "media/importer_base.h"
#include "media/wav_format.h"

#include "mxbase/es.h"

namespace av_test {
namespace {

// Wraps an export run and the check of its result. A test makes an input in the fixture's
// directory, runs it through export_file, then hands the output path to expect_streams, which
// reads the file back with probe instead of the importer plugin.
class av_export : public av_run {
protected:
    // `importer_id` reading `source`, each of `nodes` connected to the av
    // exporter's node of the same name with room for `depth` plugins, run.
    bool export_file(const char* importer_id, const std::string& source, const std::vector<std::string>& nodes,
                     mxcore::properties cfg, int depth, std::string& failure,
                     std::vector<std::string>* inserted = nullptr)
    {
        mxencode::graph g("g", db_);
        const std::string src = g.add_plugin(importer_id, "test", url_of(source), "src");
        const std::string dst = g.add_plugin(mxav::av_exporter_id, "test", cfg, "dst");
        // The first node that cannot be connected ends the call before the controller runs, so
        // `failure` then tells of the connection and `inserted` keeps what it held.
        for (const std::string& node : nodes)
            if (!g.connect(src, node, dst, node, depth)) {
                failure = "cannot connect " + node;
                return false;
            }
        // Read after the connections, because connecting is what inserts plugins. Duplicates stay
        // in the list, so two streams that each need a decoder give its id twice.
        if (inserted) {
            inserted->clear();
            for (const auto& [id, proxy] : g.get_proxies())
                if (g.is_auto_inserted(id))
                    inserted->push_back(proxy->get_plugin()->get_info().get(mxcore::names::db_id));
            // Sorted, so a test can compare with a fixed list whatever order the proxies come in;
            // the expected lists have to be sorted by id too.
            std::sort(inserted->begin(), inserted->end());
        }
        mxencode::runtimecontroller_push controller;
        const bool ok = controller.run(&g, nullptr);
        failure = controller.get_failure();
        return ok;
    }

    // Leaves a codec key out when its argument is null: without the key the exporter may copy the
    // stream or pick a codec, while a key naming the stream's own codec makes it encode.
    static mxcore::properties cfg(const std::string& url, const char* audio_codec = nullptr,
                                  const char* video_codec = nullptr)
    {
        mxcore::properties c = url_of(url);
        if (audio_codec)
            c.set("audio-codec", new mxcore::property_string(audio_codec));
        if (video_codec)
            c.set("video-codec", new mxcore::property_string(video_codec));
        return c;
    }

    // The ASSERT checks return from this helper, not from the test that calls it. The size is
    // asserted first because the loop indexes `wanted` by the position in `got`.
    void expect_streams(const std::string& file, const std::vector<probed_stream>& wanted, double seconds)
    {
        std::vector<probed_stream> got;
        double length = 0.0;
        std::string error;
        ASSERT_TRUE(probe(file, got, length, error)) << error;
        ASSERT_EQ(got.size(), wanted.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].type, wanted[i].type) << i;
            EXPECT_EQ(got[i].codec, wanted[i].codec) << i;
            if (got[i].type == "audio") {
                EXPECT_EQ(got[i].sample_rate, wanted[i].sample_rate);
                EXPECT_EQ(got[i].channels, wanted[i].channels);
            } else {
                EXPECT_EQ(got[i].width, wanted[i].width);
                EXPECT_EQ(got[i].height, wanted[i].height);
                // A wanted count of zero means the packets are not compared.
                if (wanted[i].packets) {
                    EXPECT_EQ(got[i].packets, wanted[i].packets);
                }
            }
        }
        // The tolerance covers codec padding and timestamp rounding: one AAC frame of 1024 samples
        // at 48000 Hz is already 0.021 s.
        EXPECT_NEAR(length, seconds, 0.1);
    }
};

probed_stream audio(const char* codec, int rate, int channels)
{
    probed_stream s;
    s.type = "audio";
    s.codec = codec;
    s.sample_rate = rate;
    s.channels = channels;
    return s;
}

probed_stream video(const char* codec, int width, int height, int64_t packets)
{
    probed_stream s;
    s.type = "video";
    s.codec = codec;
    s.width = width;
    s.height = height;
    s.packets = packets;
    return s;
}

// FLAC and FFV1 both fit in Matroska and no codec is configured, so the packets can pass
// untouched, although a depth of 2 leaves room for a decoder and an encoder.
TEST_F(av_export, streams_the_container_takes_are_copied)
{
    make("in.mkv", "matroska", {"flac", 44100, 2, 1.0}, {"ffv1", 48, 32, 25, 25, "yuv420p"});
    std::string failure;
    std::vector<std::string> inserted;
    ASSERT_TRUE(export_file(mxav::av_importer_id, path("in.mkv"), {"audio", "video"}, cfg(path("out.mkv")), 2,
                            failure, &inserted))
        << failure;
    // Decoding and encoding again could give the same stream list in the output; the empty chain
    // is what shows a copy.
    EXPECT_TRUE(inserted.empty());
    expect_streams(path("out.mkv"), {audio("flac", 44100, 2), video("ffv1", 48, 32, 25)}, 1.0);

    // The copy decodes to the very samples that were encoded.
    std::string fail2;
    ASSERT_TRUE(run(path("out.mkv"), "audio", mxmedia::wav_exporter_id, url_of(path("back.wav")), 2, &fail2)) << fail2;
    // tone() depends on nothing but the description, so a second file made with the same audio
    // gives the samples that went into in.mkv. FLAC is lossless, so they can be compared for
    // equality.
    const made_media made = make("ref.mkv", "matroska", {"flac", 44100, 2, 1.0}, {});
    EXPECT_EQ(samples16(read_wav(path("back.wav")).payload), made.samples);
}

// Configured for two audio streams and subtitles, the exporter has a node
// for each; select_in_node gives the free ones in turn; the file holds them
// all with their packets.
TEST_F(av_export, several_streams_of_a_kind_and_subtitles_are_copied)
{
    media_extras extras;
    extras.second_audio = {"flac", 22050, 1, 0.5};
    extras.subtitles = {"one", "two"};
    made_media made;
    std::string error;
    ASSERT_TRUE(make_media(path("in.mkv"), "matroska", {"flac", 48000, 2, 0.5}, {}, made, error, {}, extras))
        << error;
    mxcore::properties c = cfg(path("out.mkv"));
    c.set("audio-streams", new mxcore::property_int(2));
    c.set("subtitle-streams", new mxcore::property_int(1));
    std::string failure;
    // A depth of 0 leaves no room for an inserted plugin, so these streams have to be connected
    // directly and copied.
    ASSERT_TRUE(export_file(mxav::av_importer_id, path("in.mkv"), {"audio", "audio1", "subtitle"}, c, 0, failure))
        << failure;
    std::vector<probed_stream> got;
    double seconds = 0.0;
    ASSERT_TRUE(probe(path("out.mkv"), got, seconds, error)) << error;
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].sample_rate, 48000);
    EXPECT_EQ(got[1].sample_rate, 22050);
    EXPECT_EQ(got[2].codec, "subrip");
    EXPECT_EQ(got[2].packets, 2);

    // This second exporter has the same configuration but no connections, so its nodes are all
    // free and the first of a kind is the one selected.
    auto exporter = db_.create_plugin(mxav::av_exporter_id, "x");
    exporter->configure(c);
    exporter->update();
    const mxcore::properties audio{{mxcore::names::media_type, mxmedia::audio_media_type()}};
    EXPECT_EQ(exporter->select_in_node(audio), "audio");
    const mxcore::properties subtitle{
        {mxcore::names::media_type, new mxcore::property_fourcc(mxcore::names::media_subtitle)}};
    EXPECT_EQ(exporter->select_in_node(subtitle), "subtitle");
    // An Ogg file holds no subtitles.
    exporter->configure(cfg(path("out.ogg")));
    // The same plugin now has the URL of another container, which has to be applied before it is
    // asked again. An empty name means that no node takes the stream.
    exporter->update();
    EXPECT_EQ(exporter->select_in_node(subtitle), "");
}

TEST_F(av_export, the_configured_codec_is_encoded_from_a_wav_file)
{
    make("in.wav", "wav", {"pcm_s16le", 32000, 1, 0.5}, {});
    std::string failure;
    std::vector<std::string> inserted;
    ASSERT_TRUE(export_file(mxmedia::wav_importer_id, path("in.wav"), {"audio"}, cfg(path("out.mkv"), "flac"), 2,
                            failure, &inserted))
        << failure;
    EXPECT_EQ(inserted, std::vector<std::string>{std::string(mxav::encoder_id_prefix) + "flac"});
    expect_streams(path("out.mkv"), {audio("flac", 32000, 1)}, 0.5);

    // A FLAC file gets the encoder's final stream information: the sample
    // count (36 bits at byte 21 of the file) is in its header.
    ASSERT_TRUE(export_file(mxmedia::wav_importer_id, path("in.wav"), {"audio"}, cfg(path("out.flac"), "flac"), 2,
                            failure))
        << failure;
    const std::string flac = read_bytes(path("out.flac"));
    ASSERT_GT(flac.size(), 26u);
    // The 36-bit count starts in the middle of byte 21: the low four bits there are its top, and
    // the bytes up to 25 append 32 more, highest first. For 16000, which is 0x3E80, bytes 22 to 25
    // are 0, 0, 0x3E and 0x80.
    uint64_t total = uint64_t(uint8_t(flac[21]) & 0x0F);
    for (int i = 22; i < 26; ++i)
        total = (total << 8) | uint8_t(flac[std::size_t(i)]);
    // 0.5 s at 32000 Hz. FLAC uses zero for an unknown length, which a header written ahead of the
    // samples could still hold.
    EXPECT_EQ(total, 16000u);
}

// Neither stream is in the wanted codec, so each needs its own decoder followed by an encoder,
// which uses up the depth of 2.
TEST_F(av_export, mp4_with_h264_and_aac_becomes_matroska_with_ffv1_and_flac)
{
    if (!has_encoder("libx264"))
        GTEST_SKIP() << "no libx264";
    make("in.mp4", "mp4", {"aac", 48000, 2, 1.0}, {"libx264", 64, 48, 24, 24, "yuv420p"});
    std::string failure;
    std::vector<std::string> inserted;
    ASSERT_TRUE(export_file(mxav::av_importer_id, path("in.mp4"), {"audio", "video"},
                            cfg(path("out.mkv"), "flac", "ffv1"), 2, failure, &inserted))
        << failure;
    const std::string enc = mxav::encoder_id_prefix;
    EXPECT_EQ(inserted, (std::vector<std::string>{mxav::av_decoder_id, mxav::av_decoder_id, enc + "ffv1",
                                                  enc + "flac"}));
    expect_streams(path("out.mkv"), {audio("flac", 48000, 2), video("ffv1", 64, 48, 24)}, 1.0);
}

// A named codec or an encoder setting makes the stream encoded, even to its
// own codec; nothing configured copies it. The inserted chain and the file
// read back show it. (The formats need the converters: the command's tests.)
TEST_F(av_export, a_configured_codec_or_setting_encodes_the_stream)
{
    make("in.mkv", "matroska", {"flac", 48000, 2, 0.5}, {});
    const std::string enc = mxav::encoder_id_prefix;
    // One run: the output file, the settings put on top of the plain cfg, the plugins expected in
    // the chain in sorted order, and the stream probe has to find.
    struct encode_case {
        const char* file;
        mxcore::properties settings;
        std::vector<std::string> inserted;
        probed_stream stream;
    };
    // The second row names the codec the stream already has and still gets a decoder and an
    // encoder. The third names no codec: the bit rate alone rules out a copy, and the encoder
    // chosen for Ogg is Vorbis, although Ogg can hold FLAC as it is.
    const std::vector<encode_case> cases = {
        {"copy.mka", {}, {}, audio("flac", 48000, 2)},
        {"same.mka", {{"audio-codec", new mxcore::property_string("flac")}}, {mxav::av_decoder_id, enc + "flac"},
         audio("flac", 48000, 2)},
        {"rate.ogg",
         {{"audio-bit-rate", new mxcore::property_int(64000)}},
         {mxav::av_decoder_id, enc + "vorbis"},
         audio("vorbis", 48000, 2)},
    };
    for (const encode_case& c : cases) {
        SCOPED_TRACE(c.file);
        if (c.stream.codec == "vorbis" && !has_encoder("libvorbis"))
            continue;
        mxcore::properties config = cfg(path(c.file));
        for (const auto& [key, value] : c.settings)
            config.set(key, value);
        std::string failure;
        std::vector<std::string> inserted;
        ASSERT_TRUE(export_file(mxav::av_importer_id, path("in.mkv"), {"audio"}, config, 3, failure, &inserted))
            << failure;
        EXPECT_EQ(inserted, c.inserted);
        expect_streams(path(c.file), {c.stream}, 0.5);
    }
}

// Each container gets a codec it takes: copied where it can, else the
// first codec it takes is encoded.
TEST_F(av_export, each_container_by_its_extension)
{
    make("in.mkv", "matroska", {"flac", 48000, 2, 0.5}, {});
    // `codec` is what probe must report, `encoder` the FFmpeg encoder the row depends on, or null
    // to run it without that check. The two names can differ, as with opus and libopus.
    struct container_case {
        const char* file;
        const char* codec;
        const char* encoder;
    };
    const container_case cases[] = {
        {"o.flac", "flac", nullptr},
        {"o.ogg", "flac", nullptr},
        {"o.mp4", "aac", "aac"},
        {"o.webm", "opus", "libopus"},
        {"o.wav", "pcm_s16le", nullptr},
    };
    // A configured PCM codec is stored as it comes from the decoder.
    std::string pcm_failure;
    ASSERT_TRUE(export_file(mxav::av_importer_id, path("in.mkv"), {"audio"}, cfg(path("pcm.mkv"), "pcm_s16le"), 2,
                            pcm_failure))
        << pcm_failure;
    expect_streams(path("pcm.mkv"), {audio("pcm_s16le", 48000, 2)}, 0.5);
    for (const container_case& c : cases) {
        SCOPED_TRACE(c.file);
        if (c.encoder && !has_encoder(c.encoder))
            continue;
        std::string failure;
        ASSERT_TRUE(export_file(mxav::av_importer_id, path("in.mkv"), {"audio"}, cfg(path(c.file)), 3, failure))
            << failure;
        expect_streams(path(c.file), {audio(c.codec, 48000, 2)}, 0.5);
    }
}

TEST_F(av_export, raw_pictures_get_h264_in_matroska_when_nothing_is_configured)
{
    if (!has_encoder("libx264"))
        GTEST_SKIP() << "this libavcodec has no libx264";
    std::string failure;
    std::vector<std::string> inserted;
    ASSERT_TRUE(export_file(mxmedia::signal_importer_id, "test:bars?width=64&height=48&seconds=0.2", {"video"},
                            cfg(path("bars.mkv")), 2, failure, &inserted))
        << failure;
    EXPECT_EQ(inserted, std::vector<std::string>{std::string(mxav::encoder_id_prefix) + "h264"});
    // An H.264 encoder can hold pictures back, so finding all five (0.2 s at 25 a second) also
    // shows that it was drained.
    expect_streams(path("bars.mkv"), {video("h264", 64, 48, 5)}, 0.2);
}

TEST_F(av_export, a_container_refuses_a_codec_it_cannot_hold)
{
    auto exporter = db_.create_plugin(mxav::av_exporter_id, "y");
    exporter->configure(cfg(path("o.webm"), "flac"));
    // configure stands outside the check and has to return normally; the codec is tested against
    // the container in update.
    EXPECT_THROW(exporter->update(), mxbase::es::arg);
    // Streams go to the node of their kind, coded or raw.
    auto mkv = db_.create_plugin(mxav::av_exporter_id, "m");
    mkv->configure(cfg(path("o.mkv")));
    mkv->update();
    const mxcore::properties raw_video{{mxcore::names::media_type, mxmedia::video_media_type()},
                                       {mxcore::names::pixel_format, new mxcore::property_string("yuv420p")}};
    EXPECT_EQ(mkv->select_in_node(raw_video), "video");
    EXPECT_EQ(mkv->select_in_node(mxcore::properties{{mxcore::names::media_type, mxmedia::audio_media_type()}}),
              "audio");
    auto flac = db_.create_plugin(mxav::av_exporter_id, "f");
    flac->configure(cfg(path("o.flac")));
    flac->update();
    EXPECT_EQ(flac->select_in_node(raw_video), "");

    auto unknown = db_.create_plugin(mxav::av_exporter_id, "z");
    unknown->configure(cfg(path("o.xyz")));
    EXPECT_THROW(unknown->update(), mxbase::es::arg);
}

TEST_F(av_export, a_truncated_input_leaves_no_output)
{
    make("cut.mkv", "matroska", {"flac", 44100, 2, 2.0}, {});
    const std::string full = read_bytes(path("cut.mkv"));
    {
        std::ofstream out(fs::u8path(path("cut.mkv")), std::ios::binary | std::ios::trunc);
        // The first half still holds a valid header, so the run can start and write output before
        // the rest of the input is found missing.
        out.write(full.data(), std::streamsize(full.size() / 2));
    }
    std::string failure;
    EXPECT_FALSE(export_file(mxav::av_importer_id, path("cut.mkv"), {"audio"}, cfg(path("o.mkv")), 2, failure));
    EXPECT_NE(failure.find("cut.mkv"), std::string::npos) << failure;
    EXPECT_FALSE(fs::exists(path("o.mkv")));
    // The absence of the final name is not enough: a file under a temporary name with .part- would
    // be a leftover as well.
    for (const auto& entry : fs::directory_iterator(dir_))
        EXPECT_EQ(mxbase::fileutil::path_to_utf8(entry.path().filename()).find(".part-"), std::string::npos)
            << entry.path();
}

// A stream without samples gives a container without a packet of data, which
// no reader opens (Matroska has no cluster): the run fails and leaves
// nothing, stored as it comes or encoded (the encoder's last packet carries
// only its final stream information).
TEST_F(av_export, an_input_without_samples_writes_no_container)
{
    mxmedia::wav_format format;
    format.channels = 1;
    format.sample_rate = 8000;
    format.bits_per_sample = 16;
    format.valid_bits = 16;
    format.block_align = 2;
    const std::vector<uint8_t> header = mxmedia::build_wav_header(format, 0);
    {
        std::ofstream out(fs::u8path(path("empty.wav")), std::ios::binary);
        out.write(reinterpret_cast<const char*>(header.data()), std::streamsize(header.size()));
    }
    // The cast gives both elements the type const char*; with a bare nullptr the element type of
    // the list could not be deduced.
    for (const char* codec : {static_cast<const char*>(nullptr), "flac"}) {
        SCOPED_TRACE(codec ? codec : "as it comes");
        std::string failure;
        EXPECT_FALSE(export_file(mxmedia::wav_importer_id, path("empty.wav"), {"audio"},
                                 cfg(path("out.mkv"), codec), 2, failure));
        EXPECT_NE(failure.find("the streams are empty, no media file is written"), std::string::npos) << failure;
        // Comparing the whole directory rules out the output and any temporary file at once. The
        // second round starts in the directory the first one left.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_))
            names.push_back(mxbase::fileutil::path_to_utf8(entry.path().filename()));
        EXPECT_EQ(names, std::vector<std::string>{"empty.wav"});
    }
}

} // namespace
} // namespace av_test
