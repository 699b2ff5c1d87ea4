#include "channel_layouts.h"

#include "mxbase/string.h"

extern "C" {
#include <libswresample/swresample.h>
}

#include <bit>
#include <numbers>

namespace mxconvert {

namespace {

// The level of a centre or surround channel spread over two speakers.
constexpr double minus_3db = std::numbers::sqrt2 / 2.0;

// The speaker positions of `channels` channels without a mask: the default
// layout of their number, else the first positions in WAVE order.
uint64_t positions_of(int64_t channels)
{
    if (channels < 1 || channels > mix_channels_max)
        return 0;
    AVChannelLayout layout;
    av_channel_layout_default(&layout, int(channels));
    if (layout.order == AV_CHANNEL_ORDER_NATIVE)
        return layout.u.mask;
    return channels == 64 ? ~uint64_t(0) : (uint64_t(1) << channels) - 1;
}

std::string no_mix(const pcm_layout& from, const pcm_layout& to)
{
    return mxbase::string_with_format("no standard mix from %u to %u channels", unsigned(from.channels),
                                      unsigned(to.channels));
}

} // namespace

bool layout_for(uint32_t channels, uint32_t mask, AVChannelLayout& layout)
{
    if (mask != 0 && uint32_t(std::popcount(mask)) == channels && av_channel_layout_from_mask(&layout, mask) == 0)
        return true;
    const uint64_t positions = positions_of(channels);
    return positions != 0 && av_channel_layout_from_mask(&layout, positions) == 0;
}

uint32_t default_mask(int64_t channels)
{
    const uint64_t positions = positions_of(channels);
    return positions <= 0xFFFFFFFFu ? uint32_t(positions) : 0;
}

bool mix_matrix(const pcm_layout& from, const pcm_layout& to, std::vector<double>& matrix, std::string& why)
{
    AVChannelLayout in, out;
    if (!layout_for(from.channels, from.channel_mask, in) || !layout_for(to.channels, to.channel_mask, out)) {
        why = no_mix(from, to);
        return false;
    }
    // The library scales its result over its whole largest matrix, with
    // the stride given: hand it room for that, then keep our rows.
    std::vector<double> full(std::size_t(mix_channels_max) * mix_channels_max, 0.0);
    const int built = swr_build_matrix2(&in, &out, minus_3db, minus_3db, 0.0, 1.0, 1.0, full.data(), mix_channels_max,
                                        AV_MATRIX_ENCODING_NONE, nullptr);
    av_channel_layout_uninit(&in);
    av_channel_layout_uninit(&out);
    if (built < 0) {
        why = no_mix(from, to);
        return false;
    }
    matrix.assign(std::size_t(to.channels) * from.channels, 0.0);
    for (std::size_t o = 0; o < to.channels; ++o)
        for (std::size_t c = 0; c < from.channels; ++c)
            matrix[o * from.channels + c] = full[o * mix_channels_max + c];
    return true;
}

} // namespace mxconvert
