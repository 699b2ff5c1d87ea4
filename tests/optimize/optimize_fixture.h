// Graphs of test-kit plugins for bypass, disable and optimize, with the debug
// directory in a folder of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <tuple>
#include <vector>
#include <memory>
#include <sstream>
#include <string>

#include "mxbase/file.h"
#include "mxcore/constraint.h"
#include "mxcore/media.h"
#include "mxcore/names.h"
#include "mxcore/plugin_db.h"
#include "mxcore/property.h"
#include "mxcore/report.h"
#include "mxencode/graph.h"
#include "mxencode/graph_buffer.h"
#include "mxencode/media_proxy.h"
#include "testkit/testkit.h"
#include "support/graph_internals.h"
#include "support/test_folder.h"

namespace optimize_test {

namespace fs = std::filesystem;
using mxbase::ptr_refcount;
using mxcore::properties;
using mxcore::property_bool;
using mxcore::property_int;
using mxcore::property_string;
using mxencode::graph;
namespace names = mxcore::names;

// A pass-through that takes its first connection and then refuses the next
// "refusals" (int) ones.
class picky_plugin : public mxcore::media {
public:
    picky_plugin(const std::string& db_id, const std::string& graph_id) : media(db_id, graph_id)
    {
        set_info_value(names::interface_type, "filter");
        // Bounds what a test may configure. Without a configured value, connect_in_node() falls
        // back to 0 and refuses nothing.
        set_configuration_constraint("refusals", new mxcore::constraint_range_int(0, 1000));
        add_in_node("in");
        add_out_node("out");
    }
    // The out node takes over the input's properties unchanged, so this plugin affects a graph
    // only through the connections it refuses.
    void update() override { set_current("out", get_in_node_const("in")->get_input_props()); }
    // Refusing starts only after a first call has got past the check. With "refusals" at 2, the
    // first call goes to the base class, the second and third return false, and the fourth goes to
    // the base class again.
    bool connect_in_node(const std::string& in, const std::string& read_id) override
    {
        if (connected_once_ && refused_ < get_configuration().get_int_value("refusals", 0)) {
            ++refused_;
            return false;
        }
        // Set before the base class answers, so a first call counts as the first even if the base
        // turns it down.
        connected_once_ = true;
        return media::connect_in_node(in, read_id);
    }

private:
    bool connected_once_ = false;
    // Counts over the plugin's whole life and is not reset, so a refusal once spent does not come
    // back for a later connection.
    int64_t refused_ = 0;
};

inline constexpr const char* picky_id = "media/test/picky";

// A pass-through that needs "level" configured before it can run.
class needy_plugin : public mxcore::media {
public:
    needy_plugin(const std::string& db_id, const std::string& graph_id) : media(db_id, graph_id)
    {
        set_info_value(names::interface_type, "filter");
        set_configuration_constraint("level", new mxcore::constraint_range_int(0, 10));
        // A plugin added with an empty configuration lacks this value, which is how the optimize
        // test gets a connected branch that still has to be dropped.
        set_required_configuration({"level"});
        add_in_node("in");
        add_out_node("out");
    }
    void update() override { set_current("out", get_in_node_const("in")->get_input_props()); }
};

inline constexpr const char* needy_id = "media/test/needy";

// One in node, two out nodes "left" and "right" that both give the input.
class split_plugin : public mxcore::media {
public:
    split_plugin(const std::string& db_id, const std::string& graph_id) : media(db_id, graph_id)
    {
        set_info_value(names::interface_type, "filter");
        add_in_node("in");
        add_out_node("left");
        add_out_node("right");
    }
    // Both out nodes are set from the same input in one call, so the two sides cannot drift apart
    // when the input changes.
    void update() override
    {
        set_current("left", get_in_node_const("in")->get_input_props());
        set_current("right", get_in_node_const("in")->get_input_props());
    }
};

inline constexpr const char* split_id = "media/test/split";

// A configuration with one entry. Converters given different widths, such as 100 and 200, stay
// distinguishable by their configuration.
inline properties width(int64_t w) { return properties{{names::width, new property_int(w)}}; }

// Owns the database, the graph and the debug folder of one test. A derived fixture has to call
// this SetUp() before it adds plugins, because g_ is null and src_ empty until then.
class optimize_graph : public ::testing::Test {
protected:
    void SetUp() override
    {
        mxtestkit::register_test_plugins(db_);
        db_.register_plugin(picky_id, [](const std::string& db_id, const std::string& graph_id) {
            return ptr_refcount<mxcore::plugin>(new picky_plugin(db_id, graph_id));
        });
        db_.register_plugin(needy_id, [](const std::string& db_id, const std::string& graph_id) {
            return ptr_refcount<mxcore::plugin>(new needy_plugin(db_id, graph_id));
        });
        // Comes before the environment variable, which is set from this path. TearDown() removes
        // the folder again.
        dir_ = test_support::fresh_test_folder("mxencode-optimize");
        // Set before any thread starts: the tests run no graph.
        mxbase::env::set_env("MXENCODE_DEBUG_DIR", mxbase::fileutil::path_to_utf8(dir_));
        db_.register_plugin(split_id, [](const std::string& db_id, const std::string& graph_id) {
            return ptr_refcount<mxcore::plugin>(new split_plugin(db_id, graph_id));
        });
        // Must come after the test kit's registration, as it already creates a source plugin out
        // of db_.
        fresh_graph();
    }
    // A new graph holding only the source "src" with out node "video".
    void fresh_graph()
    {
        // The new graph is built first and the old one is destroyed by the assignment. References
        // to plugins of the old graph are invalid from here on.
        g_ = std::make_unique<graph>("g", db_);
        // The value of "outs" becomes the name of the out node, which the tests then pass to
        // connect(). The id kept is the one the graph returned.
        src_ = add(mxtestkit::testsrc_id, properties{{"outs", new property_string("video")}}, "src");
    }
    void TearDown() override
    {
        // The graph goes while its debug folder and database still exist. The throwing form of
        // remove_all() then turns a folder that cannot be deleted into a test failure.
        g_.reset();
        fs::remove_all(dir_);
    }

    // Later calls should use the returned id; the last argument is only the id asked for.
    std::string add(const char* db_id, const properties& config, const std::string& wanted)
    {
        return g_->add_plugin(db_id, "main", config, wanted);
    }
    // Looks in the proxy map, so a plugin that optimize() has removed simply gives false. The
    // accessors below are for plugins still in the graph.
    bool present(const std::string& id) const { return g_->get_proxies().count(id) != 0; }
    bool disabled(const std::string& id) const { return g_->get_media_proxy_const(id)->is_disabled(); }
    // The reference is borrowed from the graph. Do not hold it across optimize() or fresh_graph(),
    // either of which can drop the plugin.
    const mxcore::media& plugin(const std::string& id) const { return *g_->get_media_proxy_const(id)->get_plugin(); }
    // Gives the connection id of an out node. A node name the plugin does not have yields an empty
    // string instead of a null dereference.
    std::string out_buffer(const std::string& id, const std::string& node = "out") const
    {
        const mxcore::out_media_node* out = plugin(id).get_out_node_const(node);
        return out ? out->connection_id() : std::string();
    }
    // The link into an in node, or an empty one.
    mxencode::precise_connection_ref link_into(const std::string& id, const std::string& node = "in") const
    {
        // Returns a copy of the first match in the graph's order, so the result stays usable after
        // the graph changes.
        for (const auto& link : g_->get_precise_connections())
            if (link.to_plugin == id && link.to_node == node)
                return link;
        return {};
    }
    std::string read_text(const std::string& name) const
    {
        // Binary mode keeps the bytes as written. A file that cannot be opened gives an empty
        // string, so the caller's check of the content fails instead of this helper raising.
        std::ifstream in(dir_ / fs::u8path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::string drawing_now(const std::string& name) const
    {
        // Draws the graph as it is at this moment, into the same file that read_text() opens next.
        // The name is therefore relative to the debug folder.
        g_->print_graph_info(false, mxbase::fileutil::path_to_utf8(dir_ / fs::u8path(name)));
        return read_text(name);
    }

    // Declared before g_, so it is destroyed after the graph that was constructed with it.
    mxcore::plugin_db db_;
    fs::path dir_;
    std::unique_ptr<graph> g_;
    std::string src_;
};

} // namespace optimize_test
