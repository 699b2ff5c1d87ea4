#include "testkit/testkit.h"

#include "mxbase/es.h"
#include "mxcore/ioutil.h"
#include "mxcore/names.h"

#include <gtest/gtest.h>

using mxbase::ptr_refcount;
using mxcore::properties;
using mxcore::property_int;
using mxcore::property_string;

namespace {

class testkit_test : public ::testing::Test {
protected:
    testkit_test() { mxtestkit::register_test_plugins(db); }

    ptr_refcount<mxcore::media> make(const std::string& id, const properties& cfg = properties())
    {
        auto p = mxbase::ptr_dynamic_cast<mxcore::media>(db.create_plugin(id, "g"));
        EXPECT_TRUE(p) << id;
        p->configure(cfg);
        p->update();
        return p;
    }

    mxcore::plugin_db db;
};

std::vector<std::string> names_of(const std::vector<ptr_refcount<mxcore::out_media_node>>& nodes)
{
    std::vector<std::string> names;
    for (const auto& node : nodes)
        names.push_back(node->get_id());
    return names;
}

} // namespace

TEST_F(testkit_test, every_plugin_is_described_under_its_id)
{
    const char* ids[] = {mxtestkit::testsrc_id, mxtestkit::pass_id,    mxtestkit::convert_id,  mxtestkit::sink_id,
                         mxtestkit::faulty_id,  mxtestkit::refusing_id, mxtestkit::not_media_id, mxtestkit::tee_id};
    for (const char* id : ids) {
        auto info = db.describe_plugin(id);
        ASSERT_TRUE(info) << id;
        EXPECT_EQ(info->get(mxcore::names::db_id), id);
    }
    EXPECT_EQ(db.describe_plugin(mxtestkit::testsrc_id)->get(mxcore::names::interface_type), "importer");
    EXPECT_EQ(db.describe_plugin(mxtestkit::sink_id)->get(mxcore::names::interface_type), "exporter");
    EXPECT_FALSE(mxbase::ptr_dynamic_cast<mxcore::media>(db.create_plugin(mxtestkit::not_media_id, "g")));
    EXPECT_EQ(db.find_plugins("media/dsp/.+"), (std::vector<std::string>{mxtestkit::convert_id, mxtestkit::pass_id}));
}

TEST_F(testkit_test, source_out_nodes_come_from_the_configuration)
{
    auto src = make(mxtestkit::testsrc_id);
    EXPECT_EQ(names_of(src->get_out_nodes()), (std::vector<std::string>{"video", "audio"}));
    EXPECT_EQ(src->get_out_node_const("video")->get_current()[mxcore::names::media_type], mxtestkit::video_type());
    EXPECT_EQ(src->select_out_node(properties{{mxcore::names::media_type, mxtestkit::audio_type()}}), "audio");

    ptr_refcount<const mxcore::property> big(new property_int(1920));
    src->configure(properties{{"outs", new property_string("video, extra")}, {"out.video.width", big},
                              {"out.extra.media-type", mxtestkit::audio_type()}});
    src->update();
    EXPECT_EQ(names_of(src->get_out_nodes()), (std::vector<std::string>{"video", "extra"}));
    EXPECT_EQ(src->get_out_node_const("video")->get_current()["width"], big);
    EXPECT_EQ(src->get_out_node_const("video")->get_current().get_int_value("height", 0), 240);
    EXPECT_TRUE(src->get_out_node_const("extra")->get_current().equals(
        properties{{mxcore::names::media_type, mxtestkit::audio_type()}}));
}

TEST_F(testkit_test, source_preflight_looks_at_the_content)
{
    mxcore::ioutil::scheme_handlers mem;
    static std::string content;
    struct mem_reader : mxcore::reader {
        mem_reader() : reader("io/reader/mem", "") {}
        void set_url(const std::string& url) override { store_url(url); }
        int64_t seek(int64_t offset, int) override { return pos = offset; }
        std::size_t read(void* dst, std::size_t n) override
        {
            n = std::min(n, content.size() - std::min<std::size_t>(content.size(), std::size_t(pos)));
            content.copy(static_cast<char*>(dst), n, std::size_t(pos));
            pos += int64_t(n);
            return n;
        }
        int64_t pos = 0;
    };
    mem.make_reader = [] { return ptr_refcount<mxcore::reader>(new mem_reader); };
    mxcore::ioutil::register_scheme("testkit-mem", mem);

    auto src = mxbase::ptr_dynamic_cast<mxcore::importer>(make(mxtestkit::testsrc_id));
    auto r = mxcore::ioutil::get_reader_for_url("testkit-mem:x", db);
    content = "TESTSRC\nrest";
    EXPECT_TRUE(src->preflight("in", r));
    content = "RIFF....";
    EXPECT_FALSE(src->preflight("in", r));
    src->configure(properties{{"preflight", new mxcore::property_bool(true)}});
    EXPECT_TRUE(src->preflight("in", r));
    mxcore::ioutil::unregister_scheme("testkit-mem");
}

TEST_F(testkit_test, pass_and_convert_follow_their_input)
{
    const properties offered{{mxcore::names::media_type, mxtestkit::video_type()}, {"width", new property_int(320)}};
    auto pass = make(mxtestkit::pass_id);
    EXPECT_TRUE(pass->evaluate_in_node("in", offered, 0).empty());
    pass->update();
    EXPECT_TRUE(pass->get_out_node_const("out")->get_current().equals(offered));

    ptr_refcount<const mxcore::property> wide(new property_int(640));
    auto convert = make(mxtestkit::convert_id, properties{{"width", wide}});
    convert->evaluate_in_node("in", offered, 0);
    convert->update();
    const auto& current = convert->get_out_node_const("out")->get_current();
    EXPECT_EQ(current["width"], wide);
    EXPECT_EQ(current[mxcore::names::media_type], mxtestkit::video_type());
    EXPECT_TRUE(convert->get_out_node_const("out")->get_configurable().is_present("sample-rate"));
    EXPECT_TRUE(convert->get_changes_properties().at("out").equals(properties{{"width", wide}}));
}

TEST_F(testkit_test, sink_requirements_come_from_the_configuration_and_keep_their_objects)
{
    auto sink = make(mxtestkit::sink_id);
    EXPECT_TRUE(sink->get_in_node_const("in")->get_active_requirement_groups().empty());

    sink->configure(properties{{mxcore::names::media_type, mxtestkit::video_type()},
                               {"alt.b.width", new property_int(640)},
                               {mxcore::names::url, new property_string("/tmp/out.bin")}});
    sink->update();
    const auto groups = sink->get_in_node_const("in")->get_active_requirement_groups();
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups.at("default")->get_constraint(mxcore::names::media_type)->suggest_value(), mxtestkit::video_type());
    EXPECT_FALSE(groups.at("default")->get_constraint(mxcore::names::url));
    EXPECT_TRUE(groups.at("b")->get_constraint("width"));

    sink->update();
    EXPECT_EQ(sink->get_in_node_const("in")->get_active_requirement_groups().at("default"), groups.at("default"));

    sink->configure(properties{{"alt.b.width", new property_int(1280)}});
    sink->update();
    const auto& now = sink->get_in_node_const("in")->get_active_requirement_groups();
    EXPECT_EQ(now.at("default"), groups.at("default"));
    EXPECT_NE(now.at("b"), groups.at("b"));

    const properties audio{{mxcore::names::media_type, mxtestkit::audio_type()}};
    EXPECT_EQ(sink->evaluate_in_node("in", audio, 0).size(), 2u);
    EXPECT_TRUE(sink->evaluate_in_node("in", properties{{mxcore::names::media_type, mxtestkit::video_type()}}, 0).empty());
}

TEST_F(testkit_test, faulty_plugin_fails_where_it_is_told)
{
    auto throwing = db.create_plugin(mxtestkit::faulty_id, "g");
    try {
        throwing->configure(properties{{"throw-from", new property_string("configure")}});
        FAIL() << "no raise";
    } catch (const mxbase::es::call& e) {
        EXPECT_EQ(e.message(), "test plugin told to throw from configure");
    }
    EXPECT_TRUE(throwing->get_configuration().empty());

    throwing->configure(properties{{"throw-from", new property_string("update")}});
    EXPECT_THROW(throwing->update(), mxbase::es::call);

    auto refusing = make(mxtestkit::refusing_id);
    EXPECT_TRUE(refusing->evaluate_in_node("in", properties(), 0).empty());
    EXPECT_FALSE(refusing->connect_in_node("in", "egid:buffer#0"));
    EXPECT_FALSE(refusing->get_in_node_const("in")->is_connected());

    auto picky = make(mxtestkit::faulty_id, properties{{"refuse-evaluation", new mxcore::property_bool(true)}});
    const properties offered{{"width", new property_int(1)}};
    EXPECT_EQ(picky->evaluate_in_node("in", offered, 0).size(), 1u);
    EXPECT_TRUE(picky->get_in_node_const("in")->get_evaluation().equals(offered));
    EXPECT_TRUE(picky->connect_in_node("in", "egid:buffer#0"));
}
