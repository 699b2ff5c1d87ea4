// The sample-format converter: changes the bit depth and the coding (int or
// float) of PCM samples. Widening is exact; narrowing rounds to nearest,
// optionally with triangular dither.
#include "audio_converter.h"
#include "audio_outputs.h"
#include "factories.h"

#include "mxcore/names.h"

#include <algorithm>

namespace mxconvert {

namespace {

using mxcore::property_string;

class sample_format_converter : public audio_converter {
public:
    sample_format_converter(const std::string& db_id, const std::string& graph_id)
        : audio_converter(db_id, graph_id, sample_format_options(),
                          audio_requirements(1, 0x7FFFFFFF, 0xFFFF),
                          mxcore::properties{{mxcore::names::sample_format, new property_string("int")}})
    {
        // output_for() is virtual, so update() has to run here, where this class's override is in
        // force, and not in a base constructor.
        update();
    }

    float get_quality_change() const override
    {
        pcm_format from, to;
        if (!formats(from, to))
            return 1.0f;
        return format_quality(from, to);
    }

    float get_data_mass_change() const override
    {
        pcm_format from, to;
        if (!formats(from, to))
            return 1.0f;
        // Rate and channel count stay the same, so the bits alone set the ratio: 16-bit to 24-bit
        // gives 24 / 16 = 1.5.
        return float(to.bits) / float(from.bits);
    }

protected:
    mxcore::properties output_for(const mxcore::properties& input) const override
    {
        mxcore::properties output = input;
        apply_sample_format(settings(), input, output);
        return output;
    }

    bool prepare(std::string& why) override
    {
        // transform() writes one output value for each input value and counts them with
        // in_.channels, so a different rate or channel count has to be refused here.
        if (in_.channels != out_.channels || in_.sample_rate != out_.sample_rate) {
            why = "only the sample format changes here, not " + in_.describe() + " to " + out_.describe();
            return false;
        }
        const std::string dither = string_value(settings(), dither_option, "none");
        // The encoder is tied to out_.format, so each successful prepare() makes a new one. Any
        // dither setting other than "triangular" means none.
        encoder_ = pcm_encoder(out_.format, dither == "triangular" ? dither_kind::triangular : dither_kind::none);
        return true;
    }

    void transform(const uint8_t* src, std::size_t samples, uint8_t* dst) override
    {
        // A sample spans the channels: 480 stereo samples are 960 values. They pass through work_,
        // so decoding depends only on the input format and encoding only on the output one.
        const std::size_t values = samples * in_.channels;
        work_.resize(values);
        pcm_decode(in_.format, src, values, work_.data());
        encoder_.encode(work_.data(), values, dst);
    }

private:
    // The formats of the input and the output, false while either is unknown.
    bool formats(pcm_format& from, pcm_format& to) const
    {
        pcm_layout a, b;
        std::string why;
        // Reads the node properties rather than in_ and out_. The results are written only when
        // both layouts are known.
        if (!pcm_layout_of(get_in_node_const(in_node)->get_input_props(), a, why) ||
            !pcm_layout_of(get_out_node_const(out_node)->get_current(), b, why))
            return false;
        from = a.format;
        to = b.format;
        return true;
    }

    pcm_encoder encoder_{pcm_format()};
};

} // namespace

plugin_ptr make_sample_format_converter(const std::string& db_id, const std::string& graph_id)
{
    return plugin_ptr(new sample_format_converter(db_id, graph_id));
}

} // namespace mxconvert
