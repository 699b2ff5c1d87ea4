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
#include "audio_outputs.h"
#include "channel_layouts.h"
#include "factories.h"

#include "mxcore/names.h"

namespace mxconvert {

namespace {

constexpr int64_t max_channels = mix_channels_max;

class channel_mixer : public audio_converter {
public:
    channel_mixer(const std::string& db_id, const std::string& graph_id)
        : audio_converter(db_id, graph_id,
                          {{mxcore::names::channel_count, new mxcore::constraint_range_int(1, max_channels)}},
                          audio_requirements(1, 0x7FFFFFFF, max_channels), mxcore::properties())
    {
        update();
    }

    float get_quality_change() const override
    {
        int64_t from = 0, to = 0;
        if (!counts(from, to))
            return 1.0f;
        return channel_quality(from, to);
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
        apply_channel_count(settings(), input, output);
        return output;
    }

    bool prepare(std::string& why) override
    {
        if (in_.format != out_.format || in_.sample_rate != out_.sample_rate) {
            why = "only the channels change here, not " + in_.describe() + " to " + out_.describe();
            return false;
        }
        if (!mix_matrix(in_, out_, matrix_, why))
            return false;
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
