#include "matroska_end.h"

namespace mxav {

namespace {

constexpr uint32_t ebml_id = 0x1A45DFA3;
constexpr uint32_t segment_id = 0x18538067;
constexpr uint32_t void_id = 0xEC;
constexpr uint32_t crc32_id = 0xBF;

// An EBML variable-length number at `at`: its length from the leading zero
// bits (1 to 8 bytes), the value with (`keep_marker`, for ids) or without
// the length marker. False when it does not fit or has no marker
// (`malformed`).
bool read_vint(const uint8_t* data, std::size_t size, std::size_t& at, bool keep_marker, uint64_t& value,
               bool& all_ones, bool& malformed)
{
    malformed = at < size && data[at] == 0;
    if (at >= size || data[at] == 0)
        return false;
    std::size_t length = 1;
    while (!(data[at] & (0x80 >> (length - 1))))
        ++length;
    if (at + length > size)
        return false;
    const uint64_t marker = uint64_t(0x80 >> (length - 1));
    value = keep_marker ? data[at] : data[at] & (marker - 1);
    all_ones = (data[at] & (marker - 1)) == marker - 1;
    for (std::size_t i = 1; i < length; ++i) {
        value = (value << 8) | data[at + i];
        all_ones = all_ones && data[at + i] == 0xFF;
    }
    at += length;
    return true;
}

} // namespace

int64_t matroska_segment_end(const uint8_t* head, std::size_t size)
{
    std::size_t at = 0;
    bool first = true;
    for (;;) {
        uint64_t id = 0, length = 0;
        bool id_ones = false, unknown = false, malformed = false;
        if (!read_vint(head, size, at, true, id, id_ones, malformed) ||
            !read_vint(head, size, at, false, length, unknown, malformed))
            return malformed && !first ? matroska_no_segment : matroska_end_unknown;
        // Not Matroska at all: nothing to say.
        if (first && id != ebml_id)
            return matroska_end_unknown;
        first = false;
        if (id == segment_id)
            return unknown || length > uint64_t(INT64_MAX) - at ? matroska_end_unknown : int64_t(at + length);
        // Before the segment: the EBML header and the elements a writer may pad with.
        if (unknown || (id != ebml_id && id != void_id && id != crc32_id))
            return matroska_no_segment;
        if (length > size - at)
            return matroska_end_unknown;
        at += std::size_t(length);
    }
}

} // namespace mxav
