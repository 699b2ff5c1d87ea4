// The buffer drawing is written only when its text changes.
#include "buffer_drawing.h"

#include "mxbase/file.h"
#include "mxcore/plugin_db.h"
#include "mxcore/property.h"
#include "mxencode/graph.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>

namespace {

namespace fs = std::filesystem;

// Gives each test a debug folder of its own and a small graph of one source feeding one sink,
// whose buffer is what gets drawn.
class buffer_drawing_test : public ::testing::Test {
protected:
    buffer_drawing_test()
    {
        std::random_device random;
        // The random number keeps test processes running at the same time out of each other's
        // folder.
        folder_ = fs::temp_directory_path() / ("mxencode-drawing-" + std::to_string(random()));
        fs::create_directories(folder_);
        // Saved for the destructor, since the environment belongs to the whole process and would
        // carry over into later tests.
        previous_ = mxbase::env::get_env("MXENCODE_DEBUG_DIR");
        mxbase::env::set_env("MXENCODE_DEBUG_DIR", mxbase::fileutil::path_to_utf8(folder_));
        // The graph member already exists at this point, but the plugins must be registered before
        // add_plugin asks for them by id.
        mxtestkit::register_test_plugins(db);
        const mxcore::properties cfg{{"outs", new mxcore::property_string("video")},
                                     {"frame-count", new mxcore::property_int(1)}};
        const std::string src = g.add_plugin(mxtestkit::testsrc_id, "test", cfg, "src");
        const std::string sink = g.add_plugin(mxtestkit::sink_id, "test", mxcore::properties(), "sink");
        // An EXPECT, because the ASSERT macros return from the function and cannot be used in a
        // constructor.
        EXPECT_TRUE(g.connect(src, "video", sink, "in", 0));
    }
    ~buffer_drawing_test() override
    {
        mxbase::env::set_env("MXENCODE_DEBUG_DIR", previous_);
        // With an error code, remove_all reports a failure there instead of throwing out of the
        // destructor.
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }

    fs::path file() const { return mxbase::fileutil::path_from_utf8(mxencode::buffer_drawing_path()); }
    // Dates the file back, so that a write shows in its time.
    fs::file_time_type age_file() const
    {
        // A whole day is far more than the resolution of file times, so a rewrite cannot land on
        // the same value by chance.
        const auto old = fs::last_write_time(file()) - std::chrono::hours(24);
        fs::last_write_time(file(), old);
        return old;
    }
    std::string content() const { return mxbase::fileutil::get_file_content(mxencode::buffer_drawing_path()); }

    fs::path folder_;
    std::string previous_;
    // Declared before the graph, whose initializer takes it. Members are destroyed in reverse
    // order, so it also outlives the graph.
    mxcore::plugin_db db;
    mxencode::graph g{"g", db};
};

TEST_F(buffer_drawing_test, an_unchanged_drawing_is_not_written_again)
{
    // Holds the text drawn last and is updated by the call. Empty on the first call, it lets the
    // file be written; equal to the new text on the second, it leaves the file's time as it was.
    std::string last;
    mxencode::write_buffer_drawing(g, mxencode::buffer_label_style::plain, last);
    const std::string drawn = mxencode::buffer_drawing(g, mxencode::buffer_label_style::plain);
    EXPECT_EQ(content(), drawn);
    EXPECT_EQ(last, drawn);
    const auto old = age_file();
    mxencode::write_buffer_drawing(g, mxencode::buffer_label_style::plain, last);
    EXPECT_EQ(fs::last_write_time(file()), old);
}

// A run starts with no drawing of its own; the file's, when equal, stays.
TEST_F(buffer_drawing_test, a_first_drawing_equal_to_the_file_leaves_it_alone)
{
    const std::string drawn = mxencode::buffer_drawing(g, mxencode::buffer_label_style::plain);
    mxbase::fileutil::set_file_content(mxencode::buffer_drawing_path(), drawn, 0600);
    const auto old = age_file();
    // Empty, so it cannot match the drawing. What prevents the write here is the comparison with
    // the file's content, and the variable must still end up holding the drawn text.
    std::string last;
    mxencode::write_buffer_drawing(g, mxencode::buffer_label_style::plain, last);
    EXPECT_EQ(fs::last_write_time(file()), old);
    EXPECT_EQ(last, drawn);
}

// Another text (another style, another file content) is written.
TEST_F(buffer_drawing_test, a_changed_drawing_replaces_the_file)
{
    mxbase::fileutil::set_file_content(mxencode::buffer_drawing_path(), "digraph {\n}\n", 0600);
    age_file();
    std::string last;
    mxencode::write_buffer_drawing(g, mxencode::buffer_label_style::plain, last);
    EXPECT_EQ(content(), mxencode::buffer_drawing(g, mxencode::buffer_label_style::plain));
    // The variable now holds the plain text, so the other style counts as a change and replaces
    // the file.
    mxencode::write_buffer_drawing(g, mxencode::buffer_label_style::colon_after_id, last);
    EXPECT_EQ(content(), mxencode::buffer_drawing(g, mxencode::buffer_label_style::colon_after_id));
    // Guards the check above: if both styles gave the same text, it would pass without a second
    // write.
    EXPECT_NE(content(), mxencode::buffer_drawing(g, mxencode::buffer_label_style::plain));
#if !defined(_WIN32)
    // The replaced file must be readable and writable by its owner alone. Windows has no such mode
    // bits, hence the condition.
    EXPECT_EQ(fs::status(file()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
#endif
}

} // namespace
