// Small plugins whose nodes and requirements come from their configuration,
// so each graph test can build exactly the shape it needs.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "mxcore/constraint.h"
#include "mxcore/constraint_db.h"
#include "mxcore/media.h"
#include "mxcore/plugin_db.h"
#include "mxcore/property.h"
#include "mxcore/report.h"
#include "mxencode/graph.h"
#include "mxencode/graph_buffer.h"
#include "mxencode/media_proxy.h"

namespace graph_test {

using mxbase::ptr_refcount;
using mxcore::properties;
using mxcore::property_bool;
using mxcore::property_int;
using mxcore::property_string;

inline properties config(std::initializer_list<std::pair<const std::string, ptr_refcount<const mxcore::property>>> e)
{
    return properties(e);
}

// Out node "out" always, "out2" while "second-out" is true; both emit
// {"value": <"value", default 1>}. "interface-type" sets the info's type.
class source : public mxcore::media {
public:
    source(const std::string& db_id, const std::string& graph_id, const std::string& type) : media(db_id, graph_id)
    {
        if (!type.empty())
            set_info_value("interface.type", type);
        add_out_node("out");
    }
    void update() override
    {
        const bool second = get_configuration().get_bool_value("second-out", false);
        if (second)
            add_out_node("out2");
        else
            remove_out_node("out2");
        properties current{{"value", new property_int(get_configuration().get_int_value("value", 1))}};
        set_current("out", current);
        if (second)
            set_current("out2", current);
    }
};

// In node "in"; with "need" configured, it accepts only {"value": need}.
// Passes its input on to out node "out" unless it is an exporter.
class sink : public mxcore::media {
public:
    sink(const std::string& db_id, const std::string& graph_id, bool exporter) : media(db_id, graph_id)
    {
        set_info_value("interface.type", exporter ? "exporter" : "filter");
        add_in_node("in");
        if (!exporter)
            add_out_node("out");
    }
    void update() override
    {
        if (get_configuration().is_present("need")) {
            ptr_refcount<mxcore::constraint_db> group(new mxcore::constraint_db());
            group->set_constraint("value", new mxcore::constraint_equal(get_configuration()["need"]));
            set_requirement_group("in", "main", group);
        } else {
            clear_requirement_groups("in");
        }
        if (get_out_node_const("out"))
            set_current("out", get_in_node_const("in")->get_input_props());
    }
};

// Accepts every offer but refuses the connection itself.
class refuser : public sink {
public:
    using sink::sink;
    bool connect_in_node(const std::string&, const std::string&) override { return false; }
};

// Throws from configure when its configuration asks for it.
class thrower : public source {
public:
    using source::source;
    void configure(const properties& cfg) override
    {
        if (cfg.get_bool_value("throw", false))
            mxbase::es::arg::raise(__FILE__, __LINE__, "configure failed on purpose");
        media::configure(cfg);
    }
};

// A plugin without media nodes: not a media plugin.
class plain : public mxcore::plugin {
public:
    plain(const std::string& db_id, const std::string& graph_id) : plugin(db_id, graph_id) {}
};

inline void register_fixture_plugins(mxcore::plugin_db& db)
{
    db.register_plugin("test/source", [](const std::string& d, const std::string& g) {
        return ptr_refcount<mxcore::plugin>(new source(d, g, "importer"));
    });
    db.register_plugin("media/dsp/pass", [](const std::string& d, const std::string& g) {
        return ptr_refcount<mxcore::plugin>(new sink(d, g, false));
    });
    db.register_plugin("test/sink", [](const std::string& d, const std::string& g) {
        return ptr_refcount<mxcore::plugin>(new sink(d, g, true));
    });
    db.register_plugin("test/refuser", [](const std::string& d, const std::string& g) {
        return ptr_refcount<mxcore::plugin>(new refuser(d, g, true));
    });
    db.register_plugin("test/thrower", [](const std::string& d, const std::string& g) {
        return ptr_refcount<mxcore::plugin>(new thrower(d, g, ""));
    });
    db.register_plugin("test/plain", [](const std::string& d, const std::string& g) {
        return ptr_refcount<mxcore::plugin>(new plain(d, g));
    });
}

// A graph over a database of the fixture plugins, with reports captured.
class graph_test : public ::testing::Test {
protected:
    graph_test() { register_fixture_plugins(db); }

    const std::string& add(const std::string& db_id, const std::string& wanted = std::string(),
                           const properties& cfg = properties())
    {
        return g.add_plugin(db_id, "test", cfg, wanted);
    }

    const mxcore::media& plugin_of(const std::string& id)
    {
        return *g.get_media_proxy_const(id)->get_plugin();
    }

    mxcore::plugin_db db;
    mxcore::report_capture capture;
    mxencode::graph g{"g", db};
};

} // namespace graph_test
