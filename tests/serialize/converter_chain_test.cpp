// A graph whose links run through a chain of stock converters, written and
// rebuilt, then run: the rebuilt graph writes what the exporter asked for.
#include "serialize_fixture.h"

#ifdef MXENCODE_TEST_STOCK_CONVERTERS

#include <atomic>
#include <filesystem>
#include <fstream>

#include "convert/convert_plugins.h"
#include "convert/factories.h"
#include "mxbase/file.h"
#include "mxencode/runtimecontroller_push.h"
#include "support/media_files.h"

namespace serialize_test {
namespace {

namespace fs = std::filesystem;

void put_le(std::string& s, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        s += char((v >> (8 * i)) & 0xff);
}

// A 16-bit PCM WAV file of `frames` sample frames.
std::string wav_bytes(uint32_t rate, uint16_t channels, uint32_t frames)
{
    const uint32_t data = frames * channels * 2;
    std::string s = "RIFF";
    put_le(s, 36 + data, 4);
    s += "WAVEfmt ";
    put_le(s, 16, 4);
    put_le(s, 1, 2);
    put_le(s, channels, 2);
    put_le(s, rate, 4);
    put_le(s, rate * channels * 2, 4);
    put_le(s, channels * 2, 2);
    put_le(s, 16, 2);
    s += "data";
    put_le(s, data, 4);
    for (uint32_t i = 0; i < frames * channels; ++i)
        put_le(s, (i * 97) & 0x7fff, 2);
    return s;
}

class converter_chain : public ::testing::Test {
protected:
    void SetUp() override
    {
        mxmedia::register_media_plugins(db_);
        // The single audio converters only, without the fused one that would
        // take their place: the chain of two they make is what the links'
        // order is about.
        db_.register_plugin(mxconvert::resample_id, mxconvert::make_resampler);
        db_.register_plugin(mxconvert::channel_mix_id, mxconvert::make_channel_mixer);
        db_.register_plugin(mxconvert::sample_format_id, mxconvert::make_sample_format_converter);
        static std::atomic<int> counter{0};
        dir_ = fs::temp_directory_path() / ("mxencode-serialize-" + std::to_string(counter++));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        source_ = path("in.wav");
        std::ofstream(fs::u8path(source_), std::ios::binary) << wav_bytes(44100, 2, 4410);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return mxbase::fileutil::path_to_utf8(dir_ / name); }

    std::vector<std::string> inserted_db_ids(const mxencode::graph& g) const
    {
        std::vector<std::string> ids;
        for (const auto& [id, proxy] : g.get_proxies())
            if (proxy->get_plugin()->is_auto_inserted())
                ids.push_back(proxy->get_plugin()->get_info().get(names::db_id));
        return ids;
    }

    mxcore::plugin_db db_;
    mxcore::report_capture capture_;
    fs::path dir_;
    std::string source_;
};

// How the graph is built before it is written: the plugins the caller adds
// between source and exporter, and the converters the graph inserts.
struct chain_case {
    const char* name;
    // Between the importer and the exporter, each with the configuration's
    // "channel-count" (0: none).
    std::vector<int64_t> user_mixers;
    std::vector<std::string> inserted;
};

// Decoding makes the links in graph-id order but each after the links into
// its upstream plugin: channel-mix sorts before resample, against stream
// order, and neither converter may be undone by the link into the other.
const chain_case chain_cases[] = {
    {"two_inserted_converters", {}, {mxconvert::channel_mix_id, mxconvert::resample_id}},
    {"one_inserted_converter_before_a_mixer_that_sorts_first", {1}, {mxconvert::resample_id}},
};

class converter_chain_round_trip : public converter_chain, public ::testing::WithParamInterface<chain_case> {};

TEST_P(converter_chain_round_trip, wav_to_48k_mono_is_rebuilt_with_its_converters_and_runs)
{
    const chain_case& c = GetParam();
    const std::string out = path("out.wav");
    properties written;
    {
        mxencode::graph g("job", db_);
        std::string from =
            g.add_importer(mxmedia::wav_importer_id, "test", properties{{names::url, text(source_)}}, "src");
        ASSERT_FALSE(from.empty());
        std::string from_node = "audio";
        for (int64_t channels : c.user_mixers) {
            const std::string mixer = g.add_plugin(
                mxconvert::channel_mix_id, "test", properties{{names::channel_count, new property_int(channels)}},
                "mix");
            ASSERT_TRUE(g.connect(from, from_node, mixer, "in", 6));
            from = mixer;
            from_node = "out";
        }
        const std::string dst = g.add_plugin(mxmedia::wav_exporter_id, "test",
                                             properties{{names::url, text(out)},
                                                        {names::sample_rate, new property_int(48000)},
                                                        {names::channel_count, new property_int(1)}},
                                             "dst");
        ASSERT_TRUE(g.connect(from, from_node, dst, "in", 6));
        ASSERT_EQ(inserted_db_ids(g), c.inserted);
        g.encode(written);
    }

    mxencode::graph rebuilt("empty", db_);
    EXPECT_EQ(rebuilt.decode(written, false), "job");
    EXPECT_TRUE(encoded(rebuilt).equals(written)) << encoded(rebuilt).to_string() << "\n---\n" << written.to_string();
    EXPECT_EQ(inserted_db_ids(rebuilt), c.inserted);
    ASSERT_TRUE(rebuilt.is_runnable());

    mxencode::runtimecontroller_push controller;
    ASSERT_TRUE(controller.run(&rebuilt, nullptr)) << controller.get_failure();
    const test_support::wav_file result = test_support::read_wav(out);
    EXPECT_EQ(result.format.sample_rate, 48000u);
    EXPECT_EQ(result.format.channels, 1u);
    EXPECT_NEAR(double(result.payload.size() / 2), 4800.0, 2.0);
}

INSTANTIATE_TEST_SUITE_P(chains, converter_chain_round_trip, ::testing::ValuesIn(chain_cases),
                         [](const ::testing::TestParamInfo<chain_case>& info) { return info.param.name; });

} // namespace
} // namespace serialize_test

#endif
