// Interleaved PCM as the audio nodes carry it: 8-bit unsigned (offset 128),
// 16-, 24- and 32-bit signed little-endian, or 32- or 64-bit IEEE float, one sample
// of every channel after the other.
//
// Samples are decoded to doubles of full scale 1.0 (an int of N bits is
// divided by 2^(N-1)) and encoded back with rounding to nearest and
// clipping. Every int layout is exact in a double, so widening (8 -> 16 ->
// 24 -> 32 bits, int -> float up to 24 bits) gives back the very values, only
// shifted.
#pragma once

#include "mxcore/properties.h"

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace mxconvert {

struct pcm_format {
    // Bits of one sample's container: 8, 16, 24 or 32 (32 or 64 for float).
    uint32_t bits = 16;
    bool is_float = false;

    uint32_t bytes() const { return bits / 8; }
    // The bits of precision a full-scale sample carries: the container's for
    // ints, the mantissa's for float (24 single, 53 double).
    uint32_t precision_bits() const { return is_float ? (bits == 64 ? 53 : 24) : bits; }
    // "16-bit int", "32-bit float".
    std::string describe() const;
    bool operator==(const pcm_format& other) const { return bits == other.bits && is_float == other.is_float; }
};

struct pcm_layout {
    pcm_format format;
    uint32_t channels = 0;
    uint32_t sample_rate = 0;
    // A channel-mask of the stream, 0 when it gives none.
    uint32_t channel_mask = 0;

    // Bytes of one sample of every channel.
    uint32_t block() const { return channels * format.bytes(); }
    // "44100 Hz, 2 channels of 16-bit int".
    std::string describe() const;
};

// The layout of a node's properties ("sample-rate", "channel-count",
// "bit-depth", "sample-format", "channel-mask"); a stream without
// "sample-format" holds ints. False with `why` when a value is missing, not
// an int, or not a layout above.
bool pcm_layout_of(const mxcore::properties& props, pcm_layout& layout, std::string& why);

// Decodes `count` single-channel samples.
void pcm_decode(const pcm_format& format, const uint8_t* src, std::size_t count, double* dst);

// How narrowing rounds: to nearest, or with triangular (TPDF) dither of one
// step of the target added first, which turns the rounding error into a
// constant noise floor instead of distortion of quiet signals.
enum class dither_kind { none, triangular };

// Encodes doubles (or floats) to a format, rounding to nearest and clipping to its range;
// floats are stored as they are (rounded to single precision for 32 bits). The dither is
// the same for every run: its noise comes from a generator with a fixed seed.
class pcm_encoder {
public:
    explicit pcm_encoder(pcm_format format, dither_kind dither = dither_kind::none);
    void encode(const double* src, std::size_t count, uint8_t* dst);
    void encode(const float* src, std::size_t count, uint8_t* dst);
    const pcm_format& format() const { return format_; }

private:
    double dither_noise();
    template <class Float>
    void encode_values(const Float* src, std::size_t count, uint8_t* dst);

    pcm_format format_;
    dither_kind dither_;
    std::mt19937 noise_;
    // Reused between calls.
    std::vector<int32_t> ints_;
    std::vector<double> noise_values_;
};

} // namespace mxconvert
