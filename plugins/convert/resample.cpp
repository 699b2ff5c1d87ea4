// The resampler: changes the sample rate with libswresample, keeping the
// sample format and the channels. It filters in single precision (double
// for 32-bit ints and 64-bit floats), so the result is as exact as the
// output format allows.
// Output frames follow the input frames; their play times run on from the
// first frame's, counted in output samples, and the samples the filter
// still holds come out at the end of the stream.
#include "audio_outputs.h"
#include "factories.h"
#include "swr_converter.h"

#include "mxbase/string.h"
#include "mxcore/names.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cstring>

namespace mxconvert {

namespace {

constexpr int64_t min_rate = 1000;
constexpr int64_t max_rate = 768000;
constexpr int64_t max_channels = 64;

class resampler : public swr_converter {
public:
    resampler(const std::string& db_id, const std::string& graph_id)
        : swr_converter(db_id, graph_id,
                          {{mxcore::names::sample_rate, new mxcore::constraint_range_int(min_rate, max_rate)}},
                          audio_requirements(min_rate, max_rate, max_channels), mxcore::properties())
    {
        update();
    }

    float get_quality_change() const override
    {
        int64_t from = 0, to = 0;
        rates(from, to);
        return rate_quality(from, to);
    }

    float get_data_mass_change() const override
    {
        int64_t from = 0, to = 0;
        if (!rates(from, to))
            return 1.0f;
        return float(to) / float(from);
    }

protected:
    mxcore::properties output_for(const mxcore::properties& input) const override
    {
        mxcore::properties output = input;
        apply_sample_rate(settings(), output);
        return output;
    }

    bool prepare(std::string& why) override
    {
        if (in_.format != out_.format || in_.channels != out_.channels) {
            why = "only the sample rate changes here, not " + in_.describe() + " to " + out_.describe();
            return false;
        }
        restart();
        SwrContext* raw = nullptr;
        AVChannelLayout layout;
        av_channel_layout_default(&layout, int(in_.channels));
        const AVSampleFormat format = swr_format(in_.format);
        int result = swr_alloc_set_opts2(&raw, &layout, format, int(out_.sample_rate), &layout, format,
                                         int(in_.sample_rate), 0, nullptr);
        av_channel_layout_uninit(&layout);
        context_.reset(raw);
        if (result >= 0) {
            const bool wide = in_.format.precision_bits() > 24;
            result = av_opt_set_sample_fmt(raw, "internal_sample_fmt", wide ? AV_SAMPLE_FMT_DBLP : AV_SAMPLE_FMT_FLTP, 0);
        }
        if (result >= 0)
            result = swr_init(raw);
        if (result < 0) {
            context_.reset();
            why = "libswresample cannot convert " + in_.describe() + " to " + out_.describe() + ": " +
                  av_error_text(result);
            return false;
        }
        return true;
    }

    std::size_t held_sample_bytes() const override
    {
        return std::size_t(av_get_bytes_per_sample(swr_format(in_.format))) * out_.channels;
    }

    void store(const uint8_t* held, std::size_t samples, uint8_t* dst) override
    {
        if (out_.format.bits == 24 && !out_.format.is_float)
            narrow_24(held, samples * out_.channels, dst);
        else
            std::memcpy(dst, held, samples * out_.block());
    }

private:
    bool rates(int64_t& from, int64_t& to) const
    {
        from = int_value(get_in_node_const(in_node)->get_input_props(), mxcore::names::sample_rate, 0);
        to = int_value(get_out_node_const(out_node)->get_current(), mxcore::names::sample_rate, 0);
        return from > 0 && to > 0;
    }

    // The resampled 32-bit samples back to 24 bits, rounded to nearest.
    static void narrow_24(const uint8_t* src, std::size_t values, uint8_t* dst)
    {
        for (std::size_t i = 0; i < values; ++i, src += 4, dst += 3) {
            int32_t v;
            std::memcpy(&v, src, 4);
            const int64_t rounded = std::min<int64_t>((int64_t(v) + 128) >> 8, 0x7FFFFF);
            const uint32_t u = uint32_t(rounded);
            dst[0] = uint8_t(u);
            dst[1] = uint8_t(u >> 8);
            dst[2] = uint8_t(u >> 16);
        }
    }
};

} // namespace

plugin_ptr make_resampler(const std::string& db_id, const std::string& graph_id)
{
    return plugin_ptr(new resampler(db_id, graph_id));
}

} // namespace mxconvert
