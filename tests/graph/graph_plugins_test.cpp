// Graph ids, adding, looking up, configuring and removing plugins.
#include <regex>

#include "graph_fixture.h"
#include "mxbase/egid.h"
#include "mxencode/media_proxy.h"

namespace graph_test {
namespace {

using plugins = graph_test;

// The whole text must match: the prefix, then exactly eight lowercase hex digits. The prefix goes
// into the pattern as it is, so it must not contain characters that are special in a regular
// expression.
bool has_hex_suffix(const std::string& text, const std::string& prefix)
{
    return std::regex_match(text, std::regex(prefix + "[0-9a-f]{8}"));
}

// The first plugin gets the wanted name as its instance. A repeated name gets an underscore and
// eight hex digits after it, and with no wanted name the digits stand alone.
TEST_F(plugins, ids_are_unique_and_never_reused)
{
    // The helper returns a reference. Storing a copy keeps the id usable after the plugin has been
    // removed below.
    const std::string first = add("test/source", "x");
    const std::string second = add("test/source", "x");
    EXPECT_EQ(mxbase::egid_entity(first), "test/source");
    EXPECT_EQ(mxbase::egid_instance(first), "x");
    EXPECT_TRUE(has_hex_suffix(mxbase::egid_instance(second), "x_")) << second;
    EXPECT_EQ(g.get_proxies().size(), 2u);

    // Empty wanted ids within one second still differ.
    const std::string a = add("test/source");
    const std::string b = add("test/source");
    EXPECT_TRUE(has_hex_suffix(mxbase::egid_instance(a), "")) << a;
    EXPECT_NE(a, b);

    // A removed plugin's id stays reserved.
    g.remove_plugin(first);
    const std::string again = add("test/source", "x");
    // The plugin is gone but its name is not free again, so an id kept from earlier can't come to
    // mean a different plugin.
    EXPECT_NE(again, first);
    EXPECT_NE(again, second);
}

// A wanted name that is already a full id with entity and instance is taken whole. It is not used
// as the instance part of a new id, as a short name like "x" would be.
TEST_F(plugins, wanted_entity_instance_id_is_used_unchanged)
{
    std::string wanted = mxbase::egid_new();
    mxbase::egid_set_entity(wanted, "test/source");
    mxbase::egid_set_instance(wanted, "mine");
    EXPECT_EQ(add("test/source", wanted), wanted);
}

// The lists follow the "interface.type" that each plugin sets in its info. The pass plugin calls
// itself a filter, so it belongs to neither list.
TEST_F(plugins, importers_and_exporters_are_listed_by_type)
{
    const std::string src = add("test/source", "src");
    const std::string sink = add("test/sink", "sink");
    const std::string pass = add("media/dsp/pass", "pass");
    EXPECT_EQ(g.get_importers(), std::list<std::string>{src});
    EXPECT_EQ(g.get_exporters(), std::list<std::string>{sink});
    EXPECT_TRUE(g.is_importer(src));
    EXPECT_FALSE(g.is_exporter(src));
    EXPECT_FALSE(g.is_importer(pass));
    // Being auto-inserted depends on how a plugin came into the graph, not on its database id:
    // this is the plugin that also serves as a converter, but here it was added by hand.
    EXPECT_FALSE(g.is_auto_inserted(pass));
    // Every added plugin has an entry in the connection map, even before it has any link.
    EXPECT_EQ(g.get_connections().size(), 3u);
}

struct add_failure {
    const char* db_id;
    // The reported text names the plugin, while the raised text is the same for any plugin.
    const char* report;
    const char* raised;
};

// The two cases fail at different stages. The first id isn't registered at all; the second is
// registered, but its plugin doesn't derive from the media class.
TEST_F(plugins, add_failures_report_then_raise_and_leave_the_graph_unchanged)
{
    const add_failure cases[] = {
        {"test/unknown", "info for plugin 'test/unknown' not found in plugin database",
         "info for plugin not found in plugin database"},
        {"test/plain", "plugin 'test/plain' is not a media plugin", "plugin is not a media plugin"},
    };
    for (const auto& c : cases) {
        // Reports pile up in the capture, so without this the second case would see two and fail
        // the check for exactly one.
        capture.clear();
        try {
            add(c.db_id);
            // This marks the test as failed but does not leave it, so the remaining case still
            // runs.
            ADD_FAILURE() << c.db_id << " was added";
        } catch (const mxbase::es::arg& e) {
            EXPECT_EQ(e.message(), c.raised);
        }
        ASSERT_EQ(capture.reports().size(), 1u) << c.db_id;
        EXPECT_EQ(capture.reports()[0].message, c.report);
        EXPECT_EQ(capture.reports()[0].category, "graph");
        EXPECT_EQ(capture.reports()[0].kind, 2);
        EXPECT_EQ(capture.reports()[0].severity, 3);
        EXPECT_TRUE(g.get_proxies().empty());
        EXPECT_TRUE(g.get_connections().empty());
    }
}

// The plugin object can be constructed; the exception comes only when the graph configures it. By
// then nothing of it may remain in the graph.
TEST_F(plugins, a_plugin_that_throws_while_configured_is_not_added)
{
    EXPECT_THROW(add("test/thrower", "t", config({{"throw", new property_bool(true)}})), mxbase::es::arg);
    EXPECT_TRUE(g.get_proxies().empty());
    EXPECT_TRUE(g.get_importers().empty());
}

TEST_F(plugins, unknown_ids_report_and_raise)
{
    EXPECT_THROW(g.get_media_proxy_const("nope"), mxbase::es::arg);
    EXPECT_THROW(g.remove_plugin("nope"), mxbase::es::arg);
    EXPECT_THROW(g.configure_plugin("nope", properties()), mxbase::es::arg);
    // One report for each of the three calls: the lookup, the removal and the configuration treat
    // an unknown id alike.
    EXPECT_EQ(capture.report_count("graph"), 3u);
    EXPECT_TRUE(capture.has_report("graph id 'nope' not found"));
}

// Three reconfigurations run one after the other on the same links: one that changes nothing, one
// that takes away an out node, and one that changes the emitted value. Each starts from the state
// that the previous one left.
TEST_F(plugins, configure_plugin_repairs_connections)
{
    const std::string src = add("test/source", "src", config({{"second-out", new property_bool(true)}}));
    const std::string a = add("test/sink", "a");
    const std::string b = add("test/sink", "b");
    ASSERT_TRUE(g.connect(src, "out", a, "in", 7));
    ASSERT_TRUE(g.connect(src, "out2", b, "in", 7));
    const auto before = g.get_precise_connections();

    // Nothing changes: the links stay as they are.
    g.configure_plugin(src, config({{"second-out", new property_bool(true)}}));
    EXPECT_EQ(g.get_precise_connections().size(), before.size());
    EXPECT_EQ(g.get_buffers().size(), 2u);

    // out2 disappears: its link and buffer go.
    g.configure_plugin(src, config({{"second-out", new property_bool(false)}}));
    ASSERT_EQ(g.get_precise_connections().size(), 1u);
    // The link from "out" outlives the loss of "out2", because its value is still the default 1.
    EXPECT_EQ(g.get_precise_connections().front().to_plugin, a);
    EXPECT_EQ(g.get_buffers().size(), 1u);
    EXPECT_FALSE(plugin_of(b).get_in_node_const("in")->is_connected());

    // A changed current value reconnects the node: the reader sees the new value.
    g.configure_plugin(src, config({{"value", new property_int(5)}}));
    // The node is fetched after the reconfiguration, so the checks see the link as it was made
    // again.
    const auto* in = plugin_of(a).get_in_node_const("in");
    ASSERT_TRUE(in->is_connected());
    // The value was 1 before. The fallback of 0 makes a missing value fail the check as well.
    EXPECT_EQ(in->get_connection_props().get_int_value("value", 0), 5);
}

// Here the change comes from the reading side: the source keeps offering 2 while the sink moves
// from needing 2 to needing 3. Converters can't help, since the fixture's pass plugin doesn't
// alter the value.
TEST_F(plugins, configure_plugin_reconnects_an_in_node_whose_requirements_changed)
{
    const std::string src = add("test/source", "src", config({{"value", new property_int(2)}}));
    const std::string sink = add("test/sink", "sink", config({{"need", new property_int(2)}}));
    ASSERT_TRUE(g.connect(src, "out", sink, "in", 7));

    // The sink now needs another value: the connection is made again and
    // refused, so the sink ends up unconnected.
    g.configure_plugin(sink, config({{"need", new property_int(3)}}));
    EXPECT_FALSE(plugin_of(sink).get_in_node_const("in")->is_connected());
    // The old link is not kept or restored when the new one is refused.
    EXPECT_TRUE(g.get_precise_connections().empty());
}

// A buffer lives as long as it has a reader. Removing the first of two sinks lowers the count from
// 2 to 1, and only removing the second one ends the buffer.
TEST_F(plugins, remove_plugin_keeps_a_shared_upstream_buffer)
{
    const std::string src = add("test/source", "src");
    const std::string a = add("test/sink", "a");
    const std::string b = add("test/sink", "b");
    ASSERT_TRUE(g.connect(src, "out", a, "in", 7));
    ASSERT_TRUE(g.connect(src, "out", b, "in", 7));
    ASSERT_EQ(g.get_buffers().size(), 1u);
    // Holding the pointer lets the checks confirm that the same buffer survives, not a new one
    // made in its place.
    auto buffer = g.get_buffers().begin()->second;

    g.remove_plugin(a);
    EXPECT_EQ(g.get_buffers().size(), 1u);
    EXPECT_EQ(buffer->get_reader_count(), 1u);
    EXPECT_TRUE(buffer->is_reader(b, "in"));
    EXPECT_TRUE(plugin_of(src).get_out_node_const("out")->is_connected());
    EXPECT_EQ(g.get_connections().at(src).children, std::list<std::string>{b});
    // Removal erases the plugin's own entry, whereas a mere disconnect leaves the entry with empty
    // lists.
    EXPECT_EQ(g.get_connections().count(a), 0u);

    // The last reader leaves: the buffer goes and the writer is told.
    g.remove_plugin(b);
    EXPECT_TRUE(g.get_buffers().empty());
    EXPECT_FALSE(plugin_of(src).get_out_node_const("out")->is_connected());
    EXPECT_TRUE(g.get_precise_connections().empty());
    // Removing connected plugins is normal work and must not produce a single report.
    EXPECT_TRUE(capture.reports().empty());
}

// When the writer goes, the buffer goes with it, and the reader that stays in the graph must be
// told, or its in node would still count as connected. Its entry remains, now without parents.
TEST_F(plugins, removing_the_writer_disconnects_its_readers)
{
    const std::string src = add("test/source", "src");
    const std::string a = add("test/sink", "a");
    ASSERT_TRUE(g.connect(src, "out", a, "in", 7));
    g.remove_plugin(src);
    EXPECT_TRUE(g.get_buffers().empty());
    EXPECT_FALSE(plugin_of(a).get_in_node_const("in")->is_connected());
    EXPECT_TRUE(g.get_connections().at(a).parents.empty());
    EXPECT_TRUE(g.get_importers().empty());
}

} // namespace
} // namespace graph_test
