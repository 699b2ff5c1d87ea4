// Where a Matroska (or WebM) file declares its segment to end. libavformat's
// Matroska demuxer takes the end of the data for the end of the segment, so a
// file cut between two blocks reads as a shorter, intact one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mxav {

// What matroska_segment_end gives when the end is not known: `head` ends
// before the segment's size, or the size is unknown (a file written live).
inline constexpr int64_t matroska_end_unknown = -1;
// ... when what follows the EBML header is not the segment: the demuxer
// searches on for the elements it knows, the file is damaged.
inline constexpr int64_t matroska_no_segment = -2;

// The byte just past the segment that the file starting with `head` (its
// first `size` bytes) declares: the EBML header, then the Segment element
// and its size (Void and CRC-32 elements may come between).
int64_t matroska_segment_end(const uint8_t* head, std::size_t size);

} // namespace mxav
