// Merging identical plugins that read the same buffer.
#include "optimize_fixture.h"

#include <functional>

#include "mxcore/constraint_db.h"

namespace optimize_test {

// Builds graphs in which several plugins read one buffer, runs optimize() and checks which plugins
// are left and where their readers went. A merge shows in several places that have to agree: the
// plugins present, the link into a sink, the connection id of its in node and the readers of the
// buffer. The connections and settings have to be in place before optimize(), while links and
// buffers are looked up after it because it changes them. The tests go from plain duplicates
// through readers that refuse or still wait for a connection to pairs that must stay apart because
// their settings or inputs differ.
TEST_F(optimize_graph, identical_readers_of_one_buffer_are_merged_into_the_first)
{
    const std::string keeper = add(mxtestkit::convert_id, width(100), "conv-a");
    const std::string duplicate = add(mxtestkit::convert_id, width(100), "conv-b");
    // The width of 200 sets this converter apart from the other two, so it must survive although
    // it reads the same buffer.
    const std::string other = add(mxtestkit::convert_id, width(200), "conv-c");
    const std::string s1 = add(mxtestkit::sink_id, properties{}, "s1");
    const std::string s2 = add(mxtestkit::sink_id, properties{}, "s2");
    const std::string s3 = add(mxtestkit::sink_id, properties{}, "s3");
    // Two identical exporters on the source's own buffer.
    const std::string e1 = add(mxtestkit::sink_id, properties{}, "e1");
    const std::string e2 = add(mxtestkit::sink_id, properties{}, "e2");
    for (const auto& [conv, sink] : {std::pair{keeper, s1}, std::pair{duplicate, s2}, std::pair{other, s3}}) {
        ASSERT_TRUE(g_->connect(src_, "video", conv, "in", 0));
        ASSERT_TRUE(g_->connect(conv, "out", sink, "in", 0));
    }
    ASSERT_TRUE(g_->connect(src_, "video", e1, "in", 0));
    ASSERT_TRUE(g_->connect(src_, "video", e2, "in", 0));
    // The buffer has five readers now: the three converters and the two exporters. The id is kept
    // so that the same buffer can be checked after the merge, when only the duplicate may be
    // missing.
    const std::string source_buffer = out_buffer(src_, "video");

    g_->optimize();

    // Before the merge the drawing still shows both.
    const std::string before = read_text("1_pre_consolidate.dot");
    EXPECT_NE(before.find(duplicate), std::string::npos);
    EXPECT_NE(before.find(keeper), std::string::npos);

    EXPECT_FALSE(present(duplicate));
    ASSERT_TRUE(present(keeper));
    EXPECT_TRUE(present(other));
    // Identical exporters are not merged: e1 and e2 share plugin, configuration and buffer and
    // both stay. The same goes for s1 and s2, which end up on one buffer once their converters are
    // merged.
    EXPECT_TRUE(present(e1));
    EXPECT_TRUE(present(e2));

    // s2 reads the keeper's buffer now, beside s1.
    const std::string merged = out_buffer(keeper);
    const auto link = link_into(s2);
    EXPECT_EQ(link.from_plugin, keeper);
    EXPECT_EQ(link.from_node, "out");
    EXPECT_FALSE(link.sloppy);
    EXPECT_EQ(plugin(s2).get_in_node_const("in")->connection_id(), merged);
    const auto buffer = g_->get_buffer(merged);
    // The count together with the two names rules out a reader left behind by the duplicate.
    EXPECT_EQ(buffer->get_reader_count(), 2u);
    EXPECT_TRUE(buffer->is_reader(s1, "in"));
    EXPECT_TRUE(buffer->is_reader(s2, "in"));
    const auto& children = g_->get_connections().at(keeper).children;
    // Counting the entries, instead of just finding one, also catches a child that was entered
    // twice when its link moved.
    EXPECT_EQ(std::count(children.begin(), children.end(), s2), 1);
    // The source's buffer lost one reader: keeper, other, e1, e2.
    EXPECT_EQ(g_->get_buffer(source_buffer)->get_reader_count(), 4u);
    EXPECT_TRUE(g_->is_runnable());

    const std::string after = drawing_now("after.dot");
    EXPECT_EQ(after.find(duplicate), std::string::npos);
    EXPECT_NE(after.find(keeper), std::string::npos);
}

// Follows a merged converter to its end: it has to stay while one reader is left and go with the
// last one, though it was inserted for a single connection.
TEST_F(optimize_graph, merged_auto_inserted_converters_serve_both_branches_until_the_last_goes)
{
    // Each sink needs width 100: each connection inserts its own converter.
    const std::string s1 = add(mxtestkit::sink_id, width(100), "s1");
    const std::string s2 = add(mxtestkit::sink_id, width(100), "s2");
    ASSERT_TRUE(g_->connect(src_, "video", s1, "in", 2));
    ASSERT_TRUE(g_->connect(src_, "video", s2, "in", 2));
    const std::string c1 = link_into(s1).from_plugin;
    const std::string c2 = link_into(s2).from_plugin;
    // Two separate converters are the precondition; if the second sink had joined the first
    // converter, optimize() would have nothing to merge.
    ASSERT_NE(c1, c2);
    ASSERT_TRUE(g_->is_auto_inserted(c1));
    ASSERT_TRUE(g_->is_auto_inserted(c2));

    g_->optimize();
    // The graph chose these ids, so the keeper is worked out from their order: the smaller id
    // stays. The order is that of strings, in which "x10" comes before "x9".
    const std::string keeper = std::min(c1, c2);
    const std::string gone = std::max(c1, c2);
    EXPECT_FALSE(present(gone));
    EXPECT_EQ(link_into(s1).from_plugin, keeper);
    EXPECT_EQ(link_into(s2).from_plugin, keeper);
    EXPECT_EQ(g_->get_buffer(out_buffer(keeper))->get_reader_count(), 2u);

    // Taking one branch away leaves the converter the other still reads.
    ASSERT_TRUE(g_->disconnect(keeper, "out", s1, "in"));
    ASSERT_TRUE(present(keeper));
    EXPECT_TRUE(plugin(s2).get_in_node_const("in")->is_connected());
    EXPECT_EQ(plugin(s2).get_in_node_const("in")->connection_id(), out_buffer(keeper));
    EXPECT_FALSE(plugin(s1).get_in_node_const("in")->is_connected());

    // With the last branch the converter goes, and optimizing again works on
    // the plugins that are left (the connection map may still name it).
    ASSERT_TRUE(g_->disconnect(keeper, "out", s2, "in"));
    EXPECT_FALSE(present(keeper));
    EXPECT_NO_THROW(g_->optimize());
    // With the converter gone, nothing connects the source to the sinks, and no plugin is left
    // after optimize(), not even those that were added by hand.
    EXPECT_TRUE(g_->get_proxies().empty());
}

// When a duplicate goes, its reader has to be joined to the keeper's buffer, and the reader may
// refuse. The link must name the keeper either way; whether it is real or sloppy depends on
// whether a later attempt succeeds.
TEST_F(optimize_graph, a_reader_that_refuses_the_keepers_buffer_is_joined_again_or_left_asked_for)
{
    struct refusing_case {
        const char* name;
        int64_t refusals;
        bool joined;
    };
    // One refusal is overcome by trying again. The 100 has to exceed the attempts optimize()
    // makes, so that the link is still not made when it returns.
    for (const refusing_case c : {refusing_case{"refuses once", 1, true}, refusing_case{"refuses always", 100, false}}) {
        SCOPED_TRACE(c.name);
        // Each case starts from a new graph, so the plugins are added inside the loop and no
        // refusals carry over from the case before.
        fresh_graph();
        const std::string c1 = add(mxtestkit::convert_id, width(100), "conv-a");
        const std::string c2 = add(mxtestkit::convert_id, width(100), "conv-b");
        // The keeper's own reader refuses nothing, so a failure can come only from the reader that
        // has to move.
        const std::string t1 = add(picky_id, properties{{"refusals", new property_int(0)}}, "t1");
        const std::string t2 = add(picky_id, properties{{"refusals", new property_int(c.refusals)}}, "t2");
        const std::string s1 = add(mxtestkit::sink_id, properties{}, "s1");
        const std::string s2 = add(mxtestkit::sink_id, properties{}, "s2");
        for (const auto& [conv, picky, sink] : {std::tuple{c1, t1, s1}, std::tuple{c2, t2, s2}}) {
            ASSERT_TRUE(g_->connect(src_, "video", conv, "in", 0));
            ASSERT_TRUE(g_->connect(conv, "out", picky, "in", 0));
            ASSERT_TRUE(g_->connect(picky, "out", sink, "in", 0));
        }
        // Both branches have to work before the merge, also with 100 refusals set, so a graph that
        // cannot run afterwards got that way in optimize().
        ASSERT_TRUE(g_->is_runnable());

        mxcore::report_capture capture;
        g_->optimize();
        ASSERT_FALSE(present(c2));
        const auto link = link_into(t2);
        EXPECT_EQ(link.from_plugin, c1);
        // The one flag decides all the checks that follow: a reader that was not joined has a
        // sloppy link, is not listed at the buffer, has an unconnected in node and keeps the graph
        // from running.
        EXPECT_EQ(link.sloppy, !c.joined);
        const auto buffer = g_->get_buffer(out_buffer(c1));
        EXPECT_EQ(buffer->is_reader(t2, "in"), c.joined);
        EXPECT_EQ(plugin(t2).get_in_node_const("in")->is_connected(), c.joined);
        EXPECT_EQ(g_->is_runnable(), c.joined);
    }
}

// A link that was never made has no reader at any buffer, so moving the buffer's readers alone
// would miss it and leave it naming a removed plugin.
TEST_F(optimize_graph, a_sloppy_link_of_a_duplicate_moves_to_the_keeper_still_sloppy)
{
    const std::string c1 = add(mxtestkit::convert_id, width(100), "conv-a");
    const std::string c2 = add(mxtestkit::convert_id, width(100), "conv-b");
    const std::string s1 = add(mxtestkit::sink_id, properties{}, "s1");
    const std::string s2 = add(mxtestkit::sink_id, properties{}, "s2");
    // Needs a value no converter makes, so the retry in optimize fails too.
    const std::string s3 = add(mxtestkit::sink_id, properties{{"value", new property_int(7)}}, "s3");
    for (const auto& [conv, sink] : {std::pair{c1, s1}, std::pair{c2, s2}}) {
        ASSERT_TRUE(g_->connect(src_, "video", conv, "in", 0));
        ASSERT_TRUE(g_->connect(conv, "out", sink, "in", 0));
    }
    // The waiting link is entered directly, without connect(), so the duplicate has one real and
    // one sloppy link when optimize() starts.
    mxencode::graph_internals::add_sloppy_link(*g_, c2, "out", s3, "in");

    mxcore::report_capture capture;
    g_->optimize();
    ASSERT_FALSE(present(c2));
    ASSERT_TRUE(present(s3));
    const auto link = link_into(s3);
    // Only the upstream plugin of the link changes. It must not become real on the way, since s3
    // still cannot accept what the keeper emits.
    EXPECT_EQ(link.from_plugin, c1);
    EXPECT_TRUE(link.sloppy);
    EXPECT_FALSE(plugin(s3).get_in_node_const("in")->is_connected());
    EXPECT_FALSE(g_->get_buffer(out_buffer(c1))->is_reader(s3, "in"));
    // The real link of the same duplicate moves too and stays real, so the state is kept for each
    // link and not for the plugin as a whole.
    EXPECT_EQ(link_into(s2).from_plugin, c1);
    // The branches to s1 and s2 are complete, but the one sloppy link is enough to keep the graph
    // from running.
    EXPECT_FALSE(g_->is_runnable());
}

TEST_F(optimize_graph, a_keeper_with_two_outputs_takes_over_each_output_of_the_duplicate)
{
    const std::string keeper = add(split_id, properties{}, "split-a");
    const std::string duplicate = add(split_id, properties{}, "split-b");
    // Maps a splitter and its out node to the sink connected there, so that the sinks to be moved
    // can be found after their splitter is gone.
    std::map<std::pair<std::string, std::string>, std::string> sinks;
    for (const std::string& split : {keeper, duplicate}) {
        ASSERT_TRUE(g_->connect(src_, "video", split, "in", 0));
        for (const char* node : {"left", "right"}) {
            // The same name is asked for once per splitter, so the test goes by the id that add()
            // returns and not by the name.
            const std::string sink = add(mxtestkit::sink_id, properties{}, std::string("sink-") + node);
            ASSERT_TRUE(g_->connect(split, node, sink, "in", 0));
            sinks[{split, node}] = sink;
        }
    }
    g_->optimize();
    ASSERT_FALSE(present(duplicate));
    for (const char* node : {"left", "right"}) {
        SCOPED_TRACE(node);
        const std::string moved = sinks[{duplicate, node}];
        const auto link = link_into(moved);
        EXPECT_EQ(link.from_plugin, keeper);
        // The out node matters as much as the plugin: a sink from the duplicate's "left" that
        // landed on the keeper's "right" would get the wrong output.
        EXPECT_EQ(link.from_node, node);
        EXPECT_FALSE(link.sloppy);
        EXPECT_EQ(plugin(moved).get_in_node_const("in")->connection_id(), out_buffer(keeper, node));
        // The two readers are the keeper's own sink and the one moved from the same out node of
        // the duplicate.
        EXPECT_EQ(g_->get_buffer(out_buffer(keeper, node))->get_reader_count(), 2u);
    }
    EXPECT_TRUE(g_->is_runnable());
}

} // namespace optimize_test

namespace optimize_test {

// Both pass-throughs have equal configurations and read the same buffer, so the settings made on
// their proxies alone decide. A setting on one side has to prevent the merge, whether it sits on
// the plugin that would be kept or on the one that would go.
TEST_F(optimize_graph, readers_that_would_run_differently_are_not_merged)
{
    struct settings_case {
        const char* name;
        std::function<void(graph&, const std::string& a, const std::string& b)> set;
        bool merged;
    };
    // Constraints are compared as objects and not by content: this one set on both readers allows
    // the merge, while two separate empty ones, equal in content, prevent it.
    const ptr_refcount<mxcore::constraint_db> shared(new mxcore::constraint_db);
    const settings_case cases[] = {
        {"alike", [](graph&, const std::string&, const std::string&) {}, true},
        {"the same constraint on both",
         [&](graph& g, const std::string& a, const std::string& b) {
             g.add_proxy_track_run_constraint(a, shared, "in");
             g.add_proxy_track_run_constraint(b, shared, "in");
         },
         true},
        {"one bypassed", [](graph& g, const std::string&, const std::string& b) { g.bypass_plugin(b, true); }, false},
        {"one with a play window",
         [](graph& g, const std::string&, const std::string& b) { g.set_proxy_start_time(b, 1.0, "in"); }, false},
        {"one looping", [](graph& g, const std::string& a, const std::string&) { g.set_proxy_looping(a, true, ""); },
         false},
        {"one with a constraint",
         [&](graph& g, const std::string&, const std::string& b) {
             g.add_proxy_frame_bypass_constraint(b, shared, "in");
         },
         false},
        {"equal constraints that are distinct objects",
         [](graph& g, const std::string& a, const std::string& b) {
             g.add_proxy_track_run_constraint(a, ptr_refcount<mxcore::constraint_db>(new mxcore::constraint_db), "in");
             g.add_proxy_track_run_constraint(b, ptr_refcount<mxcore::constraint_db>(new mxcore::constraint_db), "in");
         },
         false},
    };
    for (const settings_case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_graph();
        const std::string a = add(mxtestkit::pass_id, properties{}, "pass-a");
        const std::string b = add(mxtestkit::pass_id, properties{}, "pass-b");
        for (const auto& [pass, sink] : {std::pair{a, std::string("s1")}, std::pair{b, std::string("s2")}}) {
            const std::string id = add(mxtestkit::sink_id, properties{}, sink);
            ASSERT_TRUE(g_->connect(src_, "video", pass, "in", 0));
            ASSERT_TRUE(g_->connect(pass, "out", id, "in", 0));
        }
        // The setting is made on a connected graph, right before optimize(), so nothing but this
        // step differs between the cases.
        c.set(*g_, a, b);
        g_->optimize();
        EXPECT_TRUE(present(a));
        // The first plugin stays in every case, so the presence of the second one shows whether
        // they were merged.
        EXPECT_EQ(present(b), !c.merged);
        EXPECT_TRUE(g_->is_runnable());
    }
}

// Sharing one buffer is not enough for a merge: all in nodes have to read the same buffers, or the
// readers of the removed mixer would get different data.
TEST_F(optimize_graph, readers_sharing_one_input_but_fed_otherwise_on_another_are_not_merged)
{
    struct inputs_case {
        const char* name;
        bool same_second_input;
    };
    for (const inputs_case c : {inputs_case{"the same second input", true}, inputs_case{"another second input", false}}) {
        SCOPED_TRACE(c.name);
        fresh_graph();
        const std::string other = add(mxtestkit::testsrc_id, properties{{"outs", new property_string("video")}}, "src2");
        const std::string m1 = add(mxtestkit::mix_id, properties{}, "mix-1");
        const std::string m2 = add(mxtestkit::mix_id, properties{}, "mix-2");
        const std::string s1 = add(mxtestkit::sink_id, properties{}, "s1");
        const std::string s2 = add(mxtestkit::sink_id, properties{}, "s2");
        ASSERT_TRUE(g_->connect(src_, "video", m1, "a", 0));
        ASSERT_TRUE(g_->connect(src_, "video", m2, "a", 0));
        ASSERT_TRUE(g_->connect(other, "video", m1, "b", 0));
        // In the second case m2 reads the first source on "a" and on "b", while m1 reads two
        // different sources. They agree on "a" alone.
        ASSERT_TRUE(g_->connect(c.same_second_input ? other : src_, "video", m2, "b", 0));
        ASSERT_TRUE(g_->connect(m1, "out", s1, "in", 0));
        ASSERT_TRUE(g_->connect(m2, "out", s2, "in", 0));
        // In the second case this is the first source's buffer, the one "a" reads as well, which
        // is why both in nodes are looked for in it below.
        const std::string m2_second = plugin(m2).get_in_node_const("b")->connection_id();

        g_->optimize();
        ASSERT_TRUE(present(m1));
        EXPECT_EQ(present(m2), !c.same_second_input);
        EXPECT_EQ(link_into(s2).from_plugin, c.same_second_input ? m1 : m2);
        if (!c.same_second_input) {
            // The kept mixer still reads both of its own inputs.
            EXPECT_EQ(plugin(m2).get_in_node_const("b")->connection_id(), m2_second);
            EXPECT_TRUE(g_->get_buffer(m2_second)->is_reader(m2, "a"));
            EXPECT_TRUE(g_->get_buffer(m2_second)->is_reader(m2, "b"));
        }
        EXPECT_TRUE(g_->is_runnable());
    }
}

// A buffer lists its readers by plugin and in node. If it went by plugin alone, joining "b" would
// find the mixer already there through "a", and one of the two connections would be lost.
TEST_F(optimize_graph, a_merge_that_leaves_one_plugin_reading_a_buffer_twice_keeps_both_in_nodes)
{
    // Two identical pass-throughs feed the two in nodes of one mixer; after
    // the merge the mixer reads the keeper's buffer on both.
    const std::string a = add(mxtestkit::pass_id, properties{}, "pass-a");
    const std::string b = add(mxtestkit::pass_id, properties{}, "pass-b");
    const std::string mix = add(mxtestkit::mix_id, properties{}, "mix");
    const std::string sink = add(mxtestkit::sink_id, properties{}, "sink");
    ASSERT_TRUE(g_->connect(src_, "video", a, "in", 0));
    ASSERT_TRUE(g_->connect(src_, "video", b, "in", 0));
    ASSERT_TRUE(g_->connect(a, "out", mix, "a", 0));
    ASSERT_TRUE(g_->connect(b, "out", mix, "b", 0));
    ASSERT_TRUE(g_->connect(mix, "out", sink, "in", 0));
    g_->optimize();
    ASSERT_FALSE(present(b));
    const std::string merged = out_buffer(a);
    for (const char* node : {"a", "b"}) {
        SCOPED_TRACE(node);
        EXPECT_EQ(plugin(mix).get_in_node_const(node)->connection_id(), merged);
        EXPECT_EQ(link_into(mix, node).from_plugin, a);
        EXPECT_TRUE(g_->get_buffer(merged)->is_reader(mix, node));
    }
    // One mixer counts as two readers here, one for each of its in nodes.
    EXPECT_EQ(g_->get_buffer(merged)->get_reader_count(), 2u);
    EXPECT_TRUE(g_->is_runnable());
}

} // namespace optimize_test
