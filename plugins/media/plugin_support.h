// What the stock media plugins share: finding and reading an importer's
// source, reporting a bad source, and the node properties both sides use.
#pragma once

#include "mxbase/output_file.h"
#include "mxbase/refcount.h"
#include "mxcore/ioutil.h"
#include "mxcore/media.h"
#include "mxcore/proxy.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mxmedia {

// Report category of the media plugins.
inline constexpr const char* report_category = "media";

// The URL an importer reads: its in node's connection id when connected,
// else its configuration "url"; "" when neither is set.
std::string importer_url(const mxcore::media& plugin, const std::string& in_node);

// A reader set to `url`: through the plugin's proxy when it has one, else
// straight through ioutil (before the plugin joined a graph).
mxbase::ptr_refcount<mxcore::reader> open_reader(const mxcore::media& plugin, const std::string& url);

// Reports (category "media", severity error) and raises es::arg with the
// message "<what>: <url shown without password>: <problem>".
[[noreturn]] void fail_source(const char* source_path, int line, const char* what, const std::string& url,
                              const std::string& problem);

// Reports the failure of a stream, writes an end-of-stream frame carrying
// "stream-error" to `out` so the readers end, and raises es::call.
[[noreturn]] void fail_stream(mxcore::media_proxy* proxy, const std::string& out, const char* source_path, int line,
                              const std::string& message);

// Refuses a time an importer cannot move to (negative, or not a number):
// reports and raises es::arg "<what>: '<url>': cannot seek to <t> s: the time
// is before the start".
void check_seek_time(const char* source_path, int line, const char* what, const std::string& url, double seconds);

// The index of the unit (sample frame, picture) that plays at `seconds` for
// `units_per_second` units a second. A time within a millionth of a unit of
// a unit's start counts as that unit, so that times computed from an index
// come back to it.
uint64_t unit_at_time(double seconds, double units_per_second);

// Asks, through the plugin's proxy, for `seconds` on the buffer that feeds
// `in_node`, so that a time request goes on upstream. Nothing without a
// proxy or when the node is not connected.
void request_input_time(const mxcore::media& plugin, const std::string& in_node, double seconds);

// A forward reader with a small buffer over a reader, for line-based and
// block-based formats.
class source_stream {
public:
    enum class move_result { moved, cannot_go_back, ended };

    explicit source_stream(mxbase::ptr_refcount<mxcore::reader> reader);

    // Moves to `offset` from the start; false when the reader cannot.
    bool seek(uint64_t offset);
    // Moves to `offset` keeping what is buffered: within the buffer, by the
    // reader's seek, or, over a reader that cannot seek (a pipe), forward by
    // reading on. `cannot_go_back` when the offset lies behind and the
    // reader cannot seek (the position is unchanged); `ended` when the
    // source ended before the offset (the position is its end).
    move_result move_to(uint64_t offset);
    // Reads up to `size` bytes; fewer only at the end of the source.
    std::size_t read(void* dst, std::size_t size);
    // Reads a line up to and without '\n'. False at the end of the source
    // (nothing read), or when no '\n' came within `max_size` bytes (`too_long`).
    bool read_line(std::string& line, std::size_t max_size, bool& too_long);
    uint64_t position() const { return position_; }

private:
    bool fill();

    mxbase::ptr_refcount<mxcore::reader> reader_;
    std::vector<uint8_t> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    uint64_t position_ = 0;
};

// Opens `file` for an exporter's "url": a file for a plain path or a file:
// URL, else a stream through the writer of the URL's scheme (a host's
// standard output, a pipe), which cannot go back. False, with `error` set,
// when the URL names neither.
bool open_url_output(mxbase::fileutil::output_file& file, const std::string& url, std::string& error);

// The size of the reader's source ("file-size"), or -1 when unknown.
int64_t source_size(const mxcore::reader& reader);

} // namespace mxmedia
