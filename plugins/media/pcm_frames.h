// The size of the PCM frames a source produces: about a quarter of a second
// of samples, kept within 64 .. 256 KiB, so that a stream of any rate and
// width costs few steps (and system calls) per second without holding much
// memory per frame.
#pragma once

#include <cstdint>

namespace mxmedia {

inline constexpr double pcm_frame_seconds = 0.25;
inline constexpr uint64_t pcm_frame_min_bytes = 64 * 1024;
inline constexpr uint64_t pcm_frame_max_bytes = 256 * 1024;

// The sample frames of `block` bytes (every channel's sample) at `rate` Hz
// in one PCM frame: at least one, whatever their size.
uint64_t pcm_frame_samples(double rate, uint64_t block);

} // namespace mxmedia
