#include "output_file.h"

#include "mxbase/file.h"

#include <atomic>
#include <chrono>
#include <random>
#include <system_error>

namespace mxmedia {

namespace fs = std::filesystem;

namespace {

// A name no other export in this or another process picks at the same time.
std::string temp_suffix()
{
    static std::atomic<uint64_t> counter{0};
    static const uint64_t seed = std::random_device{}() ^
                                 uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    std::mt19937_64 mix(seed + counter.fetch_add(1));
    return ".part-" + std::to_string(mix() % 1000000000000ull);
}

} // namespace

output_file::~output_file() { discard(); }

bool output_file::open(const std::string& target, std::string& error)
{
    discard();
    target_ = target;
    const fs::path path = mxbase::fileutil::path_from_utf8(target);
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        error = "is a folder";
        return false;
    }
    for (int attempt = 0; attempt < 8; ++attempt) {
        fs::path candidate = path;
        candidate += mxbase::fileutil::path_from_utf8(temp_suffix());
        if (fs::exists(candidate, ec))
            continue;
        stream_.open(candidate, std::ios_base::out | std::ios_base::binary | std::ios_base::trunc);
        if (stream_.is_open()) {
            temp_path_ = candidate;
            size_ = 0;
            failed_ = false;
            return true;
        }
        break;
    }
    error = "cannot create a file in its folder";
    return false;
}

bool output_file::write(const void* data, std::size_t size)
{
    if (!stream_.is_open() || failed_)
        return false;
    stream_.write(static_cast<const char*>(data), std::streamsize(size));
    if (!stream_)
        failed_ = true;
    else
        size_ += size;
    return !failed_;
}

bool output_file::write_at(uint64_t offset, const void* data, std::size_t size)
{
    if (!stream_.is_open() || failed_ || offset + size > size_)
        return false;
    stream_.seekp(std::streamoff(offset));
    stream_.write(static_cast<const char*>(data), std::streamsize(size));
    stream_.seekp(0, std::ios_base::end);
    if (!stream_)
        failed_ = true;
    return !failed_;
}

bool output_file::commit(std::string& error)
{
    if (!stream_.is_open()) {
        error = "nothing was written";
        return false;
    }
    stream_.close();
    if (failed_ || stream_.fail()) {
        error = "writing failed (disk full?)";
        discard();
        return false;
    }
    std::error_code ec;
    fs::rename(temp_path_, mxbase::fileutil::path_from_utf8(target_), ec);
    if (ec) {
        error = "cannot rename the finished file into place: " + ec.message();
        discard();
        return false;
    }
    temp_path_.clear();
    return true;
}

void output_file::discard()
{
    if (stream_.is_open())
        stream_.close();
    if (!temp_path_.empty()) {
        std::error_code ec;
        fs::remove(temp_path_, ec);
        temp_path_.clear();
    }
}

} // namespace mxmedia
