// Test signals for a source without a media file: "test:tone?..." (a sine)
// and "test:bars?..." (colour bars with a moving box, yuv420p).
//
// URL keys, all optional (defaults in brackets):
//   test:tone  freq      real, Hz, 1 .. rate/2            [440]
//              rate      int, samples per second, 1000 .. 384000 [48000]
//              channels  int, 1 .. 64                     [2]
//              bits      int, 8, 16, 24 or 32             [16]
//              seconds   real, > 0 and <= 3600            [5]
//   test:bars  width     int, even, 2 .. 8192             [320]
//              height    int, even, 2 .. 8192             [240]
//              rate      frames per second: an int or "num/den", 1 .. 240 [25]
//              seconds   real, > 0 and <= 3600            [5]
// A change of format during the signal, for either kind:
//              change-at real, seconds, > 0 and < seconds: from this play
//                        time on the signal has the changed values
//              change-rate, change-channels, change-bits (tone),
//              change-width, change-height, change-rate (bars): the value
//                        after the change, with the bounds of the key; at
//                        least one, and none without change-at
// The units (samples, pictures) that start before change-at keep the first
// format; those after start at change-at exactly.
// Unknown keys, repeated keys, empty or malformed values and values out of
// bounds are errors that name the key. Parsing and generation are pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace mxmedia {

struct test_signal {
    enum kind_type { tone, bars } kind = tone;
    // tone
    double frequency = 440.0;
    uint32_t sample_rate = 48000;
    uint32_t channels = 2;
    uint32_t bits = 16;
    // bars
    uint32_t width = 320;
    uint32_t height = 240;
    uint32_t rate_num = 25;
    uint32_t rate_den = 1;
    // both
    double seconds = 5.0;

    // With change_at > 0: the signal from that play time on (its own
    // change_at is 0); null without a change.
    double change_at = 0.0;
    std::shared_ptr<const test_signal> after;

    // Sample frames (tone) or pictures (bars) in the whole signal, at its
    // first format.
    uint64_t unit_count() const;
    // Units before the change (all of them without one), and after it.
    uint64_t units_before_change() const;
    uint64_t units_after_change() const;
    double frame_rate() const { return double(rate_num) / double(rate_den); }
    // Samples or pictures a second.
    double unit_rate() const { return kind == tone ? double(sample_rate) : frame_rate(); }
};

// Whether `url` names a test signal ("test:tone" or "test:bars", any query).
bool is_test_signal_url(const std::string& url);

// Parses a test URL. On failure returns false and sets `error`, e.g.
// "unknown key 'frq' in 'test:tone?frq=1'" or "key 'bits': 12 is not one of 8, 16, 24, 32".
bool parse_test_url(const std::string& url, test_signal& signal, std::string& error);

// Fills `count` sample frames starting at sample frame `first` of a tone:
// interleaved, little-endian, 8-bit unsigned, wider signed; `dst` holds
// count * channels * bits / 8 bytes. Amplitude one half of full scale.
void generate_tone(const test_signal& signal, uint64_t first, std::size_t count, uint8_t* dst);

// Fills picture `index` of the bars (yuv420p, width * height * 3 / 2 bytes).
void generate_bars(const test_signal& signal, uint64_t index, uint8_t* dst);

} // namespace mxmedia
