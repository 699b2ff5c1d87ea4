// Moving the stock converters to a play time: each starts anew and asks for
// the same time on its input, so the request reaches the importer.
#include "convert_fixture.h"

#include "media/importer_base.h"
#include "media_plugins/fake_proxy.h"
#include "support/request_log_controller.h"

#include "mxcore/progress.h"

namespace convert_test {
namespace {

using mxmedia_test::fake_proxy;
using mxmedia_test::frame_ptr;

std::string in_buffer_of(const mxencode::graph& g, const std::string& id)
{
    return g.get_media_proxy_const(id)->get_plugin()->get_in_node_const("in")->connection_id();
}

TEST_F(convert_run, a_move_of_the_last_converter_reaches_the_importer)
{
    mxencode::graph g("g", db_);
    const std::string src = g.add_plugin(mxmedia::signal_importer_id, "test", url_of("test:tone?seconds=4&rate=8000"),
                                         "src");
    const std::string c0 = g.add_plugin(mxconvert::resample_id, "test", int_cfg({{"sample-rate", 16000}}), "c0");
    const std::string c1 = g.add_plugin(mxconvert::channel_mix_id, "test", int_cfg({{"channel-count", 1}}), "c1");
    const std::string c2 = g.add_plugin(mxconvert::sample_format_id, "test", int_cfg({{"bit-depth", 24}}), "c2");
    const std::string dst = g.add_plugin(mxmedia::null_exporter_id, "test", mxcore::properties(), "dst");
    ASSERT_TRUE(g.connect(src, "audio", c0, "in", 0));
    ASSERT_TRUE(g.connect(c0, "out", c1, "in", 0));
    ASSERT_TRUE(g.connect(c1, "out", c2, "in", 0));
    ASSERT_TRUE(g.connect(c2, "out", dst, "in", 0));
    test_support::request_log_controller controller(g);

    g.set_time_on_proxy(c2, 2.5);

    ASSERT_EQ(controller.time_requests.size(), 3u);
    const std::string requesters[] = {c2, c1, c0};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(controller.time_requests[i].requester, requesters[i]);
        EXPECT_EQ(controller.time_requests[i].seconds, 2.5);
        EXPECT_EQ(controller.time_requests[i].buffer_id, in_buffer_of(g, requesters[i]));
    }
    // The importer is at 2.5 of its 4 seconds.
    const auto* source =
        dynamic_cast<const mxcore::progress_source*>(g.get_media_proxy_const(src)->get_plugin().get());
    ASSERT_TRUE(source);
    EXPECT_DOUBLE_EQ(source->progress(), 2.5 / 4);
}

// One converter driven through a proxy of its own, fed frames of a stream.
struct converter_case {
    const char* plugin_id;
    mxcore::properties configuration;
    mxcore::properties input;
    std::size_t frame_bytes;
    double frame_seconds;
};

mxcore::properties audio_input()
{
    return mxcore::properties{
        {mxcore::names::media_type, mxmedia::audio_media_type()},
        {mxcore::names::sample_rate, new mxcore::property_int(8000)},
        {mxcore::names::channel_count, new mxcore::property_int(2)},
        {mxcore::names::bit_depth, new mxcore::property_int(16)},
        {mxcore::names::sample_format, new mxcore::property_string("int")},
    };
}

mxcore::properties video_input()
{
    return mxcore::properties{
        {mxcore::names::media_type, mxmedia::video_media_type()},
        {mxcore::names::width, new mxcore::property_int(16)},
        {mxcore::names::height, new mxcore::property_int(8)},
        {mxcore::names::pixel_format, new mxcore::property_string("yuv420p")},
        {mxcore::names::frame_rate, new mxcore::property_real(25.0)},
    };
}

frame_ptr data_frame(std::size_t bytes, double time, double duration)
{
    mxbase::ptr_refcount<mxcore::standard_frame> f(new mxcore::standard_frame(bytes));
    std::fill(f->mutable_data(), f->mutable_data() + bytes, uint8_t(0x40));
    f->set_property(mxcore::names::play_time, new mxcore::property_real(time));
    f->set_property(mxcore::names::duration, new mxcore::property_real(duration));
    return f;
}

frame_ptr end_frame()
{
    frame_ptr f(new mxcore::standard_frame);
    f->set_signal(mxcore::frame_signal_end_of_stream);
    return f;
}

TEST(converter_time, after_the_end_a_move_starts_the_stream_again_at_the_time)
{
    mxcore::plugin_db db;
    mxconvert::register_convert_plugins(db);
    const converter_case cases[] = {
        {mxconvert::resample_id, int_cfg({{"sample-rate", 16000}}), audio_input(), 3200, 0.1},
        {mxconvert::channel_mix_id, int_cfg({{"channel-count", 1}}), audio_input(), 3200, 0.1},
        {mxconvert::sample_format_id, int_cfg({{"bit-depth", 32}}), audio_input(), 3200, 0.1},
        {mxconvert::scale_id, int_cfg({{"width", 8}, {"height", 4}}), video_input(), 16 * 8 * 3 / 2, 0.04},
        {mxconvert::pixel_format_id, with(mxcore::properties(), "pixel-format", "yuv444p"), video_input(),
         16 * 8 * 3 / 2, 0.04},
    };
    for (const converter_case& c : cases) {
        SCOPED_TRACE(c.plugin_id);
        auto plugin = mxbase::ptr_dynamic_cast<mxcore::media>(db.create_plugin(c.plugin_id, "conv"));
        ASSERT_TRUE(plugin);
        plugin->configure(c.configuration);
        ASSERT_TRUE(plugin->evaluate_in_node("in", c.input, 0).empty());
        ASSERT_TRUE(plugin->connect_in_node("in", "in-buffer"));
        plugin->update();
        fake_proxy proxy;
        plugin->set_proxy(&proxy);
        plugin->connect_out_node("out", "out-buffer");
        ASSERT_TRUE(plugin->init());
        for (int i = 0; i < 3; ++i)
            proxy.inputs["in"].push_back(data_frame(c.frame_bytes, i * c.frame_seconds, c.frame_seconds));
        proxy.inputs["in"].push_back(end_frame());
        while (plugin->process()) {
        }

        proxy.outputs.clear();
        plugin->set_time(1.0);
        ASSERT_EQ(proxy.time_requests.size(), 1u);
        EXPECT_EQ(proxy.time_requests[0], std::make_pair(1.0, std::string("in-buffer")));
        for (int i = 0; i < 2; ++i)
            proxy.inputs["in"].push_back(data_frame(c.frame_bytes, 1.0 + i * c.frame_seconds, c.frame_seconds));
        proxy.inputs["in"].push_back(end_frame());
        EXPECT_TRUE(plugin->process());
        while (plugin->process()) {
        }
        const auto& out = proxy.outputs["out"];
        ASSERT_GE(out.size(), 2u);
        EXPECT_DOUBLE_EQ(out.front()->get_properties().get_real_value(mxcore::names::play_time, -1.0), 1.0);
        EXPECT_EQ(out.back()->get_signal(), mxcore::frame_signal_end_of_stream);
    }
}

} // namespace
} // namespace convert_test
