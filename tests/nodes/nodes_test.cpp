// Node propagation after an update, and the questions of what is still to be
// configured before a graph can run.
#include "nodes_fixture.h"

#include <functional>

namespace nodes_test {
namespace {

// Takes one graph per test through adding, connecting, configuring and removing plugins, then
// checks what became of its links, buffers and in nodes and whether it says it can run. A sloppy
// link is one that was asked for but not made on the nodes, and all_real() is true when none is
// left. It is true for a graph without links too, so a count of the links or a look at the in node
// has to show that a connection exists. The order of the connect() calls matters, because the
// update() that follows one can drop nodes or replace requirements that an earlier one relied on.
bool all_real(const mxencode::graph& g)
{
    for (const auto& link : g.get_precise_connections())
        if (link.sloppy)
            return false;
    return true;
}

// Every negative answer lacks something different: first everything, then all but the importer,
// then the exporter, then the connection. The filter is needed for the third step, as it gives a
// real link without adding an exporter.
TEST_F(nodes, a_graph_runs_only_with_an_importer_an_exporter_and_connections)
{
    EXPECT_FALSE(g.is_runnable());
    const std::string src = add("test/source", "src");
    EXPECT_FALSE(g.is_runnable());
    const std::string filter = add("test/two-in", "filter");
    ASSERT_TRUE(g.connect(src, "out", filter, "in", 7));
    EXPECT_FALSE(g.is_runnable()) << "no exporter";
    // The filter has to go before the sink comes, so that importer and exporter are both there and
    // the link alone is missing.
    g.remove_plugin(filter);
    const std::string sink = add("test/sink", "sink");
    EXPECT_FALSE(g.is_runnable()) << "no connection";
    ASSERT_TRUE(g.connect(src, "out", sink, "in", 7));
    EXPECT_TRUE(g.is_runnable());
}

TEST_F(nodes, a_missing_configuration_value_downstream_blocks_running_until_configured)
{
    const std::string src = add("test/source", "src");
    const std::string sink = add("test/needy-sink", "sink");
    ASSERT_TRUE(g.connect(src, "out", sink, "in", 7));
    // With the link known to be real, the refusal to run below can come only from the missing
    // "path".
    ASSERT_TRUE(all_real(g));

    EXPECT_FALSE(g.is_runnable());
    EXPECT_TRUE(g.has_unfulfilled_config_dependecies());
    // The entry put in beforehand shows that the query appends to the caller's vector and does not
    // clear it.
    std::vector<std::string> deps{"earlier"};
    g.get_unfulfilled_config_dependencies(sink, deps);
    EXPECT_EQ(deps, (std::vector<std::string>{"earlier", "path"}));
    std::map<std::string, std::vector<std::string>> per_plugin;
    g.get_unfulfilled_config_dependencies(per_plugin);
    // The whole map is compared, so an empty entry for the source, which needs nothing, would fail
    // here.
    EXPECT_EQ(per_plugin, (std::map<std::string, std::vector<std::string>>{{sink, {"path"}}}));

    g.configure_plugin(sink, {{"path", new property_string("/out")}});
    EXPECT_FALSE(g.has_unfulfilled_config_dependecies());
    EXPECT_TRUE(g.is_runnable());
}

TEST_F(nodes, a_sloppy_connection_blocks_running_until_its_upstream_is_final)
{
    const std::string src = add("test/needy-source", "src");
    const std::string sink = add("test/sink", "sink");
    // connect() returns true although the source cannot run without "key": the request is kept as
    // a sloppy link, and the sink's in node stays unconnected.
    ASSERT_TRUE(g.connect(src, "out", sink, "in", 7));
    ASSERT_EQ(g.get_precise_connections().size(), 1u);
    ASSERT_TRUE(g.get_precise_connections().front().sloppy);
    EXPECT_FALSE(in_node(sink, "in").is_connected());
    EXPECT_FALSE(g.is_runnable());

    // Configuring the upstream makes it final, and its waiting connection is made.
    g.configure_plugin(src, {{"key", new property_string("k")}});
    ASSERT_EQ(g.get_precise_connections().size(), 1u);
    EXPECT_FALSE(g.get_precise_connections().front().sloppy);
    EXPECT_TRUE(in_node(sink, "in").is_connected());
    EXPECT_TRUE(g.is_runnable());
}

TEST_F(nodes, connecting_one_in_node_makes_a_waiting_connection_of_another)
{
    const std::string late = add("test/needy-source", "late");
    const std::string src = add("test/source", "src");
    const std::string filter = add("test/two-in", "filter");
    ASSERT_TRUE(g.connect(late, "out", filter, "side", 7));
    ASSERT_TRUE(g.get_precise_connections().front().sloppy);

    // The upstream becomes final behind the graph's back; the next update of
    // the filter finds the waiting connection and makes it.
    g.get_media_proxy_const(late)->get_plugin()->configure({{"key", new property_string("k")}});
    // The source emits its default value 1 here. A value of 2 would make the filter drop "side",
    // and the waiting connection with it.
    ASSERT_TRUE(g.connect(src, "out", filter, "in", 7));
    EXPECT_EQ(g.get_precise_connections().size(), 2u);
    EXPECT_TRUE(all_real(g));
    EXPECT_TRUE(in_node(filter, "side").is_connected());
}

TEST_F(nodes, an_in_node_removed_by_the_update_loses_its_connection)
{
    const std::string side_src = add("test/source", "side-src");
    // The value 2 is what makes the filter's update() remove "side" once "in" is connected.
    const std::string src = add("test/source", "src", {{"value", new property_int(2)}});
    const std::string filter = add("test/two-in", "filter");
    // "side" has to be connected first. At this point "in" has no input, so its value reads as 0
    // and the filter keeps the node.
    ASSERT_TRUE(g.connect(side_src, "out", filter, "side", 7));
    ASSERT_EQ(g.get_buffers().size(), 1u);

    ASSERT_TRUE(g.connect(src, "out", filter, "in", 7));
    EXPECT_EQ(plugin_of(filter).get_in_node_const("side"), nullptr);
    ASSERT_EQ(g.get_precise_connections().size(), 1u);
    EXPECT_EQ(g.get_precise_connections().front().from_plugin, src);
    // The count stays at 1 because the buffer of the lost side connection goes while the one for
    // "in" is added.
    EXPECT_EQ(g.get_buffers().size(), 1u);
    EXPECT_FALSE(plugin_of(side_src).get_out_node_const("out")->is_connected());
    // The side source keeps its entry in the connection map, since at() would throw without one;
    // just its list of children is emptied.
    EXPECT_TRUE(g.get_connections().at(side_src).children.empty());
}

TEST_F(nodes, a_replaced_requirement_group_reconnects_the_in_node)
{
    const std::string src = add("test/source", "src");
    // With "side" unconnected the filter allows "in" values from 0 to 100 + 0 = 100; this source
    // raises the limit to 100 + 5 = 105. The value 1 offered to "in" fits both ranges, so it is
    // the replaced group that causes the reconnection, not a value that no longer fits.
    const std::string side_src = add("test/source", "side-src", {{"value", new property_int(5)}});
    const std::string filter = add("test/two-in", "filter");
    ASSERT_TRUE(g.connect(src, "out", filter, "in", 7));
    const auto group_before = in_node(filter, "in").get_active_requirement_groups().at("main");
    const std::string buffer_before = in_node(filter, "in").connection_id();

    // Connecting "side" gives "in" a new requirement group: "in" is connected
    // again, through a new buffer.
    ASSERT_TRUE(g.connect(side_src, "out", filter, "side", 7));
    EXPECT_NE(in_node(filter, "in").get_active_requirement_groups().at("main"), group_before);
    ASSERT_TRUE(in_node(filter, "in").is_connected());
    EXPECT_NE(in_node(filter, "in").connection_id(), buffer_before);
    EXPECT_EQ(g.get_precise_connections().size(), 2u);
    EXPECT_TRUE(all_real(g));
    EXPECT_EQ(g.get_buffers().size(), 2u);
}

// Connecting leads to an update, and the update hands out a new requirement object, which asks for
// another connection. Unless the graph stops after some rounds this would never end, so the test
// sets an upper limit of 10 updates and still expects one real link.
TEST_F(nodes, a_plugin_with_new_requirement_objects_on_every_update_is_reconnected_a_bounded_number_of_times)
{
    const std::string src = add("test/source", "src");
    const std::string sink = add("test/restless", "sink");
    const auto& plugin = dynamic_cast<const restless&>(plugin_of(sink));

    ASSERT_TRUE(g.connect(src, "out", sink, "in", 7));
    EXPECT_TRUE(in_node(sink, "in").is_connected());
    EXPECT_EQ(g.get_precise_connections().size(), 1u);
    EXPECT_TRUE(all_real(g));
    EXPECT_LE(plugin.updates, 10);

    // The counter runs on over the plugin's whole life, so the second limit applies to the
    // difference from here.
    const int before = plugin.updates;
    // The plugin never reads "x"; setting it merely starts another round of updates.
    g.configure_plugin(sink, {{"x", new property_int(1)}});
    EXPECT_TRUE(in_node(sink, "in").is_connected());
    EXPECT_EQ(g.get_precise_connections().size(), 1u);
    EXPECT_LE(plugin.updates - before, 10);
    EXPECT_TRUE(g.is_runnable());
}

TEST_F(nodes, configurable_property_ids_are_listed_for_the_plugins_that_have_them)
{
    const std::string src = add("test/source", "src");
    EXPECT_FALSE(g.has_configurable_propertys());
    std::map<std::string, std::vector<std::string>> none;
    g.get_configurable_property_ids(none);
    EXPECT_TRUE(none.empty());

    const std::string a = add("test/sink", "a");
    // This sink also requires "path", yet the lists below name only "level": a property counts as
    // configurable through its constraint, not through being required.
    const std::string b = add("test/needy-sink", "b");
    EXPECT_TRUE(g.has_configurable_propertys());

    // The caller's entries stay and are appended to; no entry appears for the source.
    std::map<std::string, std::vector<std::string>> ids{{a, {"mine"}}, {"other", {}}};
    g.get_configurable_property_ids(ids);
    EXPECT_EQ(ids, (std::map<std::string, std::vector<std::string>>{
                       {a, {"mine", "level"}}, {b, {"level"}}, {"other", {}}}));

    std::vector<std::string> one{"x"};
    g.get_configurable_property_ids(b, one);
    EXPECT_EQ(one, (std::vector<std::string>{"x", "level"}));
    (void)src;
}

TEST_F(nodes, asking_for_a_plugin_that_is_not_in_the_graph_reports_and_raises)
{
    // One plugin is present, so the lookup fails because of the unknown id and not because the
    // graph is empty.
    add("test/sink", "a");
    using ask = std::function<void(std::vector<std::string>&)>;
    const ask asks[] = {
        [&](std::vector<std::string>& out) { g.get_configurable_property_ids("nope", out); },
        [&](std::vector<std::string>& out) { g.get_unfulfilled_config_dependencies("nope", out); },
    };
    for (const ask& call : asks) {
        // Without this, the report of the first call would still be there for the second, and the
        // count of 1 below would fail.
        capture.clear();
        std::vector<std::string> out;
        try {
            call(out);
            // This failure does not end the test, so the report is still checked when nothing was
            // raised.
            ADD_FAILURE() << "no error raised";
        } catch (const mxbase::es::arg& e) {
            EXPECT_EQ(e.message(), "plugin not found");
        }
        const auto reports = capture.reports();
        ASSERT_EQ(reports.size(), 1u);
        const auto& r = reports.front();
        EXPECT_EQ(r.message, "plugin 'nope' not found in graph");
        EXPECT_EQ(r.category, "graph");
        EXPECT_EQ(r.kind, 8);
        EXPECT_EQ(r.severity, 3);
        EXPECT_EQ(r.source_path, "lib/mxencode/src/graph/graph");
        // A failed lookup must leave the caller's vector as it was.
        EXPECT_TRUE(out.empty());
    }
}

} // namespace
} // namespace nodes_test
