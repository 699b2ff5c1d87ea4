/*
 * Writes output in an open, write, commit sequence, either to a file or to a caller's stream sink.
 * For a file, create_output supplies a handle and a temporary name, and commit_output gets both
 * together with the target. position_ is where the next write goes, and size_ is the furthest end
 * reached so far. A failed write sets failed_, which makes write and commit refuse until the next
 * open. discard, which the destructor also runs, drops whatever was not committed.
 */
#include "mxbase/output_file.h"

#include "mxbase/file.h"
#include "system.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <random>
#include <system_error>

namespace mxbase::detail {

std::string output_temporary_prefix(const std::filesystem::path& target)
{
    // FNV-1a of the target's name: the same target gives the same prefix.
    uint64_t hash = 14695981039346656037ull;
    // Only the file name is hashed, so equal names in different folders share a prefix. The
    // multiplication wraps modulo 2^64, as the hash requires.
    for (const char8_t c : target.filename().u8string()) {
        hash ^= uint8_t(c);
        hash *= 1099511628211ull;
    }
    // The text needs 8 + 16 + 1 = 25 characters and a terminator, which fits in 40.
    char text[40];
    std::snprintf(text, sizeof text, ".mxpart-%016llx-", static_cast<unsigned long long>(hash));
    return text;
}

std::filesystem::path output_temporary_name(const std::filesystem::path& target)
{
    static std::atomic<uint64_t> counter{0};
    // random_device gives 32 bits a call, so two calls fill the seed. It is drawn once per
    // process; the atomic counter then varies the generator's start from call to call, across
    // threads too.
    static const uint64_t seed = (uint64_t(std::random_device{}()) << 32) ^ std::random_device{}();
    std::mt19937_64 mix(seed + counter.fetch_add(1, std::memory_order_relaxed) * 0x9E3779B97F4A7C15ull);
    char text[24];
    std::snprintf(text, sizeof text, "%012llx", static_cast<unsigned long long>(mix() & 0xFFFFFFFFFFFFull));
    const std::string name = output_temporary_prefix(target) + text;
    // The temporary lies in the target's own folder.
    return target.parent_path() / std::filesystem::path(std::u8string(name.begin(), name.end()));
}

} // namespace mxbase::detail

namespace mxbase::fileutil {

namespace {

std::string failure_text(const char* what, const std::string& target, const std::error_code& ec)
{
    return std::string("cannot ") + what + " '" + target + "': " + ec.message();
}

} // namespace

output_file::~output_file() { discard(); }

bool output_file::open(const std::string& target, std::string& error, unsigned mode)
{
    // Output still open from an earlier use is dropped here, not committed.
    discard();
    target_ = target;
    position_ = 0;
    size_ = 0;
    failed_ = false;
    const std::filesystem::path path = path_from_utf8(target);
    std::error_code ec;
    // A target such as "out/" has no file name part and is refused before anything is created.
    if (target.empty() || !path.has_filename())
        ec = std::make_error_code(std::errc::invalid_argument);
    else
        ec = detail::create_output(path, mode, native_, temporary_);
    if (ec) {
        native_ = -1;
        temporary_.clear();
        error = failure_text("create", target, ec);
        return false;
    }
    return true;
}

// An empty end is allowed, and commit then succeeds without calling anything.
void output_file::open_stream(const std::string& name, stream_sink sink, stream_end end)
{
    discard();
    target_ = name;
    position_ = 0;
    size_ = 0;
    failed_ = false;
    sink_ = std::move(sink);
    end_ = std::move(end);
}

bool output_file::write_stream(const void* data, std::size_t size, std::string& error)
{
    if (position_ < size_) {
        failed_ = true;
        error = "cannot write '" + target_ + "': it is a stream, bytes written cannot be written again";
        return false;
    }
    static const uint8_t zeros[4096] = {};
    // A position beyond the end is filled with zeros, since a stream cannot skip. With size_ 100
    // and position_ 5100, the sink gets 4096 bytes and then 904. size_ advances after each piece,
    // so it counts only what the sink accepted.
    while (size_ < position_) {
        const std::size_t n = std::size_t(std::min<uint64_t>(sizeof zeros, position_ - size_));
        if (!sink_(zeros, n, error)) {
            failed_ = true;
            return false;
        }
        size_ += n;
    }
    // A write of zero bytes still fills the gap above but does not call the sink with nothing.
    if (size > 0 && !sink_(data, size, error)) {
        failed_ = true;
        return false;
    }
    position_ += size;
    size_ = position_;
    return true;
}

bool output_file::write(const void* data, std::size_t size, std::string& error)
{
    if (!is_open() || failed_) {
        error = failure_text("write", target_, std::make_error_code(std::errc::bad_file_descriptor));
        return false;
    }
    if (sink_)
        return write_stream(data, size, error);
    if (const std::error_code ec = detail::write_output(native_, position_, data, size)) {
        failed_ = true;
        error = failure_text("write", target_, ec);
        return false;
    }
    position_ += size;
    // Writing inside the existing range leaves size_ alone; only passing the end raises it.
    if (position_ > size_)
        size_ = position_;
    return true;
}

bool output_file::commit(bool force, std::string& error)
{
    // Refusing also discards, so output with a failed write is not committed to the target.
    if (!is_open() || failed_) {
        error = failure_text("write", target_, std::make_error_code(std::errc::bad_file_descriptor));
        discard();
        return false;
    }
    if (sink_) {
        // end is moved out and both members are cleared before the call, so the object no longer
        // holds the stream while end runs, and end runs once at most.
        const stream_end end = std::move(end_);
        sink_ = nullptr;
        end_ = nullptr;
        return !end || end(error);
    }
    const char* step = "write";
    if (const std::error_code ec = detail::commit_output(native_, temporary_, path_from_utf8(target_), force, durable_, step)) {
        error = failure_text(step, target_, ec);
        discard();
        return false;
    }
    // The output is finished; forgetting the handle and the name keeps a later discard away from
    // it.
    native_ = -1;
    temporary_.clear();
    return true;
}

void output_file::discard()
{
    // What a stream was sent cannot be taken back; its reader sees it end.
    sink_ = nullptr;
    end_ = nullptr;
    if (is_open() || !temporary_.empty())
        detail::discard_output(native_, temporary_);
    native_ = -1;
    temporary_.clear();
}

} // namespace mxbase::fileutil
