// Writing a graph as a description: the entries, their order and kinds.
#include "serialize_fixture.h"

namespace serialize_test {
namespace {

// Builds small graphs, has them write themselves into a property set and compares that set key by
// key. State is set through add and connect, or through graph_internals for disabled plugins,
// waiting links and port lists, before the graph is encoded. Plugin entries are read by position:
// they sort by graph id, so the chain added as source, pass, sink comes out as pass 0, sink 1,
// source 2.
class encode : public serialize_graph {
protected:
    // src (video only) -> pass -> sink, each link direct.
    void build_chain()
    {
        add(late_source_id, "src", properties{{"outs", text("video")}});
        add(mxtestkit::pass_id, "p", properties{{"note", text("kept")}});
        add(mxtestkit::sink_id, "dst");
        // The ids used here must match what add forms from plugin id and wanted name: "test/src"
        // and "src" give "egid:test/src#src".
        ASSERT_TRUE(g.connect(src, "video", pass, "in", 0));
        ASSERT_TRUE(g.connect(pass, "out", sink, "in", 0));
    }

    static const properties& entry(const properties& out, std::size_t index)
    {
        // A cast to a reference throws if the entry is not a property set. The result refers into
        // the list that out holds, so out must outlive it.
        return dynamic_cast<const properties&>(*out.get_list_value("plugins").at(index));
    }

    const std::string src = "egid:test/src#src";
    const std::string pass = "egid:media/dsp/pass#p";
    const std::string sink = "egid:media/exporter/sink#dst";
};

TEST_F(encode, an_empty_graph_gives_its_id_and_an_empty_plugin_list_only)
{
    const properties out = encoded(g);
    // Comparing the whole key set also shows that empty port lists add no keys.
    EXPECT_EQ(keys_of(out), (std::set<std::string>{"id", "plugins"}));
    EXPECT_EQ(out.get_string_value("id"), "g");
    EXPECT_TRUE(out.get_list_value("plugins").empty());
}

TEST_F(encode, plugins_come_in_graph_id_order_with_flags_configuration_and_the_links_into_them)
{
    build_chain();
    g.bypass_plugin(pass, true);
    graph_internals::disable(g, sink);
    const properties out = encoded(g);

    ASSERT_EQ(out.get_list_value("plugins").size(), 3u);
    const properties& p = entry(out, 0);
    EXPECT_EQ(p.get_string_value("id"), pass);
    // The default is the opposite of the expected value, so a missing key fails here instead of
    // passing as false.
    EXPECT_FALSE(p.get_bool_value("automatic", true));
    EXPECT_FALSE(p.get_bool_value("disabled", true));
    EXPECT_TRUE(p.get_bool_value("bypass", false));
    EXPECT_TRUE(p.get_properties_value("configuration").equals(plugin_of(g, pass).get_configuration()));
    ASSERT_EQ(p.get_list_value("inputs").size(), 1u);
    const auto& input = dynamic_cast<const properties&>(*p.get_list_value("inputs").at(0));
    // The upstream end carries the full graph id; the receiving end names only its node, as it
    // belongs to the plugin whose entry this is.
    EXPECT_EQ(input.get_string_value("from"), src + ">video:out");
    EXPECT_EQ(input.get_string_value("to"), "in:in");

    const properties& dst = entry(out, 1);
    EXPECT_EQ(dst.get_string_value("id"), sink);
    EXPECT_TRUE(dst.get_bool_value("disabled", false));

    // The source has no link into it: an empty list, still written.
    const properties& s = entry(out, 2);
    EXPECT_EQ(s.get_string_value("id"), src);
    ASSERT_TRUE(s.is_present("inputs"));
    EXPECT_TRUE(s.get_list_value("inputs").empty());
}

TEST_F(encode, a_link_still_waiting_for_its_upstream_is_written_like_a_made_one)
{
    add(late_source_id, "src");
    add(mxtestkit::sink_id, "dst");
    // Records the link and the parent and child ids but makes no buffer, so the entry checked
    // below cannot depend on one.
    graph_internals::add_sloppy_link(g, src, "audio", sink, "in");
    const properties out = encoded(g);
    const properties& dst = entry(out, 0);
    ASSERT_EQ(dst.get_list_value("inputs").size(), 1u);
    const auto& input = dynamic_cast<const properties&>(*dst.get_list_value("inputs").at(0));
    EXPECT_EQ(input.get_string_value("from"), src + ">audio:out");
}

TEST_F(encode, port_lists_are_written_and_sub_graphs_without_ports_left_out)
{
    // Each call stores a list for both directions, so "a" gets an empty out list and "b" an empty
    // in list. The key checks below show that those are dropped.
    graph_internals::set_sub_graph_ports(g, "a", {"egid:x#1>in"}, {});
    graph_internals::set_sub_graph_ports(g, "b", {}, {"egid:x#2>out"});
    graph_internals::set_ports(g, {"egid:x#3>in"}, {"egid:x#4>out", "egid:x#5>out"});
    const properties out = encoded(g);

    EXPECT_EQ(keys_of(out), (std::set<std::string>{"id", "plugins", "subs-ins", "subs-outs", "ins", "outs"}));
    const properties& sub_ins = out.get_properties_value("subs-ins");
    EXPECT_EQ(keys_of(sub_ins), std::set<std::string>{"a"});
    EXPECT_TRUE(sub_ins.get_list_value("a") == *texts({"egid:x#1>in"}));
    EXPECT_EQ(keys_of(out.get_properties_value("subs-outs")), std::set<std::string>{"b"});
    EXPECT_TRUE(out.get_list_value("ins") == *texts({"egid:x#3>in"}));
    EXPECT_TRUE(out.get_list_value("outs") == *texts({"egid:x#4>out", "egid:x#5>out"}));
}

TEST_F(encode, entries_of_the_same_keys_are_replaced_and_others_kept)
{
    properties out{{"id", text("old")}, {"ins", texts({"stale"})}, {"extra", new property_int(7)}};
    // Called directly because encoded() starts from an empty set, with nothing in it to replace or
    // keep.
    g.encode(out);
    EXPECT_EQ(out.get_string_value("id"), "g");
    EXPECT_EQ(out.get_int_value("extra", 0), 7);
    // No port list in the graph: an old "ins" is not replaced.
    EXPECT_TRUE(out.is_present("ins"));
}

} // namespace
} // namespace serialize_test
