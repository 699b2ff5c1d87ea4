/*
 * Serves small reads from a 64 KiB buffer that fill() reloads once it is used up. The reading
 * methods share the buffer and the position at_, so they can be mixed freely.
 */
#include "kxcomponents/stream_reader.h"

#include <algorithm>
#include <cstring>

namespace kxcomponents {

namespace {
constexpr std::size_t chunk = 1 << 16;
}

// Buffered bytes belong to the old position and are dropped even when the seek fails.
bool stream_reader::seek(uint64_t offset)
{
    buffer_.clear();
    at_ = 0;
    return stream_ && stream_->seek(static_cast<int64_t>(offset), KX::CM::RStream::seek_set) == 0;
}

// True while unread bytes remain; the end and a read error both give false.
bool stream_reader::fill()
{
    if (at_ < buffer_.size())
        return true;
    buffer_.resize(chunk);
    at_ = 0;
    const int64_t count = stream_ ? stream_->read(buffer_.data(), chunk) : -1;
    buffer_.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
    return !buffer_.empty();
}

std::size_t stream_reader::read_some(void* data, std::size_t size)
{
    auto* out = static_cast<uint8_t*>(data);
    std::size_t done = 0;
    while (done < size && fill()) {
        const std::size_t n = std::min(size - done, buffer_.size() - at_);
        std::memcpy(out + done, buffer_.data() + at_, n);
        at_ += n;
        done += n;
    }
    return done;
}

bool stream_reader::read_exact(void* data, std::size_t size)
{
    return read_some(data, size) == size;
}

// With a limit of 3, "abc\n" passes, while "abcd" fails with the 'd' already consumed.
bool stream_reader::read_line(std::string& line, std::size_t limit)
{
    line.clear();
    while (fill()) {
        const char c = static_cast<char>(buffer_[at_++]);
        if (c == '\n')
            return true;
        if (line.size() >= limit)
            return false;
        line.push_back(c);
    }
    return false;
}

} // namespace kxcomponents
