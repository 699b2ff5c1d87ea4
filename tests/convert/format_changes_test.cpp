// A converter with a schedule of output formats ("format-changes"): at the
// first frame of a change it drains, describes the new output and tells its
// proxy, then waits for the out node's connection again before it writes in
// the new format.
#include "convert/convert_plugins.h"
#include "convert/format_changes.h"
#include "media/importer_base.h"
#include "media_plugins/fake_proxy.h"

#include "mxbase/es.h"
#include "mxcore/names.h"
#include "mxcore/plugin_db.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using mxmedia_test::fake_proxy;
using mxmedia_test::frame_ptr;
using media_ptr = mxbase::ptr_refcount<mxcore::media>;

// Builds small schedules, runs the scaling and resampling plugins over queued frames, and checks
// what comes out on each side of the change time. The fixture's fake proxy links the steps: a test
// fills its inputs, calls process() until changed_nodes gets an entry, and reads its outputs.
// Connecting the out node a second time lets the rest of the queue through. The last test queues
// no frames, as it only looks at how configure() rejects a bad schedule.
mxbase::ptr_refcount<const mxcore::property> change_at(double time, const mxcore::properties& values)
{
    return new mxcore::property_list{new mxcore::property_real(time), new mxcore::properties(values)};
}

mxcore::properties schedule(std::initializer_list<mxbase::ptr_refcount<const mxcore::property>> changes)
{
    // The order given is kept, which matters because error messages count entries from 1 and times
    // must rise.
    mxbase::ptr_refcount<mxcore::property_list> list(new mxcore::property_list);
    for (const auto& c : changes)
        list->push_back(c);
    return mxcore::properties{{mxconvert::format_changes_key, list}};
}

mxcore::properties ints(std::initializer_list<std::pair<const char*, int64_t>> values)
{
    mxcore::properties out;
    for (const auto& [key, value] : values)
        out.set(key, new mxcore::property_int(value));
    return out;
}

frame_ptr frame_at(double time, double duration, std::size_t bytes)
{
    mxbase::ptr_refcount<mxcore::standard_frame> f(new mxcore::standard_frame(bytes));
    std::fill(f->mutable_data(), f->mutable_data() + bytes, uint8_t(100));
    f->set_property(mxcore::names::play_time, new mxcore::property_real(time));
    f->set_property(mxcore::names::duration, new mxcore::property_real(duration));
    return f;
}

// The fallback of -1.0 marks a missing play time, since none of the expected times is negative.
double play_time(const frame_ptr& f) { return f->get_properties().get_real_value(mxcore::names::play_time, -1.0); }

class format_changes : public ::testing::Test {
protected:
    void SetUp() override { mxconvert::register_convert_plugins(db_); }

    // Brings a plugin to the point where process() may be called: configuration, in node,
    // update(), proxy, out node, then init(). EXPECT is used because gtest's ASSERT macros need a
    // function that returns void. The plugin gets the address of the fixture's proxy, which
    // outlives the pointer a test holds.
    media_ptr open(const char* id, const mxcore::properties& cfg, const mxcore::properties& input)
    {
        media_ptr p = mxbase::ptr_dynamic_cast<mxcore::media>(db_.create_plugin(id, "c"));
        EXPECT_TRUE(p);
        p->configure(cfg);
        EXPECT_TRUE(p->evaluate_in_node("in", input, 0).empty());
        EXPECT_TRUE(p->connect_in_node("in", "b1"));
        p->update();
        p->set_proxy(&proxy_);
        p->connect_out_node("out", "b2");
        EXPECT_TRUE(p->init());
        return p;
    }

    mxcore::plugin_db db_;
    fake_proxy proxy_;
};

// One such picture takes 128 bytes of luma and two chroma planes of 32, so 192 in all, or 16 * 8 *
// 3 / 2.
mxcore::properties pictures_16x8()
{
    return mxcore::properties{
        {mxcore::names::media_type, mxmedia::video_media_type()},
        {mxcore::names::width, new mxcore::property_int(16)},
        {mxcore::names::height, new mxcore::property_int(8)},
        {mxcore::names::pixel_format, new mxcore::property_string("yuv420p")},
    };
}

TEST_F(format_changes, the_scaler_changes_size_at_the_first_picture_of_the_change)
{
    media_ptr scaler = open(mxconvert::scale_id, schedule({change_at(0.2, ints({{"width", 8}, {"height", 4}}))}),
                            pictures_16x8());
    // Picture 5 starts at 5 * 0.04 = 0.2 s, exactly the change time, so pictures 0 to 4 keep the
    // old size and 5 to 9 get the new one.
    for (int i = 0; i < 10; ++i)
        proxy_.inputs["in"].push_back(frame_at(i * 0.04, 0.04, 16 * 8 * 3 / 2));
    const auto& out = proxy_.outputs["out"];
    while (proxy_.changed_nodes.empty())
        ASSERT_TRUE(scaler->process());
    // Five pictures before 0.2 s as they came.
    ASSERT_EQ(out.size(), 5u);
    for (const auto& f : out)
        EXPECT_EQ(f->data_size(), 16u * 8u * 3u / 2u);
    EXPECT_EQ(proxy_.changed_nodes, std::vector<std::string>{"out"});
    // The node already describes the new width, although no picture of that size has been written.
    EXPECT_EQ(scaler->get_out_node_const("out")->get_current().get_int_value(mxcore::names::width, 0), 8);
    // Without the new connection process() still returns true but writes nothing, so the count
    // stays at five.
    EXPECT_TRUE(scaler->process());
    EXPECT_EQ(out.size(), 5u);

    scaler->connect_out_node("out", "b3");
    while (!proxy_.inputs["in"].empty())
        ASSERT_TRUE(scaler->process());
    ASSERT_EQ(out.size(), 10u);
    for (std::size_t i = 5; i < 10; ++i) {
        EXPECT_EQ(out[i]->data_size(), 8u * 4u * 3u / 2u);
        EXPECT_NEAR(play_time(out[i]), 0.04 * double(i), 1e-12);
    }
    EXPECT_EQ(proxy_.changed_nodes.size(), 1u);

    // A move goes to the format of the time: back before the change.
    scaler->set_time(0.0);
    // set_time() reports the change itself, with no process() call in between.
    EXPECT_EQ(proxy_.changed_nodes.size(), 2u);
    EXPECT_EQ(scaler->get_out_node_const("out")->get_current().get_int_value(mxcore::names::width, 0), 16);
    // 0.1 s also lies before 0.2 s, so the format stays as it is and nothing more is reported.
    scaler->set_time(0.1);
    EXPECT_EQ(proxy_.changed_nodes.size(), 2u);
}

TEST_F(format_changes, the_resampler_drains_in_the_old_rate_first)
{
    // The change falls inside the third frame, which runs from 0.2 to 0.3 s. That frame starts
    // before 0.25 s and still goes out at the old rate; the one at 0.3 s is the first at 16000 Hz.
    media_ptr resampler = open(mxconvert::resample_id, schedule({change_at(0.25, ints({{"sample-rate", 16000}}))}),
                               mxmedia::audio_properties(8000, 1, 16, false, 0));
    for (int i = 0; i < 4; ++i)
        proxy_.inputs["in"].push_back(frame_at(i * 0.1, 0.1, 1600));
    frame_ptr end(new mxcore::standard_frame);
    end->set_signal(mxcore::frame_signal_end_of_stream);
    proxy_.inputs["in"].push_back(end);
    while (proxy_.changed_nodes.empty())
        ASSERT_TRUE(resampler->process());
    auto& out = proxy_.outputs["out"];
    ASSERT_EQ(out.size(), 3u);
    // Cleared so that the byte count below covers only the new rate.
    out.clear();
    resampler->connect_out_node("out", "b3");
    while (resampler->process()) {
    }
    // The audio may come out in several pieces before the end frame, so the test fixes the bytes
    // and not the number of frames.
    ASSERT_GE(out.size(), 2u);
    // The frame was stamped 3 * 0.1, one unit in the last place above 0.3, which the macro's
    // tolerance of four units allows.
    EXPECT_DOUBLE_EQ(play_time(out.front()), 0.3);
    std::size_t bytes = 0;
    for (const auto& f : out)
        bytes += f->data_size();
    // 0.1 s at 16000 Hz, 16-bit mono.
    EXPECT_EQ(bytes, 3200u);
    EXPECT_EQ(out.back()->get_signal(), mxcore::frame_signal_end_of_stream);
}

TEST_F(format_changes, a_schedule_it_cannot_follow_is_refused_naming_the_entry)
{
    struct refusal {
        mxcore::properties cfg;
        const char* why;
    };
    const refusal refusals[] = {
        {schedule({change_at(1.0, ints({{"width", 0}}))}), "entry 1 'width' must be"},
        {schedule({change_at(1.0, mxcore::properties{{"scale-filter", new mxcore::property_string("bilinear")}})}),
         "entry 1 'scale-filter' is not a property this converter produces"},
        {schedule({change_at(2.0, ints({{"width", 8}})), change_at(1.0, ints({{"width", 4}}))}),
         "entry 2 must come later than the entry before"},
        {schedule({change_at(1.0, mxcore::properties())}), "entry 1 changes nothing"},
        {mxcore::properties{{mxconvert::format_changes_key, new mxcore::property_real(1.0)}},
         "must be a list of [time, values] pairs"},
    };
    for (const refusal& r : refusals) {
        SCOPED_TRACE(r.why);
        // A fresh plugin for each case keeps one refused configuration from affecting the next.
        auto scaler = db_.create_plugin(mxconvert::scale_id, "s");
        try {
            scaler->configure(r.cfg);
            ADD_FAILURE() << "no error raised";
        } catch (const mxbase::es::arg& e) {
            const std::string message = e.message();
            // Searching backwards from position 0 can match only at the start, so this tests for a
            // prefix.
            EXPECT_EQ(message.rfind("media/dsp/scale 's': configuration 'format-changes' = '", 0), 0u) << message;
            EXPECT_NE(message.find(r.why), std::string::npos) << message;
        }
        // A refused schedule must not stay behind in the configuration.
        EXPECT_FALSE(scaler->get_configuration().is_present(mxconvert::format_changes_key));
    }
}

} // namespace
