#include "pcm.h"

#include "mxbase/string.h"
#include "mxcore/names.h"

#include <cmath>
#include <cstring>

namespace mxconvert {

namespace {

bool int_of(const mxcore::properties& props, const char* key, int64_t& value, std::string& why)
{
    const auto found = props[key];
    if (!found) {
        why = mxbase::string_with_format("the stream has no '%s'", key);
        return false;
    }
    if (found->kind() != mxcore::property::kind_int) {
        why = mxbase::string_with_format("the stream's '%s' is not an int", key);
        return false;
    }
    value = static_cast<const mxcore::property_int&>(*found).get_value();
    return true;
}

int32_t read_s24(const uint8_t* p)
{
    const uint32_t u = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    return int32_t(u << 8) >> 8;
}

template <class Decode>
void decode_each(const uint8_t* src, std::size_t count, std::size_t bytes, double* dst, Decode decode)
{
    for (std::size_t i = 0; i < count; ++i, src += bytes)
        dst[i] = decode(src);
}

} // namespace

std::string pcm_format::describe() const
{
    return mxbase::string_with_format("%u-bit %s", unsigned(bits), is_float ? "float" : "int");
}

std::string pcm_layout::describe() const
{
    return mxbase::string_with_format("%u Hz, %u channel%s of %s", unsigned(sample_rate), unsigned(channels),
                                      channels == 1 ? "" : "s", format.describe().c_str());
}

bool pcm_layout_of(const mxcore::properties& props, pcm_layout& layout, std::string& why)
{
    int64_t rate = 0, channels = 0, bits = 0;
    if (!int_of(props, mxcore::names::sample_rate, rate, why) ||
        !int_of(props, mxcore::names::channel_count, channels, why) ||
        !int_of(props, mxcore::names::bit_depth, bits, why))
        return false;
    const auto format = props[mxcore::names::sample_format];
    if (format && format->kind() != mxcore::property::kind_string) {
        why = "the stream's 'sample-format' is not a string";
        return false;
    }
    const std::string coding = format ? format->to_string() : std::string("int");
    if (coding != "int" && coding != "float") {
        why = "unknown sample-format '" + coding + "' (int or float)";
        return false;
    }
    if (rate < 1 || rate > 0x7FFFFFFF || channels < 1 || channels > 0xFFFF) {
        why = mxbase::string_with_format("%lld Hz and %lld channels are out of range", static_cast<long long>(rate),
                                         static_cast<long long>(channels));
        return false;
    }
    if (coding == "float" ? (bits != 32 && bits != 64) : (bits != 8 && bits != 16 && bits != 24 && bits != 32)) {
        why = mxbase::string_with_format("%lld-bit %s samples are not supported", static_cast<long long>(bits),
                                         coding.c_str());
        return false;
    }
    layout.format.bits = uint32_t(bits);
    layout.format.is_float = coding == "float";
    layout.channels = uint32_t(channels);
    layout.sample_rate = uint32_t(rate);
    // A mask is a hint only: one of another kind or out of range counts as none.
    const auto mask = props[mxcore::names::channel_mask];
    const int64_t bits_set = mask && mask->kind() == mxcore::property::kind_int
                                 ? static_cast<const mxcore::property_int&>(*mask).get_value()
                                 : 0;
    layout.channel_mask = bits_set > 0 && bits_set <= 0xFFFFFFFF ? uint32_t(bits_set) : 0;
    return true;
}

void pcm_decode(const pcm_format& format, const uint8_t* src, std::size_t count, double* dst)
{
    if (format.is_float && format.bits == 64) {
        decode_each(src, count, 8, dst, [](const uint8_t* p) {
            double d;
            std::memcpy(&d, p, 8);
            return d;
        });
        return;
    }
    if (format.is_float) {
        decode_each(src, count, 4, dst, [](const uint8_t* p) {
            float f;
            std::memcpy(&f, p, 4);
            return double(f);
        });
        return;
    }
    switch (format.bits) {
    case 8:
        decode_each(src, count, 1, dst, [](const uint8_t* p) { return (int(p[0]) - 128) / 128.0; });
        break;
    case 16:
        decode_each(src, count, 2, dst, [](const uint8_t* p) {
            return int16_t(uint16_t(p[0] | p[1] << 8)) / 32768.0;
        });
        break;
    case 24:
        decode_each(src, count, 3, dst, [](const uint8_t* p) { return read_s24(p) / 8388608.0; });
        break;
    default:
        decode_each(src, count, 4, dst, [](const uint8_t* p) {
            const uint32_t u = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
            return int32_t(u) / 2147483648.0;
        });
        break;
    }
}

pcm_encoder::pcm_encoder(pcm_format format, dither_kind dither) : format_(format), dither_(dither), noise_(20240607u)
{
}

double pcm_encoder::dither_noise()
{
    // The sum of two uniform values in [-0.5, 0.5): triangular over one step.
    const double a = double(noise_()) / 4294967296.0;
    const double b = double(noise_()) / 4294967296.0;
    return a - b;
}

void pcm_encoder::encode(const double* src, std::size_t count, uint8_t* dst)
{
    if (format_.is_float && format_.bits == 64) {
        std::memcpy(dst, src, count * sizeof(double));
        return;
    }
    if (format_.is_float) {
        for (std::size_t i = 0; i < count; ++i, dst += 4) {
            const float f = float(src[i]);
            std::memcpy(dst, &f, 4);
        }
        return;
    }
    const uint32_t bytes = format_.bytes();
    const double scale = std::ldexp(1.0, int(format_.bits) - 1);
    const double low = -scale;
    const double high = scale - 1.0;
    const bool dither = dither_ == dither_kind::triangular;
    for (std::size_t i = 0; i < count; ++i, dst += bytes) {
        double v = src[i] * scale;
        if (dither)
            v += dither_noise();
        // NaN compares false everywhere and ends as 0.
        v = std::floor(v + 0.5);
        v = v < low ? low : (v > high ? high : (v == v ? v : 0.0));
        int64_t s = int64_t(v);
        if (format_.bits == 8)
            s += 128;
        const uint64_t u = uint64_t(s);
        for (uint32_t b = 0; b < bytes; ++b)
            dst[b] = uint8_t(u >> (8 * b));
    }
}

} // namespace mxconvert
