/*
 * Wraps a file so that its first write error sticks: once error_ is set, further writes are
 * refused and commit() discards the file. Opening again clears the error.
 */
#include "output_file.h"
#include "plugin_support.h"

namespace mxmedia {

bool output_file::write(const void* data, std::size_t size)
{
    // The first failure is the one that tells why.
    if (!error_.empty())
        return false;
    return file_.write(data, size, error_);
}

bool output_file::write_at(uint64_t offset, const void* data, std::size_t size)
{
    // Only bytes already written can be replaced: in a file of 44 bytes, 4 bytes fit at offset 40
    // but not at 41.
    if (!error_.empty() || offset + size > file_.size())
        return false;
    const uint64_t end = file_.position();
    file_.seek(offset);
    const bool written = file_.write(data, size, error_);
    // Goes back to the old position even after a failed write, so that write() carries on where it
    // left off.
    file_.seek(end);
    return written;
}

bool output_file::open(const std::string& target, std::string& error)
{
    error_.clear();
    return file_.open(target, error);
}

bool output_file::open_url(const std::string& url, std::string& error)
{
    error_.clear();
    return open_url_output(file_, url, error);
}

bool output_file::commit(bool overwrite, std::string& error)
{
    if (!error_.empty()) {
        error = error_;
        file_.discard();
        return false;
    }
    return file_.commit(overwrite, error);
}

} // namespace mxmedia
