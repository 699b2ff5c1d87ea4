// Connections, buffers and the insertion of a branch of converters.
#include "graph_fixture.h"
#include "mxbase/egid.h"
#include "mxencode/media_proxy.h"
#include "support/graph_internals.h"

namespace graph_test {
namespace {

using graph_access = mxencode::graph_internals;

using connections = graph_test;

// Both calls start at the same out node, so the second one has to join the buffer that the first
// one made. Links are counted per reader and buffers per out node, which is why two links go with
// one buffer here.
TEST_F(connections, one_out_node_feeds_two_in_nodes_through_one_buffer)
{
    const std::string src = add("test/source", "src");
    const std::string a = add("test/sink", "a");
    const std::string b = add("test/sink", "b");
    ASSERT_TRUE(g.connect(src, "out", a, "in", 7));
    // This form takes two endpoints, each a plugin id and its node joined by '>'. It must resolve
    // to the same out node as the call above, or a second buffer would appear.
    ASSERT_TRUE(g.connect(src + ">out", b + ">in:in", 7));
    ASSERT_EQ(g.get_buffers().size(), 1u);
    // The names refer to the graph's entry and don't copy it, so nothing that changes the buffers
    // may be called before the last check.
    const auto& [id, buffer] = *g.get_buffers().begin();
    EXPECT_EQ(id, "egid:buffer#0");
    EXPECT_EQ(buffer->get_reader_count(), 2u);
    EXPECT_EQ(buffer->get_writer(), src);
    EXPECT_EQ(plugin_of(a).get_in_node_const("in")->connection_id(), id);
    // Children are listed in the order in which they were connected.
    EXPECT_EQ(g.get_connections().at(src).children, (std::list<std::string>{a, b}));
    EXPECT_EQ(g.get_precise_connections().size(), 2u);
    EXPECT_EQ(g.get_buffer(id), buffer);
}

// Three out nodes write here: "out" and "out2" of the source and "out" of the pass plugin. Each
// needs its own buffer, and the numbering runs on across plugins: 0, 1, 2.
TEST_F(connections, buffers_are_numbered_per_graph)
{
    const std::string src = add("test/source", "src", config({{"second-out", new property_bool(true)}}));
    const std::string pass = add("media/dsp/pass", "pass");
    const std::string a = add("test/sink", "a");
    const std::string b = add("test/sink", "b");
    ASSERT_TRUE(g.connect(src, "out", pass, "in", 7));
    ASSERT_TRUE(g.connect(pass, "out", a, "in", 7));
    ASSERT_TRUE(g.connect(src, "out2", b, "in", 7));
    std::vector<std::string> instances;
    // This collects the numbers in the order in which the graph iterates its buffers. It doesn't
    // check which out node got which number.
    for (const auto& [id, buffer] : g.get_buffers())
        instances.push_back(mxbase::egid_instance(id));
    EXPECT_EQ(instances, (std::vector<std::string>{"0", "1", "2"}));
}

// The helper is handed the converters directly, so the test covers how a given branch is built and
// not how one is chosen. Two plugins plus two converters make four proxies, and the links src to
// first, first to second and second to sink make three, with one buffer each.
TEST_F(connections, a_branch_of_two_converters_is_inserted_link_by_link)
{
    const std::string src = add("test/source", "src");
    const std::string sink = add("test/sink", "sink");
    // Each element pairs a database id with a configuration. With empty properties a pass plugin
    // has no "need", so it accepts any value and hands it on unchanged.
    const mxencode::branch two{{"media/dsp/pass", properties()}, {"media/dsp/pass", properties()}};
    ASSERT_TRUE(graph_access::insert(g, src, "out", sink, "in", two));

    EXPECT_EQ(g.get_proxies().size(), 4u);
    EXPECT_EQ(g.get_buffers().size(), 3u);
    const auto& links = g.get_precise_connections();
    ASSERT_EQ(links.size(), 3u);
    auto it = links.begin();
    // The converters' ids are made up during the insertion, so the test can learn them only from
    // the links. They are copied because the disconnect below removes the links that hold them.
    const std::string first = it->to_plugin;
    EXPECT_EQ(it->from_plugin, src);
    ++it;
    const std::string second = it->to_plugin;
    EXPECT_EQ(it->from_plugin, first);
    ++it;
    // The last link has to start where the previous one ended; this shows that the three links
    // form one chain and are stored from source to sink.
    EXPECT_EQ(it->from_plugin, second);
    EXPECT_EQ(it->to_plugin, sink);
    for (const auto& l : links)
        EXPECT_FALSE(l.sloppy);
    EXPECT_TRUE(g.is_auto_inserted(first));
    EXPECT_TRUE(g.is_auto_inserted(second));
    EXPECT_EQ(g.get_connections().at(first).parents, std::list<std::string>{src});
    EXPECT_EQ(g.get_connections().at(second).children, std::list<std::string>{sink});
    for (const auto& [id, buffer] : g.get_buffers())
        EXPECT_EQ(buffer->get_reader_count(), 1u) << id;

    // Taking the connection apart from its last link dismantles the chain.
    ASSERT_TRUE(g.disconnect(second, "out", sink, "in"));
    // Only the link from the second converter to the sink was named, yet both converters and all
    // three buffers are gone. The two plugins that the test added itself remain.
    EXPECT_EQ(g.get_proxies().size(), 2u);
    EXPECT_TRUE(g.get_buffers().empty());
    EXPECT_TRUE(g.get_precise_connections().empty());
    EXPECT_FALSE(plugin_of(src).get_out_node_const("out")->is_connected());
}

// The source already feeds another sink before each failing insertion. The clean-up must therefore
// take back just what the insertion added and leave the shared buffer and its first reader alone.
TEST_F(connections, a_failed_insertion_leaves_nothing_behind)
{
    const std::string src = add("test/source", "src", config({{"value", new property_int(1)}}));
    const std::string other = add("test/sink", "other");
    ASSERT_TRUE(g.connect(src, "out", other, "in", 7));
    // The pointer is taken once, before the cases run, so the reader count is read from the
    // original buffer. The size check alone would not notice if the graph had swapped that buffer
    // for a new one.
    auto shared = g.get_buffers().begin()->second;

    struct failure {
        const char* what;
        std::string to;
        mxencode::branch converters;
    };
    // The source emits value 1 and the pass converter forwards it, so this sink, which needs 2,
    // turns the offer down at the end of the branch.
    const std::string picky = add("test/sink", "picky", config({{"need", new property_int(2)}}));
    // This one has no "need" and accepts the offer, then returns false from connect_in_node, so
    // the failure comes one step later than with the picky sink.
    const std::string refuser = add("test/refuser", "refuser");
    // The cases fail at different points of the chain. In the last one the first converter needs 9
    // and is offered 1, so the branch breaks at its start.
    const failure cases[] = {
        {"the destination refuses the offer", picky, {{"media/dsp/pass", properties()}}},
        {"the destination refuses the connection", refuser, {{"media/dsp/pass", properties()}}},
        {"a converter refuses the offer", picky,
         {{"media/dsp/pass", config({{"need", new property_int(9)}})}, {"media/dsp/pass", properties()}}},
    };
    // The cases run on one graph, so anything left by an earlier case would also upset the counts
    // of the next. The four proxies are src, other, picky and refuser.
    for (const auto& c : cases) {
        EXPECT_FALSE(graph_access::insert(g, src, "out", c.to, "in", c.converters)) << c.what;
        EXPECT_EQ(g.get_proxies().size(), 4u) << c.what;
        EXPECT_EQ(g.get_buffers().size(), 1u) << c.what;
        EXPECT_EQ(shared->get_reader_count(), 1u) << c.what;
        EXPECT_EQ(g.get_precise_connections().size(), 1u) << c.what;
        EXPECT_TRUE(plugin_of(src).get_out_node_const("out")->is_connected()) << c.what;
    }

    // An unconnected source is left unconnected by a failure.
    const std::string lone = add("test/source", "lone");
    // With no "value" configured this source emits 1, which picky refuses. Its out node had no
    // reader before, so here the undo must also return it to unconnected. The one buffer counted
    // below still belongs to src.
    EXPECT_FALSE(graph_access::insert(g, lone, "out", picky, "in", {{"media/dsp/pass", properties()}}));
    EXPECT_FALSE(plugin_of(lone).get_out_node_const("out")->is_connected());
    EXPECT_EQ(g.get_buffers().size(), 1u);

    // A converter the database does not know: the error reaches the caller,
    // and nothing stays behind.
    EXPECT_THROW(graph_access::insert(g, lone, "out", picky, "in", {{"media/dsp/none", properties()}}),
                 mxbase::es::arg);
    // The exception must undo as much as a plain false result does: no new buffer, and no out node
    // that believes it is connected.
    EXPECT_EQ(g.get_buffers().size(), 1u);
    EXPECT_FALSE(plugin_of(lone).get_out_node_const("out")->is_connected());
}

// Removing one of two readers must leave the buffer, the source's connected state and the other
// reader's link as they were.
TEST_F(connections, disconnect)
{
    const std::string src = add("test/source", "src");
    const std::string a = add("test/sink", "a");
    const std::string b = add("test/sink", "b");
    // Both plugins exist but have no link yet. That gives false and not an exception.
    EXPECT_FALSE(g.disconnect(src, "out", a, "in"));
    ASSERT_TRUE(g.connect(src, "out", a, "in", 7));
    ASSERT_TRUE(g.connect(src, "out", b, "in", 7));

    ASSERT_TRUE(g.disconnect(src, "out", a, "in"));
    EXPECT_FALSE(plugin_of(a).get_in_node_const("in")->is_connected());
    ASSERT_EQ(g.get_buffers().size(), 1u);
    EXPECT_EQ(g.get_buffers().begin()->second->get_reader_count(), 1u);
    EXPECT_TRUE(plugin_of(src).get_out_node_const("out")->is_connected());
    EXPECT_EQ(g.get_connections().at(src).children, std::list<std::string>{b});
    // The entry of the disconnected plugin stays in the connection map with an empty parent list;
    // at() would throw if it had been erased.
    EXPECT_TRUE(g.get_connections().at(a).parents.empty());
}

// An in node holds one link, while an out node may have many. The second connect drops the link
// from the first source, which was the only reader of that buffer, so the old buffer goes too and
// the count stays at 1.
TEST_F(connections, connecting_an_in_node_again_replaces_its_link)
{
    const std::string one = add("test/source", "one");
    const std::string two = add("test/source", "two");
    const std::string sink = add("test/sink", "sink");
    ASSERT_TRUE(g.connect(one, "out", sink, "in", 7));
    ASSERT_TRUE(g.connect(two, "out", sink, "in", 7));
    ASSERT_EQ(g.get_precise_connections().size(), 1u);
    EXPECT_EQ(g.get_precise_connections().front().from_plugin, two);
    EXPECT_EQ(g.get_buffers().size(), 1u);
    EXPECT_FALSE(plugin_of(one).get_out_node_const("out")->is_connected());
}

// Each of these calls names the node on one side and lets the graph find the one on the other.
// Value 4 meets "need" 4, so both links are accepted.
TEST_F(connections, connect_to_and_from_plugin_pick_the_nodes)
{
    const std::string src = add("test/source", "src", config({{"value", new property_int(4)}}));
    const std::string a = add("test/sink", "a", config({{"need", new property_int(4)}}));
    const std::string b = add("test/sink", "b", config({{"need", new property_int(4)}}));
    EXPECT_TRUE(g.connect_to_plugin(src, "out", a, 7));
    EXPECT_TRUE(g.connect_from_plugin(src, b, "in", 7));
    EXPECT_EQ(g.get_precise_connections().size(), 2u);

    // Clearing first makes the count of two reports below belong to the two failing calls alone.
    capture.clear();
    EXPECT_FALSE(g.connect_to_plugin(src, "nope", a, 7));
    EXPECT_TRUE(capture.has_report(std::string("plugin '") + src + "' does not have node 'nope'"));
    EXPECT_EQ(g.last_connection_failure().what, mxencode::connection_failure::cause::refused_by_plugin);
    EXPECT_EQ(g.last_connection_failure().missing_node, "nope");
    EXPECT_FALSE(g.connect_from_plugin(src, b, "nope", 7));
    // The failure record is read after each call because the next failure overwrites it. Here the
    // missing node is on the destination, so b is named as the plugin that refused.
    EXPECT_EQ(g.last_connection_failure().refused_by, b);
    EXPECT_EQ(g.last_connection_failure().missing_node, "nope");
    EXPECT_EQ(capture.report_count("graph"), 2u);
    EXPECT_EQ(capture.reports()[0].kind, 8);
}

// A refusal by the destination is an ordinary outcome: the call returns false and fills in the
// failure record, and nothing is sent to the reports.
TEST_F(connections, a_connection_the_destination_refuses_is_recorded_not_reported)
{
    const std::string src = add("test/source", "src", config({{"value", new property_int(1)}}));
    const std::string refuser = add("test/refuser", "refuser");
    EXPECT_FALSE(g.connect(src, "out", refuser, "in", 7));
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_EQ(capture.report_count(), 0u) << capture.reports().front().message;
    const mxencode::connection_failure& failure = g.last_connection_failure();
    EXPECT_EQ(failure.what, mxencode::connection_failure::cause::insertion_failed);
    EXPECT_EQ(failure.from_plugin, src);
    EXPECT_EQ(failure.to_plugin, refuser);
    EXPECT_TRUE(failure.chain.empty()) << "a direct link";
    EXPECT_EQ(failure.offered, config({{"value", new property_int(1)}}));
}

// Feeding pass from another source changes what it emits from 1 to 2, so its own links have to be
// made again. The call returns false because of one of those, and the record names pass and end,
// not the endpoints that were passed in.
TEST_F(connections, a_reconnection_that_fails_inside_a_connect_call_is_what_the_call_records)
{
    // src -> pass -> end and any, where end takes only value 1; then a
    // source of value 2 feeds pass, and pass can no longer reach end. The
    // reconnection of any, made after that of end, succeeds.
    const std::string src = add("test/source", "src", config({{"value", new property_int(1)}}));
    const std::string pass = add("media/dsp/pass", "pass");
    const std::string end = add("test/sink", "end", config({{"need", new property_int(1)}}));
    const std::string any = add("test/sink", "any");
    ASSERT_TRUE(g.connect(src, "out", pass, "in", 7));
    ASSERT_TRUE(g.connect(pass, "out", any, "in", 7));
    ASSERT_TRUE(g.connect(pass, "out", end, "in", 7));
    const std::string other = add("test/source", "other", config({{"value", new property_int(2)}}));

    EXPECT_FALSE(g.connect(other, "out", pass, "in", 7));
    const mxencode::connection_failure& failure = g.last_connection_failure();
    // The only converter among the fixture plugins forwards its input unchanged, so value 2 is
    // still 2 after any number of them and never meets "need" 1.
    EXPECT_EQ(failure.what, mxencode::connection_failure::cause::no_branch_within_depth);
    EXPECT_EQ(failure.from_plugin, pass);
    EXPECT_EQ(failure.to_plugin, end);
    EXPECT_EQ(failure.max_depth, 7);
    // This sink has no "need", so it takes value 2 as readily as 1. Its later success must not
    // wipe out the recorded failure.
    EXPECT_TRUE(plugin_of(any).get_in_node_const("in")->is_connected());
    EXPECT_EQ(capture.report_count(), 0u) << capture.reports().front().message;
}

// Two sinks read "out2" and one reads "out", so losing "out2" must cut both of its readers at
// once, not just the first one found.
TEST_F(connections, remove_out_node_connections_takes_every_reader)
{
    const std::string src = add("test/source", "src", config({{"second-out", new property_bool(true)}}));
    const std::string a = add("test/sink", "a");
    const std::string b = add("test/sink", "b");
    const std::string c = add("test/sink", "c");
    ASSERT_TRUE(g.connect(src, "out2", a, "in", 7));
    ASSERT_TRUE(g.connect(src, "out2", b, "in", 7));
    ASSERT_TRUE(g.connect(src, "out", c, "in", 7));
    // Dropping out2 from the source goes through the removal of its links.
    g.configure_plugin(src, config({{"second-out", new property_bool(false)}}));
    // Three links become one and two buffers become one. The link from "out" survives because that
    // node still exists and still emits value 1.
    ASSERT_EQ(g.get_precise_connections().size(), 1u);
    EXPECT_EQ(g.get_precise_connections().front().to_plugin, c);
    EXPECT_EQ(g.get_buffers().size(), 1u);
    EXPECT_FALSE(plugin_of(a).get_in_node_const("in")->is_connected());
    EXPECT_FALSE(plugin_of(b).get_in_node_const("in")->is_connected());
    EXPECT_EQ(g.get_connections().at(src).children, std::list<std::string>{c});
}

// With no links to make again there is nothing that can fail, so the result is true and callers
// need not check for links first.
TEST_F(connections, reconnect_without_connections_succeeds)
{
    const std::string src = add("test/source", "src");
    EXPECT_TRUE(g.reconnect_out_node(src, "out"));
}

// The lookup both writes a report and raises, with the same text in each. The graph has no buffers
// at all, so any id would do.
TEST_F(connections, buffer_lookups_report_and_raise)
{
    try {
        g.get_buffer("egid:buffer#9");
        // This is reached only if the lookup returns. It records a failure and leaves the test.
        FAIL();
    } catch (const mxbase::es::arg& e) {
        EXPECT_EQ(e.message(), "buffer 'egid:buffer#9' not found in graph");
    }
    EXPECT_TRUE(capture.has_report("buffer 'egid:buffer#9' not found in graph"));
}

// The unknown id is tried once as destination and once as source. In the first call the source is
// real, so a buffer made before the destination was looked up would show in the final check.
TEST_F(connections, unknown_plugins_raise_graph_id_not_found)
{
    const std::string src = add("test/source", "src");
    EXPECT_THROW(g.connect(src, "out", "ghost", "in", 7), mxbase::es::arg);
    EXPECT_THROW(g.connect("ghost", "out", src, "in", 7), mxbase::es::arg);
    EXPECT_TRUE(g.get_buffers().empty());
}

} // namespace
} // namespace graph_test
