#include "ogg_end.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace mxav {

namespace {

// The page header before the segment table, and the largest page.
constexpr int64_t header_size = 27;
constexpr int64_t max_page = header_size + 255 + 255 * 255;
constexpr uint8_t end_of_stream_flag = 0x04;

} // namespace

bool ogg_ends_with_last_page(AVIOContext* pb)
{
    const int64_t size = avio_size(pb);
    if (size < header_size)
        return false;
    const int64_t from = size > max_page ? size - max_page : 0;
    std::vector<uint8_t> tail(std::size_t(size - from));
    if (avio_seek(pb, from, SEEK_SET) != from || avio_read(pb, tail.data(), int(tail.size())) != int(tail.size()))
        return false;
    // The last page is the one whose length reaches exactly the end; an
    // earlier capture pattern inside packet data cannot do that as well as
    // carry the version 0 header.
    for (std::size_t at = tail.size() - std::size_t(header_size) + 1; at-- > 0;) {
        const uint8_t* page = tail.data() + at;
        if (std::memcmp(page, "OggS", 4) != 0 || page[4] != 0)
            continue;
        const std::size_t segments = page[26];
        if (at + std::size_t(header_size) + segments > tail.size())
            continue;
        std::size_t length = std::size_t(header_size) + segments;
        for (std::size_t i = 0; i < segments; ++i)
            length += page[header_size + int64_t(i)];
        if (at + length == tail.size())
            return (page[5] & end_of_stream_flag) != 0;
    }
    return false;
}

} // namespace mxav
