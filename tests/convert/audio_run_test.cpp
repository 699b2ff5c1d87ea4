// The audio converters in real graphs: test:tone or a WAV file through the
// converters into a WAV (or null) exporter, the output read back.
#include "convert_fixture.h"

#include "media/test_signal.h"

#include "mxcore/report.h"

#include <cmath>
#include <numbers>

namespace convert_test {
namespace {

using mxcore::names::bit_depth;
using mxcore::names::channel_count;
using mxcore::names::sample_format;
using mxcore::names::sample_rate;

// The tone the signal importer makes for `url`, as its bytes.
std::string tone_bytes(const std::string& url)
{
    // The tests compare converted files with these bytes, so the tone is made here without a graph
    // or a converter. EXPECT rather than ASSERT, because GoogleTest allows ASSERT only in
    // functions that return void.
    mxmedia::test_signal signal;
    std::string error;
    EXPECT_TRUE(mxmedia::parse_test_url(url, signal, error)) << error;
    // A unit is one sample of every channel. A quarter second at 8000 Hz in 16-bit stereo is 2000
    // units, so 2000 * 2 * 16 / 8 = 8000 bytes. The string must have its full size here, because
    // the generator writes straight into it.
    std::string bytes(std::size_t(signal.unit_count()) * signal.channels * signal.bits / 8, '\0');
    mxmedia::generate_tone(signal, 0, std::size_t(signal.unit_count()), reinterpret_cast<uint8_t*>(bytes.data()));
    return bytes;
}

// Every `channels`-th value starting at `channel`, scaled to full scale 1.
std::vector<double> channel_of(const std::vector<int32_t>& values, unsigned channels, unsigned channel, double full)
{
    std::vector<double> out;
    // For stereo, channel 1 takes values 1, 3, 5 and so on. For mono, channel 0 with a stride of 1
    // takes them all.
    for (std::size_t i = channel; i < values.size(); i += channels)
        out.push_back(values[i] / full);
    return out;
}

// The frequency of a sine from its rising zero crossings (interpolated).
double frequency_of(const std::vector<double>& x, double rate)
{
    // -1 stands for "no crossing yet". A real crossing cannot be mistaken for it, since the
    // interpolated position is above zero.
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (std::size_t i = 1; i < x.size(); ++i) {
        // Strict on the left and inclusive on the right, so a sample of exactly zero counts once:
        // in -0.2, 0, 0.2 only the first pair matches. It also keeps the divisor below from being
        // zero.
        if (x[i - 1] < 0.0 && x[i] >= 0.0) {
            // The straight line between the two samples gives the fraction: from -0.1 to 0.3 it is
            // -0.1 / -0.4 = 0.25, a quarter sample after i - 1. Whole sample positions would be
            // too coarse for the 0.05 Hz tolerance of the tests.
            const double at = double(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (first < 0.0)
                first = at;
            last = at;
            ++crossings;
        }
    }
    // N crossings enclose N - 1 periods: 11 crossings spread over 480 samples at 48000 Hz give 10
    // * 48000 / 480 = 1000 Hz. With fewer than two there is no period to measure, and the 0
    // returned fails the callers' checks.
    return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0;
}

// Signal-to-noise ratio in dB of `x` against a sine of amplitude 0.5 at
// `frequency`, skipping `edge` samples at both ends.
double snr_against_sine(const std::vector<double>& x, double frequency, double rate, std::size_t edge)
{
    double signal = 0.0, noise = 0.0;
    // Written as a sum because x.size() - edge would wrap around for a short x. If no sample is
    // left between the edges, the result is 0 / 0, a NaN, and a caller's EXPECT_GT fails on it.
    for (std::size_t n = edge; n + edge < x.size(); ++n) {
        // The ideal sine starts at phase zero on sample 0, so a delay or a wrong level in `x`
        // counts as noise too. fmod drops the whole turns and keeps the argument of the sine below
        // 2 pi.
        const double ideal = 0.5 * std::sin(2.0 * std::numbers::pi * std::fmod(n * frequency / rate, 1.0));
        signal += ideal * ideal;
        noise += (x[n] - ideal) * (x[n] - ideal);
    }
    // A ratio of powers, hence the factor 10: 80 dB means the noise holds a hundred-millionth of
    // the signal's power. A perfect match divides by zero and gives infinity, which passes any
    // lower limit.
    return 10.0 * std::log10(signal / noise);
}

// The rates are as 147 to 160, so just one output sample in 160 falls on an input sample. The
// others come from the filter, which makes the noise measure below a real test of it.
TEST_F(convert_run, resampling_keeps_the_frequency_the_length_and_the_timing)
{
    // 1 s of 1 kHz at 44.1 kHz, 16-bit stereo, to 48 kHz.
    const std::string url = "test:tone?freq=1000&rate=44100&channels=2&bits=16&seconds=1";
    ASSERT_TRUE(run(url, "audio", {{mxconvert::resample_id, int_cfg({{sample_rate, 48000}})}},
                    mxmedia::wav_exporter_id, with(int_cfg({{sample_rate, 48000}}), mxcore::names::url, path("r.wav"))));
    const wav_file out = read_wav(path("r.wav"));
    EXPECT_EQ(out.format.sample_rate, 48000u);
    EXPECT_EQ(out.format.channels, 2u);
    EXPECT_EQ(out.format.bits_per_sample, 16u);
    // Still interleaved: left and right alternate, so half the count is the length in sample
    // frames.
    const auto values = samples_of(out.payload, 2);
    // Every input sample is accounted for, the filter's tail included.
    EXPECT_NEAR(double(values.size() / 2), 48000.0, 2.0);
    for (unsigned c = 0; c < 2; ++c) {
        // Full scale is 32767 because the tone peaks at half of that, which brings the samples to
        // the amplitude of 0.5 that snr_against_sine expects.
        const auto x = channel_of(values, 2, c, 32767.0);
        EXPECT_NEAR(frequency_of(x, 48000.0), 1000.0, 0.05);
        // In time with the source: the sine at the new rate, not shifted by the filter.
        EXPECT_GT(snr_against_sine(x, 1000.0, 48000.0, 64), 80.0);
    }
    // The exporter's own count of the play time, apart from the file's length. The tolerance of a
    // millisecond is 48 samples at the new rate.
    EXPECT_NEAR(last_exporter_seconds_, 1.0, 1e-3);
}

// Here the rate goes down and the source has real 24-bit detail, so a loss of depth inside the
// resampler would show.
TEST_F(convert_run, resampling_24_bit_audio_down_keeps_its_precision)
{
    const std::string url = "test:tone?freq=440&rate=96000&channels=1&bits=24&seconds=0.5";
    ASSERT_TRUE(run(url, "audio", {{mxconvert::resample_id, int_cfg({{sample_rate, 44100}})}},
                    mxmedia::wav_exporter_id, url_of(path("r24.wav"))));
    const wav_file out = read_wav(path("r24.wav"));
    EXPECT_EQ(out.format.sample_rate, 44100u);
    EXPECT_EQ(out.format.bits_per_sample, 24u);
    const auto x = channel_of(samples_of(out.payload, 3), 1, 0, 8388607.0);
    // Half a second at 44100 Hz is 22050 samples, with two samples of slack for the ends.
    EXPECT_NEAR(double(x.size()), 22050.0, 2.0);
    EXPECT_NEAR(frequency_of(x, 44100.0), 440.0, 0.05);
    // Rounding a tone of amplitude 0.5 to 16 bits leaves about 92 dB (1.8 dB from 0.125 * 12 and
    // 90.3 dB from 2 to the 30th). A limit of 110 dB therefore fails if the samples pass through
    // 16 bits on the way.
    EXPECT_GT(snr_against_sine(x, 440.0, 44100.0, 64), 110.0);
}

TEST_F(convert_run, widening_is_bit_exact)
{
    // 997 and 8000 share no factor, so no phase of the tone comes twice in these 2000 sample
    // frames and the comparison meets many different values.
    const std::string url = "test:tone?freq=997&rate=8000&channels=2&bits=16&seconds=0.25";
    const auto source = samples_of(tone_bytes(url), 2);
    struct widening {
        int64_t bits;
        const char* coding;
    };
    for (const widening w : {widening{24, "int"}, widening{32, "int"}, widening{32, "float"}}) {
        SCOPED_TRACE(std::to_string(w.bits) + " " + w.coding);
        // The coding is part of the name, since two of the cases have 32 bits: 32int.wav and
        // 32float.wav.
        const std::string file = path(std::to_string(w.bits) + w.coding + ".wav");
        ASSERT_TRUE(run(url, "audio",
                        {{mxconvert::sample_format_id, with(int_cfg({{bit_depth, w.bits}}), sample_format, w.coding)}},
                        mxmedia::wav_exporter_id, with(url_of(file), sample_format, w.coding)));
        const wav_file out = read_wav(file);
        EXPECT_EQ(out.format.bits_per_sample, w.bits);
        EXPECT_EQ(out.format.is_float, std::string(w.coding) == "float");
        // The same number of samples, each of the new width. ASSERT, because the loops below index
        // the output by the source's length.
        ASSERT_EQ(out.payload.size(), source.size() * std::size_t(w.bits / 8));
        if (out.format.is_float) {
            // Dividing by 32768 is exact here: a 16-bit value fits the 24 significant bits of a
            // float and the divisor is a power of two. Plain equality is therefore the right
            // check.
            const auto values = floats_of(out.payload);
            for (std::size_t i = 0; i < source.size(); ++i)
                ASSERT_EQ(values[i], float(source[i]) / 32768.0f) << i;
        } else {
            // Ints widen by a shift that fills the low bits with zeros: 1000 becomes 1000 << 8 =
            // 256000 in 24 bits and 1000 << 16 = 65536000 in 32.
            const auto values = samples_of(out.payload, unsigned(w.bits / 8));
            for (std::size_t i = 0; i < source.size(); ++i)
                ASSERT_EQ(int64_t(values[i]), int64_t(source[i]) << (w.bits - 16)) << i;
        }
    }
}

TEST_F(convert_run, narrowing_rounds_and_dither_stays_within_a_step)
{
    const std::string url = "test:tone?freq=1000&rate=48000&channels=1&bits=24&seconds=0.25";
    const auto source = samples_of(tone_bytes(url), 3);
    for (const char* dither : {"none", "triangular"}) {
        SCOPED_TRACE(dither);
        const std::string file = path(std::string("n-") + dither + ".wav");
        ASSERT_TRUE(run(url, "audio",
                        {{mxconvert::sample_format_id, with(int_cfg({{bit_depth, 16}}), "dither", dither)}},
                        mxmedia::wav_exporter_id, with(int_cfg({{bit_depth, 16}}), mxcore::names::url, file)));
        const auto values = samples_of(read_wav(file).payload, 2);
        // Dither and rounding change values, never the number of samples. The loop relies on equal
        // lengths.
        ASSERT_EQ(values.size(), source.size());
        double noise = 0.0;
        for (std::size_t i = 0; i < source.size(); ++i) {
            // The source in units of one 16-bit step, which is 256 steps of 24 bits. All the
            // errors below are in this unit.
            const double exact = source[i] / 256.0;
            const double error = values[i] - exact;
            // Without dither the result is fixed, and halves go up: 384 is 1.5 steps and becomes
            // 2, while -384 is -1.5 and becomes -1. With dither the value is random, so only its
            // distance is bounded: one step of dither plus half a step of rounding.
            if (std::string(dither) == "none")
                ASSERT_EQ(values[i], int32_t(std::floor(exact + 0.5))) << i;
            else
                ASSERT_LT(std::abs(error), 1.5) << i;
            noise += error * error;
        }
        // Triangular dither adds a quarter step of noise power on top of rounding's twelfth.
        const double power = noise / double(source.size());
        // An error spread evenly over one step has a power of a twelfth, about 0.083. That passes
        // the limit of 0.1 for plain rounding and fails the 0.2 for dither, so a dither setting
        // without effect would be noticed.
        if (std::string(dither) == "triangular")
            EXPECT_GT(power, 0.2);
        else
            EXPECT_LT(power, 0.1);
    }
}

TEST_F(convert_run, stereo_to_mono_averages_and_mono_to_stereo_spreads_at_minus_3_db)
{
    const std::string stereo = "test:tone?freq=440&rate=22050&channels=2&bits=16&seconds=0.2";
    // The mono file written here is also the source of the second half, so the order of the two
    // runs matters.
    ASSERT_TRUE(run(stereo, "audio", {{mxconvert::channel_mix_id, int_cfg({{channel_count, 1}})}},
                    mxmedia::wav_exporter_id, with(int_cfg({{channel_count, 1}}), mxcore::names::url, path("m.wav"))));
    const wav_file mono = read_wav(path("m.wav"));
    EXPECT_EQ(mono.format.channels, 1u);
    // Both channels of the tone are equal: their average is the tone itself.
    EXPECT_EQ(mono.payload, tone_bytes("test:tone?freq=440&rate=22050&channels=1&bits=16&seconds=0.2"));

    // A plain path instead of a test: URL, so `run` picks the WAV importer.
    ASSERT_TRUE(run(path("m.wav"), "audio", {{mxconvert::channel_mix_id, int_cfg({{channel_count, 2}})}},
                    mxmedia::wav_exporter_id, url_of(path("s.wav"))));
    const wav_file wide = read_wav(path("s.wav"));
    EXPECT_EQ(wide.format.channels, 2u);
    const auto in = samples_of(mono.payload, 2);
    const auto out = samples_of(wide.payload, 2);
    ASSERT_EQ(out.size(), 2 * in.size());
    // Each side gets the sample times 0.7071, half its power, so both together carry the power of
    // the mono channel. A sample of 1000 becomes 707.1 and is stored as 707. The tolerance is half
    // a step for that rounding plus a little for the arithmetic.
    for (std::size_t i = 0; i < in.size(); ++i) {
        const double expected = in[i] * (std::numbers::sqrt2 / 2.0);
        ASSERT_NEAR(out[2 * i], expected, 0.5 + 1e-9) << i;
        ASSERT_EQ(out[2 * i], out[2 * i + 1]) << i;
    }
}

TEST_F(convert_run, three_converters_make_48_khz_24_bit_mono_from_44_1_khz_16_bit_stereo)
{
    const std::string url = "test:tone?freq=1000&rate=44100&channels=2&bits=16&seconds=1";
    const mxcore::properties wanted = int_cfg({{sample_rate, 48000}, {channel_count, 1}, {bit_depth, 24}});
    // Widening comes first because the resampler keeps the bit depth of its input: its results are
    // then rounded to 24 bits and not to 16. The mixer runs last, on 24-bit samples.
    ASSERT_TRUE(run(url, "audio",
                    {{mxconvert::sample_format_id, int_cfg({{bit_depth, 24}})},
                     {mxconvert::resample_id, int_cfg({{sample_rate, 48000}})},
                     {mxconvert::channel_mix_id, int_cfg({{channel_count, 1}})}},
                    mxmedia::wav_exporter_id, with(wanted, mxcore::names::url, path("out.wav"))));
    const wav_file out = read_wav(path("out.wav"));
    EXPECT_EQ(out.format.sample_rate, 48000u);
    EXPECT_EQ(out.format.channels, 1u);
    EXPECT_EQ(out.format.bits_per_sample, 24u);
    EXPECT_FALSE(out.format.is_float);
    // The full scale of 24 bits is close enough here. The widened tone peaks at half of 32767 *
    // 256 = 8388352, about 1 part in 32768 lower, and that error stays about 90 dB down, clear of
    // the 85 dB limit.
    const auto x = channel_of(samples_of(out.payload, 3), 1, 0, 8388607.0);
    EXPECT_NEAR(double(x.size()), 48000.0, 2.0);
    EXPECT_NEAR(frequency_of(x, 48000.0), 1000.0, 0.05);
    // The 16-bit source's own rounding bounds what any chain can reach.
    EXPECT_GT(snr_against_sine(x, 1000.0, 48000.0, 64), 85.0);
}

TEST_F(convert_run, the_fused_converter_keeps_the_16_bit_source_s_precision_and_the_exact_length)
{
    // Mixed first and filtered in float, rounded once to 24 bits: only the
    // source's own 16-bit rounding is left (a chain that resamples at 16 bits
    // loses about 3 dB more).
    const std::string url = "test:tone?freq=1000&rate=44100&channels=2&bits=16&seconds=1";
    const mxcore::properties wanted = int_cfg({{sample_rate, 48000}, {channel_count, 1}, {bit_depth, 24}});
    // One plugin gets all three wanted values at once, and the same set goes to the exporter with
    // the file's name added.
    ASSERT_TRUE(run(url, "audio", {{mxconvert::pcm_convert_id, wanted}}, mxmedia::wav_exporter_id,
                    with(wanted, mxcore::names::url, path("fused.wav"))));
    const wav_file fused = read_wav(path("fused.wav"));
    EXPECT_EQ(fused.format.sample_rate, 48000u);
    EXPECT_EQ(fused.format.channels, 1u);
    EXPECT_EQ(fused.format.bits_per_sample, 24u);
    // The tone's amplitude is half of 32767 steps of 16 bits: 256 times that in 24 bits.
    const auto x = channel_of(samples_of(fused.payload, 3), 1, 0, 32767.0 * 256.0);
    EXPECT_NEAR(frequency_of(x, 48000.0), 1000.0, 0.05);
    // The source's rounding alone leaves about 92 dB, so there is only half a decibel to spare.
    // This is why the full scale above must be 32767 * 256: with 8388607 the level error by itself
    // would hold the result near 90 dB.
    EXPECT_GT(snr_against_sine(x, 1000.0, 48000.0, 64), 91.5);
    // As many samples as the single converters give, and frames that say so.
    ASSERT_TRUE(run(url, "audio",
                    {{mxconvert::channel_mix_id, int_cfg({{channel_count, 1}})},
                     {mxconvert::resample_id, int_cfg({{sample_rate, 48000}})},
                     {mxconvert::sample_format_id, int_cfg({{bit_depth, 24}})}},
                    mxmedia::wav_exporter_id, with(wanted, mxcore::names::url, path("chain.wav"))));
    // Both files are 24-bit mono, so equal sizes mean equal sample counts. The chain resamples at
    // 16 bits and widens last, so its sample values differ and are not compared.
    EXPECT_EQ(fused.payload.size(), read_wav(path("chain.wav")).payload.size());
    ASSERT_TRUE(run(url, "audio", {{mxconvert::pcm_convert_id, wanted}}, mxmedia::null_exporter_id,
                    mxcore::properties()));
    // Three bytes make one mono sample, so a payload of 144000 bytes is 48000 samples and must be
    // reported as 1.0 second, within the rounding of a double.
    EXPECT_DOUBLE_EQ(last_exporter_seconds_, double(fused.payload.size() / 3) / 48000.0);
}

TEST_F(convert_run, the_fused_converter_gives_the_single_converters_samples_where_they_are_exact)
{
    // Widening, an average of two 16-bit channels and the spread of one are
    // exact in float: the fused converter gives the very bytes.
    struct exact_case {
        const char* url;
        const char* single_id;
        // The one property changed: an int, or else a "sample-format".
        const char* key;
        // Read only when `coding` is null. The float case leaves it at 0.
        int64_t value;
        const char* coding;
    };
    const exact_case table[] = {
        {"test:tone?freq=997&rate=8000&channels=2&bits=16&seconds=0.5", mxconvert::sample_format_id, bit_depth, 24,
         nullptr},
        {"test:tone?freq=997&rate=8000&channels=2&bits=16&seconds=0.5", mxconvert::channel_mix_id, channel_count, 1,
         nullptr},
        {"test:tone?freq=997&rate=8000&channels=1&bits=8&seconds=0.5", mxconvert::sample_format_id, sample_format, 0,
         "float"},
    };
    int n = 0;
    for (const exact_case& c : table) {
        SCOPED_TRACE(c.single_id);
        // Both converters get this same configuration, so a difference in the output comes from
        // the converter and not from the request.
        const mxcore::properties wanted = c.coding ? with(mxcore::properties(), c.key, c.coding)
                                                   : int_cfg({{c.key, c.value}});
        const std::string single_file = path("single" + std::to_string(n) + ".wav");
        // The increment belongs in this second name: the files of one case share a number, as in
        // single0.wav and fused0.wav.
        const std::string fused_file = path("fused" + std::to_string(n++) + ".wav");
        ASSERT_TRUE(run(c.url, "audio", {{c.single_id, wanted}}, mxmedia::wav_exporter_id, url_of(single_file)));
        ASSERT_TRUE(run(c.url, "audio", {{mxconvert::pcm_convert_id, wanted}}, mxmedia::wav_exporter_id,
                        url_of(fused_file)));
        const wav_file single = read_wav(single_file);
        const wav_file fused = read_wav(fused_file);
        EXPECT_EQ(fused.format.channels, single.format.channels);
        EXPECT_EQ(fused.format.bits_per_sample, single.format.bits_per_sample);
        // EXPECT_TRUE on the comparison keeps a failure from printing both payloads in full.
        EXPECT_TRUE(fused.payload == single.payload);
    }
}

TEST_F(convert_run, resampling_64_bit_float_samples_reads_them_as_doubles)
{
    const std::string url = "test:tone?freq=1000&rate=44100&channels=1&bits=16&seconds=0.5";
    // The last step goes back to 24-bit ints because samples_of reads ints of up to four bytes and
    // floats_of reads 32-bit floats. The doubles exist only between the converters.
    ASSERT_TRUE(run(url, "audio",
                    {{mxconvert::sample_format_id, with(int_cfg({{bit_depth, 64}}), sample_format, "float")},
                     {mxconvert::resample_id, int_cfg({{sample_rate, 48000}})},
                     {mxconvert::sample_format_id, with(int_cfg({{bit_depth, 24}}), sample_format, "int")}},
                    mxmedia::wav_exporter_id, url_of(path("r64.wav"))));
    const wav_file out = read_wav(path("r64.wav"));
    const auto x = channel_of(samples_of(out.payload, 3), 1, 0, 8388608.0);
    EXPECT_NEAR(double(x.size()), 24000.0, 2.0);
    // Doubles read at a wrong width would give noise about as strong as the tone or stronger, far
    // below this limit.
    EXPECT_GT(snr_against_sine(x, 1000.0, 48000.0, 64), 85.0);
}

TEST_F(convert_run, a_failed_source_reaches_the_exporter_through_the_converters)
{
    // The WAV file loses half its samples after the graph read its header:
    // the importer ends the stream with a "stream-error", the converters pass
    // it on, and the exporter behind them writes nothing.
    ASSERT_TRUE(run("test:tone?rate=8000&channels=1&bits=16&seconds=1", "audio", {}, mxmedia::wav_exporter_id,
                    url_of(path("whole.wav"))));
    // Passed to `run` as `before_run`, so it cuts the file after the nodes are connected and
    // before the controller starts. Cutting it earlier would let the importer see the short file
    // from the start.
    const auto cut = [&] { fs::resize_file(fs::u8path(path("whole.wav")), fs::file_size(fs::u8path(path("whole.wav"))) / 2); };
    mxcore::report_capture capture;
    std::string failure;
    EXPECT_FALSE(run(path("whole.wav"), "audio",
                     {{mxconvert::resample_id, int_cfg({{sample_rate, 16000}})},
                      {mxconvert::sample_format_id, int_cfg({{bit_depth, 24}})}},
                     mxmedia::wav_exporter_id, url_of(path("out.wav")), &failure, cut));
    // The text must be the importer's own reason, not just a notice that something behind it
    // stopped.
    EXPECT_NE(failure.find("cannot read the samples"), std::string::npos) << failure;
    EXPECT_FALSE(fs::exists(fs::u8path(path("out.wav"))));
}

TEST_F(convert_run, frames_out_carry_play_time_and_duration)
{
    // The null exporter adds up what the frames say: their end time and bytes.
    const std::string url = "test:tone?freq=100&rate=32000&channels=3&bits=8&seconds=0.75";
    // Each converter runs alone, so a wrong time stamp points at one plugin.
    for (const step& s : {step{mxconvert::resample_id, int_cfg({{sample_rate, 11025}})},
                          step{mxconvert::channel_mix_id, int_cfg({{channel_count, 1}})},
                          step{mxconvert::sample_format_id, with(mxcore::properties(), sample_format, "float")}}) {
        SCOPED_TRACE(s.plugin_id);
        ASSERT_TRUE(run(url, "audio", {s}, mxmedia::null_exporter_id, mxcore::properties()));
        // 0.75 s at 11025 Hz is 8268.75 samples, not a whole number, so an exact match is
        // impossible. Two samples at this lowest rate, about 0.18 ms, serve as the tolerance for
        // all three steps.
        EXPECT_NEAR(last_exporter_seconds_, 0.75, 2.0 / 11025);
        // `run` leaves -1 here when the exporter offers no counts, so this rejects a missing count
        // as well as an empty stream.
        EXPECT_GT(last_exporter_bytes_, 0);
    }
}

} // namespace
} // namespace convert_test
