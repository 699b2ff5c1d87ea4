/*
 * Reads, writes and lists local files behind the abstract I/O classes. Setting a URL converts it
 * to a path but opens no stream for the new file; reader and writer do that on first use. Failures
 * come back as return values: -1, 0, false or an empty list. The concrete classes are local to
 * this code, so callers get them through the make functions at the end.
 */
#include "file_io.h"

#include "mxbase/file.h"
#include "mxcore/names.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace mxcore::file_io {

namespace {

namespace fs = std::filesystem;

class file_reader : public reader {
public:
    file_reader() : reader("io/reader/file", std::string()) {}

    void set_url(const std::string& url) override
    {
        store_url(url);
        set_url_properties(url);
        path_ = ioutil::file_path_of_url(url);
        // A fresh stream closes the earlier file and drops its error state. Without this, open()
        // would see an open stream and go on reading the old file.
        stream_ = std::ifstream();
        std::error_code error;
        const fs::path path = mxbase::fileutil::path_from_utf8(path_);
        // The error_code overloads report a missing file without throwing. The size is set for
        // regular files alone, since a pipe or directory has no useful one.
        if (fs::is_regular_file(path, error)) {
            const auto size = fs::file_size(path, error);
            if (!error)
                set_io_property(names::file_size, new property_int(static_cast<int64_t>(size)));
        }
    }

    // Returns the new offset from the start, or -1. In a 10-byte file, -4 from the end gives 6.
    int64_t seek(int64_t offset, int origin) override
    {
        if (!open())
            return -1;
        std::ios_base::seekdir dir;
        switch (origin) {
        case seek_from_start: dir = std::ios_base::beg; break;
        case seek_from_current: dir = std::ios_base::cur; break;
        case seek_from_end: dir = std::ios_base::end; break;
        default: return -1;
        }
        // A read that ran into the end leaves the stream failed, and tellg() would then return -1
        // and lose the position to go back to.
        stream_.clear();
        const std::streamoff before = stream_.tellg();
        stream_.seekg(offset, dir);
        const std::streamoff after = stream_.fail() ? -1 : std::streamoff(stream_.tellg());
        if (after < 0) {
            // Stay where we were; a failed seek does not move the reader.
            // A source that cannot seek at all (a pipe) has no position to
            // go back to; it stays readable.
            stream_.clear();
            if (before >= 0)
                stream_.seekg(before, std::ios_base::beg);
            stream_.clear();
            return -1;
        }
        return after;
    }

    std::size_t read(void* dst, std::size_t size) override
    {
        if (size == 0 || !open())
            return 0;
        stream_.read(static_cast<char*>(dst), static_cast<std::streamsize>(size));
        // At the end of the file this is less than was asked for: 100 bytes from a 10-byte file
        // gives 10, then 0. A file that cannot be opened gives 0 as well.
        return static_cast<std::size_t>(stream_.gcount());
    }

private:
    // Opens the file on first use; tries again on every use until it opens.
    bool open()
    {
        if (!stream_.is_open() && !path_.empty())
            stream_.open(mxbase::fileutil::path_from_utf8(path_), std::ios_base::in | std::ios_base::binary);
        return stream_.is_open();
    }

    std::string path_;
    std::ifstream stream_;
};

class file_writer : public writer {
public:
    file_writer() : writer("io/writer/file", std::string()) {}

    void set_url(const std::string& url) override
    {
        close();
        store_url(url);
        set_url_properties(url);
        path_ = ioutil::file_path_of_url(url);
        // An error on the previous file must not count against the new one.
        failed_ = false;
    }

    bool write(const void* src, std::size_t size) override
    {
        if (!open())
            return false;
        stream_.write(static_cast<const char*>(src), static_cast<std::streamsize>(size));
        // The failure is remembered until the next set_url, so later writes and close() report it
        // too.
        if (!stream_)
            failed_ = true;
        return !failed_;
    }

    bool close() override
    {
        if (path_.empty())
            return false;
        // A writer closed without any write still leaves an (empty) file.
        if (!open())
            return false;
        stream_.close();
        // Tested after closing because buffered bytes are written out then, so a full disk may not
        // show before this point.
        const bool ok = !failed_ && !stream_.fail();
        opened_ = false;
        return ok;
    }

    // Closes a stream that is still open, but creates no file for an unused writer and has no way
    // to report an error. Callers who need the result must call close().
    ~file_writer() override
    {
        if (stream_.is_open())
            stream_.close();
    }

private:
    bool open()
    {
        if (!opened_ && !path_.empty()) {
            // Set before the attempt, so a failed open is not tried again by the next write,
            // unlike in the reader.
            opened_ = true;
            stream_.open(mxbase::fileutil::path_from_utf8(path_),
                         std::ios_base::out | std::ios_base::binary | std::ios_base::trunc);
            if (!stream_.is_open())
                failed_ = true;
        }
        return stream_.is_open();
    }

    std::string path_;
    std::ofstream stream_;
    // Records that opening was tried, not that it worked; stream_.is_open() tells that.
    bool opened_ = false;
    bool failed_ = false;
};

class file_modifier : public modifier {
public:
    file_modifier() : modifier("io/modifier/file", std::string()) {}

    // Just records the URL and its properties; the file itself is not touched.
    void configure_url(const std::string& url) override
    {
        store_url(url);
        set_url_properties(url);
    }
};

class file_browser : public browser {
public:
    file_browser() : browser("io/browser/file", std::string()) {}

    void set_url(const std::string& url) override
    {
        store_url(url);
        set_url_properties(url);
        path_ = ioutil::file_path_of_url(url);
    }

    // Returns bare names without the directory. They are sorted because the order of directory
    // iteration is unspecified.
    std::vector<std::string> entries() const override
    {
        std::vector<std::string> names;
        std::error_code error;
        fs::directory_iterator it(mxbase::fileutil::path_from_utf8(path_), error);
        // increment(error) is used because ++ would throw. An error midway ends the loop and keeps
        // the names found so far; a directory that cannot be opened gives an empty list.
        for (; !error && it != fs::directory_iterator(); it.increment(error))
            names.push_back(mxbase::fileutil::path_to_utf8(it->path().filename()));
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::string path_;
};

} // namespace

mxbase::ptr_refcount<reader> make_reader() { return mxbase::ptr_refcount<reader>(new file_reader); }
mxbase::ptr_refcount<writer> make_writer() { return mxbase::ptr_refcount<writer>(new file_writer); }
mxbase::ptr_refcount<modifier> make_modifier() { return mxbase::ptr_refcount<modifier>(new file_modifier); }
mxbase::ptr_refcount<browser> make_browser() { return mxbase::ptr_refcount<browser>(new file_browser); }

} // namespace mxcore::file_io
