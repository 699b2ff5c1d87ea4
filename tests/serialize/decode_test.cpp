// Rebuilding graphs from descriptions: round trips, sub graphs, importers and
// the order in which links are made again.
#include "serialize_fixture.h"

#include "mxbase/egid.h"
#include "mxcore/properties_text.h"

#include <algorithm>
#include <regex>

namespace serialize_test {
namespace {

// Decodes descriptions into graphs and checks the ids, links, flags and port lists that come out.
// The round-trip tests build the fixture's g by hand and end in expect_round_trip, which encodes
// it, rebuilds it in a second graph on the same database and compares both. The other tests write
// descriptions directly, to control entry order, ids and keys that a built graph would not give
// them. State that the public interface does not offer is set and read through graph_internals.
class decode : public serialize_graph {
protected:
    // A description without the sub-graph maps, which decode does not restore.
    static properties restorable(properties description)
    {
        // Works on its own copy, so the caller's set stays whole for the failure output.
        description.erase("subs-ins");
        description.erase("subs-outs");
        return description;
    }

    // Encodes g, keeps it as text, decodes what the text reads back as into
    // a new graph and compares what that writes, to the byte.
    void expect_round_trip()
    {
        const properties written = encoded(g);
        const std::string text = mxcore::write_properties_text(written);
        // Encoding the same graph twice must give the same text, or the byte comparison with the
        // rebuilt graph would prove nothing.
        EXPECT_EQ(mxcore::write_properties_text(encoded(g)), text);
        // Starts under another id, so that finding "g" afterwards proves the id came from the
        // description.
        mxencode::graph rebuilt("other", db);
        EXPECT_EQ(rebuilt.decode(mxcore::read_properties_text(text), false), "g");
        EXPECT_EQ(mxcore::write_properties_text(encoded(rebuilt)), mxcore::write_properties_text(restorable(written)));
        EXPECT_EQ(rebuilt.get_id(), "g");
        const properties again = encoded(rebuilt);
        EXPECT_TRUE(again.equals(restorable(written))) << "written:\n"
                                                       << written.to_string() << "\nrebuilt:\n"
                                                       << again.to_string();
        // Remaking the links must neither add a converter nor lose one.
        EXPECT_EQ(auto_inserted(rebuilt), auto_inserted(g));
        EXPECT_EQ(rebuilt.is_runnable(), g.is_runnable());
        // A failed lookup leaves a report behind even when the rebuilt graph happens to match.
        EXPECT_FALSE(capture.has_report("not found"));
    }
};

TEST_F(decode, a_round_trip_restores_ids_configurations_flags_links_and_port_lists)
{
    const std::string src = add(late_source_id, "src", properties{{"outs", text("video,audio")}});
    const std::string pass = add(mxtestkit::pass_id, "p", properties{{"note", text("kept")}});
    const std::string sink = add(mxtestkit::sink_id, "dst");
    const std::string audio_sink = add(mxtestkit::sink_id, "a");
    ASSERT_TRUE(g.connect(src, "video", pass, "in", 0));
    ASSERT_TRUE(g.connect(pass, "out", sink, "in", 0));
    ASSERT_TRUE(g.connect(src, "audio", audio_sink, "in", 0));
    // The flags and port lists are given values of their own here; left untouched, they would
    // match even if decode dropped them.
    g.bypass_plugin(pass, true);
    graph_internals::disable(g, audio_sink);
    graph_internals::set_ports(g, {pass + ">in"}, {pass + ">out:out"});
    // These ports go into the maps that restorable removes, so they are not expected back in the
    // rebuilt graph.
    graph_internals::set_sub_graph_ports(g, "s", {sink + ">in"}, {});

    expect_round_trip();
}

// A converter's id ("egid:media/dsp/...") sorts before those of the plugins
// it joins, so its downstream link is recorded before its upstream one.
TEST_F(decode, a_round_trip_keeps_a_converter_that_sorts_before_both_ends)
{
    const std::string src = add(late_source_id, "src", properties{{"outs", text("video")}});
    const std::string sink = add(late_sink_id, "dst", properties{{"width", new property_int(640)}});
    ASSERT_TRUE(g.connect(src, "video", sink, "in", 6));
    // Without exactly one inserted converter the round trip would not exercise the order of its
    // two links.
    ASSERT_EQ(auto_inserted(g).size(), 1u);

    expect_round_trip();
}

// Two converters whose ids sort against stream order: made in recorded
// order, the link into the first would undo the second's.
TEST_F(decode, converters_named_against_stream_order_are_linked_upstream_first)
{
    // The stream runs src, first, second, sink, but "#a" sorts before "#b", so going by id reaches
    // second before first.
    const std::string first = "egid:media/dsp/convert#b", second = "egid:media/dsp/convert#a";
    properties wide = plugin_entry(first, {input_entry("egid:test/src#src>video:out", "in:in")});
    // Marks the entry as a converter the graph inserted itself, which is what auto_inserted looks
    // for below.
    wide.set("automatic", new property_bool(true));
    wide.set("configuration", new properties{{"width", new property_int(640)}});
    properties tall = plugin_entry(second, {input_entry(first + ">out:out", "in:in")});
    tall.set("automatic", new property_bool(true));
    tall.set("configuration", new properties{{"height", new property_int(480)}});
    properties sink = plugin_entry("egid:test/sink#dst", {input_entry(second + ">out:out", "in:in")});
    sink.set("configuration", new properties{{"width", new property_int(640)}, {"height", new property_int(480)}});
    properties src = plugin_entry("egid:test/src#src");
    src.set("configuration", new properties{{"outs", text("video")}});

    // The list order is no help either: each entry stands before the one it takes its input from.
    g.decode(description("g", {tall, wide, sink, src}), false);

    EXPECT_EQ(auto_inserted(g), (std::vector<std::string>{second, first}));
    EXPECT_TRUE(g.is_runnable());
    std::vector<std::string> links;
    for (const auto& l : g.get_precise_connections())
        links.push_back(l.from_plugin + ">" + l.from_node + " " + l.to_plugin + ">" + l.to_node +
                        (l.sloppy ? " sloppy" : ""));
    // Sorted so that the comparison does not depend on the order in which connections are
    // returned. The three links must match exactly, so an extra converter or a link marked sloppy
    // fails the test.
    std::sort(links.begin(), links.end());
    EXPECT_EQ(links, (std::vector<std::string>{second + ">out egid:test/sink#dst>in",
                                               first + ">out " + second + ">in",
                                               "egid:test/src#src>video " + first + ">in"}));
}

// A port path ends its graph id at the first '>'.
TEST_F(decode, a_graph_id_wanted_with_a_raw_separator_keeps_its_links)
{
    const std::string src = add(late_source_id, "src", properties{{"outs", text("video")}});
    const std::string pass = add(mxtestkit::pass_id, "egid:media/dsp/pass#a>b");
    EXPECT_EQ(pass.find('>'), std::string::npos) << pass;
    // The separator is escaped rather than dropped: reading the instance part back gives the
    // wanted name.
    EXPECT_EQ(mxbase::egid_instance(pass), "a>b");
    const std::string sink = add(mxtestkit::sink_id, "dst");
    ASSERT_TRUE(g.connect(src, "video", pass, "in", 0));
    ASSERT_TRUE(g.connect(pass, "out", sink, "in", 0));

    expect_round_trip();
}

TEST_F(decode, every_entry_read_is_traced_in_list_order)
{
    // "#z" comes before "#a" so that list order and sorted order give different traces.
    g.decode(description("d", {plugin_entry("egid:media/dsp/pass#z"), plugin_entry("egid:media/dsp/pass#a")}),
             false);
    EXPECT_EQ(capture.traces(),
              (std::vector<std::string>{"read id 'egid:media/dsp/pass#z'\n", "read id 'egid:media/dsp/pass#a'\n"}));
}

TEST_F(decode, a_sub_graph_keeps_its_id_until_it_is_taken)
{
    // The suffix has the form of a UUID: groups of 8, 4, 4, 4 and 12 hexadecimal digits.
    const std::regex suffixed("^sub-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$");
    properties with_ins = description("sub", {plugin_entry("egid:media/dsp/pass#p")});
    with_ins.set("ins", texts({"egid:media/dsp/pass#p>in"}));
    const properties plain = description("sub", {plugin_entry("egid:media/dsp/pass#q")});
    const properties own_id = description("g", {plugin_entry("egid:media/dsp/pass#r")});

    // Plain lists no ports, so decoding it twice does not take "sub", and neither does it stop
    // with_ins from getting that id. Once with_ins has recorded its in port under "sub", the next
    // decode gets a suffixed id.
    EXPECT_EQ(g.decode(plain, true), "sub");
    EXPECT_EQ(g.decode(plain, true), "sub");
    EXPECT_EQ(g.decode(with_ins, true), "sub");
    const std::string second = g.decode(with_ins, true);
    EXPECT_TRUE(std::regex_match(second, suffixed)) << second;
    // The id of the enclosing graph counts as taken as well, and g keeps it.
    EXPECT_TRUE(std::regex_match(g.decode(own_id, true), std::regex("^g-[0-9a-f-]{36}$")));
    EXPECT_EQ(g.get_id(), "g");

    // Two plugins from the two plain decodes and one from the first with_ins.
    EXPECT_EQ(g.get_sub_graph_plugin_ids("sub").size(), 3u);
    ASSERT_EQ(g.get_sub_graph_plugin_ids(second).size(), 1u);
    // The second copy got a new graph id; its port path names that one.
    const std::string copy = g.get_sub_graph_plugin_ids(second).front();
    EXPECT_NE(copy, "egid:media/dsp/pass#p");
    EXPECT_EQ(graph_internals::sub_graph_in_ports(g).at(second), std::list<std::string>{copy + ">in"});
    EXPECT_EQ(graph_internals::sub_graph_in_ports(g).at("sub"),
              std::list<std::string>{"egid:media/dsp/pass#p>in"});
}

TEST_F(decode, the_sub_graph_maps_are_read_from_the_sub_keys_only_for_a_whole_graph)
{
    properties d = description("d", {plugin_entry("egid:media/dsp/pass#p")});
    d.set("sub-ins", new properties{{"s", texts({"egid:media/dsp/pass#p>in"})}});
    d.set("sub-outs", new properties{{"s", texts({"egid:media/dsp/pass#p>out"})}});
    d.set("subs-ins", new properties{{"t", texts({"egid:media/dsp/pass#p>in"})}});
    // Present beforehand to show that decoding a whole graph replaces the maps: "old" is missing
    // from both expected results.
    graph_internals::set_sub_graph_ports(g, "old", {"x>in"}, {"x>out"});

    g.decode(d, false);
    EXPECT_EQ(graph_internals::sub_graph_in_ports(g),
              (std::map<std::string, std::list<std::string>>{{"s", {"egid:media/dsp/pass#p>in"}}}));
    EXPECT_EQ(graph_internals::sub_graph_out_ports(g),
              (std::map<std::string, std::list<std::string>>{{"s", {"egid:media/dsp/pass#p>out"}}}));

    // Decoded as a sub graph, the same description leaves the map without "s".
    mxencode::graph other("o", db);
    other.decode(d, true);
    EXPECT_FALSE(graph_internals::sub_graph_in_ports(other).count("s"));
}

TEST_F(decode, the_id_chooses_template_importer_or_plugin)
{
    properties tmpl = plugin_entry("egid:media/importer/template/whatever#t");
    tmpl.set("configuration", new properties{{names::url, text("test:tone")}});
    properties importer = plugin_entry("egid:media/importer/signal#i");
    importer.set("configuration", new properties{{names::url, text("test:tone?seconds=0.1")}});

    g.decode(description("d", {tmpl, importer, plugin_entry("egid:media/dsp/pass#p")}), false);

    // The template entry keeps the graph id it was written with, although the plugin behind it is
    // registered under a different database id.
    EXPECT_EQ(plugin_of(g, "egid:media/importer/template/whatever#t").get_info().get("db.id"),
              "media/importer/template/any");
    EXPECT_EQ(g.get_importers().size(), 2u);
    EXPECT_TRUE(g.is_importer("egid:media/importer/signal#i"));
    EXPECT_FALSE(g.is_importer("egid:media/dsp/pass#p"));
    // The origin of each plugin is the id of the description it was read from.
    for (const auto& [id, proxy] : g.get_proxies())
        EXPECT_EQ(proxy->get_plugin()->get_origin(), "d") << id;
}

TEST_F(decode, an_importer_that_cannot_be_added_fails_the_lookup)
{
    properties importer = plugin_entry("egid:media/importer/signal#i");
    importer.set("configuration", new properties{{names::url, text("nosuch:thing")}});
    try {
        g.decode(description("d", {importer}), false);
        FAIL() << "no error";
    } catch (const mxbase::es::arg& e) {
        // The failure surfaces when the entry's graph id is looked up, so the message speaks of
        // the id and not of the url.
        EXPECT_EQ(e.message(), "graph id not found");
    }
}

// Upstream ids of another scheme than the entity-instance ids.
TEST_F(decode, a_foreign_scheme_in_from_is_not_supported)
{
    const struct {
        const char* from;
        const char* message;
    } cases[] = {
        {"graph:other>out:out", "sub graphs not supported yet..."},
        {"file:x>out:out", "unknown scheme file"},
        {"plain>out:out", "unknown scheme "},
    };
    // Each case needs a new graph, because a failed decode leaves plugins behind.
    for (const auto& c : cases) {
        mxencode::graph h("h", db);
        // The bad input sits in the middle entry. That plugin is added before its link is made, so
        // "#a" and "#b" remain and "#c" is never reached, which gives the count of 2 below.
        const properties d = description("d", {plugin_entry("egid:media/dsp/pass#a"),
                                                plugin_entry("egid:media/dsp/pass#b", {input_entry(c.from, "in")}),
                                                plugin_entry("egid:media/dsp/pass#c")});
        try {
            h.decode(d, false);
            // ADD_FAILURE does not leave the function, so the remaining cases still run.
            ADD_FAILURE() << c.from << ": no error";
        } catch (const mxbase::es::unsupp& e) {
            EXPECT_EQ(e.message(), c.message);
            EXPECT_EQ(e.file(), "lib/mxencode/src/graph/graph_decode");
        }
        // The plugins read before stay.
        EXPECT_EQ(h.get_proxies().size(), 2u) << c.from;
    }
}

} // namespace
} // namespace serialize_test
