// A test signal whose format changes at a time: it says so for its out node,
// writes nothing in the new format until the node is connected again, and
// then goes on in the new format from the time of the change.
#include "fake_proxy.h"

#include "media/importer_base.h"
#include "media/media_plugins.h"
#include "media/test_signal.h"
#include "media/y4m_format.h"

#include "mxcore/names.h"
#include "mxencode/graph.h"
#include "mxencode/graph_buffer.h"
#include "mxencode/media_proxy.h"
#include "support/request_log_controller.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using mxmedia_test::fake_proxy;
using mxmedia_test::frame_ptr;
using media_ptr = mxbase::ptr_refcount<mxcore::media>;

const char* const bars_url = "test:bars?width=16&height=8&rate=25&seconds=1&change-at=0.4&change-width=8&change-height=4";

double play_time(const frame_ptr& frame)
{
    return frame->get_properties().get_real_value(mxcore::names::play_time, -1.0);
}

int64_t width_of(const mxcore::media& plugin, const char* node)
{
    return plugin.get_out_node_const(node)->get_current().get_int_value(mxcore::names::width, 0);
}

class format_change : public ::testing::Test {
protected:
    void SetUp() override { mxmedia::register_media_plugins(db_); }

    media_ptr open(const std::string& url, const char* node)
    {
        media_ptr p = mxbase::ptr_dynamic_cast<mxcore::media>(db_.create_plugin(mxmedia::signal_importer_id, "p"));
        EXPECT_TRUE(p);
        p->configure(mxcore::properties{{mxcore::names::url, new mxcore::property_string(url)}});
        p->update();
        p->set_proxy(&proxy_);
        p->connect_out_node(node, "b1");
        EXPECT_TRUE(p->init());
        return p;
    }

    mxcore::plugin_db db_;
    fake_proxy proxy_;
};

TEST_F(format_change, pictures_wait_for_the_new_connection_then_go_on_in_the_new_size)
{
    mxmedia::test_signal signal;
    std::string error;
    ASSERT_TRUE(mxmedia::parse_test_url(bars_url, signal, error)) << error;
    ASSERT_TRUE(signal.after);
    media_ptr source = open(bars_url, "video");
    EXPECT_EQ(width_of(*source, "video"), 16);

    int steps = 0;
    while (proxy_.changed_nodes.empty() && steps++ < 100)
        ASSERT_TRUE(source->process());
    const auto& out = proxy_.outputs["video"];
    // The pictures before 0.4 s in the first size.
    ASSERT_EQ(out.size(), 10u);
    for (const auto& f : out)
        EXPECT_EQ(f->data_size(), 16u * 8u * 3u / 2u);
    EXPECT_EQ(proxy_.changed_nodes, std::vector<std::string>{"video"});
    EXPECT_EQ(width_of(*source, "video"), 8);
    // Nothing in the new size before the node is connected again.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(source->process());
    EXPECT_EQ(out.size(), 10u);

    source->connect_out_node("video", "b2");
    while (source->process()) {
    }
    ASSERT_EQ(out.size(), 10u + 15u + 1u);
    for (std::size_t i = 0; i < 15; ++i) {
        const frame_ptr& f = out[10 + i];
        EXPECT_NEAR(play_time(f), 0.4 + double(i) / 25, 1e-12);
        std::string picture(8 * 4 * 3 / 2, '\0');
        mxmedia::generate_bars(*signal.after, i, reinterpret_cast<uint8_t*>(picture.data()));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(f->data()), f->data_size()), picture);
    }
    EXPECT_EQ(out.back()->get_signal(), mxcore::frame_signal_end_of_stream);
    EXPECT_EQ(proxy_.changed_nodes.size(), 1u);
}

TEST_F(format_change, a_tone_changes_rate_at_the_exact_sample)
{
    media_ptr source = open("test:tone?rate=8000&seconds=1&change-at=0.3&change-rate=16000", "audio");
    while (proxy_.changed_nodes.empty())
        ASSERT_TRUE(source->process());
    auto& out = proxy_.outputs["audio"];
    std::size_t bytes = 0;
    for (const auto& f : out)
        bytes += f->data_size();
    EXPECT_EQ(bytes, 2400u * 4u);
    EXPECT_NEAR(play_time(out.back()) + out.back()->get_properties().get_real_value(mxcore::names::duration, 0), 0.3,
                1e-12);
    EXPECT_EQ(source->get_out_node_const("audio")->get_current().get_int_value(mxcore::names::sample_rate, 0), 16000);
    out.clear();
    source->connect_out_node("audio", "b2");
    ASSERT_TRUE(source->process());
    ASSERT_EQ(out.size(), 1u);
    EXPECT_DOUBLE_EQ(play_time(out[0]), 0.3);
    // The rest of the second at the new rate: less than the 64 KiB of a frame.
    EXPECT_EQ(out[0]->data_size(), 11200u * 4u);
}

// Through a graph: the change reaches the run controller, and the chain
// built again (reconnect_out_node) lets the source go on.
TEST_F(format_change, the_change_reaches_the_controller_and_a_reconnection_ends_the_wait)
{
    mxencode::graph g("g", db_);
    const std::string src = g.add_plugin(mxmedia::signal_importer_id, "test",
                                         mxcore::properties{{mxcore::names::url, new mxcore::property_string(bars_url)}},
                                         "src");
    const std::string dst = g.add_plugin(mxmedia::null_exporter_id, "test", mxcore::properties(), "dst");
    ASSERT_TRUE(g.connect(src, "video", dst, "in", 0));
    test_support::request_log_controller controller(g);
    const media_ptr source = g.get_media_proxy_const(src)->get_plugin();
    ASSERT_TRUE(source->init());
    const auto buffer_of = [&] { return g.get_buffer(source->get_out_node_const("video")->connection_id()); };

    // A move past the change switches to the new size at once.
    g.set_time_on_proxy(src, 0.5);
    ASSERT_EQ(controller.property_changes.size(), 1u);
    EXPECT_EQ(controller.property_changes[0].plugin, src);
    EXPECT_EQ(controller.property_changes[0].node, "video");
    EXPECT_EQ(width_of(*source, "video"), 8);
    EXPECT_TRUE(source->process());
    EXPECT_EQ(buffer_of()->get_frame_count(), 0u);

    ASSERT_TRUE(g.reconnect_out_node(src, "video"));
    EXPECT_TRUE(source->process());
    EXPECT_EQ(buffer_of()->get_frame_count(), 1u);
    EXPECT_EQ(buffer_of()->get_size_in_bytes(), 8u * 4u * 3u / 2u);

    // Back before the change: the first size again, told again.
    g.set_time_on_proxy(src, 0.0);
    ASSERT_EQ(controller.property_changes.size(), 2u);
    EXPECT_EQ(width_of(*source, "video"), 16);
}

} // namespace
