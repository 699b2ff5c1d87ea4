// Speaker positions and the standard mix of libswresample (centre and
// surround at -3 dB, LFE left out of a down-mix, rows scaled so the output
// cannot clip): what the channel mixer and the fused PCM converter share.
// The channels are taken in the order of the stream's "channel-mask" when it
// names as many channels, else in the default order for their number (for a
// number without one, the first speaker positions in WAVE order).
#pragma once

#include "pcm.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

#include <cstdint>
#include <string>
#include <vector>

namespace mxconvert {

// The most channels libswresample mixes (its SWR_CH_MAX).
inline constexpr int mix_channels_max = 64;

// A channel layout that libswresample can mix from or to; false when the
// count has no positions.
bool layout_for(uint32_t channels, uint32_t mask, AVChannelLayout& layout);

// The mask a stream of `channels` mixed channels carries: their positions
// when a 32-bit WAVE mask holds them, else 0.
uint32_t default_mask(int64_t channels);

// The standard mix of `from` into `to`: output channel o is the sum over c
// of matrix[o * from.channels + c] times input channel c. False with `why`
// ("no standard mix from 64 to 2 channels").
bool mix_matrix(const pcm_layout& from, const pcm_layout& to, std::vector<double>& matrix, std::string& why);

} // namespace mxconvert
