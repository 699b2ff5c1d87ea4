// The graph finds the stock converters itself: a source connected to an
// exporter that wants another format, with room for a chain of converters,
// runs and writes what the exporter asked for.
#include "convert_fixture.h"

#include <algorithm>

namespace convert_test {
namespace {

// The plugin database ids of the plugins the graph inserted between the two ends.
std::vector<std::string> inserted(const mxencode::graph& g)
{
    std::vector<std::string> ids;
    for (const auto& [id, proxy] : g.get_proxies())
        if (g.is_auto_inserted(id))
            ids.push_back(proxy->get_plugin()->get_info().get(mxcore::names::db_id));
    std::sort(ids.begin(), ids.end());
    return ids;
}

class auto_convert : public convert_run {
protected:
    // Connects source to exporter with room for up to four converters, and runs.
    bool connect_and_run(const std::string& url, const char* node, const char* exporter, mxcore::properties cfg,
                         std::vector<std::string>& converters)
    {
        mxencode::graph g("g", db_);
        const char* importer = mxmedia::signal_importer_id;
        const std::string src = g.add_plugin(importer, "test", url_of(url), "src");
        const std::string dst = g.add_plugin(exporter, "test", cfg, "dst");
        if (!g.connect(src, node, dst, "in", 4))
            return false;
        converters = inserted(g);
        mxencode::runtimecontroller_push controller;
        const bool ok = controller.run(&g, nullptr);
        EXPECT_TRUE(ok) << controller.get_failure();
        return ok;
    }
};

TEST_F(auto_convert, audio_gets_the_rate_the_channels_and_the_depth_the_exporter_wants)
{
    mxcore::properties cfg = int_cfg({{mxcore::names::sample_rate, 48000},
                                      {mxcore::names::channel_count, 1},
                                      {mxcore::names::bit_depth, 24}});
    cfg = with(cfg, mxcore::names::url, path("out.wav"));
    std::vector<std::string> converters;
    ASSERT_TRUE(connect_and_run("test:tone?freq=1000&rate=44100&channels=2&bits=16&seconds=0.5", "audio",
                                mxmedia::wav_exporter_id, cfg, converters));
    // One fused converter makes the three changes: it ranks above any chain of the single ones.
    EXPECT_EQ(converters, (std::vector<std::string>{mxconvert::pcm_convert_id}));
    const wav_file out = read_wav(path("out.wav"));
    EXPECT_EQ(out.format.sample_rate, 48000u);
    EXPECT_EQ(out.format.channels, 1u);
    EXPECT_EQ(out.format.bits_per_sample, 24u);
    EXPECT_NEAR(double(out.payload.size() / 3), 24000.0, 2.0);
}

TEST_F(auto_convert, a_single_change_gets_its_own_converter_and_two_get_the_fused_one)
{
    struct wanted_case {
        std::vector<std::pair<const char*, int64_t>> wanted;
        std::vector<std::string> converters;
    };
    const std::vector<wanted_case> table = {
        {{{mxcore::names::sample_rate, 48000}}, {mxconvert::resample_id}},
        {{{mxcore::names::channel_count, 1}}, {mxconvert::channel_mix_id}},
        {{{mxcore::names::bit_depth, 24}}, {mxconvert::sample_format_id}},
        {{{mxcore::names::sample_rate, 48000}, {mxcore::names::channel_count, 1}}, {mxconvert::pcm_convert_id}},
        {{{mxcore::names::channel_count, 1}, {mxcore::names::bit_depth, 8}}, {mxconvert::pcm_convert_id}},
    };
    int n = 0;
    for (const wanted_case& c : table) {
        SCOPED_TRACE(n);
        const std::string file = path("out" + std::to_string(n++) + ".wav");
        mxcore::properties cfg = with(mxcore::properties(), mxcore::names::url, file);
        for (const auto& [key, value] : c.wanted)
            cfg.set(key, new mxcore::property_int(value));
        std::vector<std::string> converters;
        ASSERT_TRUE(connect_and_run("test:tone?freq=1000&rate=44100&channels=2&bits=16&seconds=0.1", "audio",
                                    mxmedia::wav_exporter_id, cfg, converters));
        EXPECT_EQ(converters, c.converters);
    }
}

TEST_F(auto_convert, video_gets_the_size_and_the_pixel_format_the_exporter_wants)
{
    mxcore::properties cfg = int_cfg({{mxcore::names::width, 1280}, {mxcore::names::height, 720}});
    cfg = with(with(cfg, mxcore::names::pixel_format, "yuv444p"), mxcore::names::url, path("out.y4m"));
    std::vector<std::string> converters;
    ASSERT_TRUE(connect_and_run("test:bars?width=640&height=360&seconds=0.12", "video", mxmedia::y4m_exporter_id,
                                cfg, converters));
    EXPECT_EQ(converters, (std::vector<std::string>{mxconvert::pixel_format_id, mxconvert::scale_id}));
    const y4m_file out = read_y4m(path("out.y4m"));
    EXPECT_EQ(out.header.width, 1280u);
    EXPECT_EQ(out.header.height, 720u);
    EXPECT_EQ(out.header.pixel_format, "yuv444p");
    EXPECT_EQ(out.pictures.size(), 3u);
}

TEST_F(auto_convert, nothing_is_inserted_when_the_stream_already_fits)
{
    std::vector<std::string> converters;
    ASSERT_TRUE(connect_and_run("test:tone?rate=48000&channels=1&bits=24&seconds=0.1", "audio",
                                mxmedia::wav_exporter_id,
                                with(int_cfg({{mxcore::names::sample_rate, 48000}}), mxcore::names::url, path("o.wav")),
                                converters));
    EXPECT_TRUE(converters.empty());
}

} // namespace
} // namespace convert_test
