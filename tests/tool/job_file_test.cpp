// Job files: what a saved job holds comes back when it is read, and the URLs
// it stores run from any folder.
#include <gtest/gtest.h>

#include "job_file.h"

#include "mxbase/file.h"
#include "mxcore/names.h"
#include "mxcore/property.h"

#include <cmath>
#include <filesystem>
#include <string>

namespace {

using mxcore::properties;

// Builds the smallest graph these tests need: one plugin for each URL, in the order given, with
// the URL inside the plugin's configuration. The position of a URL in the argument is therefore
// the index that url_of takes.
properties graph_with_urls(std::initializer_list<const char*> urls)
{
    mxcore::property_list plugins;
    int n = 0;
    for (const char* url : urls) {
        properties entry;
        // The counter gives each plugin an id of its own, ending in #0, #1 and so on.
        entry.set("id", new mxcore::property_string("egid:media/exporter/wav#" + std::to_string(n++)));
        entry.set("configuration",
                  new properties({{mxcore::names::url, new mxcore::property_string(url)}}));
        // The entry is a local of the loop body, so the list gets a copy that outlives it.
        plugins.push_back(new properties(entry));
    }
    properties graph;
    graph.set("id", new mxcore::property_string("g"));
    graph.set("plugins", new mxcore::property_list(plugins));
    return graph;
}

// Walks the layout graph_with_urls builds, from plugins to entry to configuration to URL. The
// casts are to references, so a value of another type throws std::bad_cast and fails the test; a
// configuration without a URL gives an empty string.
std::string url_of(const properties& graph, std::size_t index)
{
    const auto& list = dynamic_cast<const mxcore::property_list&>(*graph["plugins"]);
    const auto& entry = dynamic_cast<const properties&>(*list.at(index));
    return dynamic_cast<const properties&>(*entry["configuration"]).get_string_value(mxcore::names::url, "");
}

// Gives each test a folder that exists before its body runs and is gone afterwards, so no test
// reads a file another one left.
class job_file_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The seed is the same for all tests of one process, so they use the same folder name in
        // turn and rely on TearDown to empty it.
        folder_ = std::filesystem::temp_directory_path() /
                  ("job-file-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
        std::filesystem::create_directories(folder_);
    }
    // Runs after a failed ASSERT too, so a broken test leaves no folder behind.
    void TearDown() override { std::filesystem::remove_all(folder_); }
    // Only joins the path; the file exists once a test has written it.
    std::string file(const char* name) const { return (folder_ / name).string(); }

    std::filesystem::path folder_;
};

TEST_F(job_file_test, a_written_job_reads_back)
{
    mxencode_tool::job_description job;
    // The space in the path checks that the URL survives the text form unchanged.
    job.graph = graph_with_urls({"/a b/in.wav"});
    job.max_memory = 64 << 20;
    job.stall_time = 2.5;
    const std::string path = file("a.job");
    mxbase::fileutil::set_file_content(path, mxencode_tool::job_text(job));

    mxencode_tool::job_description read;
    std::string error;
    ASSERT_TRUE(mxencode_tool::read_job_file(path, read, error)) << error;
    EXPECT_EQ(read.graph, job.graph);
    // Neither the controller nor the duration was set on the job, so this check and the last one
    // show that the defaults come back: the push controller and an endless duration.
    EXPECT_EQ(read.controller, mxencode_tool::push_controller_name);
    EXPECT_EQ(read.max_memory, uint64_t(64) << 20);
    EXPECT_EQ(read.stall_time, 2.5);
    EXPECT_TRUE(std::isinf(read.duration));
}

TEST_F(job_file_test, a_play_window_and_changes_read_back)
{
    mxencode_tool::job_description job;
    job.graph = graph_with_urls({"/in.wav"});
    // A start, a duration, a loop and changes belong to the prop-change controller, so the job
    // names it along with them.
    job.controller = mxencode_tool::prop_change_controller_name;
    job.start = 5.0;
    job.duration = 3.0;
    job.loop = true;
    mxencode_tool::play_change volume, size;
    std::string error;
    // The changes come from the same notation the command line uses, which fills the key, the time
    // and the fields of that key together.
    ASSERT_TRUE(mxencode_tool::parse_play_change("1.5:volume=0.5", volume, error)) << error;
    ASSERT_TRUE(mxencode_tool::parse_play_change("2:size=640x360", size, error)) << error;
    job.changes = {volume, size};
    const std::string path = file("play.job");
    mxbase::fileutil::set_file_content(path, mxencode_tool::job_text(job));

    mxencode_tool::job_description read;
    ASSERT_TRUE(mxencode_tool::read_job_file(path, read, error)) << error;
    EXPECT_EQ(read.controller, mxencode_tool::prop_change_controller_name);
    EXPECT_EQ(read.start, 5.0);
    EXPECT_EQ(read.duration, 3.0);
    EXPECT_TRUE(read.loop);
    ASSERT_EQ(read.changes.size(), 2u);
    EXPECT_EQ(read.changes[0].time, 1.5);
    EXPECT_EQ(read.changes[0].gain, 0.5);
    EXPECT_EQ(read.changes[1].width, 640);
    EXPECT_EQ(read.changes[1].height, 360);
    // The text is rebuilt from the stored fields, and a whole time is written without decimals, as
    // 2 and not 2.0.
    EXPECT_EQ(read.changes[1].text(), "2:size=640x360");
}

TEST_F(job_file_test, a_play_window_or_change_the_job_cannot_run_is_refused)
{
    struct bad_case {
        const char* name;
        // Pasted into the set after "stall-time", so it holds complete entries without the outer
        // braces.
        const char* entries;  // replace the play entries of a prop-change job
        const char* error;
    };
    // Each row spoils one thing and keeps the other entries valid. An infinite duration is
    // accepted in most rows and refused only together with a loop, which would then never end; a
    // start of 0.0 is allowed while a duration of 0.0 is not.
    const bad_case cases[] = {
        {"negative start", R"("changes": [], "duration": inf, "loop": false, "start": -1.0)",
         "\"start\": not a number of seconds, 0 or more"},
        {"zero duration", R"("changes": [], "duration": 0.0, "loop": false, "start": 0.0)",
         "\"duration\": not a number of seconds above 0"},
        {"endless loop", R"("changes": [], "duration": inf, "loop": true, "start": 0.0)",
         "\"loop\": a loop needs a \"duration\""},
        {"unknown key", R"("changes": [{"key": "pitch", "time": 1.0, "value": "2"}], "duration": inf, "loop": false, "start": 0.0)",
         "\"changes\" entry 0: unknown key 'pitch' (keys: volume, size, sample-rate)"},
        {"not a set", R"("changes": [1], "duration": inf, "loop": false, "start": 0.0)",
         "\"changes\" entry 0: not a set of \"time\" (real), \"key\" and \"value\" (strings)"},
        {"bad value", R"("changes": [{"key": "size", "time": 1.0, "value": "big"}], "duration": inf, "loop": false, "start": 0.0)",
         "\"changes\" entry 0: size is WIDTHxHEIGHT"},
    };
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = file("bad-play.job");
        mxbase::fileutil::set_file_content(
            path, std::string("mxencode-job 1\n{\"controller\": \"prop-change\", \"graph\": {\"id\": \"g\", "
                              "\"plugins\": []}, \"max-memory\": 1000, \"stall-time\": 300.0, ") +
                      c.entries + "}\n");
        mxencode_tool::job_description read;
        std::string error;
        EXPECT_FALSE(mxencode_tool::read_job_file(path, read, error));
        // The message may hold more than the expected part, such as the name of the job, so it is
        // searched and not compared whole.
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

TEST_F(job_file_test, errors_count_lines_from_the_format_line)
{
    const std::string path = file("bad.job");
    mxbase::fileutil::set_file_content(path, "mxencode-job 1\n{\n  \"x\": ?\n}\n");
    mxencode_tool::job_description read;
    std::string error;
    EXPECT_FALSE(mxencode_tool::read_job_file(path, read, error));
    // Searching backwards from position 0 can only match at the start, so this checks the
    // beginning of the message and leaves the parser's own wording open.
    EXPECT_EQ(error.rfind("job '" + path + "': line 3, column 8: ", 0), 0u) << error;
}

TEST(job_urls, only_relative_paths_become_absolute)
{
#if defined(_WIN32)
    const std::string already_absolute = "C:\\abs\\out.wav";
#else
    const std::string already_absolute = "/abs/out.wav";
#endif
    // Only the first URL is a relative path. The second is absolute already, and the other three
    // start with a scheme, so joining a folder to them would change what they mean.
    const properties graph = graph_with_urls({"in.wav", already_absolute.c_str(), "file:///x/y.wav", "test:tone", "null:"});
    const properties absolute = mxencode_tool::with_absolute_urls(graph);
    // The path is normalised by its text alone, so in.wav does not have to exist.
    EXPECT_EQ(url_of(absolute, 0), (std::filesystem::current_path() / "in.wav").lexically_normal().string());
    EXPECT_EQ(url_of(absolute, 1), already_absolute);
    EXPECT_EQ(url_of(absolute, 2), "file:///x/y.wav");
    EXPECT_EQ(url_of(absolute, 3), "test:tone");
    EXPECT_EQ(url_of(absolute, 4), "null:");
    // The description it came from is unchanged.
    EXPECT_EQ(url_of(graph, 0), "in.wav");
}

} // namespace
