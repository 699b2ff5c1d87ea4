// The resampler: changes the sample rate with libswresample, keeping the
// sample format and the channels. It filters in single precision (double
// for 32-bit ints and 64-bit floats), so the result is as exact as the
// output format allows.
// Output frames follow the input frames; their play times run on from the
// first frame's, counted in output samples, and the samples the filter
// still holds come out at the end of the stream.
#include "audio_converter.h"
#include "audio_outputs.h"
#include "factories.h"
#include "swr_support.h"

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

class resampler : public audio_converter {
public:
    resampler(const std::string& db_id, const std::string& graph_id)
        : audio_converter(db_id, graph_id,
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
        started_ = false;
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

    // Unused: the number of samples changes, so convert() does the work.
    void transform(const uint8_t*, std::size_t, uint8_t*) override {}

    void convert(const mxcore::frame_base& frame) override
    {
        const std::size_t samples = samples_in(frame);
        if (!started_) {
            started_ = true;
            base_time_ = play_time_of(frame);
            written_ = 0;
        }
        if (samples == 0)
            return;
        const uint8_t* src = frame.data();
        if (in_.format.bits == 24 && !in_.format.is_float) {
            wide_.resize(samples * in_.channels * 4);
            widen_s24(src, samples * in_.channels, wide_.data());
            src = wide_.data();
        }
        run(&src, samples, progress_of(frame));
    }

    void drain() override
    {
        if (context_ && started_)
            run(nullptr, 0, -1.0);
    }

private:
    bool rates(int64_t& from, int64_t& to) const
    {
        from = int_value(get_in_node_const(in_node)->get_input_props(), mxcore::names::sample_rate, 0);
        to = int_value(get_out_node_const(out_node)->get_current(), mxcore::names::sample_rate, 0);
        return from > 0 && to > 0;
    }

    // Feeds `samples` samples (none: flush) and writes what comes out.
    void run(const uint8_t** src, std::size_t samples, double progress)
    {
        const std::size_t bytes = std::size_t(av_get_bytes_per_sample(swr_format(in_.format))) * out_.channels;
        for (;;) {
            const int room = swr_get_out_samples(context_.get(), int(samples));
            if (room <= 0)
                break;
            held_.resize(std::size_t(room) * bytes);
            uint8_t* out = held_.data();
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
        if (out_.format.bits == 24 && !out_.format.is_float)
            narrow_24(samples * out_.channels, frame->mutable_data());
        else
            std::memcpy(frame->mutable_data(), held_.data(), samples * out_.block());
        written_ += samples;
        next_time_ = time + duration;
        emit(frame);
    }

    // The resampled 32-bit samples back to 24 bits, rounded to nearest.
    void narrow_24(std::size_t values, uint8_t* dst) const
    {
        const uint8_t* src = held_.data();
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

    swr_pointer context_;
    bool started_ = false;
    double base_time_ = 0.0;
    uint64_t written_ = 0;
    std::vector<uint8_t> wide_;
    std::vector<uint8_t> held_;
};

} // namespace

plugin_ptr make_resampler(const std::string& db_id, const std::string& graph_id)
{
    return plugin_ptr(new resampler(db_id, graph_id));
}

} // namespace mxconvert
