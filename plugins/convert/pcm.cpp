#include "pcm.h"

#include "mxbase/string.h"
#include "mxcore/names.h"

#include <algorithm>
#include <bit>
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

// Samples are stored as the host's ints and floats: little-endian hosts only.
static_assert(std::endian::native == std::endian::little, "PCM samples are little-endian");

// Each conversion is one tight loop over contiguous arrays per format, which
// the compiler turns into vector code: no branch on the format per sample.
template <class Int>
void decode_ints(const uint8_t* __restrict src, std::size_t count, double* __restrict dst, double offset, double scale)
{
    for (std::size_t i = 0; i < count; ++i) {
        Int v;
        std::memcpy(&v, src + i * sizeof(Int), sizeof(Int));
        dst[i] = (double(v) - offset) * scale;
    }
}

void decode_s24(const uint8_t* __restrict src, std::size_t count, double* __restrict dst)
{
    for (std::size_t i = 0; i < count; ++i) {
        const uint8_t* p = src + 3 * i;
        const uint32_t u = uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24;
        dst[i] = double(int32_t(u) >> 8) * (1.0 / 8388608.0);
    }
}

template <class Float>
void decode_floats(const uint8_t* __restrict src, std::size_t count, double* __restrict dst)
{
    for (std::size_t i = 0; i < count; ++i) {
        Float f;
        std::memcpy(&f, src + i * sizeof(Float), sizeof(Float));
        dst[i] = double(f);
    }
}

// Samples scaled to ints of `scale` full scale, rounded half up (floor(v +
// 0.5)) and clipped to [low, high]; NaN ends as 0. Clipping the integer
// bounds first and flooring after gives the same values as flooring first,
// and keeps the value within int32 for the truncating conversion.
// (Built without trapping math, so that the selects become vector blends.)
template <class Float, bool Dither>
void round_to_ints(const Float* __restrict src, std::size_t count, const double* __restrict noise, double scale,
                   double low, double high, int32_t* __restrict dst)
{
    for (std::size_t i = 0; i < count; ++i) {
        double v = double(src[i]) * scale;
        if constexpr (Dither)
            v += noise[i];
        double t = v + 0.5;
        t = t < low ? low : t;
        t = t > high ? high : t;
        t = t == t ? t : 0.0;
        // floor(t) in double lanes: truncated, then one less below zero.
        double r = double(int32_t(t));
        r = r > t ? r - 1.0 : r;
        dst[i] = int32_t(r);
    }
}

template <class Int>
void store_ints(const int32_t* __restrict src, std::size_t count, int32_t offset, uint8_t* __restrict dst)
{
    for (std::size_t i = 0; i < count; ++i) {
        const Int v = Int(src[i] + offset);
        std::memcpy(dst + i * sizeof(Int), &v, sizeof(Int));
    }
}

void store_s24(const int32_t* __restrict src, std::size_t count, uint8_t* __restrict dst)
{
    if (count == 0)
        return;
    // Each sample as a whole little-endian word, whose top byte the next
    // sample overwrites; the last one as its three bytes.
    for (std::size_t i = 0; i + 1 < count; ++i)
        std::memcpy(dst + 3 * i, src + i, 4);
    std::memcpy(dst + 3 * (count - 1), src + count - 1, 3);
}

template <class From, class To>
void store_floats(const From* __restrict src, std::size_t count, uint8_t* __restrict dst)
{
    for (std::size_t i = 0; i < count; ++i) {
        const To f = To(src[i]);
        std::memcpy(dst + i * sizeof(To), &f, sizeof(To));
    }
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
    if (format.is_float) {
        if (format.bits == 64)
            decode_floats<double>(src, count, dst);
        else
            decode_floats<float>(src, count, dst);
        return;
    }
    switch (format.bits) {
    case 8: decode_ints<uint8_t>(src, count, dst, 128.0, 1.0 / 128.0); break;
    case 16: decode_ints<int16_t>(src, count, dst, 0.0, 1.0 / 32768.0); break;
    case 24: decode_s24(src, count, dst); break;
    default: decode_ints<int32_t>(src, count, dst, 0.0, 1.0 / 2147483648.0); break;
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

void pcm_encoder::encode(const double* src, std::size_t count, uint8_t* dst) { encode_values(src, count, dst); }

void pcm_encoder::encode(const float* src, std::size_t count, uint8_t* dst) { encode_values(src, count, dst); }

template <class Float>
void pcm_encoder::encode_values(const Float* src, std::size_t count, uint8_t* dst)
{
    if (format_.is_float) {
        if (format_.bits == 64)
            store_floats<Float, double>(src, count, dst);
        else
            store_floats<Float, float>(src, count, dst);
        return;
    }
    const uint32_t bytes = format_.bytes();
    const double scale = std::ldexp(1.0, int(format_.bits) - 1);
    const double low = -scale;
    const double high = scale - 1.0;
    const bool dither = dither_ == dither_kind::triangular;
    // In blocks that stay in the cache: rounded ints first, then their bytes.
    constexpr std::size_t block = 4096;
    ints_.resize(std::min(count, block));
    if (dither)
        noise_values_.resize(ints_.size());
    for (std::size_t done = 0; done < count; done += block) {
        const std::size_t n = std::min(block, count - done);
        int32_t* ints = ints_.data();
        if (dither) {
            // The noise in the order of the samples, as one generator gives it.
            for (std::size_t i = 0; i < n; ++i)
                noise_values_[i] = dither_noise();
            round_to_ints<Float, true>(src + done, n, noise_values_.data(), scale, low, high, ints);
        } else {
            round_to_ints<Float, false>(src + done, n, nullptr, scale, low, high, ints);
        }
        uint8_t* out = dst + done * bytes;
        switch (format_.bits) {
        case 8: store_ints<uint8_t>(ints, n, 128, out); break;
        case 16: store_ints<int16_t>(ints, n, 0, out); break;
        case 24: store_s24(ints, n, out); break;
        default: store_ints<int32_t>(ints, n, 0, out); break;
        }
    }
}

} // namespace mxconvert
