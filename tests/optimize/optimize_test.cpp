// Bypass and disable flags, and what optimize() removes.
#include "optimize_fixture.h"

#include "mxbase/es.h"

namespace optimize_test {

// The link count is compared with the one taken before the call, which shows that bypassing leaves
// the connections alone. Clearing the flag is checked too, so it has to work in both directions.
TEST_F(optimize_graph, bypass_sets_only_the_flag_and_unknown_ids_raise)
{
    const std::string sink = add(mxtestkit::sink_id, properties{}, "sink");
    ASSERT_TRUE(g_->connect(src_, "video", sink, "in", 0));
    const auto links_before = g_->get_precise_connections().size();
    g_->bypass_plugin(sink, true);
    EXPECT_TRUE(g_->get_media_proxy_const(sink)->is_bypassed());
    EXPECT_FALSE(disabled(sink));
    EXPECT_EQ(g_->get_precise_connections().size(), links_before);
    g_->bypass_plugin(sink, false);
    EXPECT_FALSE(g_->get_media_proxy_const(sink)->is_bypassed());

    // Set up just before the calls that raise, so that what they report lands in the capture.
    mxcore::report_capture capture;
    EXPECT_THROW(g_->bypass_plugin("nobody", true), mxbase::es::arg);
    EXPECT_THROW(g_->disable_plugin("nobody", true), mxbase::es::arg);
}

// src -> dec -> conv1 -> enc1 -> sink1
//           \-> conv2 -> enc2 -> sink2
class two_branches : public optimize_graph {
protected:
    // The base call comes first because it makes g_ and src_. The converters get widths 100 and
    // 200, which keeps the two branches distinct. A fatal failure in here makes GoogleTest skip
    // the test body, so the tests can rely on the whole graph being connected.
    void SetUp() override
    {
        optimize_graph::SetUp();
        dec = add(mxtestkit::pass_id, properties{}, "dec");
        conv1 = add(mxtestkit::convert_id, width(100), "conv1");
        conv2 = add(mxtestkit::convert_id, width(200), "conv2");
        enc1 = add(mxtestkit::faulty_id, properties{}, "enc1");
        enc2 = add(mxtestkit::faulty_id, properties{}, "enc2");
        sink1 = add(mxtestkit::sink_id, properties{}, "sink1");
        sink2 = add(mxtestkit::sink_id, properties{}, "sink2");
        ASSERT_TRUE(g_->connect(src_, "video", dec, "in", 0));
        // Each pass links one branch from the shared decoder down to its sink. The tuples hold
        // copies of the ids.
        for (const auto& [conv, enc, sink] : {std::tuple{conv1, enc1, sink1}, std::tuple{conv2, enc2, sink2}}) {
            ASSERT_TRUE(g_->connect(dec, "out", conv, "in", 0));
            ASSERT_TRUE(g_->connect(conv, "out", enc, "in", 0));
            ASSERT_TRUE(g_->connect(enc, "out", sink, "in", 0));
        }
        // Settles that the graph could run beforehand, so a later is_runnable() check tells
        // something about optimize() alone.
        ASSERT_TRUE(g_->is_runnable());
    }
    std::string dec, conv1, conv2, enc1, enc2, sink1, sink2;
};

// The flag spreads from enc1 in both directions: down to sink1, which has no other input, and up
// to conv1, which feeds nothing else. It stops at dec, because dec still feeds conv2.
TEST_F(two_branches, disabling_an_encoder_takes_along_only_what_exists_for_it)
{
    g_->disable_plugin(enc1, true);
    for (const std::string& id : {enc1, conv1, sink1})
        EXPECT_TRUE(disabled(id)) << id;
    for (const std::string& id : {src_, dec, conv2, enc2, sink2})
        EXPECT_FALSE(disabled(id)) << id;

    // Switching it on again clears the same set.
    g_->disable_plugin(enc1, false);
    // Looks at the whole graph and not just at the three plugins, so a flag left behind anywhere
    // is noticed.
    for (const auto& [id, proxy] : g_->get_proxies())
        EXPECT_FALSE(proxy->is_disabled()) << id;

    // Disabled once more because the flags were just cleared, and optimize() is to remove exactly
    // this set.
    g_->disable_plugin(enc1, true);
    g_->optimize();
    for (const std::string& id : {enc1, conv1, sink1})
        EXPECT_FALSE(present(id)) << id;
    for (const std::string& id : {src_, dec, conv2, enc2, sink2})
        EXPECT_TRUE(present(id)) << id;
    // Removing one branch must leave the other complete, from the source to sink2.
    EXPECT_TRUE(g_->is_runnable());
}

// Here the flag reaches both branches below the decoder, since neither has another input, as well
// as the source above it. No proxy is left enabled.
TEST_F(two_branches, disabling_the_shared_decoder_takes_along_everything_it_alone_feeds)
{
    g_->disable_plugin(dec, true);
    // The source feeds only the decoder, so it goes along too.
    for (const auto& [id, proxy] : g_->get_proxies())
        EXPECT_TRUE(proxy->is_disabled()) << id;
}

TEST_F(two_branches, optimize_drops_branches_that_reach_no_exporter_or_need_configuration)
{
    // A branch that ends nowhere, and one through a plugin still to be configured.
    const std::string feeder = add(mxtestkit::convert_id, width(50), "feeder");
    // A pass-through with nothing connected to its out node. It takes feeder along, whose only
    // output goes to it.
    const std::string dead_end = add(mxtestkit::pass_id, properties{}, "dead-end");
    // Left without its required "level". Its sink has no other input and so must go with it.
    const std::string needy = add(needy_id, properties{}, "needy");
    const std::string needy_sink = add(mxtestkit::sink_id, properties{}, "needy-sink");
    // A sink that is never connected: being an exporter is not enough to stay in the graph.
    const std::string lonely = add(mxtestkit::sink_id, properties{}, "lonely");
    ASSERT_TRUE(g_->connect(dec, "out", feeder, "in", 0));
    ASSERT_TRUE(g_->connect(feeder, "out", dead_end, "in", 0));
    // Hangs on the source directly, so the source now feeds a branch that goes and one that stays.
    // It must survive for the sake of dec.
    ASSERT_TRUE(g_->connect(src_, "video", needy, "in", 0));
    ASSERT_TRUE(g_->connect(needy, "out", needy_sink, "in", 0));

    g_->optimize();
    for (const std::string& id : {feeder, dead_end, needy, needy_sink, lonely})
        EXPECT_FALSE(present(id)) << id;
    for (const std::string& id : {src_, dec, conv1, conv2, enc1, enc2, sink1, sink2})
        EXPECT_TRUE(present(id)) << id;
    EXPECT_TRUE(g_->is_runnable());
    // No remaining link may name a removed plugin at either end.
    for (const auto& link : g_->get_precise_connections())
        EXPECT_TRUE(present(link.from_plugin) && present(link.to_plugin));
}

TEST_F(two_branches, optimize_draws_the_graph_into_the_debug_directory_before_merging)
{
    // Clears away any earlier drawing, so that the file read below can only come from this
    // optimize() call.
    fs::remove(dir_ / "1_pre_consolidate.dot");
    g_->optimize();
    const std::string drawing = read_text("1_pre_consolidate.dot");
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test. A file that was not written reads as empty, gives npos and fails here.
    EXPECT_EQ(drawing.rfind("digraph", 0), 0u) << drawing.substr(0, 40);
    for (const std::string& id : {src_, dec, sink1, sink2})
        EXPECT_NE(drawing.find(id), std::string::npos) << id;
}

} // namespace optimize_test
