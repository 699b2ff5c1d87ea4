// The drawing of the buffers that the push controller leaves in the debug directory.
#include "controller_fixture.h"

#include <filesystem>

namespace controller_test {
namespace {

using drawing = controller_test;

// The id of the buffer that `reader` reads.
std::string buffer_read_by(const mxencode::graph& g, const std::string& reader)
{
    for (const auto& [id, buffer] : g.get_buffers())
        if (buffer->is_reader(reader, "in"))
            return id;
    return std::string();
}

TEST_F(drawing, a_finished_run_draws_writer_buffer_and_readers_into_the_debug_directory)
{
    const std::string src = add_source(5);
    const std::string pass = add(mxtestkit::pass_id, "pass");
    const std::string sink = add(mxtestkit::sink_id, "sink");
    connect(src, "video", pass);
    connect(pass, "out", sink);
    const std::string first = buffer_read_by(g, pass);
    const std::string second = buffer_read_by(g, sink);
    ASSERT_LT(first, second);

    mxencode::runtimecontroller_push controller;
    ASSERT_TRUE(controller.run(&g, nullptr));
    EXPECT_EQ(mxencode::runtimecontroller_push::drawing_path(),
              mxbase::fileutil::path_to_utf8(mxbase::fileutil::path_from_utf8(debug.path()) / "buffer.dot"));
    EXPECT_EQ(debug.drawing(), "digraph {\n"
                               "\"" + src + "\" -> \"" + first + "\"\n"
                               "\"" + first + "\" -> \"" + pass + "\"\n"
                               "\"" + pass + "\" -> \"" + second + "\"\n"
                               "\"" + second + "\" -> \"" + sink + "\"\n"
                               "}\n");
}

// A frame of 16 bytes is over a limit of 8 (a share of 4 for each of the two
// buffers), yet the first is taken, as a buffer always takes one: the
// importer is then held with exactly one frame in a buffer nobody reads. The
// detached source's buffer is named by none of its out nodes.
TEST_F(drawing, held_frames_are_hashes_and_a_buffer_without_a_described_writer_is_fel)
{
    const std::string src = add_source(10);
    const std::string stuck = add(stuck_sink_id, "stuck");
    connect(src, "video", stuck);
    const std::string detached = g.add_plugin(detached_source_id, "test",
                                              properties{{"outs", new mxcore::property_string("video")}}, "quiet");
    const std::string waiting = add(mxtestkit::sink_id, "waiting");
    connect(detached, "video", waiting);
    const std::string held = buffer_read_by(g, stuck);
    const std::string empty = buffer_read_by(g, waiting);

    mxencode::runtimecontroller_push controller;
    controller.set_max_memory(8);
    controller.set_max_stall_time(0.02);
    ASSERT_FALSE(controller.run(&g, nullptr));
    const std::string held_line = "\"" + src + "\" -> \"" + held + "#\"\n" +
                                  "\"" + held + "#\" -> \"" + stuck + "\"\n";
    const std::string fel_line = "\"FEL\" -> \"" + empty + "\"\n" +
                                 "\"" + empty + "\" -> \"" + waiting + "\"\n";
    EXPECT_EQ(debug.drawing(),
              "digraph {\n" + (held < empty ? held_line + fel_line : fel_line + held_line) + "}\n");
}

TEST_F(drawing, without_the_setting_the_drawing_goes_to_the_private_temporary_folder)
{
    ASSERT_TRUE(mxbase::env::set_env("MXENCODE_DEBUG_DIR", ""));
    const std::string folder = mxbase::env::user_temp_directory();
    EXPECT_EQ(mxencode::runtimecontroller_push::drawing_path(),
              mxbase::fileutil::path_to_utf8(mxbase::fileutil::path_from_utf8(folder) / "buffer.dot"));
#if !defined(_WIN32)
    // Others can neither read it nor plant a file in it.
    EXPECT_EQ(std::filesystem::status(mxbase::fileutil::path_from_utf8(folder)).permissions(),
              std::filesystem::perms::owner_all);
#endif
}

// A debug directory that cannot take the drawing does not fail the job.
TEST_F(drawing, a_missing_debug_directory_does_not_fail_the_run)
{
    ASSERT_TRUE(mxbase::env::set_env("MXENCODE_DEBUG_DIR", debug.path() + "/missing/folder"));
    const std::string src = add_source(3);
    const std::string sink = add(mxtestkit::sink_id, "sink");
    connect(src, "video", sink);

    mxencode::runtimecontroller_push controller;
    EXPECT_TRUE(controller.run(&g, nullptr));
    EXPECT_EQ(plugin_of<mxtestkit::sink_plugin>(sink).frames_received(), 3);
}

} // namespace
} // namespace controller_test
