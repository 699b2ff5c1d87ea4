// What the converters tell the converter search: their descriptions, what an
// instance produces for an offered stream under a configuration, and their
// quality and data-mass factors.
#include "convert/convert_plugins.h"
#include "media/media_plugins.h"

#include "mxbase/es.h"
#include "mxcore/media.h"
#include "mxcore/names.h"
#include "mxcore/plugin_db.h"
#include "mxcore/report.h"

#include <gtest/gtest.h>

#include <bit>
#include <set>
#include <string>
#include <vector>

namespace {

namespace names = mxcore::names;
using mxbase::ptr_refcount;

// These three keep the tables below short. Each call makes a new property, so no two sets share
// one.
ptr_refcount<const mxcore::property> i(int64_t v) { return new mxcore::property_int(v); }
ptr_refcount<const mxcore::property> s(const std::string& v) { return new mxcore::property_string(v); }
ptr_refcount<const mxcore::property> type(uint32_t t) { return new mxcore::property_fourcc(t); }

mxcore::properties audio(int64_t rate, int64_t channels, int64_t bits, const char* coding = "int")
{
    // A null `coding` leaves the sample format out altogether, which is how the tests describe a
    // stream that does not name its coding.
    mxcore::properties p{{names::media_type, type(names::media_audio)},
                         {names::sample_rate, i(rate)},
                         {names::channel_count, i(channels)},
                         {names::bit_depth, i(bits)}};
    if (coding)
        p.set(names::sample_format, s(coding));
    return p;
}

mxcore::properties video(int64_t w, int64_t h, const char* format)
{
    // The frame rate is the same everywhere. There is no aspect here; the test that needs one adds
    // it.
    return mxcore::properties{{names::media_type, type(names::media_video)},
                              {names::width, i(w)},
                              {names::height, i(h)},
                              {names::pixel_format, s(format)},
                              {names::frame_rate, new mxcore::property_real(25.0)}};
}

class converters : public ::testing::Test {
protected:
    // Only the converters are registered, so a search for "media/dsp/.+" finds nothing from the
    // media plugins.
    void SetUp() override { mxconvert::register_convert_plugins(db_); }

    ptr_refcount<mxcore::media> make(const char* id)
    {
        auto plugin = db_.create_plugin(id, std::string(id) + "#0");
        auto* media = dynamic_cast<mxcore::media*>(plugin.get());
        EXPECT_NE(media, nullptr) << id;
        // The returned pointer takes its own reference before `plugin` lets go of its one at the
        // end of the function. Each call gives a new instance without any configuration, although
        // the name is the same.
        return ptr_refcount<mxcore::media>(media);
    }

    // What the instance would emit for `offered` under `cfg`, as the search
    // asks it: configure, offer, update; "" in `refused` when accepted.
    mxcore::properties output(mxcore::media& plugin, const mxcore::properties& cfg, const mxcore::properties& offered)
    {
        // The output is read after the second update because the offer comes after the first one.
        // Reading it earlier would not show what the offered stream led to.
        plugin.configure(cfg);
        plugin.update();
        const auto problems = plugin.evaluate_in_node(plugin.select_in_node(offered), offered, 0);
        EXPECT_TRUE(problems.empty()) << offered.structured_type_encode();
        plugin.update();
        // Returned by value, so the result stays valid when the plugin is gone, as with the
        // temporary instances in the channel mask test.
        return plugin.get_out_node_const(plugin.select_out_node(offered))->get_current();
    }

    mxcore::plugin_db db_;
};

TEST_F(converters, describe_what_they_can_be_configured_to_produce_and_what_they_read)
{
    struct described {
        const char* id;
        std::set<std::string> configurable;
        std::set<std::string> generates;
        uint32_t media_type;
        // A value the configuration accepts and one it refuses, for the first key.
        ptr_refcount<const mxcore::property> valid, invalid;
    };
    const std::vector<described> table = {
        {mxconvert::resample_id, {names::sample_rate}, {}, names::media_audio, i(48000), i(999)},
        {mxconvert::channel_mix_id, {names::channel_count}, {}, names::media_audio, i(64), i(65)},
        {mxconvert::sample_format_id, {names::bit_depth, names::sample_format}, {names::sample_format},
         names::media_audio, i(24), i(12)},
        {mxconvert::pcm_convert_id,
         {names::bit_depth, names::channel_count, names::sample_format, names::sample_rate},
         {names::sample_format},
         names::media_audio,
         i(8),
         i(12)},
        {mxconvert::pixel_format_id, {names::pixel_format}, {}, names::media_video, s("yuv444p"), s("rgb24")},
        {mxconvert::scale_id, {names::height, names::width}, {}, names::media_video, i(720), i(0)},
        {mxconvert::frame_rate_id, {names::frame_rate_den, names::frame_rate_num}, {}, names::media_video, i(1001),
         i(0)},
    };
    // Every stock dsp plugin, the volume plugin beside them (it converts
    // nothing the search looks for: volume_test.cpp describes it).
    EXPECT_EQ(db_.find_plugins("media/dsp/.+").size(), table.size() + 1);
    for (const described& d : table) {
        SCOPED_TRACE(d.id);
        const auto info = db_.describe_plugin(d.id);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->get(names::interface_type), "converter");
        // ASSERT on the sizes, since the code below takes element 0 of both lists.
        ASSERT_EQ(info->outputs().size(), 1u);
        ASSERT_EQ(info->inputs().size(), 1u);
        const auto& out = *info->outputs()[0];
        std::set<std::string> keys;
        for (const auto& [key, value] : out.get_configurable()) {
            keys.insert(key);
            // Each configurable property has the constraint the finder fetches.
            const auto c = info->configuration_constraints().get_constraint(key);
            ASSERT_TRUE(c) << key;
            // The value listed in the description must itself satisfy the constraint.
            EXPECT_TRUE(c->is_valid(value.get(), 0)) << key;
        }
        // Whole sets are compared, so an undeclared key fails the test just as a missing one does.
        EXPECT_EQ(keys, d.configurable);
        std::set<std::string> generated;
        for (const auto& [key, value] : out.get_generates())
            generated.insert(key);
        // The sample format converters name the coding here because they put it on the output even
        // when only a bit depth is configured, as the table in change_only_what_is_configured
        // shows.
        EXPECT_EQ(generated, d.generates);
        const auto fixed = out.get_fixed()[names::media_type];
        ASSERT_TRUE(fixed);
        EXPECT_EQ(*fixed, *type(d.media_type));

        // A std::set is sorted, so begin() is the first key in string order and not the first one
        // written in the table. For the fused converter that is the bit depth, where 8 is allowed
        // and 12 is not. A new key that sorts earlier needs new values in its row.
        const auto c = info->configuration_constraints().get_constraint(*d.configurable.begin());
        EXPECT_TRUE(c->is_valid(d.valid.get(), 0));
        EXPECT_FALSE(c->is_valid(d.invalid.get(), 0));

        // The input must already be of the kind: no converter is a "fixed"
        // candidate for the media type it keeps.
        const auto& groups = info->inputs()[0]->get_active_requirement_groups();
        // Exactly one group, and below it must demand the media type itself. A second group could
        // be a way in that leaves the type open.
        ASSERT_EQ(groups.size(), 1u);
        ASSERT_TRUE(groups.begin()->second);
        const auto media = groups.begin()->second->get_constraint(names::media_type);
        ASSERT_TRUE(media);
        EXPECT_TRUE(media->exact_match(type(d.media_type).get()));
    }
}

TEST_F(converters, those_with_fixed_output_values_declare_what_their_input_takes)
{
    // The search proposes a converter for a value it fixes only through a
    // requirement group of its input that leaves the value open.
    const auto ids = db_.find_plugins("media/dsp/.+");
    // Without this, an empty search result would skip the loop and the test would pass with
    // nothing checked.
    ASSERT_FALSE(ids.empty());
    for (const std::string& id : ids) {
        const auto info = db_.describe_plugin(id);
        ASSERT_TRUE(info) << id;
        // Plugins without an output, or with nothing fixed on it, are outside this rule. The
        // volume plugin is found by the search too and is held to the same rule.
        if (info->outputs().empty() || info->outputs().front()->get_fixed().empty())
            continue;
        ASSERT_FALSE(info->inputs().empty()) << id;
        EXPECT_FALSE(info->inputs().front()->get_active_requirement_groups().empty()) << id;
    }
}

TEST_F(converters, change_only_what_is_configured)
{
    struct produce {
        const char* id;
        mxcore::properties cfg;
        mxcore::properties offered;
        mxcore::properties expected;
    };
    // The three aspect values are set together because the comparison covers every property. In
    // the last row the width doubles, so 16:15 becomes 16:30, reduced to 8:15. The shown width
    // stays the same: 360 * 16 / 15 = 384 and 720 * 8 / 15 = 384.
    auto scaled = [](mxcore::properties p, int64_t num, int64_t den) {
        p.set(names::aspect_num, i(num));
        p.set(names::aspect_den, i(den));
        p.set(names::aspect, new mxcore::property_real(double(num) / double(den)));
        return p;
    };
    // Each expected set lists the whole output, not just the changed value, so a converter that
    // drops or alters another property fails as well.
    const std::vector<produce> table = {
        {mxconvert::resample_id, {{names::sample_rate, i(48000)}}, audio(44100, 2, 16), audio(48000, 2, 16)},
        {mxconvert::channel_mix_id, {{names::channel_count, i(1)}}, audio(44100, 2, 24), audio(44100, 1, 24)},
        {mxconvert::sample_format_id, {{names::bit_depth, i(24)}}, audio(44100, 2, 16), audio(44100, 2, 24)},
        // A stream without a coding holds ints, and gets the property.
        {mxconvert::sample_format_id, {{names::bit_depth, i(24)}}, audio(8000, 1, 8, nullptr), audio(8000, 1, 24)},
        // Float is 32-bit whatever depth is asked for with it.
        {mxconvert::sample_format_id, {{names::bit_depth, i(16)}, {names::sample_format, s("float")}},
         audio(8000, 1, 16), audio(8000, 1, 32, "float")},
        // Float cannot be 16-bit: a new depth alone makes ints.
        {mxconvert::sample_format_id, {{names::bit_depth, i(16)}}, audio(8000, 1, 32, "float"), audio(8000, 1, 16)},
        {mxconvert::pixel_format_id, {{names::pixel_format, s("yuv444p")}}, video(640, 360, "yuv420p"),
         video(640, 360, "yuv444p")},
        {mxconvert::scale_id, {{names::width, i(1280)}, {names::height, i(720)}}, video(640, 360, "yuv420p"),
         video(1280, 720, "yuv420p")},
        // Stretched wider: the pixels get narrower, the picture keeps its shape.
        {mxconvert::scale_id, {{names::width, i(720)}}, scaled(video(360, 288, "yuv420p"), 16, 15),
         scaled(video(720, 288, "yuv420p"), 8, 15)},
    };
    for (const produce& p : table) {
        SCOPED_TRACE(std::string(p.id) + " " + p.cfg.structured_type_encode());
        auto plugin = make(p.id);
        // Comparing the encoded text makes a failure show both sets in readable form.
        EXPECT_EQ(output(*plugin, p.cfg, p.offered).structured_type_encode(), p.expected.structured_type_encode());
        // Without a configuration the output is the input: the search drops
        // such a candidate as one that changes nothing.
        auto plain = make(p.id);
        // The expected output of the fresh instance `plain`. The first plugin cannot serve here,
        // since it still holds the row's configuration.
        mxcore::properties same = p.offered;
        // Except that a stream without a sample coding learns it holds ints.
        if (std::string(p.id) == mxconvert::sample_format_id && !same.is_present(names::sample_format))
            same.set(names::sample_format, s("int"));
        EXPECT_TRUE(output(*plain, mxcore::properties(), p.offered).equals(same));
    }
}

TEST_F(converters, a_channel_mask_follows_the_new_channel_count)
{
    auto plugin = make(mxconvert::channel_mix_id);
    mxcore::properties stereo = audio(48000, 2, 16);
    // Bits 0 and 1, the front left and front right speakers of the WAVE layout.
    stereo.set(names::channel_mask, i(3));
    const auto six = output(*plugin, {{names::channel_count, i(6)}}, stereo);
    // One bit stands for one speaker, so the number of bits set must equal the new channel count.
    EXPECT_EQ(std::popcount(uint64_t(six.get_int_value(names::channel_mask, 0))), 6);
    // The mask of the speakers' default positions, not of the old channels.
    EXPECT_EQ(six.get_int_value(names::channel_mask, 0) & 3, 3);
    // Without a mask in, the positions the channels were mixed to: 5.1 and
    // 7.1 from mono, the first WAVE positions for a count without a layout.
    struct mixed {
        int64_t from, to, mask;
    };
    // 0x3F sets bits 0 to 5, six speakers. 0x63F adds bits 9 and 10, the side pair, for eight.
    // 0x1FF is simply the nine lowest bits. A new instance for each case keeps an earlier
    // configuration out of the result.
    for (const mixed m : {mixed{1, 6, 0x3F}, mixed{1, 8, 0x63F}, mixed{16, 9, 0x1FF}}) {
        SCOPED_TRACE(m.to);
        EXPECT_EQ(output(*make(mxconvert::channel_mix_id), {{names::channel_count, i(m.to)}}, audio(48000, m.from, 16))
                      .get_int_value(names::channel_mask, 0),
                  m.mask);
    }
}

TEST_F(converters, refuse_streams_they_cannot_read_with_what_they_need)
{
    // `needed` is the property that the converter's answer must name: the one in `offered` that it
    // cannot take.
    struct refusal {
        const char* id;
        mxcore::properties offered;
        const char* needed;
    };
    // Each row breaks one rule: the wrong media type, a rate of 500, 65 channels where 64 is the
    // most, a 12-bit depth, or a pixel format that is not read. The rest of the stream is
    // acceptable, so the answer can name just one thing.
    const std::vector<refusal> table = {
        {mxconvert::resample_id, video(64, 48, "yuv420p"), names::media_type},
        {mxconvert::resample_id, audio(500, 2, 16), names::sample_rate},
        {mxconvert::channel_mix_id, audio(48000, 65, 16), names::channel_count},
        {mxconvert::sample_format_id, audio(48000, 2, 12), names::bit_depth},
        {mxconvert::scale_id, audio(48000, 2, 16), names::media_type},
        {mxconvert::pixel_format_id, video(64, 48, "nv12"), names::pixel_format},
    };
    for (const refusal& r : table) {
        SCOPED_TRACE(r.id);
        auto plugin = make(r.id);
        // The instance has no configuration, so the refusal depends on the stream alone. The node
        // is named directly and not chosen by select_in_node as in `output`.
        const auto problems = plugin->evaluate_in_node("in", r.offered, 0);
        // Exactly one answer, and ASSERT because the next line reads it.
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_TRUE(problems[0].is_present(r.needed)) << problems[0].structured_type_encode();
    }
}

TEST_F(converters, a_configuration_value_out_of_range_is_refused_by_name)
{
    mxcore::report_capture capture;
    auto plugin = make(mxconvert::sample_format_id);
    // A try block and not EXPECT_THROW, because the message is examined. It must name both the
    // plugin and the refused value, so that a user can find the wrong setting.
    try {
        plugin->configure({{names::bit_depth, i(20)}});
        // Reached only if configure accepts the value. FAIL then ends the test.
        FAIL() << "no error";
    } catch (const mxbase::es::arg& e) {
        EXPECT_NE(e.message().find("media/dsp/sample-format"), std::string::npos) << e.message();
        EXPECT_NE(e.message().find("'bit-depth' = '20'"), std::string::npos) << e.message();
    }
    // Nothing of the refused configuration was kept.
    EXPECT_FALSE(plugin->get_configuration().is_present(names::bit_depth));
    // The same holds for a text value: "shaped" is not an accepted dither, unlike "none" and
    // "triangular". The refusal comes from configure itself, before any stream is offered.
    EXPECT_THROW(make(mxconvert::sample_format_id)->configure({{"dither", s("shaped")}}), mxbase::es::arg);
}

TEST_F(converters, report_quality_and_data_mass_factors)
{
    // `quality` is the share of the original that is kept and `data_mass` the output's amount of
    // data relative to the input. 1.0 means no change.
    struct factors {
        const char* id;
        mxcore::properties cfg;
        mxcore::properties offered;
        float quality, data_mass;
    };
    // Data mass is the plain ratio: 24 / 16 = 1.5 for depth, or 128 * 96 / (64 * 48) = 4 for size.
    // Quality falls with what is lost and does not rise above 1 when data is added. Resampling and
    // scaling also cost a factor of 0.99, so half the rate gives 0.5 * 0.99 = 0.495. Float keeps
    // 24 of 32 int bits, hence 0.75 at an equal data mass. yuv444p has 3 samples per pixel and
    // yuv420p has 1.5, which gives 2 and 0.5.
    const std::vector<factors> table = {
        {mxconvert::resample_id, {{names::sample_rate, i(48000)}}, audio(44100, 2, 16), 0.99f, 48000.0f / 44100.0f},
        {mxconvert::resample_id, {{names::sample_rate, i(22050)}}, audio(44100, 2, 16), 0.495f, 0.5f},
        {mxconvert::resample_id, {}, audio(44100, 2, 16), 1.0f, 1.0f},
        {mxconvert::channel_mix_id, {{names::channel_count, i(1)}}, audio(44100, 2, 16), 0.5f, 0.5f},
        {mxconvert::channel_mix_id, {{names::channel_count, i(2)}}, audio(44100, 1, 16), 1.0f, 2.0f},
        {mxconvert::sample_format_id, {{names::bit_depth, i(24)}}, audio(44100, 2, 16), 1.0f, 1.5f},
        {mxconvert::sample_format_id, {{names::bit_depth, i(16)}}, audio(44100, 2, 24), 16.0f / 24.0f, 16.0f / 24.0f},
        {mxconvert::sample_format_id, {{names::sample_format, s("float")}}, audio(44100, 2, 32), 0.75f, 1.0f},
        {mxconvert::pixel_format_id, {{names::pixel_format, s("yuv444p")}}, video(64, 48, "yuv420p"), 1.0f, 2.0f},
        {mxconvert::pixel_format_id, {{names::pixel_format, s("yuv420p")}}, video(64, 48, "yuv444p"), 0.5f, 0.5f},
        {mxconvert::scale_id, {{names::width, i(128)}, {names::height, i(96)}}, video(64, 48, "yuv420p"), 0.99f,
         4.0f},
        {mxconvert::scale_id, {{names::width, i(32)}, {names::height, i(24)}}, video(64, 48, "yuv420p"),
         0.25f * 0.99f, 0.25f},
    };
    for (const factors& f : table) {
        SCOPED_TRACE(std::string(f.id) + " " + f.cfg.structured_type_encode());
        auto plugin = make(f.id);
        // Called for its effect, and the returned set is ignored. The factors depend on both the
        // configuration and the offered stream, so they are read after this.
        output(*plugin, f.cfg, f.offered);
        // EXPECT_FLOAT_EQ allows a few units in the last place, which covers a different order of
        // the multiplications in the plugin.
        EXPECT_FLOAT_EQ(plugin->get_quality_change(), f.quality);
        EXPECT_FLOAT_EQ(plugin->get_data_mass_change(), f.data_mass);
    }
}

} // namespace
