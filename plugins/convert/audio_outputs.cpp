#include "audio_outputs.h"

#include "channel_layouts.h"

#include "mxcore/names.h"

#include <algorithm>

namespace mxconvert {

namespace {

using mxcore::property_int;
using mxcore::property_string;

// What a resampling filter costs in quality even where it keeps the band.
constexpr float filter_quality = 0.99f;

int64_t int_of(const mxcore::properties& props, const char* key)
{
    const auto value = props[key];
    if (!value || value->kind() != mxcore::property::kind_int)
        return 0;
    return static_cast<const property_int&>(*value).get_value();
}

std::string coding_of(const mxcore::properties& props)
{
    const auto value = props[mxcore::names::sample_format];
    if (!value || value->kind() != mxcore::property::kind_string)
        return "int";
    return static_cast<const property_string&>(*value).get_value();
}

} // namespace

std::vector<option> sample_format_options()
{
    using value_list = std::vector<mxbase::ptr_refcount<const mxcore::property>>;
    return {
        {mxcore::names::bit_depth, new mxcore::constraint_one_of(value_list{new property_int(8), new property_int(16),
                                                                            new property_int(24), new property_int(32),
                                                                            new property_int(64)})},
        {mxcore::names::sample_format,
         new mxcore::constraint_one_of(value_list{new property_string("int"), new property_string("float")})},
        {dither_option,
         new mxcore::constraint_one_of(value_list{new property_string("none"), new property_string("triangular")}),
         false},
    };
}

void apply_sample_rate(const mxcore::properties& settings, mxcore::properties& output)
{
    if (const auto rate = settings[mxcore::names::sample_rate])
        output.set(mxcore::names::sample_rate, rate);
}

void apply_channel_count(const mxcore::properties& settings, const mxcore::properties& input,
                         mxcore::properties& output)
{
    const auto channels = settings[mxcore::names::channel_count];
    if (!channels)
        return;
    output.set(mxcore::names::channel_count, channels);
    const int64_t before = int_of(input, mxcore::names::channel_count);
    const int64_t after = int_of(output, mxcore::names::channel_count);
    // The new channels are at the positions they were mixed to; a mask
    // that came in named the old ones. One or two channels without a
    // mask need none: their positions go without saying.
    if (before != after && (input.is_present(mxcore::names::channel_mask) || after > 2)) {
        const uint32_t mask = default_mask(after);
        output.set(mxcore::names::channel_mask, mask ? mxbase::make_ref<property_int>(mask) : nullptr);
    }
}

void apply_sample_format(const mxcore::properties& settings, const mxcore::properties& input,
                         mxcore::properties& output)
{
    const auto bits = settings[mxcore::names::bit_depth];
    const auto coding = settings[mxcore::names::sample_format];
    const std::string in_coding = input[mxcore::names::sample_format] ? coding_of(input) : "int";
    if (coding && coding->to_string() == "float") {
        // Float samples are 32- or 64-bit, 32 for any other configured depth.
        const int64_t configured = int_of(settings, mxcore::names::bit_depth);
        output.set(mxcore::names::bit_depth,
                   configured == 32 || configured == 64 ? bits : mxbase::make_ref<property_int>(32));
        output.set(mxcore::names::sample_format, coding);
        return;
    }
    if (bits)
        output.set(mxcore::names::bit_depth, bits);
    const int64_t out_bits = int_of(output, mxcore::names::bit_depth);
    // Without a configured coding the input's stays, unless float cannot
    // hold the new depth; a stream without one holds ints; 64-bit
    // samples are float only.
    if (out_bits == 64)
        output.set(mxcore::names::sample_format, mxbase::make_ref<property_string>("float"));
    else if (coding)
        output.set(mxcore::names::sample_format, coding);
    else if (!input[mxcore::names::sample_format] || (in_coding == "float" && out_bits != 32))
        output.set(mxcore::names::sample_format, mxbase::make_ref<property_string>("int"));
}

float rate_quality(int64_t from, int64_t to)
{
    if (from <= 0 || to <= 0)
        return filter_quality;
    if (from == to)
        return 1.0f;
    return filter_quality * std::min(1.0f, float(to) / float(from));
}

float channel_quality(int64_t from, int64_t to)
{
    if (from <= 0 || to <= 0)
        return 1.0f;
    return std::min(1.0f, float(to) / float(from));
}

float format_quality(const pcm_format& from, const pcm_format& to)
{
    return std::min(1.0f, float(to.precision_bits()) / float(from.precision_bits()));
}

} // namespace mxconvert
