// Reconnecting around a converter that optimize() merged, so that it feeds
// the readers of two branches.
#include "optimize_fixture.h"

#include <functional>

namespace optimize_test {

namespace {

class merged_converter : public optimize_graph {
protected:
    // Two sinks that each need width 100 get a converter each; optimize()
    // merges the two into one that feeds both.
    void build_and_merge()
    {
        s1_ = add(mxtestkit::sink_id, width(100), "s1");
        s2_ = add(mxtestkit::sink_id, width(100), "s2");
        ASSERT_TRUE(g_->connect(src_, "video", s1_, "in", 2));
        ASSERT_TRUE(g_->connect(src_, "video", s2_, "in", 2));
        g_->optimize();
        converter_ = link_into(s1_).from_plugin;
        ASSERT_TRUE(g_->is_auto_inserted(converter_));
        ASSERT_EQ(link_into(s2_).from_plugin, converter_);
        ASSERT_EQ(g_->get_buffer(out_buffer(converter_))->get_reader_count(), 2u);
    }
    bool reads_converter(const std::string& sink) const
    {
        const mxcore::in_media_node* in = plugin(sink).get_in_node_const("in");
        return present(converter_) && in->is_connected() && in->connection_id() == out_buffer(converter_) &&
               g_->get_buffer(out_buffer(converter_))->is_reader(sink, "in") &&
               link_into(sink).from_plugin == converter_;
    }

    std::string s1_, s2_, converter_;
};

TEST_F(merged_converter, a_reconnected_reader_leaves_the_converter_to_the_other)
{
    struct reconnect_case {
        const char* name;
        std::function<bool(graph&, const std::string& s1)> reconnect;
        int64_t s1_width;
    };
    const reconnect_case cases[] = {
        {"reconnect_in_node", [](graph& g, const std::string& s1) { return g.reconnect_in_node(s1, "in"); }, 100},
        {"configure_plugin with new requirements",
         [](graph& g, const std::string& s1) {
             g.configure_plugin(s1, width(200));
             return true;
         },
         200},
    };
    for (const reconnect_case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_graph();
        build_and_merge();

        EXPECT_TRUE(c.reconnect(*g_, s1_));
        EXPECT_TRUE(reads_converter(s2_));
        EXPECT_EQ(g_->get_buffer(out_buffer(converter_))->get_reader_count(), 1u);
        // The reconnected reader has a converter of its own now.
        const std::string own = link_into(s1_).from_plugin;
        ASSERT_FALSE(own.empty());
        EXPECT_NE(own, converter_);
        EXPECT_TRUE(plugin(s1_).get_in_node_const("in")->is_connected());
        EXPECT_EQ(plugin(s1_).get_in_node_const("in")->get_connection_props().get_int_value(names::width, 0),
                  c.s1_width);
        EXPECT_TRUE(g_->is_runnable());
    }
}

TEST_F(merged_converter, reconnecting_the_source_reconnects_both_readers)
{
    build_and_merge();
    EXPECT_TRUE(g_->reconnect_out_node(src_, "video"));
    for (const std::string& sink : {s1_, s2_}) {
        SCOPED_TRACE(sink);
        const mxcore::in_media_node* in = plugin(sink).get_in_node_const("in");
        EXPECT_TRUE(in->is_connected());
        EXPECT_EQ(in->get_connection_props().get_int_value(names::width, 0), 100);
        EXPECT_FALSE(link_into(sink).sloppy);
    }
    EXPECT_TRUE(g_->is_runnable());
}

} // namespace

} // namespace optimize_test
