// Reconnecting around an auto-inserted converter that more than one reader
// shares: one that optimize() merged, and one with two separate paths.
#include "optimize_fixture.h"

#include <functional>

namespace optimize_test {

namespace {

// Reconnects plugins around a converter that the graph inserted itself and that more than one
// reader depends on, and checks that the readers not concerned keep what they had. In this fixture
// the sharing comes from optimize(): build_and_merge() has to run first, and again after
// fresh_graph(), because it sets the ids that reads_converter() and the tests use. The last test
// does without the merge and shares a converter through two independent paths inside one plugin.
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
        // Looked up only now, because before optimize() each sink had a converter of its own and
        // one of the two is gone.
        converter_ = link_into(s1_).from_plugin;
        ASSERT_TRUE(g_->is_auto_inserted(converter_));
        ASSERT_EQ(link_into(s2_).from_plugin, converter_);
        ASSERT_EQ(g_->get_buffer(out_buffer(converter_))->get_reader_count(), 2u);
    }
    // True only if the plugin, its in node, the buffer and the link all agree. The presence check
    // comes first, so the converter's buffer is not looked up once the converter is gone.
    bool reads_converter(const std::string& sink) const
    {
        const mxcore::in_media_node* in = plugin(sink).get_in_node_const("in");
        return present(converter_) && in->is_connected() && in->connection_id() == out_buffer(converter_) &&
               g_->get_buffer(out_buffer(converter_))->is_reader(sink, "in") &&
               link_into(sink).from_plugin == converter_;
    }

    std::string s1_, s2_, converter_;
};

// Reconnecting s1 clears away the path that leads to it, and the converter on that path now serves
// s2 too. It may lose s1 as a reader but must not be removed.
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
             // s1 needs width 200 after this, which the shared converter with its 100 cannot give,
             // so it has to be reconnected.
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
        // This holds for the plain reconnection as well: s1 still needs 100 there, yet it gets a
        // new converter and does not rejoin the shared one.
        EXPECT_NE(own, converter_);
        EXPECT_TRUE(plugin(s1_).get_in_node_const("in")->is_connected());
        EXPECT_EQ(plugin(s1_).get_in_node_const("in")->get_connection_props().get_int_value(names::width, 0),
                  c.s1_width);
        EXPECT_TRUE(g_->is_runnable());
    }
}

// Here the converter's own input is reconnected, so both readers are affected. The test asks only
// that each ends up with width 100 over a real link, not whether they still share a converter.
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

// Two separate paths through one plugin: "in" feeds "left", "in2" feeds "right".
class two_paths_plugin : public mxcore::media {
public:
    two_paths_plugin(const std::string& db_id, const std::string& graph_id) : media(db_id, graph_id)
    {
        set_info_value(names::interface_type, "converter");
        add_in_node("in");
        add_in_node("in2");
        add_out_node("left");
        add_out_node("right");
    }
    // Each output follows its own input alone, so losing "in" leaves what "right" emits unchanged.
    void update() override
    {
        set_current("left", get_in_node_const("in")->get_input_props());
        set_current("right", get_in_node_const("in2")->get_input_props());
    }
    // This and the next method describe the same pairs from either end and have to agree: "left"
    // belongs to "in", and "right" to "in2". They are what shows the two paths to be independent.
    std::vector<std::string> get_in_nodes_of_out_node(const std::string& out) const override
    {
        return {out == "left" ? "in" : "in2"};
    }
    std::vector<std::string> get_out_nodes_of_in_node(const std::string& in) const override
    {
        return {in == "in" ? "left" : "right"};
    }
};

inline constexpr const char* two_paths_id = "media/test/two-paths";

TEST_F(optimize_graph, reconnecting_an_out_node_leaves_a_converter_that_still_feeds_another_path)
{
    db_.register_plugin(two_paths_id, [](const std::string& db_id, const std::string& graph_id) {
        return ptr_refcount<mxcore::plugin>(new two_paths_plugin(db_id, graph_id));
    });
    const std::string other = add(mxtestkit::testsrc_id, properties{{"outs", new property_string("video")}}, "src2");
    const std::string s1 = add(mxtestkit::sink_id, properties{}, "s1");
    const std::string s2 = add(mxtestkit::sink_id, properties{}, "s2");
    // Naming the plugin as the branch makes connect() insert it between the source and s1, so it
    // counts as auto-inserted, like a converter the graph picked itself.
    ASSERT_TRUE(g_->connect(src_, "video", s1, "in", mxencode::branch{mxencode::evaluated_plugin(two_paths_id, {})}));
    const std::string converter = link_into(s1).from_plugin;
    ASSERT_TRUE(g_->is_auto_inserted(converter));
    // The second path is added by hand through the same converter, so it now has a reader that the
    // first source has nothing to do with.
    ASSERT_TRUE(g_->connect(other, "video", converter, "in2", 0));
    ASSERT_TRUE(g_->connect(converter, "right", s2, "in", 0));

    // s1 accepts the source's output directly, so the converter is no longer needed for it. Only
    // the second path is a reason to keep it.
    EXPECT_TRUE(g_->reconnect_out_node(src_, "video"));
    // s1 is joined to the source again; the converter keeps its other path.
    EXPECT_EQ(link_into(s1).from_plugin, src_);
    EXPECT_TRUE(plugin(s1).get_in_node_const("in")->is_connected());
    ASSERT_TRUE(present(converter));
    EXPECT_FALSE(plugin(converter).get_in_node_const("in")->is_connected());
    // An empty plugin id means that no link leads into the node, not even a sloppy one waiting to
    // be made.
    EXPECT_TRUE(link_into(converter, "in").from_plugin.empty());
    EXPECT_FALSE(g_->get_buffer(out_buffer(src_, "video"))->is_reader(converter, "in"));
    EXPECT_EQ(link_into(s2).from_plugin, converter);
    // The second path has to come through untouched: its link, its connection id and its entry
    // among the buffer's readers still match.
    EXPECT_EQ(plugin(s2).get_in_node_const("in")->connection_id(), out_buffer(converter, "right"));
    EXPECT_TRUE(g_->get_buffer(out_buffer(converter, "right"))->is_reader(s2, "in"));
}

} // namespace

} // namespace optimize_test
