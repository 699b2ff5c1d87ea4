// Graphs of the test kit to write as descriptions and rebuild, and small
// builders for hand-made descriptions.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "media/media_plugins.h"
#include "mxbase/es.h"
#include "mxcore/names.h"
#include "mxcore/plugin_db.h"
#include "mxcore/properties.h"
#include "mxcore/property.h"
#include "mxcore/report.h"
#include "mxencode/graph.h"
#include "mxencode/media_proxy.h"
#include "support/graph_internals.h"
#include "testkit/testkit.h"

namespace serialize_test {

using mxbase::ptr_refcount;
using mxcore::properties;
using mxcore::property_bool;
using mxcore::property_int;
using mxcore::property_list;
using mxcore::property_string;
using mxencode::graph_internals;
namespace names = mxcore::names;

// The test kit's source and sink again under ids outside "media/": their
// graph ids sort after every converter's ("egid:media/dsp/...").
inline constexpr const char* late_source_id = "test/src";
inline constexpr const char* late_sink_id = "test/sink";

inline void register_serialize_plugins(mxcore::plugin_db& db)
{
    mxtestkit::register_test_plugins(db);
    mxmedia::register_media_plugins(db);
    db.register_plugin(late_source_id, [](const std::string& d, const std::string& g) {
        return ptr_refcount<mxcore::plugin>(new mxtestkit::testsrc_plugin(d, g));
    });
    db.register_plugin(late_sink_id, [](const std::string& d, const std::string& g) {
        return ptr_refcount<mxcore::plugin>(new mxtestkit::sink_plugin(d, g));
    });
}

inline ptr_refcount<const mxcore::property> text(const std::string& value) { return new property_string(value); }

inline ptr_refcount<property_list> texts(std::initializer_list<std::string> values)
{
    ptr_refcount<property_list> list(new property_list());
    for (const auto& v : values)
        list->push_back(text(v));
    return list;
}

inline ptr_refcount<property_list> sets(std::initializer_list<properties> values)
{
    ptr_refcount<property_list> list(new property_list());
    for (const auto& v : values)
        list->push_back(new properties(v));
    return list;
}

// A plugin entry with an empty configuration and the given inputs.
inline properties plugin_entry(const std::string& id, std::initializer_list<properties> inputs = {})
{
    return properties{{"id", text(id)}, {"configuration", new properties()}, {"inputs", sets(inputs)}};
}

inline properties input_entry(const std::string& from, const std::string& to)
{
    return properties{{"from", text(from)}, {"to", text(to)}};
}

inline properties description(const std::string& id, std::initializer_list<properties> plugins)
{
    return properties{{"id", text(id)}, {"plugins", sets(plugins)}};
}

inline std::set<std::string> keys_of(const properties& set)
{
    std::set<std::string> keys;
    for (const auto& [key, value] : set)
        keys.insert(key);
    return keys;
}

inline properties encoded(const mxencode::graph& g)
{
    properties out;
    g.encode(out);
    return out;
}

// A graph over the test kit, the stock media plugins and the two late ids,
// with reports and traces captured.
class serialize_graph : public ::testing::Test {
protected:
    serialize_graph() { register_serialize_plugins(db); }

    const std::string& add(const std::string& db_id, const std::string& wanted, const properties& cfg = {})
    {
        return g.add_plugin(db_id, "test", cfg, wanted);
    }

    const mxcore::media& plugin_of(const mxencode::graph& in, const std::string& id)
    {
        return *in.get_media_proxy_const(id)->get_plugin();
    }

    // The graph ids of the plugins the graph inserted itself.
    static std::vector<std::string> auto_inserted(const mxencode::graph& in)
    {
        std::vector<std::string> ids;
        for (const auto& [id, proxy] : in.get_proxies())
            if (proxy->get_plugin()->is_auto_inserted())
                ids.push_back(id);
        return ids;
    }

    mxcore::plugin_db db;
    mxcore::report_capture capture;
    mxencode::graph g{"g", db};
};

} // namespace serialize_test
