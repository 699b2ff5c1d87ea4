#include "mxbase/es.h"
#include "mxcore/constraint.h"
#include "mxcore/media.h"
#include "mxcore/names.h"

#include <gtest/gtest.h>

using mxbase::ptr_refcount;
using mxcore::constraint_db;
using mxcore::properties;
using mxcore::property_int;
using mxcore::property_string;

namespace {

ptr_refcount<const constraint_db> group_of(const std::string& name, ptr_refcount<const mxcore::property> value)
{
    ptr_refcount<constraint_db> db(new constraint_db);
    db->set_constraint(name, new mxcore::constraint_equal(std::move(value)));
    return db;
}

// A plugin with two requirement alternatives on "in": width 640, or width 320
// and height 240; its out node "out" emits what it was given.
class two_way_plugin : public mxcore::media {
public:
    two_way_plugin() : media("media/dsp/two-way", "egid:media/dsp/two-way#x")
    {
        add_in_node("in");
        add_out_node("out");
        set_required_configuration({"quality"});
        set_configuration_constraint("quality", new mxcore::constraint_range_int(1, 10));
        update();
    }

    void update() override
    {
        ptr_refcount<constraint_db> small(new constraint_db);
        small->set_constraint("width", new mxcore::constraint_equal(new property_int(320)));
        small->set_constraint("height", new mxcore::constraint_equal(new property_int(240)));
        set_requirement_group("in", "a-large", group_of("width", new property_int(640)));
        set_requirement_group("in", "b-small", small);
        set_current("out", get_in_node_const("in")->get_input_props());
    }

    using media::set_requirement_group;
};

properties width_height(int64_t w, int64_t h)
{
    return properties{{"width", new property_int(w)}, {"height", new property_int(h)}};
}

} // namespace

TEST(media_defaults, evaluate_records_the_offer_also_when_refusing_and_lists_each_alternative)
{
    ptr_refcount<two_way_plugin> p(new two_way_plugin);
    const properties offered = width_height(100, 240);
    const auto needed = p->evaluate_in_node("in", offered, 0);
    EXPECT_TRUE(p->get_in_node_const("in")->get_evaluation().equals(offered));

    ASSERT_EQ(needed.size(), 2u);  // one per group, in name order
    EXPECT_TRUE(needed[0].equals(properties{{"width", new property_int(640)}}));
    EXPECT_TRUE(needed[1].equals(properties{{"width", new property_int(320)}}));

    EXPECT_TRUE(p->evaluate_in_node("in", width_height(320, 240), 0).empty());
    EXPECT_TRUE(p->evaluate_in_node("in", width_height(640, 1), 0).empty());
    // An unknown node refuses.
    EXPECT_EQ(p->evaluate_in_node("nope", offered, 0).size(), 1u);
}

TEST(media_defaults, connect_uses_the_evaluation_and_disconnect_of_unconnected_nodes_does_nothing)
{
    ptr_refcount<two_way_plugin> p(new two_way_plugin);
    const auto* in = p->get_in_node_const("in");
    const auto* out = p->get_out_node_const("out");

    p->in_node_disconnected("in");
    p->out_node_disconnected("out");
    p->in_node_disconnected("unknown");
    EXPECT_FALSE(in->is_connected());
    EXPECT_FALSE(p->connect_in_node("unknown", "egid:buffer#0"));

    p->evaluate_in_node("in", width_height(320, 240), 0);
    ASSERT_TRUE(p->connect_in_node("in", "egid:buffer#0"));
    EXPECT_TRUE(in->is_connected());
    EXPECT_EQ(in->connection_id(), "egid:buffer#0");
    EXPECT_TRUE(in->get_connection_props().equals(width_height(320, 240)));
    // A later offer changes the evaluation, not the connection.
    p->evaluate_in_node("in", width_height(640, 1), 0);
    EXPECT_TRUE(in->get_connection_props().equals(width_height(320, 240)));
    p->update();
    EXPECT_TRUE(out->get_current().equals(width_height(320, 240)));

    p->connect_out_node("out", "egid:buffer#1");
    p->connect_out_node("out", "egid:buffer#1");
    EXPECT_TRUE(out->is_connected());
    EXPECT_EQ(out->connection_id(), "egid:buffer#1");

    p->in_node_disconnected("in");
    p->out_node_disconnected("out");
    EXPECT_FALSE(in->is_connected());
    EXPECT_EQ(in->connection_id(), "");
    EXPECT_TRUE(in->get_connection_props().empty());
    EXPECT_FALSE(out->is_connected());
    EXPECT_EQ(out->connection_id(), "");
}

TEST(media_defaults, requirement_groups_keep_their_object_until_they_change)
{
    ptr_refcount<two_way_plugin> p(new two_way_plugin);
    const auto before = p->get_in_node_const("in")->get_active_requirement_groups();
    p->update();
    const auto& after = p->get_in_node_const("in")->get_active_requirement_groups();
    EXPECT_EQ(before.at("a-large"), after.at("a-large"));
    EXPECT_EQ(before.at("b-small"), after.at("b-small"));

    p->set_requirement_group("in", "a-large", group_of("width", new property_int(1280)));
    EXPECT_NE(before.at("a-large"), after.at("a-large"));
    EXPECT_EQ(before.at("b-small"), after.at("b-small"));

    EXPECT_THROW(p->set_requirement_group("nope", "g", nullptr), mxbase::es::arg);
}

TEST(media_defaults, node_selection)
{
    ptr_refcount<two_way_plugin> p(new two_way_plugin);
    EXPECT_EQ(p->select_in_node(width_height(320, 240)), "in");
    EXPECT_EQ(p->select_in_node(width_height(1, 1)), "in");  // the first node when no group fits
    EXPECT_EQ(p->select_out_node(properties()), "out");
    EXPECT_EQ(p->get_in_nodes_of_out_node("out"), std::vector<std::string>{"in"});
    EXPECT_EQ(p->get_out_nodes_of_in_node("in"), std::vector<std::string>{"out"});
}

TEST(media_defaults, configure_merges_and_required_keys_are_tracked)
{
    ptr_refcount<two_way_plugin> p(new two_way_plugin);
    EXPECT_TRUE(p->has_unfulfilled_config_deps());
    std::vector<std::string> missing;
    p->get_unfulfilled_config_deps(missing);
    EXPECT_EQ(missing, std::vector<std::string>{"quality"});

    p->configure(properties{{"quality", new property_int(5)}, {"mode", new property_string("fast")}});
    p->configure(properties{{"mode", new property_string("slow")}});
    EXPECT_FALSE(p->has_unfulfilled_config_deps());
    EXPECT_EQ(p->get_configuration().get_int_value("quality", 0), 5);
    EXPECT_EQ(p->get_configuration().get_string_value("mode"), "slow");

    std::vector<std::string> ids;
    p->get_configurable_property_ids(ids);
    EXPECT_EQ(ids, std::vector<std::string>{"quality"});
}

TEST(media_defaults, origin_and_auto_insertion)
{
    ptr_refcount<two_way_plugin> p(new two_way_plugin);
    p->set_origin("graph:sub1");
    EXPECT_FALSE(p->is_auto_inserted());
    p->set_auto_inserted();
    EXPECT_TRUE(p->is_auto_inserted());
    EXPECT_EQ(p->get_origin(), "graph:sub1");

    ptr_refcount<two_way_plugin> q(new two_way_plugin);
    q->set_origin(mxcore::media::get_auto_origin());
    EXPECT_TRUE(q->is_auto_inserted());
    EXPECT_EQ(q->get_media_proxy(), nullptr);
}

namespace {

// A plugin whose nodes the test adds and removes.
class changing_nodes_plugin : public mxcore::media {
public:
    changing_nodes_plugin() : media("media/dsp/changing", "egid:media/dsp/changing#x") { add_in_node("in"); }
    using media::add_in_node;
    using media::add_out_node;
    using media::remove_in_node;
    using media::remove_out_node;
};

TEST(media_defaults, the_nodes_version_grows_with_every_node_added_or_removed_and_only_then)
{
    changing_nodes_plugin plugin;
    uint64_t seen = plugin.get_info().nodes_version();
    struct change_case {
        const char* name;
        void (*change)(changing_nodes_plugin&);
        bool grows;
    };
    const change_case cases[] = {
        {"an in node added", [](changing_nodes_plugin& p) { p.add_in_node("second"); }, true},
        {"an existing in node added", [](changing_nodes_plugin& p) { p.add_in_node("in"); }, false},
        {"an out node added", [](changing_nodes_plugin& p) { p.add_out_node("out"); }, true},
        {"an in node removed", [](changing_nodes_plugin& p) { p.remove_in_node("second"); }, true},
        {"an out node removed", [](changing_nodes_plugin& p) { p.remove_out_node("out"); }, true},
    };
    for (const change_case& c : cases) {
        SCOPED_TRACE(c.name);
        c.change(plugin);
        const uint64_t now = plugin.get_info().nodes_version();
        EXPECT_EQ(now != seen, c.grows);
        seen = now;
    }
}

TEST(media_defaults, a_nodes_connection_count_grows_with_each_connection_and_disconnection)
{
    changing_nodes_plugin plugin;
    mxcore::in_media_node& node = plugin.add_in_node("in");
    const uint64_t first = node.connection_count();
    node.set_connected("b1");
    node.set_connected("b1");
    EXPECT_EQ(node.connection_count(), first + 2);
    node.set_disconnected();
    EXPECT_EQ(node.connection_count(), first + 3);
    EXPECT_FALSE(node.is_connected());
}

} // namespace
