// A properties-changed frame (signal 1) on a converter's input: what the
// converter holds comes out before the frame is passed on, and the next
// frame starts the conversion anew.
#include "convert/convert_plugins.h"
#include "media/importer_base.h"
#include "media_plugins/fake_proxy.h"

#include "mxcore/names.h"
#include "mxcore/plugin_db.h"

#include <gtest/gtest.h>

namespace {

using mxmedia_test::fake_proxy;
using mxmedia_test::frame_ptr;
using mxmedia_test::signal_frame;

frame_ptr samples_at(double time, std::size_t samples)
{
    return mxmedia_test::pcm_frame(time, samples, 8000);
}

// The resampler's output for three frames and then `last`.
std::vector<frame_ptr> resample_then(mxcore::frame_signal last, fake_proxy& proxy, mxcore::media& plugin)
{
    for (int i = 0; i < 3; ++i)
        proxy.inputs["in"].push_back(samples_at(i * 0.1, 800));
    proxy.inputs["in"].push_back(signal_frame(last));
    for (int i = 0; i < 4; ++i)
        plugin.process();
    return proxy.outputs["out"];
}

mxbase::ptr_refcount<mxcore::media> resampler(mxcore::plugin_db& db, fake_proxy& proxy)
{
    auto plugin = mxbase::ptr_dynamic_cast<mxcore::media>(db.create_plugin(mxconvert::resample_id, "r"));
    plugin->configure(mxcore::properties{{mxcore::names::sample_rate, new mxcore::property_int(44100)}});
    EXPECT_TRUE(plugin->evaluate_in_node("in", mxmedia::audio_properties(8000, 2, 16, false, 0), 0).empty());
    EXPECT_TRUE(plugin->connect_in_node("in", "b1"));
    plugin->update();
    plugin->set_proxy(&proxy);
    plugin->connect_out_node("out", "b2");
    EXPECT_TRUE(plugin->init());
    return plugin;
}

std::size_t data_bytes(const std::vector<frame_ptr>& frames)
{
    std::size_t bytes = 0;
    for (const auto& f : frames)
        bytes += f->data_size();
    return bytes;
}

TEST(properties_changed, a_converter_drains_what_it_holds_before_passing_the_signal_on)
{
    mxcore::plugin_db db;
    mxconvert::register_convert_plugins(db);
    fake_proxy ending, changing;
    auto a = resampler(db, ending);
    auto b = resampler(db, changing);
    const std::vector<frame_ptr> ended = resample_then(mxcore::frame_signal_end_of_stream, ending, *a);
    const std::vector<frame_ptr> changed = resample_then(mxcore::frame_signal_properties_changed, changing, *b);
    ASSERT_FALSE(changed.empty());
    EXPECT_EQ(changed.back()->get_signal(), mxcore::frame_signal_properties_changed);
    // All that an end of the stream would have brought out, before the signal.
    EXPECT_EQ(data_bytes(changed), data_bytes(ended));
    EXPECT_GT(data_bytes(changed), 3u * 800u * 4u * 5u);

    // The stream goes on, timed from its next frame.
    changing.outputs.clear();
    changing.inputs["in"].push_back(samples_at(5.0, 800));
    EXPECT_TRUE(b->process());
    ASSERT_FALSE(changing.outputs["out"].empty());
    EXPECT_DOUBLE_EQ(changing.outputs["out"].front()->get_properties().get_real_value(mxcore::names::play_time, -1),
                     5.0);
}

} // namespace
