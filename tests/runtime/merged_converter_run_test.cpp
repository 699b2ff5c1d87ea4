// Runs of a graph whose converter optimize() merged to feed two sinks, after
// one of the sinks or the source was reconnected.
#include "controller_fixture.h"

#include <functional>

namespace controller_test {
namespace {

using merged_runs = controller_test;

// As a sink's configuration this makes the graph put a converter in front of the sink, since the
// source is not asked for any width.
properties width(int64_t w) { return properties{{"width", new mxcore::property_int(w)}}; }

TEST_F(merged_runs, both_sinks_get_every_frame_after_a_reconnection)
{
    struct reconnect_case {
        const char* name;
        // Takes the graph and ids as arguments because each case runs on a graph of its own; s2 is
        // not passed, as no case changes it directly.
        std::function<void(mxencode::graph&, const std::string& src, const std::string& s1)> reconnect;
    };
    // The first case leaves s1 at width 200 and s2 at 100, so one converter output can no longer
    // suit both; the other two keep both widths at 100.
    const reconnect_case cases[] = {
        {"one sink's requirements change",
         [](mxencode::graph& g, const std::string&, const std::string& s1) { g.configure_plugin(s1, width(200)); }},
        {"one sink's in node is reconnected",
         [](mxencode::graph& g, const std::string&, const std::string& s1) {
             EXPECT_TRUE(g.reconnect_in_node(s1, "in"));
         }},
        {"the source's out node is reconnected",
         [](mxencode::graph& g, const std::string& src, const std::string&) {
             EXPECT_TRUE(g.reconnect_out_node(src, "video"));
         }},
    };
    for (const reconnect_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case builds its own graph; the fixture's stays empty.
        mxencode::graph run_graph("g", db);
        const properties source_cfg{{"outs", new mxcore::property_string("video")},
                                    {"frame-count", new mxcore::property_int(20)}};
        const std::string src = run_graph.add_plugin(mxtestkit::testsrc_id, "test", source_cfg, "src");
        const std::string s1 = run_graph.add_plugin(mxtestkit::sink_id, "test", width(100), "s1");
        const std::string s2 = run_graph.add_plugin(mxtestkit::sink_id, "test", width(100), "s2");
        ASSERT_TRUE(run_graph.connect(src, "video", s1, "in", 2));
        ASSERT_TRUE(run_graph.connect(src, "video", s2, "in", 2));
        run_graph.optimize();
        // Source, two sinks and one converter make 4. Were the converter not shared, the
        // reconnection below would not test a merged one, so the test stops here.
        ASSERT_EQ(run_graph.get_proxies().size(), 4u); // one converter is left for both sinks

        c.reconnect(run_graph, src, s1);
        // A reconnection may replace converters, so the chain must be complete again before the
        // run.
        ASSERT_TRUE(run_graph.is_runnable());

        mxencode::runtimecontroller_push controller;
        EXPECT_TRUE(controller.run(&run_graph, nullptr)) << controller.get_failure();
        for (const std::string& sink : {s1, s2}) {
            SCOPED_TRACE(sink);
            const auto& received =
                dynamic_cast<const mxtestkit::sink_plugin&>(*run_graph.get_media_proxy_const(sink)->get_plugin());
            // Equals the source's frame-count, so a frame lost or delivered twice on either branch
            // shows, also at the sink that was not reconnected.
            EXPECT_EQ(received.frames_received(), 20);
        }
    }
}

} // namespace
} // namespace controller_test
