// The replay reader: a source that cannot seek is read once, its first bytes
// replayed; a source that can seek is used as it is.
#include "mxcore/ioutil.h"

#include "mxbase/file.h"
#include "mxcore/context.h"
#include "mxcore/plugin_db.h"
#include "support/forward_reader.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

using mxbase::ptr_refcount;
namespace ioutil = mxcore::ioutil;

namespace {

using test_support::forward_reader;

std::string read_text(mxcore::reader& r, std::size_t size)
{
    std::string text(size, '\0');
    text.resize(r.read(text.data(), size));
    return text;
}

const std::string digits = "0123456789";

} // namespace

TEST(replay_reader, replays_the_start_of_a_forward_only_source_read_once)
{
    ptr_refcount<forward_reader> source(new forward_reader(digits));
    auto r = ioutil::make_replay_reader(source);
    EXPECT_EQ(r->get_url(), "pipe:forward");
    EXPECT_EQ(read_text(*r, 4), "0123");
    EXPECT_EQ(r->seek(0, mxcore::seek_from_start), 0);
    EXPECT_EQ(read_text(*r, 6), "012345");
    EXPECT_EQ(r->seek(1, mxcore::seek_from_start), 1);
    EXPECT_EQ(read_text(*r, 100), "123456789");
    EXPECT_EQ(source->given, digits.size());
}

// Seeks over a forward-only source with 4 bytes kept, after 8 bytes were read.
TEST(replay_reader, seeks_into_the_kept_bytes_forward_and_to_a_reached_end)
{
    struct seek_case {
        int64_t offset;
        int origin;
        int64_t expected;
        const char* then_read;
    };
    const seek_case cases[] = {
        {2, mxcore::seek_from_start, 2, "23"},       // kept
        {3, mxcore::seek_from_start, 3, "3"},        // the last kept byte, then a gap
        {4, mxcore::seek_from_start, -1, "89"},      // past the kept bytes
        {6, mxcore::seek_from_start, -1, "89"},      // read once and not kept: the reader stays
        {8, mxcore::seek_from_start, 8, "89"},       // where the source is
        {9, mxcore::seek_from_start, 9, "9"},        // forward, by reading on
        {-2, mxcore::seek_from_current, -1, "89"},   // not kept
        {0, mxcore::seek_from_end, -1, "89"},        // the end is not known yet
        {-1, mxcore::seek_from_start, -1, "89"},
    };
    for (const seek_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + " from " + std::to_string(c.origin));
        ptr_refcount<forward_reader> source(new forward_reader(digits));
        auto r = ioutil::make_replay_reader(source, 4);
        ASSERT_EQ(read_text(*r, 8), "01234567");
        EXPECT_EQ(r->seek(c.offset, c.origin), c.expected);
        EXPECT_EQ(read_text(*r, 2), c.then_read);
    }
}

TEST(replay_reader, knows_the_end_of_a_forward_only_source_once_reached)
{
    ptr_refcount<forward_reader> source(new forward_reader(digits));
    auto r = ioutil::make_replay_reader(source);
    EXPECT_EQ(read_text(*r, 100), digits);
    EXPECT_EQ(r->seek(-3, mxcore::seek_from_end), 7);
    EXPECT_EQ(read_text(*r, 100), "789");
}

#if !defined(_WIN32)
// A FIFO is opened and read once; the file reader over it stays readable
// after its seeks fail.
TEST(replay_reader, reads_a_fifo_from_its_start_again)
{
    const std::string folder = mxbase::env::temp_directory() + "/mxcore-replay-" + mxcore::string_uuid(false);
    std::filesystem::create_directories(folder);
    const std::string fifo = folder + "/input";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] {
        std::ofstream out(fifo, std::ios::binary);
        out << digits;
    });
    mxcore::plugin_db db;
    auto r = ioutil::make_replay_reader(ioutil::get_reader_for_url(fifo, db));
    EXPECT_EQ(read_text(*r, 3), "012");
    EXPECT_EQ(r->seek(0, mxcore::seek_from_start), 0);
    EXPECT_EQ(read_text(*r, 100), digits);
    writer.join();
    std::filesystem::remove_all(folder);
}
#endif

TEST(replay_reader, leaves_the_seeks_of_a_seekable_source_to_it)
{
    const std::string folder = mxbase::env::temp_directory() + "/mxcore-replay-" + mxcore::string_uuid(false);
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/input.txt";
    mxbase::fileutil::set_file_content(path, digits);
    mxcore::plugin_db db;
    {
        // Closed before the folder goes: an open file cannot be removed everywhere.
        auto r = ioutil::make_replay_reader(ioutil::get_reader_for_url(path, db), 2);
        EXPECT_EQ(r->get_properties().get_int_value("file-size", -1), 10);
        EXPECT_EQ(read_text(*r, 8), "01234567");
        EXPECT_EQ(r->seek(5, mxcore::seek_from_start), 5);
        EXPECT_EQ(read_text(*r, 2), "56");
        EXPECT_EQ(r->seek(-1, mxcore::seek_from_end), 9);
    }
    std::filesystem::remove_all(folder);
}
