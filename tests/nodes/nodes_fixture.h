// Plugins whose nodes, requirements and configuration needs change in the ways
// the graph's node propagation and run-readiness questions must follow.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "mxcore/constraint.h"
#include "mxcore/constraint_db.h"
#include "mxcore/media.h"
#include "mxcore/plugin_db.h"
#include "mxcore/property.h"
#include "mxcore/report.h"
#include "mxencode/graph.h"
#include "mxencode/media_proxy.h"

namespace nodes_test {

using mxbase::ptr_refcount;
using mxcore::properties;
using mxcore::property_int;
using mxcore::property_string;

// An importer with out node "out" emitting {"media-type": "data", "value":
// <"value", default 1>}. As "test/needy-source" it cannot run without "key".
class source : public mxcore::media {
public:
    source(const std::string& db_id, const std::string& graph_id, bool needy) : media(db_id, graph_id)
    {
        set_info_value("interface.type", "importer");
        add_out_node("out");
        if (needy)
            set_required_configuration({"key"});
    }
    void update() override
    {
        set_current("out", {{"media-type", new property_string("data")},
                            {"value", new property_int(get_configuration().get_int_value("value", 1))}});
    }
};

// An exporter with in node "in" and a configurable "level"; as
// "test/needy-sink" it cannot run without "path".
class sink : public mxcore::media {
public:
    sink(const std::string& db_id, const std::string& graph_id, bool needy) : media(db_id, graph_id)
    {
        set_info_value("interface.type", "exporter");
        add_in_node("in");
        set_configuration_constraint("level", new mxcore::constraint_range_int(0, 9));
        if (needy)
            set_required_configuration({"path"});
    }
};

// A filter with in nodes "in" and "side" and out node "out" (the input of
// "in"). It drops its "side" node once "in" is offered {"value": 2}, and
// requires of "in" a value of at most 100 + the value "side" is connected
// with, so connecting "side" changes the requirement group of "in".
class two_in : public mxcore::media {
public:
    two_in(const std::string& db_id, const std::string& graph_id) : media(db_id, graph_id)
    {
        set_info_value("interface.type", "filter");
        add_in_node("in");
        add_in_node("side");
        add_out_node("out");
    }
    void update() override
    {
        const properties& input = get_in_node_const("in")->get_input_props();
        if (input.get_int_value("value", 0) == 2)
            remove_in_node("side");
        if (const mxcore::in_media_node* side = get_in_node_const("side")) {
            ptr_refcount<mxcore::constraint_db> group(new mxcore::constraint_db());
            group->set_constraint(
                "value", new mxcore::constraint_range_int(0, 100 + side->get_input_props().get_int_value("value", 0)));
            set_requirement_group("in", "main", group);
        }
        set_current("out", input);
    }
};

// An exporter whose update() hands out a new requirement object every time,
// as if its requirements changed on every update.
class restless : public mxcore::media {
public:
    restless(const std::string& db_id, const std::string& graph_id) : media(db_id, graph_id)
    {
        set_info_value("interface.type", "exporter");
        add_in_node("in");
    }
    void update() override
    {
        ++updates;
        get_in_node("in")->set_requirement_group("main", new mxcore::constraint_db());
    }
    int updates = 0;
};

inline void register_node_plugins(mxcore::plugin_db& db)
{
    auto add = [&](const char* id, auto make) {
        db.register_plugin(id, [make](const std::string& d, const std::string& g) {
            return ptr_refcount<mxcore::plugin>(make(d, g));
        });
    };
    add("test/source", [](const std::string& d, const std::string& g) { return new source(d, g, false); });
    add("test/needy-source", [](const std::string& d, const std::string& g) { return new source(d, g, true); });
    add("test/sink", [](const std::string& d, const std::string& g) { return new sink(d, g, false); });
    add("test/needy-sink", [](const std::string& d, const std::string& g) { return new sink(d, g, true); });
    add("test/two-in", [](const std::string& d, const std::string& g) { return new two_in(d, g); });
    add("test/restless", [](const std::string& d, const std::string& g) { return new restless(d, g); });
}

class nodes : public ::testing::Test {
protected:
    nodes() { register_node_plugins(db); }

    std::string add(const std::string& db_id, const std::string& wanted, const properties& cfg = properties())
    {
        return g.add_plugin(db_id, "test", cfg, wanted);
    }
    const mxcore::media& plugin_of(const std::string& id) { return *g.get_media_proxy_const(id)->get_plugin(); }
    const mxcore::in_media_node& in_node(const std::string& id, const std::string& node)
    {
        return *plugin_of(id).get_in_node_const(node);
    }

    mxcore::plugin_db db;
    mxcore::report_capture capture;
    mxencode::graph g{"g", db};
};

} // namespace nodes_test
