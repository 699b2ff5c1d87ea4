// A coded stream whose pictures change size: the decoder describes the new
// size on its out node, tells its proxy, and holds the pictures of the new
// size until the out node is connected again.
#include "av/av_plugins.h"
#include "av/av_support.h"
#include "media/importer_base.h"
#include "media_maker.h"
#include "media_plugins/fake_proxy.h"

#include "mxcore/names.h"
#include "mxcore/plugin_db.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace av_test {
namespace {

using mxmedia_test::fake_proxy;

// One JPEG picture of `width` x `height` as a packet frame at `time`, and the
// encoder's parameters in `par` when given.
mxbase::ptr_refcount<mxcore::standard_frame> jpeg_picture(int width, int height, double time,
                                                          AVCodecParameters* par = nullptr)
{
    // Each call opens an encoder of its own, because an open one is bound to a single picture
    // size.
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    mxav::codec_context_ptr context(avcodec_alloc_context3(codec));
    context->width = width;
    context->height = height;
    context->pix_fmt = AV_PIX_FMT_YUVJ420P;
    // A video encoder does not open without a time base. The packet's own timing is not used
    // afterwards: the frame gets its time from the `time` argument.
    context->time_base = AVRational{1, 25};
    EXPECT_EQ(avcodec_open2(context.get(), codec, nullptr), 0);
    // Copied after the open, so that whatever the encoder filled in while opening is included.
    if (par)
        avcodec_parameters_from_context(par, context.get());
    mxav::frame_ptr picture(av_frame_alloc());
    picture->format = AV_PIX_FMT_YUVJ420P;
    picture->width = width;
    picture->height = height;
    // Format, width and height have to be set before this call, which sizes the planes from them.
    EXPECT_EQ(av_frame_get_buffer(picture.get(), 0), 0);
    // Plane 0 is luma in full size, planes 1 and 2 are chroma with half the width and height. Rows
    // are addressed through linesize because they may be padded beyond the picture's width.
    for (int plane = 0; plane < 3; ++plane)
        for (int y = 0; y < (plane ? height / 2 : height); ++y)
            for (int x = 0; x < (plane ? width / 2 : width); ++x)
                picture->data[plane][y * picture->linesize[plane] + x] = uint8_t(x * 4 + y);
    picture->pts = 0;
    mxav::packet_ptr packet(av_packet_alloc());
    EXPECT_EQ(avcodec_send_frame(context.get(), picture.get()), 0);
    EXPECT_EQ(avcodec_receive_packet(context.get(), packet.get()), 0);
    // The bytes are copied into the frame, as the packet is released when the function returns.
    mxbase::ptr_refcount<mxcore::standard_frame> frame(new mxcore::standard_frame(std::size_t(packet->size)));
    std::copy_n(packet->data, packet->size, frame->mutable_data());
    frame->set_property(mxcore::names::play_time, new mxcore::property_real(time));
    frame->set_property(mxcore::names::duration, new mxcore::property_real(0.04));
    frame->set_property(mxav::key_frame_key, new mxcore::property_bool(true));
    return frame;
}

// Feeds one picture of 64 x 48 and two of 32 x 24. The first has to come out at once, the second
// to be announced and held, and both small ones to follow once the out node has a new connection.
TEST(decoder_change, pictures_of_a_new_size_wait_for_the_new_connection)
{
    if (!has_encoder("mjpeg"))
        GTEST_SKIP() << "no mjpeg encoder";
    mxcore::plugin_db db;
    mxav::register_av_plugins(db);
    mxav::codec_parameters_ptr par(avcodec_parameters_alloc());
    // Has to come before the packing below, since this call fills `par`. The later pictures leave
    // it alone, so the decoder is told about the first size.
    auto first = jpeg_picture(64, 48, 0.0, par.get());
    const std::vector<uint8_t> packed = mxav::pack_codec_parameters(*par);
    const mxcore::properties coded{
        {mxcore::names::media_type, mxmedia::video_media_type()},
        {mxcore::names::width, new mxcore::property_int(64)},
        {mxcore::names::height, new mxcore::property_int(48)},
        {mxcore::names::frame_rate, new mxcore::property_real(25.0)},
        {mxav::codec_key, new mxcore::property_string("mjpeg")},
        {mxav::codec_parameters_key, new mxcore::property_binary(std::vector<uint8_t>(packed))},
    };
    auto decoder = mxbase::ptr_dynamic_cast<mxcore::media>(db.create_plugin(mxav::av_decoder_id, "dec"));
    ASSERT_TRUE(decoder);
    ASSERT_TRUE(decoder->evaluate_in_node("in", coded, 0).empty());
    ASSERT_TRUE(decoder->connect_in_node("in", "b1"));
    decoder->update();
    fake_proxy proxy;
    decoder->set_proxy(&proxy);
    decoder->connect_out_node("out", "b2");
    ASSERT_TRUE(decoder->init());

    proxy.inputs["in"].push_back(first);
    proxy.inputs["in"].push_back(jpeg_picture(32, 24, 0.04));
    proxy.inputs["in"].push_back(jpeg_picture(32, 24, 0.08));
    // Stops at the first reported change. Running out of input ends the loop too, so a decoder
    // that never reports fails the check below and does not hang the test.
    while (proxy.changed_nodes.empty() && !proxy.inputs["in"].empty())
        ASSERT_TRUE(decoder->process());
    // A reference, so the later checks see the frames written after this point.
    const auto& out = proxy.outputs["out"];
    ASSERT_EQ(proxy.changed_nodes, std::vector<std::string>{"out"});
    ASSERT_EQ(out.size(), 1u);
    // 4:2:0 pictures take one and a half bytes per pixel: 64 * 48 * 3 / 2 is 4608.
    EXPECT_EQ(out[0]->data_size(), 64u * 48u * 3u / 2u);
    const mxcore::properties& now = decoder->get_out_node_const("out")->get_current();
    EXPECT_EQ(now.get_int_value(mxcore::names::width, 0), 32);
    EXPECT_EQ(now.get_int_value(mxcore::names::height, 0), 24);
    // An update (the graph's, while it rebuilds the chain) keeps the new size.
    decoder->update();
    EXPECT_EQ(decoder->get_out_node_const("out")->get_current().get_int_value(mxcore::names::width, 0), 32);
    // The call succeeds but writes nothing, because "out" is still connected as it was for the old
    // size.
    EXPECT_TRUE(decoder->process());
    EXPECT_EQ(out.size(), 1u);

    // The new connection is what releases the held pictures, starting with the one that revealed
    // the change.
    decoder->connect_out_node("out", "b3");
    while (!proxy.inputs["in"].empty())
        ASSERT_TRUE(decoder->process());
    ASSERT_EQ(out.size(), 3u);
    // Index 0 is the large picture. The small ones keep their own times, 0.04 and 0.08, so holding
    // them neither shifts nor reorders them.
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(out[i]->data_size(), 32u * 24u * 3u / 2u);
        EXPECT_NEAR(out[i]->get_properties().get_real_value(mxcore::names::play_time, -1), 0.04 * double(i), 1e-6);
    }
    // The third picture has the size already announced and must not be reported again.
    EXPECT_EQ(proxy.changed_nodes.size(), 1u);
}

} // namespace
} // namespace av_test
