// The plugin modules the build makes: listed and described from their cache
// exactly as when loaded, loaded only when a plugin of theirs is made.
#include "mxbase/es.h"
#include "mxbase/file.h"
#include "mxcore/plugin_db.h"
#include "mxcore/plugin_module.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

namespace {

using mxcore::plugin_db;

// A private cache folder for one test.
class cache_folder {
public:
    cache_folder()
    {
        std::random_device random;
        // The random suffix keeps tests that run at the same time, or one after another for
        // different modules, out of each other's cache.
        path_ = std::filesystem::temp_directory_path() / ("mxencode-module-test-" + std::to_string(random()));
        std::filesystem::create_directories(path_);
    }
    ~cache_folder()
    {
        // The form with an error code does not raise on a failed removal. An exception leaving a
        // destructor would end the whole test program.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string path() const { return mxbase::fileutil::path_to_utf8(path_); }
    // The order is whatever the directory iterator gives. Callers take front() only where a single
    // cache file is expected.
    std::vector<std::filesystem::path> files() const
    {
        std::vector<std::filesystem::path> found;
        for (const auto& item : std::filesystem::directory_iterator(path_))
            found.push_back(item.path());
        return found;
    }

private:
    std::filesystem::path path_;
};

// Comparing texts gives a readable difference on failure. The constraints are also compared one by
// one with ==, in case two different ones are described alike.
std::string text_of(const mxcore::constraint_db& db) { return db.describe(); }

// Everything the search and the listings read of a description.
void expect_same_description(const mxcore::plugin_info& a, const mxcore::plugin_info& b, const std::string& id)
{
    // Puts the plugin id into each failure below, as the checks themselves name at most a
    // constraint, group or key.
    SCOPED_TRACE(id);
    EXPECT_EQ(a.values(), b.values());
    EXPECT_EQ(text_of(a.configuration_constraints()), text_of(b.configuration_constraints()));
    // Walks a's constraints only; one that exists just in b is left to the text comparison above.
    for (const auto& [name, c] : a.configuration_constraints().get_constraints()) {
        const auto other = b.configuration_constraints().get_constraint(name);
        // A failed ASSERT leaves this function only. The caller's loop goes on with the next
        // plugin.
        ASSERT_TRUE(other) << name;
        EXPECT_TRUE(*c == *other) << name;
    }
    const auto in_a = a.inputs();
    const auto in_b = b.inputs();
    // Nodes are paired by position, so their order matters as well as their number. The sizes must
    // agree before the loop may index both lists.
    ASSERT_EQ(in_a.size(), in_b.size());
    for (std::size_t i = 0; i < in_a.size(); ++i) {
        EXPECT_EQ(in_a[i]->get_id(), in_b[i]->get_id());
        EXPECT_EQ(in_a[i]->is_connected(), in_b[i]->is_connected());
        EXPECT_EQ(in_a[i]->get_evaluation(), in_b[i]->get_evaluation());
        const auto& groups_a = in_a[i]->get_active_requirement_groups();
        const auto& groups_b = in_b[i]->get_active_requirement_groups();
        // With equal sizes, and each name of one map found in the other, both hold the same group
        // names.
        ASSERT_EQ(groups_a.size(), groups_b.size());
        for (const auto& [name, group] : groups_a) {
            const auto other = groups_b.find(name);
            ASSERT_NE(other, groups_b.end()) << name;
            // A group pointer may be null, but then it must be null on both sides. Two null groups
            // count as equal and have nothing further to compare, while the checks below
            // dereference both.
            ASSERT_EQ(bool(group), bool(other->second)) << name;
            if (!group)
                continue;
            EXPECT_EQ(text_of(*group), text_of(*other->second)) << name;
            for (const auto& [key, c] : group->get_constraints())
                EXPECT_TRUE(other->second->get_constraint(key) && *c == *other->second->get_constraint(key)) << key;
        }
    }
    const auto out_a = a.outputs();
    const auto out_b = b.outputs();
    // As with the inputs, equal sizes make the shared index valid, and a changed order of nodes
    // counts as a difference.
    ASSERT_EQ(out_a.size(), out_b.size());
    for (std::size_t i = 0; i < out_a.size(); ++i) {
        EXPECT_EQ(out_a[i]->get_id(), out_b[i]->get_id());
        EXPECT_EQ(out_a[i]->get_current(), out_b[i]->get_current());
        EXPECT_EQ(out_a[i]->get_fixed(), out_b[i]->get_fixed());
        EXPECT_EQ(out_a[i]->get_generates(), out_b[i]->get_generates());
        EXPECT_EQ(out_a[i]->get_configurable(), out_b[i]->get_configurable());
    }
}

// The parameter is the module's name. GoogleTest builds a new fixture object for each test and
// parameter, so each one starts with an empty cache folder.
class plugin_module_test : public ::testing::TestWithParam<const char*> {
protected:
    cache_folder cache;
};

// Uses three databases on one module: the first gives the reference descriptions from the loaded
// module, the second fills the cache folder, and the third has to answer from that file alone.
TEST_P(plugin_module_test, cached_descriptions_are_the_loaded_modules_own)
{
    plugin_db loaded;
    loaded.set_description_cache_folder("");
    ASSERT_TRUE(loaded.register_module(GetParam()));
    EXPECT_TRUE(loaded.is_module_loaded(GetParam()));

    plugin_db writer;
    writer.set_description_cache_folder(cache.path());
    ASSERT_TRUE(writer.register_module(GetParam()));
    // One module leaves one file. The two tests below rely on this when they take files().front().
    ASSERT_EQ(cache.files().size(), 1u);

    plugin_db reader;
    reader.set_description_cache_folder(cache.path());
    ASSERT_TRUE(reader.register_module(GetParam()));
    // The proof that the listing came from the cache: the module is registered, yet not loaded.
    EXPECT_FALSE(reader.is_module_loaded(GetParam()));

    const auto ids = loaded.find_plugins(".*");
    // An empty list would let the loop pass without checking anything and make ids.front() below
    // invalid.
    ASSERT_FALSE(ids.empty());
    // Compares the lists as they are, so the cache has to keep the order of the ids too.
    EXPECT_EQ(reader.find_plugins(".*"), ids);
    for (const std::string& id : ids) {
        EXPECT_EQ(reader.get_rank(id), loaded.get_rank(id)) << id;
        const auto expected = loaded.describe_plugin(id);
        const auto cached = reader.describe_plugin(id);
        // A description may be absent, but then in both databases. Only after this check is it
        // enough to test one pointer before dereferencing both.
        ASSERT_EQ(bool(expected), bool(cached)) << id;
        if (expected)
            expect_same_description(*expected, *cached, id);
    }
    // Describing every plugin loaded nothing; making one loads the module.
    EXPECT_FALSE(reader.is_module_loaded(GetParam()));
    // Any id would do, since creating a single plugin is what has to bring the module in.
    const auto made = reader.create_plugin(ids.front(), "made");
    ASSERT_TRUE(made);
    EXPECT_EQ(made->get_id(), "made");
    EXPECT_TRUE(reader.is_module_loaded(GetParam()));
}

// A cache of another build of the module (here: another size) is not used:
// the module is loaded to list its plugins, and the cache written anew.
TEST_P(plugin_module_test, a_stale_cache_is_not_used)
{
    {
        // The inner scope destroys the writer before the file is altered, so nothing it still does
        // can touch the changed text.
        plugin_db writer;
        writer.set_description_cache_folder(cache.path());
        ASSERT_TRUE(writer.register_module(GetParam()));
    }
    ASSERT_EQ(cache.files().size(), 1u);
    const std::string file = mxbase::fileutil::path_to_utf8(cache.files().front());
    std::string text = mxbase::fileutil::get_file_content(file);
    const std::size_t size = text.find("\"size\": ");
    ASSERT_NE(size, std::string::npos);
    // The searched key, with its quotes, colon and space, is 8 characters long, so the digit lands
    // directly before the number: a size of 5120 would become 15120. The text keeps its form and
    // only the size no longer fits, which makes the cache stale and not damaged.
    text.insert(size + 8, "1");
    mxbase::fileutil::set_file_content(file, text, 0600);

    plugin_db reader;
    reader.set_description_cache_folder(cache.path());
    ASSERT_TRUE(reader.register_module(GetParam()));
    EXPECT_TRUE(reader.is_module_loaded(GetParam()));
    // The altered text must be gone, which shows that the reader wrote the file again and did not
    // merely ignore it.
    EXPECT_NE(mxbase::fileutil::get_file_content(file), text);
}

// A damaged cache is read as none.
TEST_P(plugin_module_test, a_damaged_cache_is_written_anew)
{
    {
        plugin_db writer;
        writer.set_description_cache_folder(cache.path());
        ASSERT_TRUE(writer.register_module(GetParam()));
    }
    const std::string file = mxbase::fileutil::path_to_utf8(cache.files().front());
    const std::string good = mxbase::fileutil::get_file_content(file);
    // Keeps the first half only, 500 bytes of 1000, so the text breaks off in the middle.
    mxbase::fileutil::set_file_content(file, good.substr(0, good.size() / 2), 0600);

    plugin_db reader;
    reader.set_description_cache_folder(cache.path());
    ASSERT_TRUE(reader.register_module(GetParam()));
    EXPECT_TRUE(reader.is_module_loaded(GetParam()));
    // The new file must match the first one byte for byte. Anything in the cache that varied
    // between two writes, such as a time of writing, would break this.
    EXPECT_EQ(mxbase::fileutil::get_file_content(file), good);
}

// Each of the three parameterized tests above runs once per module, which makes six tests.
INSTANTIATE_TEST_SUITE_P(stock, plugin_module_test, ::testing::Values("mxav", "mxconvert"));

// A module that cannot be found is no error: registering returns false without raising, the name
// is remembered as absent, and the database stays usable but empty.
TEST(plugin_module, a_missing_module_leaves_its_plugins_absent)
{
    plugin_db db;
    EXPECT_FALSE(db.register_module("no-such-module"));
    EXPECT_EQ(db.absent_modules(), std::vector<std::string>{"no-such-module"});
    EXPECT_TRUE(db.find_plugins(".*").empty());
}

// Unlike a missing module, a malformed name raises. The cases are an empty name, a path upwards, a
// subfolder, a name with an extension and an absolute path; two of them point at "mxav", which is
// valid as a bare name.
TEST(plugin_module, a_name_that_is_not_a_file_name_is_refused)
{
    plugin_db db;
    for (const char* name : {"", "../mxav", "sub/mxav", "mxav.so", "/tmp/x"})
        EXPECT_THROW(db.register_module(name), mxbase::es::arg) << name;
}

// The folder is beside the platform layer's library, named as installed.
TEST(plugin_module, the_folder_is_beside_the_platform_library)
{
    const std::filesystem::path folder = mxbase::fileutil::path_from_utf8(mxcore::plugin_module_folder());
    // filename() gives the last path component, so a folder reported with a trailing separator
    // would fail here as well.
    EXPECT_EQ(folder.filename(), "mxencode-plugins");
    // Also false when nothing exists at that path, so the folder has to be there and not just be
    // named correctly.
    EXPECT_TRUE(std::filesystem::is_directory(folder));
}

} // namespace
