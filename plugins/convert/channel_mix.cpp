// The channel mixer: down- and up-mixes between 1 and 64 channels with the
// standard matrix of libswresample (centre and surround at -3 dB, LFE left
// out of a down-mix, rows scaled so the output cannot clip). Stereo to mono
// averages the two channels; mono to stereo puts the channel on both sides
// at -3 dB. The channels are taken in the order of the stream's
// "channel-mask" when it names as many channels, else in the default order
// for their number (for a number without one, the first speaker positions in
// WAVE order). A stream whose count changes gets the mask of the positions
// its new channels were mixed to.
#include "audio_converter.h"
#include "factories.h"

#include "mxbase/string.h"
#include "mxcore/names.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <bit>
#include <numbers>

namespace mxconvert {

namespace {

// The most channels libswresample mixes (its SWR_CH_MAX).
constexpr int library_channels = 64;
constexpr int64_t max_channels = library_channels;
// The level of a centre or surround channel spread over two speakers.
constexpr double minus_3db = std::numbers::sqrt2 / 2.0;

// The speaker positions of `channels` channels without a mask: the default
// layout of their number, else the first positions in WAVE order.
uint64_t positions_of(int64_t channels)
{
    if (channels < 1 || channels > library_channels)
        return 0;
    AVChannelLayout layout;
    av_channel_layout_default(&layout, int(channels));
    if (layout.order == AV_CHANNEL_ORDER_NATIVE)
        return layout.u.mask;
    return channels == 64 ? ~uint64_t(0) : (uint64_t(1) << channels) - 1;
}

// A channel layout that libswresample can mix from or to.
bool layout_for(uint32_t channels, uint32_t mask, AVChannelLayout& layout)
{
    if (mask != 0 && uint32_t(std::popcount(mask)) == channels && av_channel_layout_from_mask(&layout, mask) == 0)
        return true;
    const uint64_t positions = positions_of(channels);
    return positions != 0 && av_channel_layout_from_mask(&layout, positions) == 0;
}

// The mask a stream of `channels` mixed channels carries: their positions
// when a 32-bit WAVE mask holds them, else 0.
uint32_t default_mask(int64_t channels)
{
    const uint64_t positions = positions_of(channels);
    return positions <= 0xFFFFFFFFu ? uint32_t(positions) : 0;
}

class channel_mixer : public audio_converter {
public:
    channel_mixer(const std::string& db_id, const std::string& graph_id)
        : audio_converter(db_id, graph_id,
                          {{mxcore::names::channel_count, new mxcore::constraint_range_int(1, max_channels)}},
                          audio_requirements(1, 0x7FFFFFFF, max_channels), mxcore::properties())
    {
        update();
    }

    // A down-mix keeps the share of the channels it has room for; an
    // up-mix adds no information and loses none.
    float get_quality_change() const override
    {
        int64_t from = 0, to = 0;
        if (!counts(from, to))
            return 1.0f;
        return std::min(1.0f, float(to) / float(from));
    }

    float get_data_mass_change() const override
    {
        int64_t from = 0, to = 0;
        if (!counts(from, to))
            return 1.0f;
        return float(to) / float(from);
    }

protected:
    mxcore::properties output_for(const mxcore::properties& input) const override
    {
        mxcore::properties output = input;
        const auto channels = settings()[mxcore::names::channel_count];
        if (!channels)
            return output;
        output.set(mxcore::names::channel_count, channels);
        const int64_t before = int_value(input, mxcore::names::channel_count, 0);
        const int64_t after = int_value(output, mxcore::names::channel_count, 0);
        // The new channels are at the positions they were mixed to; a mask
        // that came in named the old ones. One or two channels without a
        // mask need none: their positions go without saying.
        if (before != after && (input.is_present(mxcore::names::channel_mask) || after > 2)) {
            const uint32_t mask = default_mask(after);
            output.set(mxcore::names::channel_mask, mask ? mxbase::make_ref<mxcore::property_int>(mask) : nullptr);
        }
        return output;
    }

    bool prepare(std::string& why) override
    {
        if (in_.format != out_.format || in_.sample_rate != out_.sample_rate) {
            why = "only the channels change here, not " + in_.describe() + " to " + out_.describe();
            return false;
        }
        AVChannelLayout from, to;
        if (!layout_for(in_.channels, in_.channel_mask, from) || !layout_for(out_.channels, out_.channel_mask, to)) {
            why = mxbase::string_with_format("no standard mix from %u to %u channels", unsigned(in_.channels),
                                             unsigned(out_.channels));
            return false;
        }
        // The library scales its result over its whole largest matrix, with
        // the stride given: hand it room for that, then keep our rows.
        std::vector<double> full(std::size_t(library_channels) * library_channels, 0.0);
        const int built = swr_build_matrix2(&from, &to, minus_3db, minus_3db, 0.0, 1.0, 1.0, full.data(),
                                            library_channels, AV_MATRIX_ENCODING_NONE, nullptr);
        av_channel_layout_uninit(&from);
        av_channel_layout_uninit(&to);
        if (built < 0) {
            why = mxbase::string_with_format("no standard mix from %u to %u channels", unsigned(in_.channels),
                                             unsigned(out_.channels));
            return false;
        }
        matrix_.assign(std::size_t(out_.channels) * in_.channels, 0.0);
        for (std::size_t o = 0; o < out_.channels; ++o)
            for (std::size_t c = 0; c < in_.channels; ++c)
                matrix_[o * in_.channels + c] = full[o * library_channels + c];
        encoder_ = pcm_encoder(out_.format);
        return true;
    }

    void transform(const uint8_t* src, std::size_t samples, uint8_t* dst) override
    {
        const std::size_t cin = in_.channels, cout = out_.channels;
        work_.resize(samples * (cin + cout));
        double* in = work_.data();
        double* out = in + samples * cin;
        pcm_decode(in_.format, src, samples * cin, in);
        for (std::size_t s = 0; s < samples; ++s, in += cin, out += cout) {
            for (std::size_t o = 0; o < cout; ++o) {
                const double* row = matrix_.data() + o * cin;
                double sum = 0.0;
                for (std::size_t c = 0; c < cin; ++c)
                    sum += row[c] * in[c];
                out[o] = sum;
            }
        }
        encoder_.encode(work_.data() + samples * cin, samples * cout, dst);
    }

private:
    bool counts(int64_t& from, int64_t& to) const
    {
        from = int_value(get_in_node_const(in_node)->get_input_props(), mxcore::names::channel_count, 0);
        to = int_value(get_out_node_const(out_node)->get_current(), mxcore::names::channel_count, 0);
        return from > 0 && to > 0;
    }

    // Output channel o is the sum over c of matrix_[o * inputs + c] times input channel c.
    std::vector<double> matrix_;
    pcm_encoder encoder_{pcm_format()};
};

} // namespace

plugin_ptr make_channel_mixer(const std::string& db_id, const std::string& graph_id)
{
    return plugin_ptr(new channel_mixer(db_id, graph_id));
}

} // namespace mxconvert
