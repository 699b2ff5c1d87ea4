// The sample-format converter: changes the bit depth and the coding (int or
// float) of PCM samples. Widening is exact; narrowing rounds to nearest,
// optionally with triangular dither.
#include "audio_converter.h"
#include "factories.h"

#include "mxcore/names.h"

#include <algorithm>

namespace mxconvert {

namespace {

using mxcore::property_int;
using mxcore::property_string;
using value_list = std::vector<mxbase::ptr_refcount<const mxcore::property>>;

const char* const dither_key = "dither";

std::vector<option> sample_format_options()
{
    return {
        {mxcore::names::bit_depth, new mxcore::constraint_one_of(value_list{new property_int(8), new property_int(16),
                                                                            new property_int(24), new property_int(32),
                                                                            new property_int(64)})},
        {mxcore::names::sample_format,
         new mxcore::constraint_one_of(value_list{new property_string("int"), new property_string("float")})},
        {dither_key,
         new mxcore::constraint_one_of(value_list{new property_string("none"), new property_string("triangular")}),
         false},
    };
}

class sample_format_converter : public audio_converter {
public:
    sample_format_converter(const std::string& db_id, const std::string& graph_id)
        : audio_converter(db_id, graph_id, sample_format_options(),
                          audio_requirements(1, 0x7FFFFFFF, 0xFFFF),
                          mxcore::properties{{mxcore::names::sample_format, new property_string("int")}})
    {
        update();
    }

    float get_quality_change() const override
    {
        pcm_format from, to;
        if (!formats(from, to))
            return 1.0f;
        return std::min(1.0f, float(to.precision_bits()) / float(from.precision_bits()));
    }

    float get_data_mass_change() const override
    {
        pcm_format from, to;
        if (!formats(from, to))
            return 1.0f;
        return float(to.bits) / float(from.bits);
    }

protected:
    mxcore::properties output_for(const mxcore::properties& input) const override
    {
        const mxcore::properties& cfg = settings();
        mxcore::properties output = input;
        const auto bits = cfg[mxcore::names::bit_depth];
        const auto coding = cfg[mxcore::names::sample_format];
        const std::string in_coding = string_value(input, mxcore::names::sample_format, "int");
        if (coding && coding->to_string() == "float") {
            // Float samples are 32- or 64-bit, 32 for any other configured depth.
            const int64_t configured = int_value(cfg, mxcore::names::bit_depth, 0);
            output.set(mxcore::names::bit_depth, configured == 32 || configured == 64
                                                     ? bits
                                                     : mxbase::make_ref<property_int>(32));
            output.set(mxcore::names::sample_format, coding);
            return output;
        }
        if (bits)
            output.set(mxcore::names::bit_depth, bits);
        const int64_t out_bits = int_value(output, mxcore::names::bit_depth, 0);
        // Without a configured coding the input's stays, unless float cannot
        // hold the new depth; a stream without one holds ints; 64-bit
        // samples are float only.
        if (out_bits == 64)
            output.set(mxcore::names::sample_format, mxbase::make_ref<property_string>("float"));
        else if (coding)
            output.set(mxcore::names::sample_format, coding);
        else if (!input[mxcore::names::sample_format] || (in_coding == "float" && out_bits != 32))
            output.set(mxcore::names::sample_format, mxbase::make_ref<property_string>("int"));
        return output;
    }

    bool prepare(std::string& why) override
    {
        if (in_.channels != out_.channels || in_.sample_rate != out_.sample_rate) {
            why = "only the sample format changes here, not " + in_.describe() + " to " + out_.describe();
            return false;
        }
        const std::string dither = string_value(settings(), dither_key, "none");
        encoder_ = pcm_encoder(out_.format, dither == "triangular" ? dither_kind::triangular : dither_kind::none);
        return true;
    }

    void transform(const uint8_t* src, std::size_t samples, uint8_t* dst) override
    {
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
