// The exporters' output: an mxbase output_file (nothing at the target until a
// clean end) that remembers the first failure, so that the frame loop can
// write without checking each call.
#pragma once

#include "mxbase/output_file.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace mxmedia {

class output_file {
public:
    // Creates the file for `target` (a UTF-8 path). False, with `error` set
    // ("cannot create '<target>': <reason>"), when it cannot be created.
    bool open(const std::string& target, std::string& error);
    // Opens the output an exporter's "url" names: a file, or a stream
    // through the writer of the URL's scheme (see open_url_output).
    bool open_url(const std::string& url, std::string& error);
    bool is_open() const { return file_.is_open(); }
    // Whether written bytes can be written again (write_at): not on a stream.
    bool can_rewrite() const { return !file_.is_stream(); }

    // False once any write failed; error() then tells why.
    bool write(const void* data, std::size_t size);
    // Overwrites bytes at `offset` and returns to the end.
    bool write_at(uint64_t offset, const void* data, std::size_t size);
    uint64_t size() const { return file_.size(); }
    const std::string& error() const { return error_; }

    // Makes the file the target, replacing an existing one only when
    // `overwrite`. False, with `error` set, when it cannot; the file is then
    // removed.
    bool commit(bool overwrite, std::string& error);
    void discard() { file_.discard(); }

    const std::string& target() const { return file_.target(); }

private:
    mxbase::fileutil::output_file file_;
    std::string error_;
};

} // namespace mxmedia
