// PCM decoding and encoding: the extremes of every layout, rounding and
// clipping when narrowing, and the layouts a node's properties describe.
#include "convert/pcm.h"

#include "mxcore/names.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

using mxconvert::pcm_format;

// Checks PCM conversion between doubles in the range -1 to 1 and packed bytes, first against
// tables written out by hand, then against a plain reference encoder. The two small helpers here
// size their buffers from the format, so a test handles only values and bytes. For the block-wise
// loops, one function supplies awkward values and another computes the expected bytes, which must
// match exactly, dither included. The last test covers how a layout is read from node properties
// and which combinations are refused.
std::vector<uint8_t> encode(pcm_format format, const std::vector<double>& values)
{
    std::vector<uint8_t> bytes(values.size() * format.bytes());
    mxconvert::pcm_encoder(format).encode(values.data(), values.size(), bytes.data());
    return bytes;
}

// The integer division gives the number of whole samples, so a partial one at the end would be
// left out.
std::vector<double> decode(pcm_format format, const std::vector<uint8_t>& bytes)
{
    std::vector<double> values(bytes.size() / format.bytes());
    mxconvert::pcm_decode(format, bytes.data(), values.size(), values.data());
    return values;
}

TEST(pcm, every_layout_round_trips_its_extremes_and_zero)
{
    struct layout_case {
        pcm_format format;
        std::vector<uint8_t> bytes;   // lowest, zero, highest
        std::vector<double> values;
    };
    // This is the highest 32-bit int sample, 2147483647 / 2147483648, and not a float limit. A
    // double holds it exactly.
    const double f32_max = 1.0 - 1.0 / 2147483648.0;
    // Bytes are stored lowest first. Int samples are divided by 2^(bits - 1), so the lowest is
    // exactly -1.0 while the highest stays one step short of 1.0, as in 32767 / 32768. The float
    // layouts hold 1.0 itself.
    const std::vector<layout_case> table = {
        {{8, false}, {0x00, 0x80, 0xFF}, {-1.0, 0.0, 127.0 / 128.0}},
        {{16, false}, {0x00, 0x80, 0, 0, 0xFF, 0x7F}, {-1.0, 0.0, 32767.0 / 32768.0}},
        {{24, false}, {0, 0, 0x80, 0, 0, 0, 0xFF, 0xFF, 0x7F}, {-1.0, 0.0, 8388607.0 / 8388608.0}},
        {{32, false}, {0, 0, 0, 0x80, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F}, {-1.0, 0.0, f32_max}},
        {{32, true}, {0, 0, 0x80, 0xBF, 0, 0, 0, 0, 0, 0, 0x80, 0x3F}, {-1.0, 0.0, 1.0}},
        {{64, true},
         {0, 0, 0, 0, 0, 0, 0xF0, 0xBF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F},
         {-1.0, 0.0, 1.0}},
    };
    for (const layout_case& c : table) {
        SCOPED_TRACE(c.format.describe());
        EXPECT_EQ(decode(c.format, c.bytes), c.values);
        EXPECT_EQ(encode(c.format, c.values), c.bytes);
    }
}

TEST(pcm, narrowing_rounds_to_nearest_and_clips)
{
    const pcm_format s16{16, false};
    const double step = 1.0 / 32768.0;
    const auto bytes = encode(s16, {0.4 * step, 0.6 * step, -0.6 * step, 1.5, -3.0,
                                    std::numeric_limits<double>::quiet_NaN()});
    const auto back = decode(s16, bytes);
    // In steps, 0.4 goes to 0, 0.6 to 1 and -0.6 to -1. Then 1.5 clips to 32767, -3.0 clips to
    // -32768, which reads back as -1.0, and NaN becomes silence.
    const std::vector<double> expected = {0.0, step, -step, 32767.0 * step, -1.0, 0.0};
    EXPECT_EQ(back, expected);
    // Unsigned 8-bit clips around its offset.
    EXPECT_EQ(encode(pcm_format{8, false}, {2.0, -2.0, 0.0}), (std::vector<uint8_t>{0xFF, 0x00, 0x80}));
    // Float keeps what lies beyond full scale.
    EXPECT_EQ(decode(pcm_format{32, true}, encode(pcm_format{32, true}, {1.5, -2.0})), (std::vector<double>{1.5, -2.0}));
    // Double keeps every bit a single would round away.
    const std::vector<double> fine = {1.0 / 3.0, -1e-300, 0.1 + 1e-12};
    EXPECT_EQ(decode(pcm_format{64, true}, encode(pcm_format{64, true}, fine)), fine);
    // In single precision 1/3 loses its low bits and -1e-300 underflows to zero, so the values
    // must differ.
    EXPECT_NE(decode(pcm_format{32, true}, encode(pcm_format{32, true}, fine)), fine);
}

TEST(pcm, dither_is_the_same_on_every_run)
{
    const pcm_format s8{8, false};
    // The level is 0.3 of an 8-bit step. Without dither each sample would round to the byte 128
    // and the average would be 0.
    std::vector<double> quiet(1000, 0.3 / 128.0);
    std::vector<uint8_t> a(quiet.size()), b(quiet.size());
    // Each run uses a new encoder, so both start their noise from the same point.
    mxconvert::pcm_encoder(s8, mxconvert::dither_kind::triangular).encode(quiet.data(), quiet.size(), a.data());
    mxconvert::pcm_encoder(s8, mxconvert::dither_kind::triangular).encode(quiet.data(), quiet.size(), b.data());
    EXPECT_EQ(a, b);
    // A level below half a step survives on average instead of rounding away.
    double sum = 0.0;
    for (uint8_t v : a)
        sum += int(v) - 128;
    // With this dither one sample strays from the level by about half a step, so the mean of 1000
    // strays by about 0.016, well inside the tolerance of 0.1.
    EXPECT_NEAR(sum / double(a.size()), 0.3, 0.1);
}

// The encoding of one sample as the format defines it, byte by byte.
std::vector<uint8_t> encode_one_by_one(pcm_format format, const std::vector<double>& values,
                                       mxconvert::dither_kind dither)
{
    // The seed, and the two draws per sample below, must match the encoder's own, or the dithered
    // bytes could not be compared.
    std::mt19937 noise(20240607u);
    const double scale = std::ldexp(1.0, int(format.bits) - 1);
    std::vector<uint8_t> bytes;
    for (double value : values) {
        double v = value * scale;
        if (dither == mxconvert::dither_kind::triangular) {
            // The two draws stand in separate statements because C++ does not fix the order in
            // which operands of one expression are evaluated. Each lies in [0, 1), so their
            // difference lies between -1 and 1 step.
            const double a = double(noise()) / 4294967296.0;
            v += a - double(noise()) / 4294967296.0;
        }
        // Ties go upwards for both signs: 2.5 becomes 3 and -2.5 becomes -2.
        v = std::floor(v + 0.5);
        // Clipping follows rounding, so a value rounded up past the top is still caught. NaN fails
        // both comparisons and then v == v, and ends as 0. The integer conversion below therefore
        // gets only values in range.
        v = v < -scale ? -scale : (v > scale - 1.0 ? scale - 1.0 : (v == v ? v : 0.0));
        // 8-bit samples are unsigned with silence at 128, so -128 is stored as 0. For the other
        // widths the conversion to unsigned keeps the two's complement bits, and a 16-bit -1 gives
        // FF FF.
        const uint64_t u = uint64_t(int64_t(v) + (format.bits == 8 ? 128 : 0));
        for (uint32_t b = 0; b < format.bytes(); ++b)
            bytes.push_back(uint8_t(u >> (8 * b)));
    }
    return bytes;
}

// Values around every rounding and clipping edge of `format`, then noise
// over and beyond full scale: more than one block of the encoder, and no
// multiple of a vector's width.
std::vector<double> edge_values(pcm_format format)
{
    const double step = std::ldexp(1.0, 1 - int(format.bits));
    std::vector<double> values = {0.0, -0.0, 1.0, -1.0, 2.0, -2.0, std::numeric_limits<double>::quiet_NaN(),
                                  std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    // For each k and sign this adds the tie, its neighbours towards and away from zero, and the
    // whole step. With k = 2, 2.5 steps must give 3 while the double just below it gives 2.
    for (double k : {0.0, 1.0, 2.0, 3.0, 100.0}) {
        for (double sign : {1.0, -1.0}) {
            const double tie = sign * (k + 0.5) * step;
            values.insert(values.end(), {tie, std::nextafter(tie, 0.0), std::nextafter(tie, 2.0 * tie), sign * k * step});
        }
    }
    // These are the two ends of the range and the ties next to them. In 8 bits, 127.5 rounds to
    // 128 and is clipped to 127, while -128.5 rounds up to -128 and needs no clipping.
    for (double edge : {1.0 - step, -1.0, 1.0 - 0.5 * step, -1.0 - 0.5 * step, 1.0 - 1.5 * step})
        values.insert(values.end(), {edge, std::nextafter(edge, 2.0), std::nextafter(edge, -2.0)});
    std::mt19937 random(7u);
    std::uniform_real_distribution<double> over(-1.2, 1.2);
    // This stops at 6147 values, an odd number, so a loop over pairs or wider vectors has a
    // remainder to handle.
    while (values.size() < 4096 + 4096 / 2 + 3)
        values.push_back(over(random));
    return values;
}

TEST(pcm, vector_loops_encode_and_decode_as_sample_by_sample)
{
    for (const pcm_format format : {pcm_format{8, false}, pcm_format{16, false}, pcm_format{24, false},
                                    pcm_format{32, false}}) {
        for (const auto dither : {mxconvert::dither_kind::none, mxconvert::dither_kind::triangular}) {
            SCOPED_TRACE(format.describe() + (dither == mxconvert::dither_kind::none ? "" : ", dithered"));
            const std::vector<double> values = edge_values(format);
            const std::vector<uint8_t> expected = encode_one_by_one(format, values, dither);
            std::vector<uint8_t> bytes(expected.size());
            mxconvert::pcm_encoder(format, dither).encode(values.data(), values.size(), bytes.data());
            EXPECT_EQ(bytes, expected);
            // Floats give what their doubles give.
            const std::vector<float> singles(values.begin(), values.end());
            // The reference must start from the rounded single. A double just below a tie can
            // become the tie itself as a float, and then rounds the other way.
            const std::vector<double> widened(singles.begin(), singles.end());
            std::vector<uint8_t> from_singles(expected.size());
            mxconvert::pcm_encoder(format, dither).encode(singles.data(), singles.size(), from_singles.data());
            EXPECT_EQ(from_singles, encode_one_by_one(format, widened, dither));
            // Decoding gives each int over full scale.
            const std::vector<double> back = decode(format, bytes);
            const double scale = std::ldexp(1.0, int(format.bits) - 1);
            for (std::size_t i = 0; i < back.size(); ++i) {
                uint64_t u = 0;
                for (uint32_t b = 0; b < format.bytes(); ++b)
                    u |= uint64_t(bytes[i * format.bytes() + b]) << (8 * b);
                // Shifting the sample to the top of 64 bits and back copies its sign bit
                // downwards: a 24-bit FFFFFF becomes -1.
                const int64_t sample = format.bits == 8 ? int64_t(u) - 128
                                                        : int64_t(u << (64 - format.bits)) >> (64 - format.bits);
                // Dividing by a power of two is exact here, so plain equality holds. ASSERT stops
                // at the first mismatch instead of reporting thousands.
                ASSERT_EQ(back[i], double(sample) / scale) << "at " << i;
            }
        }
    }
}

TEST(pcm, layouts_come_from_node_properties)
{
    namespace names = mxcore::names;
    auto props = [](int64_t bits, const char* coding) {
        mxcore::properties p{{names::sample_rate, new mxcore::property_int(44100)},
                             {names::channel_count, new mxcore::property_int(2)},
                             {names::bit_depth, new mxcore::property_int(bits)}};
        // A null coding leaves the sample format out, and the first check below expects such a
        // stream to be read as int.
        if (coding)
            p.set(names::sample_format, new mxcore::property_string(coding));
        return p;
    };
    mxconvert::pcm_layout layout;
    std::string why;
    ASSERT_TRUE(mxconvert::pcm_layout_of(props(24, nullptr), layout, why)) << why;
    EXPECT_EQ(layout.describe(), "44100 Hz, 2 channels of 24-bit int");
    // A block is one sample for each channel: 2 * 3 bytes here, and 2 * 8 for the 64-bit float
    // below.
    EXPECT_EQ(layout.block(), 6u);
    ASSERT_TRUE(mxconvert::pcm_layout_of(props(32, "float"), layout, why)) << why;
    EXPECT_TRUE(layout.format.is_float);
    ASSERT_TRUE(mxconvert::pcm_layout_of(props(64, "float"), layout, why)) << why;
    EXPECT_EQ(layout.block(), 16u);
    // A double has 53 significant bits, counting the implied leading one.
    EXPECT_EQ(layout.format.precision_bits(), 53u);

    struct bad {
        mxcore::properties p;
        const char* why;
    };
    // Starts from a valid set, so that the missing depth is its only fault.
    mxcore::properties no_depth = props(16, "int");
    no_depth.erase(names::bit_depth);
    for (const bad& b : {bad{props(16, "float"), "16-bit float samples are not supported"},
                         bad{props(12, "int"), "12-bit int samples are not supported"},
                         bad{props(64, "int"), "64-bit int samples are not supported"},
                         bad{props(16, "alaw"), "unknown sample-format 'alaw'"},
                         bad{no_depth, "the stream has no 'bit-depth'"}}) {
        // Cleared so that a message left from the case before cannot satisfy the search.
        why.clear();
        EXPECT_FALSE(mxconvert::pcm_layout_of(b.p, layout, why));
        EXPECT_NE(why.find(b.why), std::string::npos) << why;
    }
}

} // namespace
