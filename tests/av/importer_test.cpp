// The container importer's description of real files, and its errors.
#include "av_fixture.h"

#include "av/av_support.h"

#include "mxbase/es.h"
#include "mxcore/ioutil.h"
#include "mxcore/property.h"

namespace av_test {
namespace {

using mxcore::names::media_type;

// Both streams are coded, so each node has to name its codec, and the audio node has to carry
// packed codec parameters in place of a raw format.
TEST_F(av_run, describes_each_stream_of_a_matroska_file)
{
    make("av.mkv", "matroska", {"flac", 48000, 2, 0.5}, {"ffv1", 64, 48, 5, 25, "yuv420p"});
    auto plugin = importer(path("av.mkv"));
    const auto* audio = plugin->get_out_node_const("audio");
    const auto* video = plugin->get_out_node_const("video");
    ASSERT_TRUE(audio && video);
    EXPECT_EQ(plugin->get_out_nodes().size(), 2u);

    const mxcore::properties& a = audio->get_current();
    EXPECT_EQ(a.get_string_value(mxav::codec_key, ""), "flac");
    EXPECT_EQ(a.get_int_value(mxcore::names::sample_rate, 0), 48000);
    EXPECT_EQ(a.get_int_value(mxcore::names::channel_count, 0), 2);
    // Coded streams carry no raw layout: that is what makes the graph decode them.
    EXPECT_FALSE(a.is_present(mxcore::names::bit_depth));
    EXPECT_TRUE(a.is_present(mxav::codec_parameters_key));

    const mxcore::properties& v = video->get_current();
    EXPECT_EQ(v.get_string_value(mxav::codec_key, ""), "ffv1");
    EXPECT_EQ(v.get_int_value(mxcore::names::width, 0), 64);
    EXPECT_EQ(v.get_int_value(mxcore::names::height, 0), 48);
    EXPECT_DOUBLE_EQ(v.get_real_value(mxcore::names::frame_rate, 0.0), 25.0);
    // The pictures were made from yuv420p, yet the node must not say so while they are coded.
    EXPECT_FALSE(v.is_present(mxcore::names::pixel_format));
}

TEST_F(av_run, describes_every_audio_and_subtitle_stream_with_its_metadata)
{
    media_extras extras;
    extras.second_audio = {"flac", 22050, 1, 0.5};
    extras.subtitles = {"one"};
    extras.language = "spa";
    // make_media sets these tags once on the container and the language on each stream; both are
    // expected on every node below.
    extras.tags = {{"title", "T"}, {"artist", "Ar"}, {"album", "Al"}, {"date", "1999"}};
    // In FFmpeg's numbering 2 is the full range, AVCOL_RANGE_JPEG.
    extras.color_range = 2;
    made_media made;
    std::string error;
    ASSERT_TRUE(make_media(path("many.mkv"), "matroska", {"flac", 48000, 2, 0.5}, {"ffv1"}, made, error, {}, extras))
        << error;
    auto plugin = importer(path("many.mkv"));
    std::vector<std::string> nodes;
    for (const auto& node : plugin->get_out_nodes())
        nodes.push_back(node->get_id());
    // Sorted because the order of the nodes is not part of the check. The first stream of a kind
    // has the plain name and the second a number, here audio1.
    std::sort(nodes.begin(), nodes.end());
    EXPECT_EQ(nodes, (std::vector<std::string>{"audio", "audio1", "subtitle", "video"}));
    EXPECT_EQ(plugin->get_out_node_const("audio1")->get_current().get_int_value(mxcore::names::sample_rate, 0), 22050);
    const mxcore::properties& sub = plugin->get_out_node_const("subtitle")->get_current();
    EXPECT_EQ(sub.get_string_value(mxav::codec_key, ""), "subrip");
    EXPECT_EQ(*sub[media_type], mxcore::property_fourcc(mxcore::names::media_subtitle));
    for (const std::string& node : nodes) {
        const mxcore::properties& p = plugin->get_out_node_const(node)->get_current();
        EXPECT_EQ(p.get_string_value(mxcore::names::language, ""), "spa") << node;
        EXPECT_EQ(p.get_string_value(mxcore::names::tag_title, ""), "T") << node;
        EXPECT_EQ(p.get_string_value(mxcore::names::tag_artist, ""), "Ar") << node;
        EXPECT_EQ(p.get_string_value(mxcore::names::tag_album, ""), "Al") << node;
        EXPECT_EQ(p.get_string_value(mxcore::names::tag_date, ""), "1999") << node;
    }
    EXPECT_EQ(plugin->get_out_node_const("video")->get_current().get_string_value(mxcore::names::color_range, ""),
              "full");
}

// Uncompressed samples are the contrast to the FLAC cases: the bit depth and the sample format are
// given beside the codec name.
TEST_F(av_run, raw_pcm_gets_the_properties_of_the_native_importer)
{
    make("pcm.mkv", "matroska", {"pcm_s16le", 22050, 1, 0.2}, {});
    auto plugin = importer(path("pcm.mkv"));
    const auto* audio = plugin->get_out_node_const("audio");
    ASSERT_TRUE(audio);
    // A node that does not exist is reported as null, not by an exception.
    EXPECT_EQ(plugin->get_out_node_const("video"), nullptr);
    const mxcore::properties& a = audio->get_current();
    EXPECT_EQ(a.get_string_value(mxav::codec_key, ""), "pcm_s16le");
    EXPECT_EQ(a.get_int_value(mxcore::names::bit_depth, 0), 16);
    EXPECT_EQ(a.get_string_value(mxcore::names::sample_format, ""), "int");
    EXPECT_EQ(a.get_int_value(mxcore::names::sample_rate, 0), 22050);
}

TEST_F(av_run, codec_parameters_survive_packing_and_damage_is_refused)
{
    AVCodecParameters* par = avcodec_parameters_alloc();
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->codec_id = AV_CODEC_ID_OPUS;
    par->sample_rate = 48000;
    av_channel_layout_default(&par->ch_layout, 2);
    // avcodec_parameters_free releases the extradata, so it has to come from FFmpeg's allocator.
    // FFmpeg also wants zeroed padding behind the 19 bytes, which extradata_size does not count.
    par->extradata = static_cast<uint8_t*>(av_mallocz(19 + AV_INPUT_BUFFER_PADDING_SIZE));
    par->extradata_size = 19;
    // One byte that is not zero, so that extradata that was lost or merely zeroed is noticed after
    // unpacking.
    par->extradata[3] = 42;
    const std::vector<uint8_t> packed = mxav::pack_codec_parameters(*par);

    AVCodecParameters* back = avcodec_parameters_alloc();
    std::string why;
    ASSERT_TRUE(mxav::unpack_codec_parameters(packed.data(), packed.size(), *back, why)) << why;
    EXPECT_EQ(back->codec_id, AV_CODEC_ID_OPUS);
    EXPECT_EQ(back->sample_rate, 48000);
    EXPECT_EQ(back->ch_layout.nb_channels, 2);
    EXPECT_EQ(back->ch_layout.u.mask, uint64_t(AV_CH_LAYOUT_STEREO));
    ASSERT_EQ(back->extradata_size, 19);
    EXPECT_EQ(back->extradata[3], 42);

    // Cut short, or with an extradata size past the block: refused, nothing read past the end.
    for (std::size_t size : {std::size_t(0), std::size_t(7), std::size_t(100), packed.size() - 1}) {
        // A fresh target for each size, so no field from an earlier attempt is present. The sizes
        // run from no data at all to a block that lacks its last byte.
        AVCodecParameters* bad = avcodec_parameters_alloc();
        EXPECT_FALSE(mxav::unpack_codec_parameters(packed.data(), size, *bad, why)) << size;
        avcodec_parameters_free(&bad);
    }
    avcodec_parameters_free(&back);
    avcodec_parameters_free(&par);
}

TEST_F(av_run, a_file_that_is_no_media_is_refused_naming_it)
{
    {
        // The inner block closes the file before the importer opens it.
        std::ofstream out(fs::u8path(path("junk.mkv")), std::ios::binary);
        out << std::string(4096, '\x5a');
    }
    // EXPECT_THROW would not give access to the message, which has to name the file.
    try {
        importer(path("junk.mkv"));
        ADD_FAILURE() << "no error";
    } catch (const mxbase::es::arg& e) {
        EXPECT_NE(e.message().find("junk.mkv"), std::string::npos) << e.message();
    }
    mxbase::ptr_refcount<mxcore::plugin> plugin = db_.create_plugin(mxav::av_importer_id, "p");
    auto* av = dynamic_cast<mxcore::importer*>(plugin.get());
    ASSERT_TRUE(av);
    // preflight answers without an exception: junk and a null reader both give false. The good
    // file afterwards goes to the same plugin, so a refusal has to leave it fit for the next call.
    EXPECT_FALSE(av->preflight("in", mxcore::ioutil::get_reader_for_url(path("junk.mkv"), db_)));
    EXPECT_FALSE(av->preflight("in", nullptr));

    make("ok.mkv", "matroska", {"flac", 8000, 1, 0.1}, {});
    EXPECT_TRUE(av->preflight("in", mxcore::ioutil::get_reader_for_url(path("ok.mkv"), db_)));
}

TEST_F(av_run, native_importers_rank_above_it)
{
    const auto ids = db_.find_plugins("media/importer/.+");
    // Position in the list from find_plugins, where earlier ranks higher. An id that is not found
    // gets ids.size(), the highest value, so a missing native importer fails the comparison.
    const auto at = [&](const char* id) { return std::find(ids.begin(), ids.end(), id) - ids.begin(); };
    EXPECT_LT(at(mxmedia::wav_importer_id), at(mxav::av_importer_id));
    EXPECT_LT(at(mxmedia::y4m_importer_id), at(mxav::av_importer_id));
}

} // namespace
} // namespace av_test
