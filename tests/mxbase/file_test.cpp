/*
 * Checks reading and replacing files, link resolution and the environment helpers against the real
 * file system. The fixture gives each test its own folder, and the tests look at the bytes, the
 * permissions and the number of entries in it. That count shows whether a replacement left a
 * temporary file behind, after a success as well as after a failure. Failures must arrive as
 * es::call with the path in the message.
 */
#include "mxbase/es.h"
#include "mxbase/file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

using namespace mxbase;
namespace fs = std::filesystem;

namespace {

// A fresh folder under the temporary folder, removed after the test.
class file_test : public ::testing::Test {
protected:
    // The random number keeps apart two runs of the same test, whether at the same time or after
    // one that was stopped before its cleanup.
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder_ = fileutil::path_from_utf8(env::temp_directory()) /
                  fileutil::path_from_utf8(std::string("mxbase-") + info->name() + "-" +
                                           std::to_string(std::random_device{}()));
        fs::create_directories(folder_);
    }
    // The overload with an error code does not throw, so a folder that cannot be removed does not
    // fail the test.
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
    std::string in_folder(const std::string& name) const
    {
        return fileutil::path_to_utf8(folder_ / fileutil::path_from_utf8(name));
    }
    // Creates a symbolic link; false on a system or account that cannot
    // (Windows without the privilege for it): the caller then skips.
    bool make_symlink(const std::string& target, const std::string& link) const
    {
        std::error_code ec;
        fs::create_symlink(fileutil::path_from_utf8(target), fileutil::path_from_utf8(link), ec);
        return !ec;
    }
    // Counts what lies directly in the folder, files and folders alike, without descending.
    std::size_t entries() const
    {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()));
    }

    fs::path folder_;
};

// Each byte value twice, 512 bytes in all. Zero bytes, line ends and 0x1A are among them, so text
// mode or a C string on the way would change or shorten the content.
std::string all_bytes()
{
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes.push_back(static_cast<char>(i));
    return bytes + bytes;
}

} // namespace

TEST_F(file_test, content_round_trips_byte_for_byte)
{
    // The last e of the second name is written \x65 because a plain e is a hex digit and would be
    // read as part of the \xA9 escape.
    const std::string names[] = {"plain.bin", "Caf\xC3\xA9 cr\xC3\xA8me br\xC3\xBBl\xC3\xA9\x65.dot"};
    for (const std::string& name : names) {
        const std::string path = in_folder(name);
        fileutil::set_file_content(path, all_bytes());
        EXPECT_EQ(fileutil::get_file_content(path), all_bytes()) << name;
        // Five bytes over 512: the rest of the old content must be gone.
        fileutil::set_file_content(path, "short");
        EXPECT_EQ(fileutil::get_file_content(path), "short") << name;
        // An empty file is a valid result and must not be taken for a failed read.
        fileutil::set_file_content(path, "");
        EXPECT_EQ(fileutil::get_file_content(path), "") << name;
        // The name on the disk is the UTF-8 name given.
        EXPECT_TRUE(fs::is_regular_file(folder_ / fs::path(std::u8string(name.begin(), name.end()))));
    }
    // No temporary file is left behind.
    EXPECT_EQ(entries(), 2u);
}

// The link gives way to a regular file of its own name, and the file it pointed to keeps its
// content.
TEST_F(file_test, replacing_a_symbolic_link_never_writes_through_it)
{
    const std::string victim = in_folder("victim.txt");
    fileutil::set_file_content(victim, "keep me");
    const std::string link = in_folder("buffer.dot");
    if (!make_symlink(victim, link))
        GTEST_SKIP() << "symbolic links cannot be created here";

    fileutil::set_file_content(link, "digraph {}");
    EXPECT_EQ(fileutil::get_file_content(victim), "keep me");
    EXPECT_FALSE(fs::is_symlink(fileutil::path_from_utf8(link)));
    EXPECT_EQ(fileutil::get_file_content(link), "digraph {}");
}

TEST_F(file_test, replacing_keeps_the_permissions_of_the_old_file)
{
    const std::string path = in_folder("mode.txt");
    fileutil::set_file_content(path, "a");
    // Set to something a newly created file need not have, so that a replacement that does not
    // carry the permissions over can be noticed.
    fs::permissions(fileutil::path_from_utf8(path), fs::perms::owner_read | fs::perms::owner_write);
    // Windows keeps only a read-only flag: compare with what the system made of the request.
    const fs::perms before = fs::status(fileutil::path_from_utf8(path)).permissions();
    fileutil::set_file_content(path, "b");
    EXPECT_EQ(fs::status(fileutil::path_from_utf8(path)).permissions(), before);
    EXPECT_EQ(fileutil::get_file_content(path), "b");
}

TEST_F(file_test, a_read_only_file_is_replaced_whole_or_kept_whole)
{
    // POSIX systems replace a read-only file (the folder is writable); Windows
    // refuses to. Either way nothing is half written and no temporary is left.
    const std::string path = in_folder("locked.txt");
    fileutil::set_file_content(path, "old");
    const fs::path file = fileutil::path_from_utf8(path);
    fs::permissions(file, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    // The expected content follows the outcome: "new" if the call returns, "old" if it raises. The
    // checks after it then hold for both kinds of system.
    std::string expected = "new";
    try {
        fileutil::set_file_content(path, "new");
    } catch (const es::call& e) {
        EXPECT_EQ(e.message(), "cannot write file '" + path + "'");
        expected = "old";
    }
    EXPECT_EQ(fileutil::get_file_content(path), expected);
    // A replaced file has to take over the missing write permission as well.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::owner_write, fs::perms::none);
    EXPECT_EQ(entries(), 1u);
    fs::permissions(file, fs::perms::owner_write, fs::perm_options::add); // lets TearDown remove it
}

TEST_F(file_test, failures_raise_call_errors_naming_the_file)
{
    const std::string missing = in_folder("missing.tix");
    try {
        fileutil::get_file_content(missing);
        FAIL() << "no raise";
    } catch (const es::call& e) {
        EXPECT_EQ(e.message(), "cannot read file '" + missing + "'");
    }
    // A folder exists but has no content to read, so it raises just like a missing file.
    EXPECT_THROW(fileutil::get_file_content(fileutil::path_to_utf8(folder_)), es::call);

    const std::string in_missing_folder = in_folder("no/such/folder/x.dot");
    try {
        fileutil::set_file_content(in_missing_folder, "x");
        FAIL() << "no raise";
    } catch (const es::call& e) {
        EXPECT_EQ(e.message(), "cannot write file '" + in_missing_folder + "'");
    }
    // A folder at the target is not replaced by a file.
    fs::create_directory(fileutil::path_from_utf8(in_folder("taken")));
    // Raising is not enough: the next line checks that the folder is still there.
    EXPECT_THROW(fileutil::set_file_content(in_folder("taken"), "x"), es::call);
    EXPECT_TRUE(fs::is_directory(fileutil::path_from_utf8(in_folder("taken"))));
    EXPECT_THROW(fileutil::set_file_content("", "x"), es::call);
    EXPECT_EQ(entries(), 1u); // only the folder "taken": no temporary file left
}

// Resolving is no test of existence. A missing path and the empty one come back unchanged, without
// a raise.
TEST_F(file_test, resolve_alias_follows_links_and_keeps_unknown_paths)
{
    EXPECT_EQ(file::resolve_alias(in_folder("missing.mov")), in_folder("missing.mov"));
    EXPECT_EQ(file::resolve_alias(""), "");
    const std::string target = in_folder("r\xC3\xA9\x65l file.mov");
    fileutil::set_file_content(target, "x");
    // Compares content and not path text, because the resolved path may be spelled differently,
    // for instance when the temporary folder itself lies behind a link.
    EXPECT_EQ(fileutil::get_file_content(file::resolve_alias(target)), "x");
    const std::string link = in_folder("alias.mov");
    if (!make_symlink(target, link))
        GTEST_SKIP() << "symbolic links cannot be created here";
    // Both sides are resolved for the same reason: link and target must lead to one path, whatever
    // its spelling.
    EXPECT_EQ(file::resolve_alias(link), file::resolve_alias(target));
    EXPECT_EQ(fileutil::get_file_content(file::resolve_alias(link)), "x");
}

TEST(env, executable_path_is_the_folder_of_this_test)
{
    const std::string folder = env::get_executable_path();
    ASSERT_FALSE(folder.empty());
    EXPECT_TRUE(fs::is_directory(fileutil::path_from_utf8(folder)));
    // The folder comes without a trailing separator of either kind.
    EXPECT_NE(folder.back(), '/');
    EXPECT_NE(folder.back(), '\\');
    const fs::path exe = fileutil::path_from_utf8(folder) / "test_mxbase";
    // The program is called test_mxbase, with .exe added on Windows. replace_extension changes the
    // path it is called on, so it works on a copy.
    EXPECT_TRUE(fs::exists(exe) || fs::exists(fs::path(exe).replace_extension(".exe"))) << folder;
}

TEST(env, get_env_gives_the_value_or_the_default)
{
    // The default is used when the variable is not set, and is itself empty when left out.
    EXPECT_EQ(env::get_env("MXBASE_TEST_SURELY_UNSET_VARIABLE", "fallback"), "fallback");
    EXPECT_EQ(env::get_env("MXBASE_TEST_SURELY_UNSET_VARIABLE"), "");
    const char* path = std::getenv("PATH");
    // An ASSERT because a null pointer must not reach the string comparison below.
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(env::get_env("PATH", "fallback"), path);
}

TEST(env, get_arguments_gives_the_program_arguments)
{
    // The arguments main got (ASCII here, so every system gives them alike).
    std::vector<std::string> given = ::testing::internal::GetArgvs();
    // The pointers lead into the strings of given, which must stay unchanged while argv is in use.
    // The closing null is there as main would have it and is not part of the count.
    std::vector<char*> argv;
    for (std::string& argument : given)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    EXPECT_EQ(env::get_arguments(static_cast<int>(given.size()), argv.data()), given);

    // An argv that is not the process's own is taken as it is.
    char program[] = "prog";
    // UTF-8 bytes and a space have to pass through as they are; the space also ends the \xA9
    // escape.
    char name[] = "caf\xC3\xA9 file.wav";
    char* own[] = {program, name, nullptr};
    EXPECT_EQ(env::get_arguments(2, own), (std::vector<std::string>{"prog", "caf\xC3\xA9 file.wav"}));
    // With a count of 0 the null argv must not be read.
    EXPECT_TRUE(env::get_arguments(0, nullptr).empty());
}

// The fixture above builds its folders in this place, so its tests depend on it too.
TEST(env, temp_directory_exists)
{
    const std::string folder = env::temp_directory();
    ASSERT_FALSE(folder.empty());
    EXPECT_TRUE(fs::is_directory(fileutil::path_from_utf8(folder)));
}
