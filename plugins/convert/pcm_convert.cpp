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
#include "audio_converter.h"
#include "audio_outputs.h"
#include "channel_layouts.h"
#include "factories.h"
#include "swr_support.h"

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

class pcm_converter : public audio_converter {
public:
    pcm_converter(const std::string& db_id, const std::string& graph_id)
        : audio_converter(db_id, graph_id, fused_options(), audio_requirements(min_rate, max_rate, max_channels),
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
        begun_ = false;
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

    // Unused: the number of samples changes, so convert() does the work.
    void transform(const uint8_t*, std::size_t, uint8_t*) override {}

    void convert(const mxcore::frame_base& frame) override
    {
        const std::size_t samples = samples_in(frame);
        if (!begun_) {
            begun_ = true;
            base_time_ = play_time_of(frame);
            written_ = 0;
        }
        if (samples == 0)
            return;
        const uint8_t* src = frame.data();
        if (in_.format.bits == 24 && !in_.format.is_float) {
            widened_.resize(samples * in_.channels * 4);
            widen_s24(src, samples * in_.channels, widened_.data());
            src = widened_.data();
        }
        run(&src, samples, progress_of(frame));
    }

    void drain() override
    {
        if (context_ && begun_)
            run(nullptr, 0, -1.0);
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

    // Feeds `samples` samples (none: flush) and writes what comes out.
    void run(const uint8_t** src, std::size_t samples, double progress)
    {
        const std::size_t value_bytes = wide_ ? sizeof(double) : sizeof(float);
        for (;;) {
            const int room = swr_get_out_samples(context_.get(), int(samples));
            if (room <= 0)
                break;
            // Doubles, so that either kind of value is aligned.
            held_.resize((std::size_t(room) * out_.channels * value_bytes + sizeof(double) - 1) / sizeof(double));
            uint8_t* out = reinterpret_cast<uint8_t*>(held_.data());
            const int made = swr_convert(context_.get(), &out, room, src, int(samples));
            if (made < 0)
                fail(__LINE__, "libswresample failed: " + av_error_text(made));
            if (made > 0)
                write(std::size_t(made), progress);
            // Input is given once; a flush repeats until nothing is left.
            if (src || made == 0)
                break;
        }
    }

    void write(std::size_t samples, double progress)
    {
        const double time = base_time_ + double(written_) / out_.sample_rate;
        const double duration = double(samples) / out_.sample_rate;
        auto frame = make_frame(samples * out_.block(), time, duration, progress);
        const std::size_t values = samples * out_.channels;
        if (wide_)
            encoder_.encode(held_.data(), values, frame->mutable_data());
        else
            encoder_.encode(reinterpret_cast<const float*>(held_.data()), values, frame->mutable_data());
        written_ += samples;
        next_time_ = time + duration;
        emit(frame);
    }

    swr_pointer context_;
    // Whether the samples are carried as doubles rather than floats.
    bool wide_ = false;
    bool begun_ = false;
    double base_time_ = 0.0;
    uint64_t written_ = 0;
    std::vector<uint8_t> widened_;
    std::vector<double> held_;
    pcm_encoder encoder_{pcm_format()};
};

} // namespace

plugin_ptr make_pcm_converter(const std::string& db_id, const std::string& graph_id)
{
    return plugin_ptr(new pcm_converter(db_id, graph_id));
}

} // namespace mxconvert
