// Template importers and their replacement by optimize(), and sub graphs.
#include "importer_fixture.h"

#include "mxbase/es.h"

namespace importer_test {

using mxencode::graph;

namespace {

constexpr const char* replace_category = "graph::replace_template_importer";

bool has_real_link(const graph& g, const std::string& from, const std::string& from_node, const std::string& to)
{
    for (const auto& link : g.get_precise_connections())
        if (link.from_plugin == from && link.from_node == from_node && link.to_plugin == to && !link.sloppy)
            return true;
    return false;
}

// An importer of anything with the out nodes "data" (no media type) and "mux"
// (a video stream), which names "mux" for every stream asked of it.
class chooser_importer : public mxcore::importer {
public:
    chooser_importer(const std::string& db_id, const std::string& graph_id) : importer(db_id, graph_id)
    {
        set_info_value(names::interface_type, names::interface_importer);
        set_configuration_constraint(names::url, new mxcore::constraint_string);
        add_in_node("in");
        add_out_node("data");
        add_out_node("mux");
        set_current("mux", properties{{names::media_type, mxtestkit::video_type()}});
    }
    bool preflight(const std::string&, const ptr_refcount<mxcore::reader>&) override { return true; }
    std::string select_out_node(const properties&) const override { return "mux"; }
};

} // namespace

TEST_F(importer_graph, the_stock_template_offers_audio_and_video_by_media_type_only)
{
    graph g("g", db_);
    const std::string t = g.add_importer_template("main", url_config(wav_), "tpl");
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(db_id_of(g, t), "media/importer/template/any");
    EXPECT_EQ(g.get_importers(), std::list<std::string>{t});
    auto plugin = g.get_media_proxy_const(t)->get_plugin();
    ASSERT_EQ(plugin->get_out_nodes().size(), 2u);
    for (const char* node : {"audio", "video"}) {
        SCOPED_TRACE(node);
        const mxcore::out_media_node* out = plugin->get_out_node_const(node);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->get_current().size(), 1u);
        EXPECT_TRUE(out->get_current().is_present(names::media_type));
    }
    // Never live: a connection from it waits, as a sloppy link.
    const std::string sink = g.add_plugin(mxmedia::null_exporter_id, "main", properties{}, "sink");
    ASSERT_TRUE(g.connect(t, "audio", sink, "in", 7));
    ASSERT_EQ(g.get_precise_connections().size(), 1u);
    EXPECT_TRUE(g.get_precise_connections().front().sloppy);
    EXPECT_FALSE(g.is_runnable());
}

TEST_F(importer_graph, optimize_replaces_a_template_keeping_its_connections_and_its_id)
{
    graph g("g", db_);
    const std::string t = g.add_importer_template("main", url_config(wav_), "tpl");
    const std::string audio_sink = g.add_plugin(mxmedia::null_exporter_id, "main", properties{}, "audio-sink");
    const std::string video_sink = g.add_plugin(mxmedia::null_exporter_id, "main", properties{}, "video-sink");
    ASSERT_TRUE(g.connect(t, "audio", audio_sink, "in", 7));
    ASSERT_TRUE(g.connect(t, "video", video_sink, "in", 7));

    mxcore::report_capture capture;
    g.optimize();

    ASSERT_EQ(g.get_alias_map().count(t), 1u);
    const std::string real = g.get_alias_map().at(t);
    EXPECT_EQ(db_id_of(g, real), mxmedia::wav_importer_id);
    EXPECT_EQ(g.get_media_proxy_const(t)->get_id(), real);
    EXPECT_EQ(g.resolve_graph_id(t), real);
    EXPECT_EQ(g.get_proxies().count(t), 0u);
    EXPECT_EQ(g.get_importers(), std::list<std::string>{real});
    EXPECT_EQ(g.get_media_proxy_const(real)->get_plugin()->get_origin(), "main");

    // The WAV file has no video: that node is reported and its branch goes
    // (the sink it fed reaches no importer any more); the audio link is real.
    EXPECT_TRUE(has_real_link(g, real, "audio", audio_sink));
    EXPECT_TRUE(capture.has_report("Unable to match node 'video' of template importer '" + t + "' to a real importer"));
    EXPECT_EQ(capture.report_count(replace_category), 1u);
    EXPECT_EQ(g.get_proxies().count(video_sink), 0u);
    EXPECT_TRUE(g.is_runnable());
}

TEST_F(importer_graph, two_template_nodes_for_one_real_node_connect_only_the_first)
{
    db_.register_plugin(
        "media/importer/template/twin",
        [](const std::string& db_id, const std::string& graph_id) {
            return ptr_refcount<mxcore::plugin>(new twin_template(db_id, graph_id));
        },
        5);
    graph g("g", db_);
    const std::string t = g.add_importer_template("main", url_config(wav_), "tpl");
    ASSERT_EQ(db_id_of(g, t), "media/importer/template/twin");
    const std::string first = g.add_plugin(mxmedia::null_exporter_id, "main", properties{}, "first");
    const std::string second = g.add_plugin(mxmedia::null_exporter_id, "main", properties{}, "second");
    ASSERT_TRUE(g.connect(t, "a2", second, "in", 7));
    ASSERT_TRUE(g.connect(t, "a1", first, "in", 7));

    mxcore::report_capture capture;
    g.optimize();
    const std::string real = g.resolve_graph_id(t);
    ASSERT_FALSE(real.empty());
    EXPECT_TRUE(has_real_link(g, real, "audio", first));
    EXPECT_TRUE(capture.has_report(
        "Unable to match new unique out node on real importer for template importer '" + t + "', node 'a2'"));
    EXPECT_EQ(g.get_proxies().count(second), 0u);
}

TEST_F(importer_graph, an_importer_that_names_its_out_node_itself_is_followed)
{
    db_.register_plugin(
        "media/importer/template/twin",
        [](const std::string& db_id, const std::string& graph_id) {
            return ptr_refcount<mxcore::plugin>(new twin_template(db_id, graph_id));
        },
        5);
    db_.register_plugin(
        "media/importer/chooser",
        [](const std::string& db_id, const std::string& graph_id) {
            return ptr_refcount<mxcore::plugin>(new chooser_importer(db_id, graph_id));
        },
        30);
    graph g("g", db_);
    const std::string t = g.add_importer_template("main", url_config(wav_), "tpl");
    const std::string first = g.add_plugin(mxmedia::null_exporter_id, "main", properties{}, "first");
    const std::string second = g.add_plugin(mxmedia::null_exporter_id, "main", properties{}, "second");
    ASSERT_TRUE(g.connect(t, "a1", first, "in", 7));
    ASSERT_TRUE(g.connect(t, "a2", second, "in", 7));

    mxcore::report_capture capture;
    g.optimize();
    const std::string real = g.resolve_graph_id(t);
    ASSERT_FALSE(real.empty());
    ASSERT_EQ(db_id_of(g, real), "media/importer/chooser");
    // Its answer holds though "mux" carries another media type; the second
    // template node it names the same out node for is the one reported.
    EXPECT_TRUE(has_real_link(g, real, "mux", first));
    EXPECT_TRUE(capture.has_report(
        "Unable to match new unique out node on real importer for template importer '" + t + "', node 'a2'"));
    EXPECT_EQ(capture.report_count(replace_category), 1u);
}

TEST_F(importer_graph, disconnect_takes_a_replaced_templates_id_for_its_real_importer)
{
    graph g("g", db_);
    const std::string t = g.add_importer_template("main", url_config(wav_), "tpl");
    const std::string sink = g.add_plugin(mxmedia::null_exporter_id, "main", properties{}, "sink");
    ASSERT_TRUE(g.connect(t, "audio", sink, "in", 7));
    mxcore::report_capture capture;
    g.optimize();
    const std::string real = g.resolve_graph_id(t);
    ASSERT_TRUE(has_real_link(g, real, "audio", sink));

    EXPECT_TRUE(g.disconnect(t, "audio", sink, "in"));
    EXPECT_FALSE(has_real_link(g, real, "audio", sink));
    EXPECT_FALSE(g.get_media_proxy_const(sink)->get_plugin()->get_in_node_const("in")->is_connected());
    // Once gone, and for ids the graph never knew, nothing matches.
    EXPECT_FALSE(g.disconnect(t, "audio", sink, "in"));
    EXPECT_FALSE(g.disconnect("nobody", "audio", sink, "in"));
}

TEST_F(importer_graph, a_template_no_importer_accepts_stays_with_its_links)
{
    graph g("g", db_);
    const std::string junk = write_file("junk.bin", "nothing any importer reads");
    const std::string t = g.add_importer_template("main", url_config(junk), "tpl");
    const std::string sink = g.add_plugin(mxmedia::null_exporter_id, "main", properties{}, "sink");
    ASSERT_TRUE(g.connect(t, "audio", sink, "in", 7));

    mxcore::report_capture capture;
    g.optimize();
    EXPECT_TRUE(capture.has_report("unable to find a suitable importer to replace template '" + t + "'"));
    EXPECT_EQ(capture.report_count(replace_category), 1u);
    EXPECT_EQ(g.get_proxies().count(t), 1u);
    EXPECT_EQ(g.get_proxies().count(sink), 1u);
    EXPECT_TRUE(g.get_alias_map().empty());
    ASSERT_EQ(g.get_precise_connections().size(), 1u);
    EXPECT_TRUE(g.get_precise_connections().front().sloppy);
    EXPECT_FALSE(g.is_runnable());
}

TEST_F(importer_graph, no_template_importer_in_the_database_raises)
{
    mxcore::plugin_db kit_only;
    mxtestkit::register_test_plugins(kit_only);
    graph g("g", kit_only);
    mxcore::report_capture capture;
    try {
        g.add_importer_template("main", url_config(wav_), "");
        FAIL() << "no error raised";
    } catch (const mxbase::es::arg& e) {
        EXPECT_EQ(e.message(), "no template importer found");
    }
    EXPECT_TRUE(capture.has_report("no template importer found"));
    EXPECT_TRUE(g.get_proxies().empty());
}

TEST_F(importer_graph, connect_sub_graphs_uses_only_free_in_ports)
{
    graph g("g", db_);
    properties source_config{{"outs", new property_string("a,b,c")}};
    const std::string src = g.add_plugin(mxtestkit::testsrc_id, "upper", source_config, "src");
    const std::string taken = g.add_plugin(mxtestkit::sink_id, "lower", properties{}, "taken");
    const std::string free1 = g.add_plugin(mxtestkit::sink_id, "lower", properties{}, "free1");
    const std::string free2 = g.add_plugin(mxtestkit::sink_id, "lower", properties{}, "free2");
    // A sloppy link already asks for the first in port.
    const std::string t = g.add_importer_template("elsewhere", url_config(wav_), "tpl");
    ASSERT_TRUE(g.connect(t, "audio", taken, "in", 7));

    mxencode::graph_internals::set_sub_graph_ports(g, "upper", {}, {src + ">a", src + ">b", src + ">c"});
    mxencode::graph_internals::set_sub_graph_ports(g, "lower", {taken + ">in", free1 + ">in", free2 + ">in"}, {});

    EXPECT_EQ(g.connect_sub_graphs("upper", "lower", false, 3), 2u);
    EXPECT_TRUE(has_real_link(g, src, "a", free1));
    EXPECT_TRUE(has_real_link(g, src, "b", free2));
    for (const auto& link : g.get_precise_connections()) {
        if (link.to_plugin == taken) {
            EXPECT_EQ(link.from_plugin, t);
        }
    }
    EXPECT_EQ(g.connect_sub_graphs("upper", "missing", false, 3), 0u);
    EXPECT_EQ(g.connect_sub_graphs("missing", "lower", true, 3), 0u);
}

TEST_F(importer_graph, sub_graph_members_are_the_plugins_of_that_origin)
{
    graph g("g", db_);
    const std::string b = g.add_plugin(mxtestkit::sink_id, "one", properties{}, "b");
    const std::string a = g.add_plugin(mxtestkit::sink_id, "one", properties{}, "a");
    g.add_plugin(mxtestkit::sink_id, "two", properties{}, "c");
    const std::list<std::string> expected = a < b ? std::list<std::string>{a, b} : std::list<std::string>{b, a};
    EXPECT_EQ(g.get_sub_graph_plugin_ids("one"), expected);
    const auto proxies = g.get_sub_graph_proxies("one");
    ASSERT_EQ(proxies.size(), 2u);
    EXPECT_EQ(proxies.begin()->first, expected.front());
    EXPECT_EQ(proxies.at(a)->get_id(), a);
    EXPECT_TRUE(g.get_sub_graph_plugin_ids("nobody").empty());
    EXPECT_TRUE(g.get_sub_graph_proxies("nobody").empty());
}

} // namespace importer_test
