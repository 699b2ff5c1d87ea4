/*
 * Checks how test: URLs are parsed into a test_signal and what the generators make of the result.
 * parse_test_url either returns true with the signal filled in, or false with a message that names
 * the key at fault. The counts of units, samples for a tone and pictures for bars, are worked out
 * from the parsed values, also on both sides of a change of format. Several tests parse one URL
 * after another into the same object, so a successful parse has to set every value they check and
 * not rely on a fresh object.
 */
#include "media/test_signal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(test_url, defaults_and_given_values)
{
    mxmedia::test_signal s;
    std::string error;
    ASSERT_TRUE(mxmedia::parse_test_url("test:tone", s, error)) << error;
    EXPECT_EQ(s.kind, mxmedia::test_signal::tone);
    EXPECT_EQ(s.frequency, 440.0);
    EXPECT_EQ(s.sample_rate, 48000u);
    EXPECT_EQ(s.channels, 2u);
    EXPECT_EQ(s.bits, 16u);
    EXPECT_EQ(s.seconds, 5.0);
    // 48000 samples a second for 5 seconds.
    EXPECT_EQ(s.unit_count(), 240000u);

    ASSERT_TRUE(mxmedia::parse_test_url("test:tone?freq=1000.5&rate=44100&channels=6&bits=24&seconds=0.25", s, error))
        << error;
    EXPECT_EQ(s.frequency, 1000.5);
    EXPECT_EQ(s.sample_rate, 44100u);
    EXPECT_EQ(s.channels, 6u);
    EXPECT_EQ(s.bits, 24u);
    EXPECT_EQ(s.unit_count(), 11025u);

    ASSERT_TRUE(mxmedia::parse_test_url("test:bars?width=640&height=360&rate=30000/1001&seconds=2", s, error)) << error;
    EXPECT_EQ(s.kind, mxmedia::test_signal::bars);
    EXPECT_EQ(s.width, 640u);
    EXPECT_EQ(s.height, 360u);
    EXPECT_EQ(s.rate_num, 30000u);
    EXPECT_EQ(s.rate_den, 1001u);
    // Two seconds at 30000/1001 are 59.94 pictures. The last one is begun before the end, so it
    // counts as a whole picture.
    EXPECT_EQ(s.unit_count(), 60u);

    // The scheme is accepted in capitals, and a question mark with nothing after it is an empty
    // list of keys. The width is back at its default and not the 640 of the URL before.
    ASSERT_TRUE(mxmedia::parse_test_url("TEST:bars?", s, error)) << error;
    EXPECT_EQ(s.width, 320u);
    EXPECT_EQ(s.unit_count(), 125u);
}

TEST(test_url, errors_name_the_key)
{
    // Each text is a part of the message to look for. Some limits depend on other values: 30000 Hz
    // is over half the default rate of 48000, and 0.00001 s is less than one sample at that rate.
    // The width of twenty digits doesn't fit in 64 bits and must be refused, not wrapped.
    const std::pair<const char*, const char*> cases[] = {
        {"file:tone", "is not a test: url"},
        {"test:noise", "unknown test signal 'noise'"},
        {"test:tone?frq=1", "unknown key 'frq'"},
        {"test:tone?width=2", "unknown key 'width'"},
        {"test:bars?freq=2", "unknown key 'freq'"},
        {"test:tone?freq=abc", "key 'freq' in 'test:tone?freq=abc': 'abc' is not a number"},
        {"test:tone?freq=-5", "key 'freq'"},
        {"test:tone?freq=30000", "key 'freq'"},
        {"test:tone?freq=nan", "key 'freq'"},
        {"test:tone?rate=12", "key 'rate'"},
        {"test:tone?rate=48000x", "key 'rate'"},
        {"test:tone?rate=+48000", "key 'rate'"},
        {"test:tone?channels=0", "key 'channels'"},
        {"test:tone?channels=65", "key 'channels'"},
        {"test:tone?bits=12", "key 'bits'"},
        {"test:tone?bits=", "key 'bits' in 'test:tone?bits=': has no value"},
        {"test:tone?bits", "key 'bits'"},
        {"test:tone?seconds=0", "key 'seconds'"},
        {"test:tone?seconds=3601", "key 'seconds'"},
        {"test:tone?seconds=1e9", "key 'seconds'"},
        {"test:tone?seconds=0.00001", "key 'seconds'"},
        {"test:tone?rate=48000&rate=44100", "key 'rate' in 'test:tone?rate=48000&rate=44100': given more than once"},
        {"test:bars?width=321", "key 'width'"},
        {"test:bars?height=9000", "key 'height'"},
        {"test:bars?width=99999999999999999999", "key 'width'"},
        {"test:bars?rate=0", "key 'rate'"},
        {"test:bars?rate=25/0", "key 'rate'"},
        {"test:bars?rate=1000", "key 'rate'"},
        {"test:bars?rate=25/", "key 'rate'"},
    };
    for (const auto& [url, expected] : cases) {
        SCOPED_TRACE(url);
        mxmedia::test_signal s;
        std::string error;
        EXPECT_FALSE(mxmedia::parse_test_url(url, s, error));
        EXPECT_NE(error.find(expected), std::string::npos) << error;
    }
}

TEST(test_url, a_change_of_format)
{
    mxmedia::test_signal s;
    std::string error;
    ASSERT_TRUE(mxmedia::parse_test_url("test:tone?rate=8000&seconds=2&change-at=0.5&change-rate=16000&change-bits=24",
                                        s, error))
        << error;
    ASSERT_TRUE(s.after);
    EXPECT_DOUBLE_EQ(s.change_at, 0.5);
    EXPECT_EQ(s.after->sample_rate, 16000u);
    EXPECT_EQ(s.after->bits, 24u);
    // The change names no channels, so they carry over from the first format.
    EXPECT_EQ(s.after->channels, 2u);
    EXPECT_EQ(s.units_before_change(), 4000u);
    // Each part is counted at its own rate: 0.5 s at 8000 is 4000 samples, the remaining 1.5 s at
    // 16000 is 24000.
    EXPECT_EQ(s.units_after_change(), 24000u);
    ASSERT_TRUE(mxmedia::parse_test_url("test:bars?seconds=1&change-at=0.41&change-width=64", s, error)) << error;
    // Pictures that start before the change keep the first size.
    EXPECT_EQ(s.units_before_change(), 11u);
    EXPECT_EQ(s.after->width, 64u);
    EXPECT_EQ(s.after->height, 240u);

    // A change has to fall inside the signal, so 2 s of 2 is refused like 0. In the last case
    // 10000 Hz suits the first rate but is over half of 16000, and the message names freq, not the
    // rate that changed.
    const std::pair<const char*, const char*> cases[] = {
        {"test:tone?change-rate=16000", "key 'change-rate' in 'test:tone?change-rate=16000': needs 'change-at'"},
        {"test:tone?change-at=1", "key 'change-at' in 'test:tone?change-at=1': names no change"},
        {"test:tone?seconds=2&change-at=2&change-rate=16000", "key 'change-at'"},
        {"test:tone?change-at=0&change-rate=16000", "key 'change-at'"},
        {"test:tone?change-at=1&change-freq=100", "unknown key 'change-freq'"},
        {"test:tone?change-at=1&change-width=100", "unknown key 'change-width'"},
        {"test:bars?change-at=1&change-width=7", "key 'change-width'"},
        {"test:tone?change-at=1&change-rate=100", "key 'change-rate'"},
        {"test:tone?freq=10000&rate=48000&change-at=1&change-rate=16000", "key 'freq'"},
    };
    for (const auto& [url, expected] : cases) {
        SCOPED_TRACE(url);
        EXPECT_FALSE(mxmedia::parse_test_url(url, s, error));
        EXPECT_NE(error.find(expected), std::string::npos) << error;
    }
}

TEST(test_url, generated_signals)
{
    mxmedia::test_signal s;
    std::string error;
    ASSERT_TRUE(mxmedia::parse_test_url("test:tone?freq=12000&rate=48000&channels=2&bits=16", s, error));
    // A quarter of the rate: samples 0, +half, 0, -half, the same on both channels.
    std::vector<uint8_t> out(4 * 2 * 2);
    mxmedia::generate_tone(s, 0, 4, out.data());
    // Reads one little-endian 16-bit sample, 4 bytes a sample frame and 2 a channel. The cast to
    // int16_t brings the sign back: bytes 00 C0 are 0xC000, which becomes -16384.
    auto sample = [&](int frame, int channel) {
        const std::size_t at = std::size_t(frame * 4 + channel * 2);
        return int16_t(out[at] | (out[at + 1] << 8));
    };
    EXPECT_EQ(sample(0, 0), 0);
    // Half of the full scale of 32768.
    EXPECT_EQ(sample(1, 0), 16384);
    EXPECT_EQ(sample(1, 1), 16384);
    EXPECT_EQ(sample(3, 0), -16384);

    ASSERT_TRUE(mxmedia::parse_test_url("test:bars?width=64&height=32&rate=4", s, error));
    std::vector<uint8_t> a(64 * 32 * 3 / 2), b(a.size());
    mxmedia::generate_bars(s, 0, a.data());
    mxmedia::generate_bars(s, 1, b.data());
    EXPECT_NE(a, b);  // the box moves
    EXPECT_EQ(a[0], 180);  // the first bar is 75% white
}

} // namespace
