#include "mxcore/ioutil.h"

#include "mxbase/es.h"
#include "mxbase/file.h"
#include "mxbase/url.h"
#include "mxcore/context.h"
#include "mxcore/names.h"
#include "mxcore/plugin_db.h"
#include "mxcore/report.h"

#include <gtest/gtest.h>

#include <filesystem>

using mxbase::ptr_refcount;
namespace ioutil = mxcore::ioutil;
namespace fs = std::filesystem;

namespace {

// A folder of its own below the temporary folder, removed afterwards.
class ioutil_file_test : public ::testing::Test {
protected:
    ioutil_file_test()
    {
        folder = mxbase::env::temp_directory() + "/mxcore-ioutil-" + mxcore::string_uuid(false);
        fs::create_directories(mxbase::fileutil::path_from_utf8(folder));
        path = folder + "/Gr\xC3\xBC\xC3\x9F" "e und K\xC3\xBC" "sse #1.TxT";
        mxbase::fileutil::set_file_content(path, "0123456789");
    }
    ~ioutil_file_test() override
    {
        std::error_code ignored;
        fs::remove_all(mxbase::fileutil::path_from_utf8(folder), ignored);
    }

    mxcore::plugin_db db;
    std::string folder;
    std::string path;
};

std::string read_all(mxcore::reader& r)
{
    std::string text;
    char buffer[4];
    while (std::size_t n = r.read(buffer, sizeof buffer))
        text.append(buffer, n);
    return text;
}

} // namespace

TEST_F(ioutil_file_test, reader_for_a_plain_path_is_set_to_it_and_reads_the_file)
{
    auto r = ioutil::get_reader_for_url(path, db);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->get_url(), path);
    const auto& props = r->get_properties();
    EXPECT_EQ(props.get_string_value(mxcore::names::url), path);
    EXPECT_EQ(props.get_string_value(mxcore::names::url_scheme), "file");
    EXPECT_EQ(props.get_string_value(mxcore::names::file_suffix), "txt");
    EXPECT_EQ(props.get_int_value(mxcore::names::file_size, -1), 10);

    EXPECT_EQ(read_all(*r), "0123456789");
    EXPECT_EQ(r->seek(0, mxcore::seek_from_start), 0);
    EXPECT_EQ(r->seek(3, mxcore::seek_from_current), 3);
    char two[2];
    ASSERT_EQ(r->read(two, 2), 2u);
    EXPECT_EQ(std::string(two, 2), "34");
    EXPECT_EQ(r->seek(-1, mxcore::seek_from_end), 9);
    EXPECT_EQ(read_all(*r), "9");
    // A seek before the start fails and leaves the position alone.
    EXPECT_EQ(r->seek(-100, mxcore::seek_from_current), -1);
    EXPECT_EQ(r->seek(0, mxcore::seek_from_current), 10);
}

TEST_F(ioutil_file_test, reader_for_a_file_url_decodes_the_path)
{
    std::string url = "file://";
    mxbase::url_set_path(url, path);
    ASSERT_NE(url.find("%20"), std::string::npos);
    auto r = ioutil::get_reader_for_url(url, db);
    EXPECT_EQ(ioutil::file_path_of_url(url), path);
    EXPECT_EQ(r->get_properties().get_string_value(mxcore::names::url_scheme), "file");
    EXPECT_EQ(r->get_properties().get_string_value(mxcore::names::file_suffix), "txt");
    EXPECT_EQ(read_all(*r), "0123456789");
}

TEST(ioutil_file_url, names_only_whole_paths_of_this_machine)
{
    const struct {
        const char* url;
        const char* path;
    } cases[] = {
        {"file:///tmp/a.wav", "/tmp/a.wav"},
        {"file://localhost/tmp/a.wav", "/tmp/a.wav"},
        {"file://LocalHost/tmp/a.wav", "/tmp/a.wav"},
        {"file://otherhost/tmp/a.wav", ""},
        {"file://127.0.0.2/tmp/a.wav", ""},
        {"file:///tmp/a.wav%00.txt", ""},
        {"file:///tmp/a%2500.wav", "/tmp/a%00.wav"},
        {"/tmp/plain%00.wav", "/tmp/plain%00.wav"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ioutil::file_path_of_url(c.url), c.path) << c.url;
}

TEST_F(ioutil_file_test, a_missing_file_fails_at_first_use_not_at_creation)
{
    auto r = ioutil::get_reader_for_url(folder + "/missing.mov", db);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->get_properties().is_present(mxcore::names::file_size));
    char c;
    EXPECT_EQ(r->read(&c, 1), 0u);
    EXPECT_EQ(r->seek(0, mxcore::seek_from_start), -1);
}

TEST_F(ioutil_file_test, writer_and_browser_work_on_real_files)
{
    const std::string out = folder + "/\xC3\xA9t\xC3\xA9 out.bin";
    auto w = ioutil::get_writer_for_url(out, db);
    ASSERT_TRUE(w->write("abc", 3));
    ASSERT_TRUE(w->write("de", 2));
    ASSERT_TRUE(w->close());
    EXPECT_EQ(mxbase::fileutil::get_file_content(out), "abcde");

    auto b = ioutil::get_browser_for_url(folder, db);
    EXPECT_EQ(b->entries(), (std::vector<std::string>{"Gr\xC3\xBC\xC3\x9F" "e und K\xC3\xBC" "sse #1.TxT",
                                                     "\xC3\xA9t\xC3\xA9 out.bin"}));
    // A writer into a folder that does not exist reports failure.
    auto bad = ioutil::get_writer_for_url(folder + "/no/such/folder/x.bin", db);
    EXPECT_FALSE(bad->write("x", 1));
    EXPECT_FALSE(bad->close());
}

TEST(ioutil, unknown_scheme_is_reported_and_raised_without_the_password)
{
    mxcore::plugin_db db;
    mxcore::report_capture capture;
    try {
        ioutil::get_reader_for_url("ftp://user:secret@host/movie.mov", db);
        FAIL() << "no raise";
    } catch (const mxbase::es::arg& e) {
        EXPECT_EQ(e.message(), "no reader for url 'ftp://user@host/movie.mov'");
    }
    EXPECT_THROW(ioutil::get_writer_for_url("ftp://host/x", db), mxbase::es::arg);
    ASSERT_EQ(capture.report_count("ioutil"), 2u);
    for (const auto& record : capture.reports())
        EXPECT_EQ(record.message.find("secret"), std::string::npos);
}

TEST(ioutil, registered_schemes_are_used_and_can_be_removed)
{
    struct null_reader : mxcore::reader {
        null_reader() : reader("io/reader/null", "") {}
        void set_url(const std::string& url) override
        {
            store_url(url);
            set_url_properties(url);
        }
        int64_t seek(int64_t, int) override { return 0; }
        std::size_t read(void*, std::size_t) override { return 0; }
    };
    mxcore::plugin_db db;
    ioutil::scheme_handlers handlers;
    handlers.make_reader = [] { return ptr_refcount<mxcore::reader>(new null_reader); };
    ioutil::register_scheme("MemTest", handlers);

    auto r = ioutil::get_reader_for_url("memtest:clip.WAV", db);
    EXPECT_EQ(r->get_url(), "memtest:clip.WAV");
    EXPECT_EQ(r->get_properties().get_string_value(mxcore::names::url_scheme), "memtest");
    EXPECT_EQ(r->get_properties().get_string_value(mxcore::names::file_suffix), "wav");
    EXPECT_THROW(ioutil::get_writer_for_url("memtest:clip.wav", db), mxbase::es::arg);
    EXPECT_TRUE(ioutil::has_registered_reader("MEMTEST:clip.wav"));
    // The built-in handlers are not registered ones.
    EXPECT_FALSE(ioutil::has_registered_reader("clip.wav"));
    EXPECT_FALSE(ioutil::has_registered_reader("file:///tmp/clip.wav"));
    EXPECT_FALSE(ioutil::has_registered_reader("other:clip.wav"));
    ioutil::scheme_handlers writer_only;
    writer_only.make_writer = [] { return ptr_refcount<mxcore::writer>(); };
    ioutil::register_scheme("memwrite", writer_only);
    EXPECT_FALSE(ioutil::has_registered_reader("memwrite:clip.wav"));
    ioutil::unregister_scheme("memwrite");

    ioutil::unregister_scheme("memtest");
    EXPECT_THROW(ioutil::get_reader_for_url("memtest:clip.wav", db), mxbase::es::arg);
    EXPECT_FALSE(ioutil::has_registered_reader("memtest:clip.wav"));
}

TEST(string_uuid, is_a_random_version_4_uuid)
{
    const std::string a = mxcore::string_uuid(false);
    const std::string b = mxcore::string_uuid(true);
    ASSERT_EQ(a.size(), 36u);
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23)
            EXPECT_EQ(a[i], '-');
        else
            EXPECT_NE(std::string("0123456789abcdef").find(a[i]), std::string::npos) << a;
    }
    EXPECT_EQ(a[14], '4');
    EXPECT_NE(std::string("89ab").find(a[19]), std::string::npos);
    ASSERT_EQ(b.size(), 38u);
    EXPECT_EQ(b.front(), '{');
    EXPECT_EQ(b.back(), '}');
    EXPECT_NE(a, b.substr(1, 36));
}
