/*
 * Reads the little-endian chunk size at bytes 4 to 7: 24 08 00 00 (hex) is 2084, so the end is
 * 2092.
 */
#include "riff_end.h"

#include <cstring>

namespace mxav {

int64_t riff_chunk_end(const uint8_t* head, std::size_t size)
{
    if (size < 8 || std::memcmp(head, "RIFF", 4) != 0)
        return -1;
    const uint32_t length = uint32_t(head[4]) | uint32_t(head[5]) << 8 | uint32_t(head[6]) << 16 |
                            uint32_t(head[7]) << 24;
    if (length == 0 || length == UINT32_MAX)
        return -1;
    // Widened first, as a size near 4 GB plus 8 would wrap in 32 bits.
    return 8 + int64_t(length);
}

} // namespace mxav
