/*
 * Reads a local file through C stdio and reports problems as result codes instead of exceptions. A
 * non-null file_ marks the open state, which seek() and read() require; close() clears it, after
 * which open() may be called again.
 */
#include "file_stream.h"

#include "kx/result_codes.h"

#include "mxbase/file.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace KX::CM {

file_stream::~file_stream()
{
    close();
}

int file_stream::open(int mode, unsigned)
{
    if (file_ != nullptr)
        return result_stream_already_open;
    if (mode != mode_read)
        return result_stream_unsupported_mode;
    const std::filesystem::path path = mxbase::fileutil::path_from_utf8(path_);
    std::error_code ec;
    // Tested before opening because fopen() on some platforms accepts a folder for reading and
    // fails only at the first read.
    if (std::filesystem::is_directory(path, ec))
        return result_stream_is_folder;
    if (!std::filesystem::exists(path, ec))
        return result_stream_not_found;
#if defined(_WIN32)
    file_ = _wfopen(path.c_str(), L"rb");
#else
    file_ = std::fopen(path.c_str(), "rb");
#endif
    if (file_ == nullptr)
        return errno == EACCES ? result_stream_access_denied : result_stream_io_error;
    const auto bytes = std::filesystem::file_size(path, ec);
    // An unknown size is kept as -1 and does not make open() fail.
    size_ = ec ? -1 : static_cast<int64_t>(bytes);
    return result_ok;
}

int file_stream::seek(int64_t offset, int origin)
{
    if (file_ == nullptr)
        return result_stream_not_open;
    const int whence = origin == seek_end ? SEEK_END : origin == seek_current ? SEEK_CUR : SEEK_SET;
    return std::fseek(file_, static_cast<long>(offset), whence) == 0 ? result_ok : result_stream_io_error;
}

int64_t file_stream::read(void* data, std::size_t size)
{
    if (file_ == nullptr)
        return -1;
    // A short count is returned as it is; -1 appears only when an error leaves nothing to return.
    const std::size_t count = std::fread(data, 1, size, file_);
    if (count == 0 && std::ferror(file_))
        return -1;
    return static_cast<int64_t>(count);
}

int64_t file_stream::size() const
{
    return size_;
}

void file_stream::close()
{
    if (file_ != nullptr)
        std::fclose(file_);
    // Cleared so that the destructor's close() does not close the handle twice.
    file_ = nullptr;
}

} // namespace KX::CM
