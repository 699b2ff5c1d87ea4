// Adding importers for a URL: a given importer, the first one of the database
// that accepts the URL, and the failures of both.
#include "importer_fixture.h"

#include "mxbase/es.h"
#include "support/forward_reader.h"

#include <algorithm>
#include <cstring>

namespace importer_test {

using mxencode::graph;

TEST_F(importer_graph, add_importer_connects_the_importer_to_its_url_and_lists_it_once)
{
    graph g("g", db_);
    const std::string id = g.add_importer(mxmedia::wav_importer_id, "main", url_config(wav_), "src");
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(g.get_importers(), std::list<std::string>{id});
    EXPECT_EQ(g.get_connections().count(id), 1u);
    auto plugin = g.get_media_proxy_const(id)->get_plugin();
    EXPECT_EQ(plugin->get_origin(), "main");
    ASSERT_NE(plugin->get_in_node_const("in"), nullptr);
    EXPECT_EQ(plugin->get_in_node_const("in")->connection_id(), wav_);
    const mxcore::out_media_node* audio = plugin->get_out_node_const("audio");
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->get_current().get_int_value(names::sample_rate, 0), 8000);
}

TEST_F(importer_graph, add_importer_refusals_add_nothing)
{
    struct refusal {
        const char* name;
        std::string importer;
        properties config;
        const char* report;
        const char* hidden;  // text that must not show in the report
    };
    const refusal cases[] = {
        {"no url", mxmedia::wav_importer_id, properties{}, "\"url\" not found in importer configuration", ""},
        {"wrong format", mxmedia::wav_importer_id, url_config(y4m_), "failed on 'media/importer/wav'", ""},
        {"password", mxmedia::wav_importer_id, url_config("test://user:secret@host/tone"),
         "preflight for url 'test://user@host/tone' failed on 'media/importer/wav'", "secret"},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.name);
        graph g("g", db_);
        mxcore::report_capture capture;
        EXPECT_TRUE(g.add_importer(c.importer, "main", c.config, "src").empty());
        EXPECT_TRUE(g.get_proxies().empty());
        EXPECT_TRUE(g.get_importers().empty());
        EXPECT_TRUE(capture.has_report(c.report));
        if (*c.hidden) {
            EXPECT_FALSE(capture.has_report(c.hidden));
        }
    }
}

TEST_F(importer_graph, add_any_importer_tries_the_database_order_and_rewinds_after_each_refusal)
{
    // Both probes rank above the native importers; the first reads into the
    // source before refusing, the second notes where the reader stands.
    probe_behaviour greedy;
    greedy.consume = 12;
    probe_behaviour watcher;
    register_probe("media/importer/probe-greedy", 30, greedy);
    register_probe("media/importer/probe-watcher", 20, watcher);
    // Ranked below the WAV importer and accepting anything: never reached.
    probe_behaviour anything;
    anything.accept = true;
    register_probe("media/importer/probe-anything", 0, anything);

    graph g("g", db_);
    const std::string id = g.add_any_importer(wav_, "main", properties{}, std::string(), std::string());
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(db_id_of(g, id), mxmedia::wav_importer_id);
    EXPECT_EQ(*watcher.positions_seen, std::vector<int64_t>{0});
    EXPECT_TRUE(anything.positions_seen->empty());

    auto plugin = g.get_media_proxy_const(id)->get_plugin();
    EXPECT_EQ(plugin->get_configuration().get_string_value(names::url, std::string()), wav_);
    EXPECT_EQ(plugin->get_in_node_const("in")->connection_id(), wav_);
    EXPECT_EQ(plugin->get_out_node_const("audio")->get_current().get_int_value(names::sample_rate, 0), 8000);
    EXPECT_EQ(g.get_importers(), std::list<std::string>{id});
    EXPECT_EQ(g.get_connections().count(id), 1u);
}

TEST_F(importer_graph, add_any_importer_with_a_plugin_id_tries_only_that_importer)
{
    probe_behaviour anything;
    anything.accept = true;
    register_probe("media/importer/probe-anything", 0, anything);
    graph g("g", db_);
    // The Y4M importer refuses the WAV file; the WAV importer is not asked.
    EXPECT_TRUE(g.add_any_importer(wav_, "main", properties{}, mxmedia::y4m_importer_id, "").empty());
    EXPECT_TRUE(g.get_proxies().empty());
    const std::string id = g.add_any_importer(wav_, "main", properties{}, "media/importer/probe-anything", "x");
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(db_id_of(g, id), "media/importer/probe-anything");
}

TEST_F(importer_graph, add_any_importer_finds_each_stock_format_and_none_for_an_unknown_source)
{
    graph g("g", db_);
    EXPECT_EQ(db_id_of(g, g.add_any_importer(y4m_, "main", properties{}, "", "")), mxmedia::y4m_importer_id);
    EXPECT_EQ(db_id_of(g, g.add_any_importer("test:tone", "main", properties{}, "", "")),
              mxmedia::signal_importer_id);
    const std::string junk = write_file("junk.bin", "not a media file at all");
    EXPECT_TRUE(g.add_any_importer(junk, "main", properties{}, "", "").empty());
    EXPECT_EQ(g.get_proxies().size(), 2u);
    EXPECT_EQ(g.get_importers().size(), 2u);
}

TEST_F(importer_graph, a_scheme_without_reader_is_a_clean_failure)
{
    mxcore::ioutil::scheme_handlers none;
    none.make_reader = [] { return ptr_refcount<mxcore::reader>(); };
    mxcore::ioutil::register_scheme("noreader", none);
    graph g("g", db_);
    mxcore::report_capture capture;
    EXPECT_TRUE(g.add_any_importer("noreader://u:pw@h/x", "main", properties{}, "", "").empty());
    EXPECT_TRUE(g.add_importer(mxmedia::wav_importer_id, "main", url_config("noreader://u:pw@h/x"), "").empty());
    EXPECT_TRUE(g.get_proxies().empty());
    EXPECT_TRUE(capture.has_report("no reader for url 'noreader://u@h/x'"));
    EXPECT_FALSE(capture.has_report("pw@"));
    mxcore::ioutil::unregister_scheme("noreader");
}

// ioutil hands out the reader already set to its URL; the graph does not set
// it again (a reader may rewind or reopen there).
TEST_F(importer_graph, the_source_reader_gets_its_url_set_once)
{
    struct counting_reader : mxcore::reader {
        explicit counting_reader(int& count) : reader("counting-reader", ""), count_(count) {}
        void set_url(const std::string& url) override
        {
            ++count_;
            store_url(url);
        }
        int64_t seek(int64_t, int) override { return 0; }
        std::size_t read(void*, std::size_t) override { return 0; }
        int& count_;
    };
    int settings = 0;
    mxcore::ioutil::scheme_handlers handlers;
    handlers.make_reader = [&] { return ptr_refcount<mxcore::reader>(new counting_reader(settings)); };
    mxcore::ioutil::register_scheme("countingreader", handlers);
    probe_behaviour anything;
    anything.accept = true;
    register_probe("media/importer/probe-anything", 0, anything);

    graph g("g", db_);
    EXPECT_FALSE(g.add_any_importer("countingreader:x", "main", properties{}, "media/importer/probe-anything", "")
                     .empty());
    EXPECT_EQ(settings, 1);
    settings = 0;
    EXPECT_FALSE(g.add_importer("media/importer/probe-anything", "main", url_config("countingreader:y"), "").empty());
    EXPECT_EQ(settings, 1);
    mxcore::ioutil::unregister_scheme("countingreader");
}

TEST_F(importer_graph, a_source_that_passes_preflight_but_cannot_be_read_leaves_nothing)
{
    probe_behaviour broken;
    broken.accept = true;
    broken.fail_update = true;
    register_probe("media/importer/probe-broken", 30, broken);
    graph g("g", db_);
    EXPECT_THROW(g.add_any_importer(wav_, "main", properties{}, "", "src"), mxbase::es::arg);
    EXPECT_TRUE(g.get_proxies().empty());
    EXPECT_TRUE(g.get_importers().empty());
    EXPECT_TRUE(g.get_connections().empty());
    // The graph stays usable: the next importer is added as usual.
    EXPECT_FALSE(g.add_importer(mxmedia::wav_importer_id, "main", url_config(wav_), "src").empty());
}


// A Y4M stream with a wrong header is the Y4M importer's to refuse: an
// importer that takes anything, ranked below it, is not asked.
TEST_F(importer_graph, an_importer_that_finds_its_format_broken_ends_the_choice)
{
    probe_behaviour anything;
    anything.accept = true;
    register_probe("media/importer/probe-anything", 0, anything);
    struct broken_case {
        const char* header;
        const char* reason;
    };
    const broken_case cases[] = {
        {"YUV4MPEG2 W4 H4 F0:0", "invalid header tag 'F0:0'"},
        {"YUV4MPEG2 W4 H4 F-25:1", "invalid header tag 'F-25:1'"},
        {"YUV4MPEG2 W99999 H99999 F25:1", "picture size 99999x99999 is too large"},
    };
    for (const broken_case& c : cases) {
        SCOPED_TRACE(c.header);
        const std::string path = write_file("broken.y4m", std::string(c.header) + "\nFRAME\n" + std::string(24, 'x'));
        graph g("g", db_);
        mxcore::report_capture capture;
        try {
            g.add_any_importer(path, "main", properties{}, std::string(), std::string());
            ADD_FAILURE() << "no error raised";
        } catch (const mxbase::es::arg& e) {
            EXPECT_EQ(e.message(), "y4m file: '" + path + "': " + c.reason);
        }
        EXPECT_TRUE(capture.has_report(c.reason));
        EXPECT_TRUE(g.get_proxies().empty());
        EXPECT_TRUE(g.get_importers().empty());
    }
    EXPECT_TRUE(anything.positions_seen->empty());
    // A source that is no Y4M stream at all still goes on to the next importer.
    graph g("g", db_);
    const std::string other = write_file("other.y4m", "YUV4MPEGX W4 H4 F25:1\n");
    EXPECT_EQ(db_id_of(g, g.add_any_importer(other, "main", properties{}, "", "")), "media/importer/probe-anything");
}

// A source that reads forward only (a pipe) is opened once, each byte read
// from it once; every preflight and the chosen importer see it from its start.
TEST_F(importer_graph, a_forward_only_source_is_read_once_by_the_preflights_and_the_chosen_importer)
{
    const std::string wav = wav_bytes(8000, 800);
    int opened = 0;
    std::size_t given = 0;
    mxcore::ioutil::scheme_handlers handlers;
    handlers.make_reader = [&] {
        ++opened;
        return ptr_refcount<mxcore::reader>(new test_support::forward_reader(wav, &given));
    };
    mxcore::ioutil::register_scheme("forwardonly", handlers);
    graph g("g", db_);
    const std::string id = g.add_any_importer("forwardonly:tone.wav", "main", properties{}, "", "");
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(db_id_of(g, id), mxmedia::wav_importer_id);
    auto plugin = g.get_media_proxy_const(id)->get_plugin();
    EXPECT_EQ(plugin->get_out_node_const("audio")->get_current().get_int_value(names::sample_rate, 0), 8000);
    EXPECT_EQ(opened, 1);
    EXPECT_LE(given, wav.size());
    mxcore::ioutil::unregister_scheme("forwardonly");
}

} // namespace importer_test
