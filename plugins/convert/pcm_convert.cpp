// The fused PCM converter: the sample rate, the channels and the sample
// format (with its dither) change in one libswresample context. The channels
// are mixed with the standard matrix of the channel mixer
// (channel_layouts.h); mixing and filtering run in single precision (double
// when the input or the output holds more than 24 bits), and the result is
// rounded once, to the output's format: no stream of the input's depth in
// between, which would add its rounding noise to the filter's output.
// Output frames follow the input frames; their play times run on from the
// first frame's, counted in output samples, and the samples the filter still
// holds come out at the end of the stream.
//
// Where two or more of rate, channels and format change its quality is the
// product of the single changes' own, so a chain of those converters, whose
// first steps weigh more, never ranks above it. A single change is the work
// of the converter made for it, which keeps its own arithmetic (an int mix or
// a widening without a float round trip): there the fused one ranks just
// below it.
#include "audio_outputs.h"
#include "channel_layouts.h"
#include "factories.h"
#include "swr_converter.h"

#include "mxcore/names.h"

extern "C" {
#include <libavutil/opt.h>
}

namespace mxconvert {

namespace {

constexpr int64_t min_rate = 1000;
constexpr int64_t max_rate = 768000;
constexpr int64_t max_channels = mix_channels_max;
// The share of a single change's quality the fused converter claims for it.
constexpr float single_change_share = 0.995f;

std::vector<option> fused_options()
{
    std::vector<option> options = {
        {mxcore::names::sample_rate, new mxcore::constraint_range_int(min_rate, max_rate)},
        {mxcore::names::channel_count, new mxcore::constraint_range_int(1, max_channels)},
    };
    for (option& o : sample_format_options())
        options.push_back(std::move(o));
    return options;
}

class pcm_converter : public swr_converter {
public:
    pcm_converter(const std::string& db_id, const std::string& graph_id)
        : swr_converter(db_id, graph_id, fused_options(), audio_requirements(min_rate, max_rate, max_channels),
                          mxcore::properties{{mxcore::names::sample_format, new mxcore::property_string("int")}})
    {
        update();
    }

    float get_quality_change() const override
    {
        pcm_layout from, to;
        if (!layouts(from, to))
            return rate_quality(0, 0) * single_change_share;
        const float quality = rate_quality(from.sample_rate, to.sample_rate) *
                              channel_quality(from.channels, to.channels) * format_quality(from.format, to.format);
        return changes(from, to) >= 2 ? quality : quality * single_change_share;
    }

    float get_data_mass_change() const override
    {
        pcm_layout from, to;
        if (!layouts(from, to))
            return 1.0f;
        return float(to.sample_rate) / float(from.sample_rate) * float(to.channels) / float(from.channels) *
               float(to.format.bits) / float(from.format.bits);
    }

protected:
    mxcore::properties output_for(const mxcore::properties& input) const override
    {
        mxcore::properties output = input;
        apply_sample_rate(settings(), output);
        apply_channel_count(settings(), input, output);
        apply_sample_format(settings(), input, output);
        return output;
    }

    bool prepare(std::string& why) override
    {
        restart();
        std::vector<double> matrix;
        AVChannelLayout from, to;
        const bool mixing = in_.channels != out_.channels;
        if (mixing) {
            if (!mix_matrix(in_, out_, matrix, why))
                return false;
            layout_for(in_.channels, in_.channel_mask, from);
            layout_for(out_.channels, out_.channel_mask, to);
        } else {
            av_channel_layout_default(&from, int(in_.channels));
            av_channel_layout_default(&to, int(out_.channels));
        }
        wide_ = in_.format.precision_bits() > 24 || out_.format.precision_bits() > 24;
        SwrContext* raw = nullptr;
        int result = swr_alloc_set_opts2(&raw, &to, wide_ ? AV_SAMPLE_FMT_DBL : AV_SAMPLE_FMT_FLT,
                                         int(out_.sample_rate), &from, swr_format(in_.format), int(in_.sample_rate), 0,
                                         nullptr);
        av_channel_layout_uninit(&from);
        av_channel_layout_uninit(&to);
        context_.reset(raw);
        if (result >= 0)
            result = av_opt_set_sample_fmt(raw, "internal_sample_fmt", wide_ ? AV_SAMPLE_FMT_DBLP : AV_SAMPLE_FMT_FLTP,
                                           0);
        if (result >= 0 && mixing)
            result = swr_set_matrix(raw, matrix.data(), int(in_.channels));
        if (result >= 0)
            result = swr_init(raw);
        if (result < 0) {
            context_.reset();
            why = "libswresample cannot convert " + in_.describe() + " to " + out_.describe() + ": " +
                  av_error_text(result);
            return false;
        }
        const std::string dither = string_value(settings(), dither_option, "none");
        encoder_ = pcm_encoder(out_.format, dither == "triangular" ? dither_kind::triangular : dither_kind::none);
        return true;
    }

    std::size_t held_sample_bytes() const override
    {
        return out_.channels * (wide_ ? sizeof(double) : sizeof(float));
    }

    void store(const uint8_t* held, std::size_t samples, uint8_t* dst) override
    {
        const std::size_t values = samples * out_.channels;
        if (wide_)
            encoder_.encode(reinterpret_cast<const double*>(held), values, dst);
        else
            encoder_.encode(reinterpret_cast<const float*>(held), values, dst);
    }

private:
    bool layouts(pcm_layout& from, pcm_layout& to) const
    {
        std::string why;
        return pcm_layout_of(get_in_node_const(in_node)->get_input_props(), from, why) &&
               pcm_layout_of(get_out_node_const(out_node)->get_current(), to, why);
    }

    static int changes(const pcm_layout& from, const pcm_layout& to)
    {
        return int(from.sample_rate != to.sample_rate) + int(from.channels != to.channels) +
               int(!(from.format == to.format));
    }

    // Whether the samples are carried as doubles rather than floats.
    bool wide_ = false;
    pcm_encoder encoder_{pcm_format()};
};

} // namespace

plugin_ptr make_pcm_converter(const std::string& db_id, const std::string& graph_id)
{
    return plugin_ptr(new pcm_converter(db_id, graph_id));
}

} // namespace mxconvert
