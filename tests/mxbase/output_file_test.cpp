#include "mxbase/file.h"
#include "mxbase/output_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

using namespace mxbase;
namespace fs = std::filesystem;

namespace {

class output_file_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = fileutil::path_from_utf8(env::temp_directory()) /
                  ("mxbase-output-" + std::to_string(std::random_device{}()));
        fs::create_directories(folder_);
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
    std::string in_folder(const std::string& name) const { return fileutil::path_to_utf8(folder_ / name); }
    std::size_t entries() const
    {
        return std::size_t(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()));
    }
    // Writes `content` to `name` through an output_file; the error, "" on success.
    std::string export_file(const std::string& name, const std::string& content, bool force) const
    {
        fileutil::output_file out;
        std::string error;
        if (out.open(in_folder(name), error) && out.write(content.data(), content.size(), error))
            out.commit(force, error);
        return error;
    }

    fs::path folder_;
};

} // namespace

TEST_F(output_file_test, nothing_is_at_the_target_until_the_commit)
{
    fileutil::output_file out;
    std::string error;
    ASSERT_TRUE(out.open(in_folder("a.bin"), error)) << error;
    ASSERT_TRUE(out.write("hello world", 11, error));
    out.seek(6);
    ASSERT_TRUE(out.write("WORLD", 5, error));
    EXPECT_EQ(out.size(), 11u);
    EXPECT_FALSE(fs::exists(folder_ / "a.bin"));
    ASSERT_TRUE(out.commit(false, error)) << error;
    EXPECT_EQ(fileutil::get_file_content(in_folder("a.bin")), "hello WORLD");
    EXPECT_EQ(entries(), 1u);
}

TEST_F(output_file_test, a_discarded_or_destroyed_file_leaves_nothing)
{
    {
        fileutil::output_file out;
        std::string error;
        ASSERT_TRUE(out.open(in_folder("b.bin"), error));
        ASSERT_TRUE(out.write("x", 1, error));
    }
    EXPECT_EQ(entries(), 0u);
}

TEST_F(output_file_test, an_existing_target_is_kept_unless_forced)
{
    fileutil::set_file_content(in_folder("taken"), "old");
    EXPECT_EQ(export_file("taken", "new", false), "cannot create '" + in_folder("taken") + "': File exists");
    EXPECT_EQ(fileutil::get_file_content(in_folder("taken")), "old");
    EXPECT_EQ(export_file("taken", "new", true), "");
    EXPECT_EQ(fileutil::get_file_content(in_folder("taken")), "new");
    EXPECT_EQ(entries(), 1u);
}

#if !defined(_WIN32)
TEST_F(output_file_test, links_are_never_written_through)
{
    fileutil::set_file_content(in_folder("victim"), "keep");
    fs::create_symlink("victim", folder_ / "link");
    fs::create_symlink("nowhere", folder_ / "dangling");
    for (const char* name : {"link", "dangling"}) {
        SCOPED_TRACE(name);
        EXPECT_NE(export_file(name, "new", false), "");
        EXPECT_TRUE(fs::is_symlink(folder_ / name));
        EXPECT_EQ(export_file(name, "new", true), "");
        EXPECT_FALSE(fs::is_symlink(folder_ / name));
        EXPECT_EQ(fileutil::get_file_content(in_folder(name)), "new");
    }
    EXPECT_FALSE(fs::exists(folder_ / "nowhere"));
    EXPECT_EQ(fileutil::get_file_content(in_folder("victim")), "keep");
}

TEST_F(output_file_test, a_forced_commit_keeps_the_mode_of_the_replaced_file)
{
    fileutil::set_file_content(in_folder("private"), "old");
    fs::permissions(folder_ / "private", fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(export_file("private", "new", true), "");
    EXPECT_EQ(fs::status(folder_ / "private").permissions(), fs::perms::owner_read | fs::perms::owner_write);
}
#endif

TEST_F(output_file_test, failures_name_the_target_and_the_reason)
{
    fs::create_directory(folder_ / "folder");
    const std::string name_max(255, 'n');
    EXPECT_EQ(export_file(name_max, "x", false), ""); // the temporary name stays short
#if !defined(_WIN32) // Windows words its reasons its own way
    const std::pair<std::string, std::string> cases[] = {
        {in_folder("missing/x.wav"), "No such file or directory"},
        {in_folder("folder"), "Is a directory"},
    };
    for (const auto& [target, reason] : cases) {
        fileutil::output_file out;
        std::string error;
        EXPECT_FALSE(out.open(target, error));
        EXPECT_EQ(error, "cannot create '" + target + "': " + reason);
    }
#endif
}

TEST(output_file_stream, bytes_go_out_in_order_a_gap_as_zeros_and_never_back)
{
    std::string sent;
    int ends = 0;
    fileutil::output_file out;
    out.open_stream(
        "the pipe",
        [&](const void* data, std::size_t size, std::string&) {
            sent.append(static_cast<const char*>(data), size);
            return true;
        },
        [&](std::string&) {
            ++ends;
            return true;
        });
    ASSERT_TRUE(out.is_stream());
    std::string error;
    ASSERT_TRUE(out.write("ab", 2, error));
    out.seek(4);
    ASSERT_TRUE(out.write("c", 1, error));
    EXPECT_EQ(sent, std::string("ab\0\0c", 5));
    EXPECT_EQ(out.size(), 5u);
    out.seek(0);
    EXPECT_FALSE(out.write("x", 1, error));
    EXPECT_EQ(error, "cannot write 'the pipe': it is a stream, bytes written cannot be written again");
    // A failed stream is not completed.
    EXPECT_FALSE(out.commit(false, error));
    EXPECT_EQ(ends, 0);
}

TEST(output_file_stream, commit_ends_the_stream_once_with_its_own_word)
{
    for (const bool ends_well : {true, false}) {
        int ends = 0;
        fileutil::output_file out;
        out.open_stream(
            "the pipe", [](const void*, std::size_t, std::string&) { return true; },
            [&](std::string& why) {
                ++ends;
                if (!ends_well)
                    why = "cannot complete 'the pipe'";
                return ends_well;
            });
        std::string error;
        ASSERT_TRUE(out.write("ab", 2, error));
        EXPECT_EQ(out.commit(false, error), ends_well);
        EXPECT_EQ(error, ends_well ? "" : "cannot complete 'the pipe'");
        EXPECT_FALSE(out.is_open());
        out.discard();
        EXPECT_EQ(ends, 1);
    }
}
