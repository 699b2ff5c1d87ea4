// An encoder at a properties-changed frame and at a move to a time: the
// coded stream so far is completed before the frame is passed on, and the
// next frame opens a new one; a move asks for the time on the input.
#include "av_fixture.h"

#include "media_plugins/fake_proxy.h"

#include "av/av_encoders.h"
#include "media/importer_base.h"

namespace av_test {
namespace {

using mxmedia_test::fake_proxy;
using mxmedia_test::frame_ptr;
using mxmedia_test::signal_frame;

frame_ptr samples_at(double time, std::size_t samples)
{
    return mxmedia_test::pcm_frame(time, samples, 48000);
}

TEST_F(av_run, an_encoder_completes_its_stream_at_a_change_and_starts_a_new_one)
{
    auto encoder = mxbase::ptr_dynamic_cast<mxcore::media>(
        db_.create_plugin(std::string(mxav::encoder_id_prefix) + "flac", "enc"));
    ASSERT_TRUE(encoder);
    ASSERT_TRUE(encoder->evaluate_in_node("in", mxmedia::audio_properties(48000, 2, 16, false, 0), 0).empty());
    ASSERT_TRUE(encoder->connect_in_node("in", "b1"));
    encoder->update();
    fake_proxy proxy;
    encoder->set_proxy(&proxy);
    encoder->connect_out_node("out", "b2");
    ASSERT_TRUE(encoder->init());

    // Less than one coded frame of samples: all of it is still held.
    proxy.inputs["in"].push_back(samples_at(0.0, 1000));
    ASSERT_TRUE(encoder->process());
    auto& out = proxy.outputs["out"];
    EXPECT_TRUE(out.empty());
    proxy.inputs["in"].push_back(signal_frame(mxcore::frame_signal_properties_changed));
    ASSERT_TRUE(encoder->process());
    ASSERT_GE(out.size(), 2u);
    EXPECT_TRUE(out[out.size() - 2]->is_data());
    EXPECT_EQ(out.back()->get_signal(), mxcore::frame_signal_properties_changed);

    // A new stream, timed from its first frame.
    out.clear();
    proxy.inputs["in"].push_back(samples_at(3.0, 1000));
    proxy.inputs["in"].push_back(signal_frame(mxcore::frame_signal_end_of_stream));
    while (encoder->process()) {
    }
    ASSERT_GE(out.size(), 2u);
    EXPECT_NEAR(out.front()->get_properties().get_real_value(mxcore::names::play_time, -1), 3.0, 1e-6);
    EXPECT_EQ(out.back()->get_signal(), mxcore::frame_signal_end_of_stream);

    // After the end a move starts it again and asks for the time upstream.
    out.clear();
    encoder->set_time(1.5);
    ASSERT_EQ(proxy.time_requests.size(), 1u);
    EXPECT_EQ(proxy.time_requests[0], std::make_pair(1.5, std::string("b1")));
    proxy.inputs["in"].push_back(samples_at(1.5, 1000));
    proxy.inputs["in"].push_back(signal_frame(mxcore::frame_signal_end_of_stream));
    EXPECT_TRUE(encoder->process());
    while (encoder->process()) {
    }
    ASSERT_GE(out.size(), 2u);
    EXPECT_NEAR(out.front()->get_properties().get_real_value(mxcore::names::play_time, -1), 1.5, 1e-6);
}

} // namespace
} // namespace av_test
