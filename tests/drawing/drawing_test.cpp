// The graph's Graphviz drawing: its exact text, the escaping of property text,
// passwords, the buffers between plugins, and where and how the file is written.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "mxbase/file.h"
#include "mxcore/constraint.h"
#include "mxcore/media.h"
#include "mxcore/plugin_db.h"
#include "mxcore/property.h"
#include "mxcore/report.h"
#include "mxencode/graph.h"
#include "mxencode/media_proxy.h"
#include "support/graph_internals.h"

namespace drawing_test {
namespace {

using mxbase::ptr_refcount;
using mxcore::properties;
using mxcore::property_int;
using mxcore::property_string;
using mxencode::graph_internals;

// Importer with out node "out" emitting {"value": <"value", default 1>}.
class source : public mxcore::media {
public:
    source(const std::string& db_id, const std::string& graph_id) : media(db_id, graph_id)
    {
        set_info_value("interface.type", "importer");
        add_out_node("out");
    }
    void update() override
    {
        set_current("out", {{"value", new property_int(get_configuration().get_int_value("value", 1))}});
    }
};

// Passes its input on; it says what it changes and generates, and halves the
// quality at twice the data mass.
class filter : public mxcore::media {
public:
    filter(const std::string& db_id, const std::string& graph_id) : media(db_id, graph_id)
    {
        set_info_value("interface.type", "filter");
        add_in_node("in");
        add_out_node("out");
        set_changes_properties("out", {{"value", new property_int(1)}});
        set_generates_properties("out", {{"tag", new property_string("t")}});
    }
    void update() override { set_current("out", get_in_node_const("in")->get_input_props()); }
    float get_quality_change() const override { return 0.5f; }
    float get_data_mass_change() const override { return 2.0f; }
};

// Exporter with in node "in"; as "test/needy-sink" it cannot run without "path".
class sink : public mxcore::media {
public:
    sink(const std::string& db_id, const std::string& graph_id, bool needy) : media(db_id, graph_id)
    {
        set_info_value("interface.type", "exporter");
        add_in_node("in");
        if (needy)
            set_required_configuration({"path"});
    }
};

// A folder of its own under the system's temporary folder, removed afterwards.
class scratch_folder {
public:
    scratch_folder()
    {
        std::random_device random;
        path_ = std::filesystem::temp_directory_path() /
                ("mxencode-drawing-" + std::to_string(random()) + "-" + std::to_string(random()));
        std::filesystem::create_directories(path_);
    }
    ~scratch_folder()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string file(const std::string& name) const { return mxbase::fileutil::path_to_utf8(path_ / name); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

std::size_t count_of(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

class drawing : public ::testing::Test {
protected:
    drawing()
    {
        db.register_plugin("test/source", [](const std::string& d, const std::string& g) {
            return ptr_refcount<mxcore::plugin>(new source(d, g));
        });
        db.register_plugin("test/filter", [](const std::string& d, const std::string& g) {
            return ptr_refcount<mxcore::plugin>(new filter(d, g));
        });
        db.register_plugin("test/sink", [](const std::string& d, const std::string& g) {
            return ptr_refcount<mxcore::plugin>(new sink(d, g, false));
        });
        db.register_plugin("test/needy-sink", [](const std::string& d, const std::string& g) {
            return ptr_refcount<mxcore::plugin>(new sink(d, g, true));
        });
    }

    std::string add(const std::string& db_id, const std::string& wanted, const properties& cfg = properties(),
                    const std::string& origin = "test")
    {
        return g.add_plugin(db_id, origin, cfg, wanted);
    }

    // The drawing as written to a file.
    std::string drawn()
    {
        const std::string file = folder.file("graph.dot");
        g.print_graph_info(false, file);
        return mxbase::fileutil::get_file_content(file);
    }

    mxcore::plugin_db db;
    mxcore::report_capture capture;
    mxencode::graph g{"g", db};
    scratch_folder folder;
};

TEST_F(drawing, an_empty_graph_is_the_header_alone)
{
    EXPECT_EQ(drawn(), "digraph{\ngraph [rankdir = \"TD\"];\nnode [shape = \"ellipse\"]\n}\n");
}

TEST_F(drawing, a_chain_of_three_plugins_is_drawn_exactly)
{
    const std::string src = add("test/source", "src", {{"value", new property_int(1)}});
    const std::string mid = add("test/filter", "mid");
    const std::string out = add("test/needy-sink", "out");
    ASSERT_EQ(src, "egid:test/source#src");
    ASSERT_EQ(mid, "egid:test/filter#mid");
    ASSERT_EQ(out, "egid:test/needy-sink#out");
    ASSERT_TRUE(g.connect(src, "out", mid, "in", 7));
    ASSERT_TRUE(g.connect(mid, "out", out, "in", 7));

    // Clusters in graph-id order, then the links newest first.
    const std::string expected = R"(digraph{
graph [rankdir = "TD"];
node [shape = "ellipse"]
subgraph "cluster_egid:test/filter#mid" {
color = "black"
label = "test/filter\negid:test/filter#mid\nQuality change: 0.50\nData mass change: 2.00\n""in:\ egid:test/filter#midin" [label = "in:\ in\nconnection:\ egid:buffer#0\nproperties:\ value: 1"]
"in:\ egid:test/filter#midin" -> "out:\ egid:test/filter#midout" [color = "blue"]
"out:\ egid:test/filter#midout" [label = "out:\ out\nconnection:\ egid:buffer#1\nproperties:\ value: 1\nchanges properties:\ value: 1\ngenerates properties:\ tag: 't'"]
}
subgraph "cluster_egid:test/needy-sink#out" {
color = "black"
label = "test/needy-sink\negid:test/needy-sink#out\nunfulfilled config_deps: path\nQuality change: 1.00\nData mass change: 1.00\n""in:\ egid:test/needy-sink#outin" [label = "in:\ in\nconnection:\ egid:buffer#1\nproperties:\ value: 1"]
}
subgraph "cluster_egid:test/source#src" {
color = "black"
label = "test/source\negid:test/source#src\nconfiguration:\n value: 1Quality change: 1.00\nData mass change: 1.00\n""out:\ egid:test/source#srcout" [label = "out:\ out\nconnection:\ egid:buffer#0\nproperties:\ value: 1\nchanges properties:\ \ngenerates properties:\ "]
}
"out:\ egid:test/filter#midout" -> "egid:buffer#1" [color = "black"]
"egid:buffer#1" -> "in:\ egid:test/needy-sink#outin" [color = "black"]
"out:\ egid:test/source#srcout" -> "egid:buffer#0" [color = "black"]
"egid:buffer#0" -> "in:\ egid:test/filter#midin" [color = "black"]
}
)";
    EXPECT_EQ(drawn(), expected);
}

TEST_F(drawing, quotes_and_brackets_of_property_text_are_escaped)
{
    add("test/source", "src", {{"note", new property_string("say \"hi\" [x]\nbye")}});
    const std::string text = drawn();
    EXPECT_NE(text.find(R"(configuration:\n note: 'say \'hi\' \[x\]\nbye'Quality change)"), std::string::npos)
        << text;
}

TEST_F(drawing, urls_in_a_configuration_are_shown_without_their_password)
{
    ptr_refcount<mxcore::property_list> mirrors(new mxcore::property_list());
    mirrors->push_back(new property_string("http://guest:hunter2@mirror/a.wav"));
    add("test/source", "src",
        {{"url", new property_string("ftp://user:secret@host/a.wav")},
         {"backup", new properties({{"url", new property_string("sftp://me:pa55@store/b.wav")}})},
         {"mirrors", mirrors},
         {"title", new property_string("a:b@c")}});
    const std::string text = drawn();
    for (const char* password : {"secret", "pa55", "hunter2"})
        EXPECT_EQ(text.find(password), std::string::npos) << password << " in\n" << text;
    EXPECT_NE(text.find("ftp://user@host/a.wav"), std::string::npos) << text;
    EXPECT_NE(text.find("sftp://me@store/b.wav"), std::string::npos) << text;
    EXPECT_NE(text.find("http://guest@mirror/a.wav"), std::string::npos) << text;
    EXPECT_NE(text.find("title: 'a:b@c'"), std::string::npos) << "text that is no URL stays: " << text;
}

TEST_F(drawing, one_out_node_read_by_two_plugins_has_one_edge_into_its_buffer_and_one_out_per_reader)
{
    const std::string src = add("test/source", "src");
    const std::string a = add("test/sink", "a");
    const std::string b = add("test/sink", "b");
    ASSERT_TRUE(g.connect(src, "out", a, "in", 7));
    ASSERT_TRUE(g.connect(src, "out", b, "in", 7));
    const std::string text = drawn();
    EXPECT_EQ(count_of(text, "\"out:\\ egid:test/source#srcout\" -> \"egid:buffer#0\" [color = \"black\"]\n"), 1u)
        << text;
    EXPECT_EQ(count_of(text, "\"egid:buffer#0\" -> \"in:\\ egid:test/sink#ain\" [color = \"black\"]\n"), 1u);
    EXPECT_EQ(count_of(text, "\"egid:buffer#0\" -> \"in:\\ egid:test/sink#bin\" [color = \"black\"]\n"), 1u);
    EXPECT_EQ(count_of(text, " -> "), 3u);
}

TEST_F(drawing, a_waiting_connection_is_one_red_edge_without_a_buffer)
{
    const std::string src = add("test/source", "src");
    const std::string out = add("test/sink", "out");
    graph_internals::add_sloppy_link(g, src, "out", out, "in");
    const std::string text = drawn();
    EXPECT_EQ(count_of(text, " -> "), 1u) << text;
    EXPECT_NE(text.find("\"out:\\ egid:test/source#srcout\" -> \"in:\\ egid:test/sink#outin\" [color = \"red\"]\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("buffer"), std::string::npos);
}

TEST_F(drawing, disabled_clusters_are_grey_and_filled_and_inserted_ones_green)
{
    const std::string off = add("test/filter", "off");
    add("test/filter", "auto", properties(), mxcore::media::get_auto_origin());
    graph_internals::disable(g, off);
    const std::string text = drawn();
    EXPECT_NE(text.find("subgraph \"cluster_egid:test/filter#off\" {\ncolor = \"grey\"\nstyle = filled\nlabel = "),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("subgraph \"cluster_egid:test/filter#auto\" {\ncolor = \"green\"\nlabel = "),
              std::string::npos)
        << text;
    EXPECT_EQ(count_of(text, "style = filled"), 1u);
}

TEST_F(drawing, a_symbolic_link_at_the_target_is_replaced_and_its_file_left_alone)
{
    const std::string kept = folder.file("kept.txt");
    const std::string link = folder.file("link.dot");
    mxbase::fileutil::set_file_content(kept, "keep me");
    std::error_code ec;
    std::filesystem::create_symlink(folder.path() / "kept.txt", folder.path() / "link.dot", ec);
    if (ec)
        GTEST_SKIP() << "this system does not let the test make a symbolic link: " << ec.message();

    g.print_graph_info(false, link);
    EXPECT_FALSE(std::filesystem::is_symlink(folder.path() / "link.dot"));
    EXPECT_EQ(mxbase::fileutil::get_file_content(kept), "keep me");
    EXPECT_EQ(mxbase::fileutil::get_file_content(link).rfind("digraph{\n", 0), 0u);
}

TEST_F(drawing, an_empty_path_writes_nothing_and_an_unwritable_one_raises)
{
    g.print_graph_info(false, "");
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
    EXPECT_THROW(g.print_graph_info(false, folder.file("no-such-folder/graph.dot")), mxbase::es::call);
}

// Sets the debug directory for one test and puts the previous value back.
class debug_directory {
public:
    explicit debug_directory(const std::string& folder)
        : previous_(mxbase::env::get_env("MXENCODE_DEBUG_DIR"))
    {
        mxbase::env::set_env("MXENCODE_DEBUG_DIR", folder);
    }
    ~debug_directory() { mxbase::env::set_env("MXENCODE_DEBUG_DIR", previous_); }

private:
    std::string previous_;
};

TEST_F(drawing, the_drawing_on_demand_goes_to_the_debug_directory_with_a_listing)
{
    const std::string src = add("test/source", "src");
    const std::string out = add("test/needy-sink", "out");
    ASSERT_TRUE(g.connect(src, "out", out, "in", 7));
    const debug_directory here(mxbase::fileutil::path_to_utf8(folder.path()));
    EXPECT_EQ(mxencode::graph::debug_file_path("apa.dot"), folder.file("apa.dot"));

    mxcore::ds::set_channels("graph:debug");
    g.print_graph_info_tmp();
    mxcore::ds::reload_channels();

    EXPECT_EQ(mxbase::fileutil::get_file_content(folder.file("apa.dot")), drawn());
    std::string listing;
    for (const auto& print : capture.prints())
        if (print.channel == "graph:debug")
            listing += print.message;
    EXPECT_NE(listing.find(out + "     has unfulfilled config dependencies: path\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find("Buffers:\negid:buffer#0\n    readers:" + out + ", \n    writer: " + src + "\n"),
              std::string::npos)
        << listing;
    EXPECT_NE(listing.find("Connections:\n"), std::string::npos);
    EXPECT_NE(listing.find("Precise connections:\n" + src + " --> " + out + ",        out->in        ,  real\n"),
              std::string::npos)
        << listing;
}

TEST_F(drawing, graphviz_reads_the_drawing)
{
    if (std::system("dot -V > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "Graphviz's dot is not installed";
    const std::string src = add("test/source", "src", {{"note", new property_string("a \"b\" [c]")}});
    const std::string mid = add("test/filter", "mid");
    const std::string a = add("test/sink", "a");
    const std::string b = add("test/needy-sink", "b");
    ASSERT_TRUE(g.connect(src, "out", mid, "in", 7));
    ASSERT_TRUE(g.connect(mid, "out", a, "in", 7));
    ASSERT_TRUE(g.connect(mid, "out", b, "in", 7));
    const std::string file = folder.file("graph.dot");
    g.print_graph_info(false, file);
    const std::string command = "dot -Tsvg \"" + file + "\" -o \"" + folder.file("graph.svg") + "\"";
    EXPECT_EQ(std::system(command.c_str()), 0) << mxbase::fileutil::get_file_content(file);
}

} // namespace
} // namespace drawing_test
