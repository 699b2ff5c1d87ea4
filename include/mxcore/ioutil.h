// I/O objects and finding one for a URL.
//
// A reader, writer, modifier or browser is a plugin for one URL. ioutil hands
// them out by URL scheme: plain paths and "file:" URLs are built in, tests add
// other schemes with register_scheme.
//
// Opening is lazy: setting a URL never fails, a file reader opens its file at
// the first read or seek and a file writer at the first write. A missing file
// therefore shows as a failed read (0) or seek (-1), not as an exception.
#pragma once

#include "mxcore/export.h"

#include "mxcore/plugin.h"
#include "mxcore/properties.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace mxcore {

class plugin_db;

class MXCORE_API io_plugin : public plugin {
public:
    // An opaque value of the caller's, stored and never read here.
    virtual void set_context(void* context) { context_ = context; }
    void* get_context() const { return context_; }
    // What is known about the URL: "url", "url-scheme" ("file" for plain
    // paths), "file-suffix" (lowercase, no dot), "file-size" (when known).
    virtual const properties& get_properties() const { return properties_; }

protected:
    io_plugin(const std::string& db_id, const std::string& graph_id) : plugin(db_id, graph_id) {}
    // Sets "url", "url-scheme" and "file-suffix" for `url`, and removes "file-size".
    void set_url_properties(const std::string& url);
    void set_io_property(const std::string& key, mxbase::ptr_refcount<const property> value)
    {
        properties_.set(key, std::move(value));
    }

private:
    void* context_ = nullptr;
    properties properties_;
};

// Seek origins.
inline constexpr int seek_from_start = 0;
inline constexpr int seek_from_current = 1;
inline constexpr int seek_from_end = 2;

class MXCORE_API reader : public io_plugin {
public:
    virtual void set_url(const std::string& url) = 0;
    const std::string& get_url() const { return url_; }
    // Moves to `offset` from `origin` (seek_from_*); the new position, or -1.
    virtual int64_t seek(int64_t offset, int origin) = 0;
    // Reads up to `size` bytes; the number read, 0 at the end or on failure.
    virtual std::size_t read(void* dst, std::size_t size) = 0;

protected:
    reader(const std::string& db_id, const std::string& graph_id) : io_plugin(db_id, graph_id) {}
    void store_url(const std::string& url) { url_ = url; }

private:
    std::string url_;
};

class MXCORE_API writer : public io_plugin {
public:
    virtual void set_url(const std::string& url) = 0;
    const std::string& get_url() const { return url_; }
    // Appends `size` bytes; false when they could not all be written.
    virtual bool write(const void* src, std::size_t size) = 0;
    // Finishes the output; false when it could not be completed.
    virtual bool close() = 0;

protected:
    writer(const std::string& db_id, const std::string& graph_id) : io_plugin(db_id, graph_id) {}
    void store_url(const std::string& url) { url_ = url; }

private:
    std::string url_;
};

class MXCORE_API modifier : public io_plugin {
public:
    // Names the existing resource to change.
    virtual void configure_url(const std::string& url) = 0;
    const std::string& get_url() const { return url_; }

protected:
    modifier(const std::string& db_id, const std::string& graph_id) : io_plugin(db_id, graph_id) {}
    void store_url(const std::string& url) { url_ = url; }

private:
    std::string url_;
};

class MXCORE_API browser : public io_plugin {
public:
    virtual void set_url(const std::string& url) = 0;
    const std::string& get_url() const { return url_; }
    // The names of the entries below the URL, sorted; empty when there are none
    // or it cannot be listed.
    virtual std::vector<std::string> entries() const = 0;

protected:
    browser(const std::string& db_id, const std::string& graph_id) : io_plugin(db_id, graph_id) {}
    void store_url(const std::string& url) { url_ = url; }

private:
    std::string url_;
};

namespace ioutil {

// Makers for one scheme; an empty one means the scheme has no such object.
struct MXCORE_API scheme_handlers {
    std::function<mxbase::ptr_refcount<reader>()> make_reader;
    std::function<mxbase::ptr_refcount<writer>()> make_writer;
    std::function<mxbase::ptr_refcount<modifier>()> make_modifier;
    std::function<mxbase::ptr_refcount<browser>()> make_browser;
};

// Adds (or replaces) the handlers of `scheme` (compared without case), for
// the whole process. Registered handlers win over the built-in "file" ones.
void register_scheme(const std::string& scheme, scheme_handlers handlers);
// Removes registered handlers; the built-in ones come back.
void unregister_scheme(const std::string& scheme);
// Whether the scheme of `url` was registered with a reader maker (the
// built-in "file" handlers and plain paths do not count).
bool has_registered_reader(const std::string& url);
// Whether the scheme of `url` was registered with a writer maker.
bool has_registered_writer(const std::string& url);

// An object already set to `url` (set_url, or configure_url for a modifier).
// These functions own that call: callers use the object as it is and do not
// set its URL again, since a writer may create or truncate its output there.
// A URL whose scheme has no such object is reported (category "ioutil") and
// raises es::arg "no reader for url '%s'" ("no writer", "no modifier", "no
// browser"), showing the URL without its password. The plugin database is
// not used by the built-in handlers.
mxbase::ptr_refcount<reader> get_reader_for_url(const std::string& url, const plugin_db& db);
mxbase::ptr_refcount<writer> get_writer_for_url(const std::string& url, const plugin_db& db);
mxbase::ptr_refcount<modifier> get_modifier_for_url(const std::string& url, const plugin_db& db);
mxbase::ptr_refcount<browser> get_browser_for_url(const std::string& url, const plugin_db& db);

// The file-system path (UTF-8) of a plain path or "file:" URL; "" for other
// schemes, and for a "file:" URL naming a host other than localhost or
// holding an encoded NUL.
std::string file_path_of_url(const std::string& url);

// The most bytes a replay reader keeps by default: enough for every importer
// to look at the start of a source, container probing included.
inline constexpr std::size_t replay_keep_limit = std::size_t(8) << 20;

// A reader over `source` that can go back to its start even when the source
// cannot seek (a pipe, a FIFO, standard input), so that such a source is read
// once: the bytes first read, up to `keep_limit`, are kept (in a block that
// grows with what is read) and replayed. Over a source that cannot seek, a
// seek works into the kept bytes, forward (by reading on) and to the end once
// the end was reached; over one that can, every seek is the source's own.
// Its URL and properties are the source's.
mxbase::ptr_refcount<reader> make_replay_reader(mxbase::ptr_refcount<reader> source,
                                                std::size_t keep_limit = replay_keep_limit);

} // namespace ioutil

} // namespace mxcore
