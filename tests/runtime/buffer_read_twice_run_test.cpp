// Runs in which one plugin reads one buffer on both of its in nodes.
#include "controller_fixture.h"

#include <functional>

namespace controller_test {
namespace {

using read_twice = controller_test;

// Runs a source, a mixer and a sink under the push controller, with both in nodes of the mixer on
// one buffer. Each case reaches that sharing by its own wiring, which is confirmed after
// optimize() and before the run; the frame counts then show whether either in node lost frames to
// the other.
TEST_F(read_twice, each_in_node_gets_every_frame_and_the_run_ends)
{
    struct twice_case {
        const char* name;
        // Joins the source's "video" to both in nodes of the mixer.
        std::function<void(mxencode::graph&, const std::string& src, const std::string& mix)> join;
    };
    const twice_case cases[] = {
        {"one out node connected to both in nodes",
         [](mxencode::graph& g, const std::string& src, const std::string& mix) {
             // An ASSERT that fails in here leaves only the lambda; the loop that called it goes
             // on.
             ASSERT_TRUE(g.connect(src, "video", mix, "a", 0));
             ASSERT_TRUE(g.connect(src, "video", mix, "b", 0));
         }},
        {"two identical pass-throughs merged by optimize",
         [](mxencode::graph& g, const std::string& src, const std::string& mix) {
             // The two differ only in the wanted name: same plugin, no properties, same input.
             // That is what lets optimize() merge them.
             const std::string a = g.add_plugin(mxtestkit::pass_id, "test", properties(), "pass-a");
             const std::string b = g.add_plugin(mxtestkit::pass_id, "test", properties(), "pass-b");
             ASSERT_TRUE(g.connect(src, "video", a, "in", 0));
             ASSERT_TRUE(g.connect(src, "video", b, "in", 0));
             ASSERT_TRUE(g.connect(a, "out", mix, "a", 0));
             ASSERT_TRUE(g.connect(b, "out", mix, "b", 0));
         }},
    };
    for (const twice_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case builds its own graph, so no buffer or frame count carries over from the case
        // before.
        mxencode::graph run_graph("g", db);
        const properties source_cfg{{"outs", new mxcore::property_string("video")},
                                    {"frame-count", new mxcore::property_int(20)}};
        const std::string src = run_graph.add_plugin(mxtestkit::testsrc_id, "test", source_cfg, "src");
        const std::string mix = run_graph.add_plugin(mxtestkit::mix_id, "test", properties(), "mix");
        const std::string sink = run_graph.add_plugin(mxtestkit::sink_id, "test", properties(), "sink");
        c.join(run_graph, src, mix);
        ASSERT_TRUE(run_graph.connect(mix, "out", sink, "in", 0));
        run_graph.optimize();
        const mxcore::media& mixer = *run_graph.get_media_proxy_const(mix)->get_plugin();
        // Without this check the counts below would prove little: two separate buffers would also
        // give each in node 20 frames.
        ASSERT_EQ(mixer.get_in_node_const("a")->connection_id(), mixer.get_in_node_const("b")->connection_id());

        mxencode::runtimecontroller_push controller;
        EXPECT_TRUE(controller.run(&run_graph, nullptr)) << controller.get_failure();
        const auto& counted = dynamic_cast<const mxtestkit::mix_plugin&>(mixer);
        // If the two in nodes shared one read position, they would split the 20 frames between
        // them instead of getting 20 each.
        EXPECT_EQ(counted.frames_received("a"), 20);
        EXPECT_EQ(counted.frames_received("b"), 20);
        const auto& received =
            dynamic_cast<const mxtestkit::sink_plugin&>(*run_graph.get_media_proxy_const(sink)->get_plugin());
        // The mixer turns each pair of frames into one, so 20 on "a" and 20 on "b" arrive here as
        // 20, not 40.
        EXPECT_EQ(received.frames_received(), 20);
    }
}

} // namespace
} // namespace controller_test
