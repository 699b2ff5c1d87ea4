// Tiny synthetic plugins for the converter search, and a graph fixture that
// registers only the ones a test names.
//
// The search takes its dsp plugins from a list made once per process, from
// the database of the first search; a global environment therefore fills it
// first from a database that holds every dsp plugin below (except
// "media/dsp/late"). Each test's own database then holds the subset it
// names, and the search skips the listed ids that database does not know.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "mxcore/constraint.h"
#include "mxcore/constraint_db.h"
#include "mxcore/media.h"
#include "mxcore/names.h"
#include "mxcore/plugin_db.h"
#include "mxcore/property.h"
#include "mxcore/report.h"
#include "mxencode/graph.h"
#include "mxencode/media_proxy.h"
#include "testkit/testkit.h"
#include "support/graph_internals.h"

namespace search_test {

using mxbase::ptr_refcount;
using mxcore::properties;
using mxcore::property_int;
using mxcore::property_real;
using mxcore::property_string;
namespace names = mxcore::names;

inline ptr_refcount<const mxcore::property> int_value(int64_t v) { return new property_int(v); }
inline ptr_refcount<const mxcore::property> text(const char* v) { return new property_string(v); }

// What a synthetic converter does. Its in node "in" and out node "out": the
// output is the input with the configured, fixed and generated values set.
struct dsp_recipe {
    // Configurable names and the constraint their value must meet.
    std::map<std::string, ptr_refcount<const mxcore::constraint>> configurable;
    properties fixed;
    properties generates;
    // Requirement groups of "in": group name to the exact values it needs.
    std::map<std::string, properties> input_groups;
    // With "value" configured to v, "in" takes only values within 1 of v.
    bool one_step = false;
    float quality = 1.0f;
    // Quality 1 - value / 100, so that each candidate reports its own factor.
    bool quality_from_value = false;
    float data_mass = 1.0f;
    bool refuses_input = false;   // select_in_node answers ""
    bool refuses_output = false;  // select_out_node answers ""
    std::string interface = "converter";  // "interface.type"
};

class dsp : public mxcore::media {
public:
    dsp(const std::string& db_id, const std::string& graph_id, dsp_recipe recipe)
        : media(db_id, graph_id), recipe_(std::move(recipe))
    {
        set_info_value(names::interface_type, recipe_.interface);
        for (const auto& [name, constraint] : recipe_.configurable)
            set_configuration_constraint(name, constraint);
        add_in_node("in");
        add_out_node("out");
    }

    void update() override
    {
        const properties& cfg = get_configuration();
        properties current = get_in_node_const("in")->get_input_props();
        current.merge(recipe_.fixed);
        current.merge(recipe_.generates);
        properties configurable;
        for (const auto& [name, constraint] : recipe_.configurable) {
            if (const auto value = cfg[name])
                current.set(name, value);
            ptr_refcount<const mxcore::property> shown = cfg[name];
            if (!shown)
                shown = constraint->suggest_value();
            configurable.set(name, shown ? shown : int_value(0));
        }
        set_current("out", current);
        set_configurable("out", configurable);
        set_fixed("out", recipe_.fixed);
        set_generates("out", recipe_.generates);

        mxcore::in_media_node::group_map groups;
        for (const auto& [group, values] : recipe_.input_groups) {
            ptr_refcount<mxcore::constraint_db> db(new mxcore::constraint_db);
            for (const auto& [name, value] : values)
                db->set_constraint(name, new mxcore::constraint_equal(value));
            groups.emplace(group, db);
        }
        if (recipe_.one_step && cfg.is_present("value")) {
            const int64_t v = cfg.get_int_value("value", 0);
            ptr_refcount<mxcore::constraint_db> db(new mxcore::constraint_db);
            db->set_constraint("value", new mxcore::constraint_range_int(v - 1, v + 1));
            groups.emplace("near", db);
        }
        set_requirement_groups("in", groups);
    }

    std::string select_in_node(const properties& offered) const override
    {
        return recipe_.refuses_input ? std::string() : media::select_in_node(offered);
    }
    std::string select_out_node(const properties& wanted) const override
    {
        return recipe_.refuses_output ? std::string() : media::select_out_node(wanted);
    }
    float get_quality_change() const override
    {
        if (recipe_.quality_from_value)
            return 1.0f - float(get_configuration().get_int_value("value", 0)) / 100.0f;
        return recipe_.quality;
    }
    float get_data_mass_change() const override { return recipe_.data_mass; }

private:
    dsp_recipe recipe_;
};

// An importer without in nodes whose out node "out" gives its configuration
// (without "key"). As "test/needy-source" it cannot run without "key".
class source : public mxcore::media {
public:
    source(const std::string& db_id, const std::string& graph_id, bool needy) : media(db_id, graph_id)
    {
        set_info_value(names::interface_type, names::interface_importer);
        add_out_node("out");
        if (needy)
            set_required_configuration({"key"});
    }
    void update() override
    {
        properties current = get_configuration();
        current.erase("key");
        set_current("out", current);
    }
};

inline ptr_refcount<const mxcore::constraint> any_int() { return new mxcore::constraint_range_int(0, 1000000); }

// The ids under which tests register converters they generate.
inline const std::vector<std::string>& generated_ids()
{
    static const std::vector<std::string> ids = [] {
        std::vector<std::string> v;
        for (int i = 0; i < 12; ++i)
            v.push_back("media/dsp/generated/" + std::to_string(10 + i));
        return v;
    }();
    return ids;
}

// Every plugin of the tests, by id.
inline const std::map<std::string, mxcore::plugin_db::factory>& catalog()
{
    static const std::map<std::string, mxcore::plugin_db::factory> plugins = [] {
        std::map<std::string, mxcore::plugin_db::factory> m;
        auto add_dsp = [&](const std::string& id, dsp_recipe recipe) {
            m[id] = [recipe](const std::string& d, const std::string& g) {
                return ptr_refcount<mxcore::plugin>(new dsp(d, g, recipe));
            };
        };
        m["test/source"] = [](const std::string& d, const std::string& g) {
            return ptr_refcount<mxcore::plugin>(new source(d, g, false));
        };
        m["test/needy-source"] = [](const std::string& d, const std::string& g) {
            return ptr_refcount<mxcore::plugin>(new source(d, g, true));
        };
        m["test/sink"] = [](const std::string& d, const std::string& g) {
            return ptr_refcount<mxcore::plugin>(new mxtestkit::sink_plugin(d, g));
        };
        m[mxtestkit::convert_id] = [](const std::string& d, const std::string& g) {
            return ptr_refcount<mxcore::plugin>(new mxtestkit::convert_plugin(d, g));
        };
        dsp_recipe rate;
        rate.configurable[names::sample_rate] = any_int();
        rate.quality = 0.98f;
        add_dsp("media/dsp/rate", rate);
        dsp_recipe depth;
        depth.configurable[names::bit_depth] = any_int();
        add_dsp("media/dsp/depth", depth);
        dsp_recipe mix;
        mix.configurable[names::channel_count] = any_int();
        mix.data_mass = 0.5f;
        add_dsp("media/dsp/mix", mix);
        dsp_recipe inc;
        inc.configurable["value"] = any_int();
        inc.one_step = true;
        inc.quality_from_value = true;
        add_dsp("media/dsp/inc", inc);
        dsp_recipe ungrouped444;
        ungrouped444.fixed.set(names::pixel_format, text("yuv444p"));
        add_dsp("media/dsp/ungrouped444", ungrouped444);
        dsp_recipe yuv444 = ungrouped444;
        yuv444.input_groups["any"];  // a group that leaves every value open
        add_dsp("media/dsp/yuv444", yuv444);
        dsp_recipe pinned = ungrouped444;
        pinned.input_groups["only"].set(names::pixel_format, text("yuv444p"));
        add_dsp("media/dsp/pinned444", pinned);
        dsp_recipe aspect_set;
        aspect_set.configurable[names::aspect] = new mxcore::constraint_range_real(0.1, 10.0);
        add_dsp("media/dsp/aspect-set", aspect_set);
        dsp_recipe aspect_gen;
        aspect_gen.generates.set(names::aspect, new property_real(1.0));
        add_dsp("media/dsp/aspect-gen", aspect_gen);
        dsp_recipe refuse_in = rate;
        refuse_in.refuses_input = true;
        add_dsp("media/dsp/refuse-in", refuse_in);
        dsp_recipe refuse_out = rate;
        refuse_out.refuses_output = true;
        add_dsp("media/dsp/refuse-out", refuse_out);
        add_dsp("media/dsp/late", rate);
        // Placeholders in the process-wide list: tests register plugins of
        // their own making under these ids.
        for (const std::string& id : generated_ids())
            add_dsp(id, dsp_recipe());
        return m;
    }();
    return plugins;
}

// Registers `ids` of the catalog into `db`.
inline void register_plugins(mxcore::plugin_db& db, const std::vector<std::string>& ids)
{
    for (const auto& id : ids)
        db.register_plugin(id, catalog().at(id));
}

class search : public ::testing::Test {
protected:
    // Registers the sources, the sink and the named dsp plugins.
    void use(const std::vector<std::string>& dsp_ids)
    {
        register_plugins(db, {"test/source", "test/needy-source", "test/sink"});
        register_plugins(db, dsp_ids);
    }
    std::string add(const std::string& db_id, const std::string& wanted, const properties& cfg = properties())
    {
        return g.add_plugin(db_id, "test", cfg, wanted);
    }
    const mxcore::media& plugin_of(const std::string& id) { return *g.get_media_proxy_const(id)->get_plugin(); }
    // The database ids of the auto-inserted plugins, in graph-id order.
    std::vector<std::string> inserted() const
    {
        std::vector<std::string> ids;
        for (const auto& [id, proxy] : g.get_proxies())
            if (proxy->get_plugin()->is_auto_inserted())
                ids.push_back(proxy->get_plugin()->get_info().get(names::db_id));
        return ids;
    }
    // The chain of database ids from `from` to `to` along the precise connections.
    std::vector<std::string> chain_between(const std::string& from, const std::string& to) const
    {
        std::vector<std::string> ids;
        std::string at = from;
        for (int guard = 0; at != to && guard < 20; ++guard) {
            std::string next;
            for (const auto& link : g.get_precise_connections())
                if (link.from_plugin == at && !link.sloppy)
                    next = link.to_plugin;
            if (next.empty())
                return {"<broken at " + at + ">"};
            if (next != to)
                ids.push_back(g.get_media_proxy_const(next)->get_plugin()->get_info().get(names::db_id));
            at = next;
        }
        return ids;
    }

    mxcore::plugin_db db;
    mxcore::report_capture capture;
    mxencode::graph g{"g", db};
};

inline std::vector<std::string> ids_of(const mxencode::branch& b)
{
    std::vector<std::string> ids;
    for (const auto& p : b)
        ids.push_back(p.plugin_id);
    return ids;
}

} // namespace search_test
