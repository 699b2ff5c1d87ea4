// Where a Matroska (or WebM) file declares its segment to end. libavformat's
// Matroska demuxer takes the end of the data for the end of the segment, so a
// file cut between two blocks reads as a shorter, intact one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mxav {

// The byte just past the segment that the file starting with `head` (its
// first `size` bytes) declares: the EBML header, then the Segment element
// and its size. -1 when `head` does not hold both, or when the segment's size
// is unknown (a file written live).
int64_t matroska_segment_end(const uint8_t* head, std::size_t size);

} // namespace mxav
