#include "mxbase/es.h"
#include "mxcore/media.h"
#include "mxcore/names.h"
#include "mxcore/plugin_db.h"
#include "mxcore/report.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using mxbase::ptr_refcount;
using mxcore::plugin;
using mxcore::plugin_db;

namespace {

class counted_plugin : public mxcore::media {
public:
    counted_plugin(const std::string& db_id, const std::string& graph_id) : media(db_id, graph_id)
    {
        add_out_node("out");
    }
};

// A factory that counts the instances it makes.
plugin_db::factory counting_factory(std::atomic<int>& made)
{
    return [&made](const std::string& db_id, const std::string& graph_id) {
        ++made;
        return ptr_refcount<plugin>(new counted_plugin(db_id, graph_id));
    };
}

class plugin_db_test : public ::testing::Test {
protected:
    std::atomic<int> made{0};
    plugin_db db;

    void add(const std::string& id, int32_t rank = 0) { db.register_plugin(id, counting_factory(made), rank); }
};

} // namespace

TEST_F(plugin_db_test, find_plugins_orders_by_rank_then_id_and_matches_whole_ids)
{
    add("media/importer/mov", 0);
    add("media/importer/wav", 10);
    add("media/importer/avi", 0);
    add("media/importer/template-a", 5);
    add("media/dsp/scale", 100);
    add("xmedia/importer/other", 50);

    EXPECT_EQ(db.find_plugins("media/importer/.+"),
              (std::vector<std::string>{"media/importer/wav", "media/importer/template-a", "media/importer/avi",
                                        "media/importer/mov"}));
    // A pattern must match the whole id, not a part of it.
    EXPECT_EQ(db.find_plugins("importer"), std::vector<std::string>{});
    EXPECT_EQ(db.find_plugins("media/importer"), std::vector<std::string>{});
    EXPECT_EQ(db.find_plugins("media/dsp/scale"), std::vector<std::string>{"media/dsp/scale"});
    EXPECT_EQ(db.find_plugins("media/importer/template.+"), std::vector<std::string>{"media/importer/template-a"});
    EXPECT_EQ(db.get_rank("media/importer/wav"), 10);
}

TEST_F(plugin_db_test, malformed_pattern_and_bad_registrations_raise)
{
    add("media/dsp/a");
    try {
        db.find_plugins("media/(dsp");
        FAIL() << "no raise";
    } catch (const mxbase::es::arg& e) {
        EXPECT_EQ(e.message(), "invalid plugin id pattern 'media/(dsp'");
    }
    try {
        add("media/dsp/a");
        FAIL() << "no raise";
    } catch (const mxbase::es::arg& e) {
        EXPECT_EQ(e.message(), "plugin 'media/dsp/a' is already registered");
    }
    EXPECT_THROW(db.register_plugin("", counting_factory(made)), mxbase::es::arg);
    EXPECT_THROW(db.register_plugin("media/dsp/b", plugin_db::factory()), mxbase::es::arg);
}

TEST_F(plugin_db_test, describe_gives_one_prototype_info_and_null_for_unknown_ids)
{
    add("media/dsp/a");
    EXPECT_FALSE(db.describe_plugin("media/dsp/unknown"));
    EXPECT_FALSE(db.create_plugin("media/dsp/unknown", "g"));

    auto first = db.describe_plugin("media/dsp/a");
    ASSERT_TRUE(first);
    EXPECT_EQ(first, db.describe_plugin("media/dsp/a"));
    EXPECT_EQ(made.load(), 1);
    EXPECT_EQ(first->get(mxcore::names::db_id), "media/dsp/a");
    EXPECT_EQ(first->get("no such key"), "");
    ASSERT_EQ(first->outputs().size(), 1u);
    EXPECT_EQ(first->outputs()[0]->get_id(), "out");
}

TEST_F(plugin_db_test, create_gives_a_fresh_instance_with_the_graph_id)
{
    add("media/dsp/a");
    auto one = db.create_plugin("media/dsp/a", "egid:media/dsp/a#one");
    auto two = db.create_plugin("media/dsp/a", "egid:media/dsp/a#one");
    ASSERT_TRUE(one && two);
    EXPECT_NE(one, two);
    EXPECT_EQ(one->get_id(), "egid:media/dsp/a#one");
    EXPECT_EQ(one->get_info().get(mxcore::names::db_id), "media/dsp/a");
    // The instance's info shows the instance's own nodes.
    auto media = mxbase::ptr_dynamic_cast<mxcore::media>(one);
    ASSERT_TRUE(media);
    EXPECT_EQ(one->get_info().outputs()[0], media->get_out_nodes()[0]);
    EXPECT_NE(one->get_info().outputs()[0], two->get_info().outputs()[0]);
}

TEST_F(plugin_db_test, concurrent_describe_makes_one_prototype)
{
    add("media/dsp/a");
    ptr_refcount<const mxcore::plugin_info> seen[2];
    std::thread t1([&] { seen[0] = db.describe_plugin("media/dsp/a"); });
    std::thread t2([&] { seen[1] = db.describe_plugin("media/dsp/a"); });
    t1.join();
    t2.join();
    ASSERT_TRUE(seen[0]);
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(made.load(), 1);
}

TEST_F(plugin_db_test, a_plugin_that_cannot_be_described_is_reported_once_and_null)
{
    int calls = 0;
    db.register_plugin("media/dsp/broken", [&calls](const std::string&, const std::string& graph_id) -> ptr_refcount<plugin> {
        ++calls;
        if (graph_id.empty())
            mxbase::es::call::raise(__FILE__, __LINE__, "no hardware");
        return nullptr;
    });
    mxcore::report_capture capture;
    EXPECT_FALSE(db.describe_plugin("media/dsp/broken"));
    EXPECT_FALSE(db.describe_plugin("media/dsp/broken"));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(capture.has_report("plugin 'media/dsp/broken' cannot be described: no hardware"));
    EXPECT_EQ(capture.report_count("plugin_db"), 1u);
}
