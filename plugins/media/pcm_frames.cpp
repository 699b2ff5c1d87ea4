/*
 * Converts a rate and block size into a bounded sample count.
 */
#include "pcm_frames.h"

#include <algorithm>
#include <cmath>

namespace mxmedia {

uint64_t pcm_frame_samples(double rate, uint64_t block)
{
    if (block == 0)
        return 1;
    const double wanted = std::isfinite(rate) && rate > 0.0 ? std::ceil(rate * pcm_frame_seconds) : 1.0;
    const double bytes = std::clamp(wanted * double(block), double(pcm_frame_min_bytes), double(pcm_frame_max_bytes));
    // 48000 Hz with 4-byte blocks: 48000 bytes rise to 65536, giving 16384.
    return std::max<uint64_t>(1, uint64_t(bytes) / block);
}

} // namespace mxmedia
