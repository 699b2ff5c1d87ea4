// The length of an MPEG audio frame (layers I to III, MPEG-1, 2 and 2.5) from
// its header. libavformat's MP3 demuxer gives the part of a frame that a cut
// leaves as a packet of its own, which nothing else tells from a whole one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mxav {

// Whether `data` (`size` bytes) starts with a valid frame header.
bool is_mpeg_audio_header(const uint8_t* data, std::size_t size);

// The bytes of the frame whose header starts `data` (`size` bytes); 0 when
// `data` holds no valid header or the frame's length is free (not in the
// header).
std::size_t mpeg_audio_frame_size(const uint8_t* data, std::size_t size);

} // namespace mxav
