// The volume plugin: gains by play time, switched at the exact sample, in
// every PCM layout, with clipping of ints; the stream's properties stay.
#include "convert/convert_plugins.h"
#include "convert/gain_schedule.h"
#include "convert/pcm.h"
#include "media/importer_base.h"
#include "media_plugins/fake_proxy.h"

#include "mxbase/es.h"
#include "mxcore/names.h"
#include "mxcore/plugin_db.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using mxmedia_test::fake_proxy;
using mxmedia_test::frame_ptr;
using mxcore::property_list;
using mxcore::property_real;
using mxcore::property_string;

mxbase::ptr_refcount<const mxcore::property> pair_of(double time, double gain)
{
    return new property_list{new property_real(time), new property_real(gain)};
}

mxcore::properties schedule_cfg(double initial, std::initializer_list<std::pair<double, double>> changes,
                                const char* unit = nullptr)
{
    mxcore::properties cfg{{mxconvert::gain_key, new property_real(initial)}};
    mxbase::ptr_refcount<property_list> list(new property_list);
    for (const auto& [time, gain] : changes)
        list->push_back(pair_of(time, gain));
    cfg.set(mxconvert::gains_key, list);
    if (unit)
        cfg.set(mxconvert::gain_unit_key, new property_string(unit));
    return cfg;
}

TEST(gain_schedule, reads_gains_and_names_the_fault)
{
    mxconvert::gain_schedule schedule;
    std::string key, why;
    ASSERT_TRUE(mxconvert::gain_schedule::read(schedule_cfg(0.5, {{1.0, 2.0}, {2.0, 0.0}}), schedule, key, why))
        << why;
    EXPECT_EQ(schedule.factor_at(0.0, 8000), 0.5);
    EXPECT_EQ(schedule.factor_at(1.0, 8000), 2.0);
    EXPECT_EQ(schedule.factor_at(1.0 - 1e-12, 8000), 2.0);
    EXPECT_EQ(schedule.factor_at(1.0 - 1.0 / 8000, 8000), 0.5);
    EXPECT_EQ(schedule.factor_at(7.0, 8000), 0.0);
    // From sample 0 at 0.999 s, the change at 1 s is 8 samples on.
    EXPECT_EQ(schedule.samples_before_next_change(0.999, 8000, 100), 8u);
    EXPECT_EQ(schedule.samples_before_next_change(0.999, 8000, 5), 5u);
    EXPECT_EQ(schedule.samples_before_next_change(3.0, 8000, 100), 100u);

    ASSERT_TRUE(mxconvert::gain_schedule::read(schedule_cfg(-6.0, {{1.0, 20.0}}, "db"), schedule, key, why)) << why;
    EXPECT_NEAR(schedule.initial(), std::pow(10.0, -0.3), 1e-12);
    EXPECT_NEAR(schedule.changes()[0].factor, 10.0, 1e-12);

    ASSERT_TRUE(mxconvert::gain_schedule::read(mxcore::properties(), schedule, key, why));
    EXPECT_EQ(schedule.initial(), 1.0);
    EXPECT_TRUE(schedule.changes().empty());

    struct refusal {
        mxcore::properties cfg;
        const char* key;
        const char* why;
    };
    mxcore::properties not_pairs{{mxconvert::gains_key, new property_list{new property_real(1.0)}}};
    mxcore::properties not_a_list{{mxconvert::gains_key, new property_real(1.0)}};
    const refusal refusals[] = {
        {schedule_cfg(-0.5, {}), "gain", "must be a factor >= 0"},
        {schedule_cfg(1.0, {{1.0, 2.0}, {1.0, 3.0}}), "gains", "entry 2 must come later than the entry before"},
        {schedule_cfg(1.0, {{-1.0, 2.0}}), "gains", "entry 1 must have a time >= 0 in seconds"},
        {schedule_cfg(1.0, {{1.0, -2.0}}), "gains", "entry 1 must be a factor >= 0"},
        {schedule_cfg(1.0, {{1.0, 2.0}}, "percent"), "gain-unit", "must be \"linear\" or \"db\""},
        {not_pairs, "gains", "entry 1 must be a [time, gain] pair"},
        {not_a_list, "gains", "must be a list of [time, gain] pairs"},
    };
    for (const refusal& r : refusals) {
        SCOPED_TRACE(r.why);
        EXPECT_FALSE(mxconvert::gain_schedule::read(r.cfg, schedule, key, why));
        EXPECT_EQ(key, r.key);
        EXPECT_EQ(why, r.why);
    }
}

struct layout_case {
    uint32_t bits;
    bool is_float;
};

mxcore::properties stream_of(const layout_case& l)
{
    return mxmedia::audio_properties(8000, 2, l.bits, l.is_float, 0);
}

// Full-scale 1.0 values that a gain of 2 takes past the range, and small ones.
double value_at(std::size_t i) { return (i % 3 == 0 ? 0.75 : i % 3 == 1 ? -0.75 : 0.125) * (i % 2 ? 1 : -1); }

TEST(volume, gains_switch_at_the_sample_and_ints_clip)
{
    mxcore::plugin_db db;
    mxconvert::register_convert_plugins(db);
    constexpr std::size_t samples = 8000;
    constexpr std::size_t per_frame = 3000;
    const layout_case layouts[] = {{8, false}, {16, false}, {24, false}, {32, false}, {32, true}};
    for (const layout_case& l : layouts) {
        SCOPED_TRACE(testing::Message() << l.bits << (l.is_float ? " float" : " int"));
        const mxconvert::pcm_format format{l.bits, l.is_float};
        auto plugin = mxbase::ptr_dynamic_cast<mxcore::media>(db.create_plugin(mxconvert::volume_id, "v"));
        ASSERT_TRUE(plugin);
        // 1 before 0.5 s, 2 from 0.5 s, 0.25 from 4001 samples on.
        plugin->configure(schedule_cfg(1.0, {{0.5, 2.0}, {4001.0 / 8000, 0.25}}));
        ASSERT_TRUE(plugin->evaluate_in_node("in", stream_of(l), 0).empty());
        ASSERT_TRUE(plugin->connect_in_node("in", "in-buffer"));
        plugin->update();
        EXPECT_TRUE(plugin->get_out_node_const("out")->get_current().equals(stream_of(l)));
        fake_proxy proxy;
        plugin->set_proxy(&proxy);
        plugin->connect_out_node("out", "out-buffer");
        ASSERT_TRUE(plugin->init());

        std::vector<double> in(samples * 2);
        for (std::size_t i = 0; i < in.size(); ++i)
            in[i] = value_at(i);
        std::string bytes(in.size() * format.bytes(), '\0');
        mxconvert::pcm_encoder(format).encode(in.data(), in.size(), reinterpret_cast<uint8_t*>(bytes.data()));
        std::vector<double> exact(in.size());
        mxconvert::pcm_decode(format, reinterpret_cast<const uint8_t*>(bytes.data()), in.size(), exact.data());
        for (std::size_t first = 0; first < samples; first += per_frame) {
            const std::size_t n = std::min(per_frame, samples - first);
            mxbase::ptr_refcount<mxcore::standard_frame> f(new mxcore::standard_frame(n * 2 * format.bytes()));
            std::copy_n(bytes.data() + first * 2 * format.bytes(), f->data_size(), f->mutable_data());
            f->set_property(mxcore::names::play_time, new property_real(double(first) / 8000));
            f->set_property(mxcore::names::duration, new property_real(double(n) / 8000));
            proxy.inputs["in"].push_back(f);
        }
        frame_ptr end(new mxcore::standard_frame);
        end->set_signal(mxcore::frame_signal_end_of_stream);
        proxy.inputs["in"].push_back(end);
        while (plugin->process()) {
        }

        const auto& out = proxy.outputs["out"];
        ASSERT_EQ(out.size(), 4u);
        std::string written;
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_DOUBLE_EQ(out[i]->get_properties().get_real_value(mxcore::names::play_time, -1), i * 3000.0 / 8000);
            written.append(reinterpret_cast<const char*>(out[i]->data()), out[i]->data_size());
        }
        ASSERT_EQ(written.size(), bytes.size());
        std::vector<double> got(in.size());
        mxconvert::pcm_decode(format, reinterpret_cast<const uint8_t*>(written.data()), in.size(), got.data());
        // The largest value of the format: 1 - one step for ints.
        const double top = l.is_float ? 1e9 : 1.0 - std::ldexp(1.0, 1 - int(l.bits));
        for (std::size_t s = 0; s < samples; ++s) {
            const double gain = s < 4000 ? 1.0 : s < 4001 ? 2.0 : 0.25;
            for (std::size_t c = 0; c < 2; ++c) {
                const std::size_t v = s * 2 + c;
                double expected = std::clamp(exact[v] * gain, l.is_float ? -1e9 : -1.0, top);
                if (l.is_float)
                    expected = double(float(expected));
                ASSERT_EQ(got[v], expected) << "sample " << s << " channel " << c;
            }
        }
        // Before the first change the samples are the very bytes.
        EXPECT_EQ(written.substr(0, 4000 * 2 * format.bytes()), bytes.substr(0, 4000 * 2 * format.bytes()));
        EXPECT_EQ(out[3]->get_signal(), mxcore::frame_signal_end_of_stream);
        // A change of gain changes no properties: nothing to rebuild.
        EXPECT_TRUE(proxy.changed_nodes.empty());
    }
}

TEST(volume, a_schedule_it_cannot_read_is_refused_naming_the_key)
{
    mxcore::plugin_db db;
    mxconvert::register_convert_plugins(db);
    auto plugin = db.create_plugin(mxconvert::volume_id, "v");
    ASSERT_TRUE(plugin);
    try {
        plugin->configure(schedule_cfg(1.0, {{2.0, 1.0}, {1.0, 2.0}}));
        ADD_FAILURE() << "no error raised";
    } catch (const mxbase::es::arg& e) {
        EXPECT_EQ(e.message(), "media/dsp/volume 'v': configuration 'gains' = '[[2.0, 1.0], [1.0, 2.0]]' entry 2 "
                               "must come later than the entry before");
    }
    EXPECT_FALSE(plugin->get_configuration().is_present(mxconvert::gains_key));
}

} // namespace
