/*
 * Turns a "test:" URL into a test_signal and computes its samples and pictures. parse_test_url()
 * applies the plain keys first, then checks the limits that depend on several keys, and finally
 * builds the format after a change as a modified copy of the first. The two generators depend only
 * on the signal and a unit index, so a caller can start anywhere without producing what comes
 * before. They rely on the limits set by the parser, such as whole-byte samples and even picture
 * sizes, and on a destination large enough for the result.
 */
#include "test_signal.h"

#include "mxbase/string.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <utility>
#include <vector>
#include <string_view>

namespace mxmedia {

namespace {

constexpr std::string_view scheme = "test:";
constexpr double pi = 3.14159265358979323846;
// Keeps unit counts small: at 384000 Hz, the highest rate accepted, this is 1382400000 samples.
constexpr double max_seconds = 3600.0;
constexpr const char* change_prefix = "change-";
constexpr const char* change_at_key = "change-at";

// The units (samples, pictures) that start within `seconds` at `rate`.
uint64_t units_within(double seconds, double rate) { return uint64_t(std::max(0.0, std::ceil(seconds * rate - 1e-6))); }

// The kind part of a test URL ("tone", "bars") and its query; false for
// another scheme. The scheme is compared without case.
bool split_url(const std::string& url, std::string& kind, std::string& query)
{
    // Only the scheme ignores case: "TEST:tone" is recognized, while callers refuse the kind in
    // "test:Tone".
    if (url.size() < scheme.size() || mxbase::to_lowercase(url.substr(0, scheme.size())) != scheme)
        return false;
    const auto question = url.find('?');
    // "test:tone?freq=440" gives the kind "tone" and the query "freq=440"; without a '?' the rest
    // is the kind and the query is empty.
    kind = url.substr(scheme.size(), question == std::string::npos ? std::string::npos : question - scheme.size());
    query = question == std::string::npos ? std::string() : url.substr(question + 1);
    return true;
}

bool to_int(const std::string& text, int64_t& value)
{
    // A digit has to come first, which refuses the minus sign that from_chars would take.
    if (text.empty() || (text[0] < '0' || text[0] > '9'))
        return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text has to be used up, so "48k" fails, as does a number too large for 64 bits.
    return ec == std::errc() && end == text.data() + text.size();
}

bool to_real(const std::string& text, double& value)
{
    // Refuses signs and the words "inf" and "nan", which from_chars would take; ".5" is allowed.
    if (text.empty() || !((text[0] >= '0' && text[0] <= '9') || text[0] == '.'))
        return false;
    // The fixed format stops at an exponent, so "1e3" leaves text over and is refused below.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value,
                                           std::chars_format::fixed);
    return ec == std::errc() && end == text.data() + text.size() && std::isfinite(value);
}

// Reads values and words the errors for one URL. It holds references only, so the URL and the
// error string must outlive it.
class query_parser {
public:
    query_parser(const std::string& url, std::string& error) : url_(url), error_(error) {}

    // Returns false in every case, so that a caller can set the error and leave in one statement.
    bool fail(const std::string& key, const std::string& what)
    {
        error_ = "key '" + key + "' in '" + url_ + "': " + what;
        return false;
    }

    bool get_int(const std::string& key, const std::string& text, int64_t min, int64_t max, uint32_t& out)
    {
        int64_t value = 0;
        if (!to_int(text, value))
            return fail(key, "'" + text + "' is not a whole number");
        if (value < min || value > max)
            return fail(key, mxbase::string_with_format("%lld is outside %lld .. %lld", static_cast<long long>(value),
                                                        static_cast<long long>(min), static_cast<long long>(max)));
        // Narrowed only after the range check; the limits passed in by the parser all fit 32 bits.
        out = uint32_t(value);
        return true;
    }

    bool get_real(const std::string& key, const std::string& text, double& out)
    {
        if (!to_real(text, out))
            return fail(key, "'" + text + "' is not a number");
        return true;
    }

private:
    const std::string& url_;
    std::string& error_;
};

} // namespace

// Rounds to the nearest unit: 1 s at 30000/1001 pictures a second is 29.97, so 30 pictures. A very
// short signal can round to 0, which parse_test_url() refuses.
uint64_t test_signal::unit_count() const
{
    const double units = kind == tone ? seconds * sample_rate : seconds * rate_num / rate_den;
    return uint64_t(std::llround(units));
}

// With a change, the units that start before it are counted: 0.5 s at 25 pictures a second is
// 12.5, so 13, as picture 12 starts at 0.48 s. The small margin in units_within() keeps a product
// a hair above 50 from becoming 51.
uint64_t test_signal::units_before_change() const
{
    return after ? units_within(change_at, unit_rate()) : unit_count();
}

// Counts the remaining time at the new rate: 3 s with a change at 1 s to 50 pictures a second
// leave 100.
uint64_t test_signal::units_after_change() const
{
    return after ? units_within(seconds - change_at, after->unit_rate()) : 0;
}

// Looks at the scheme and the kind only; errors in the query show up in parse_test_url().
bool is_test_signal_url(const std::string& url)
{
    std::string kind, query;
    return split_url(url, kind, query) && (kind == "tone" || kind == "bars");
}

bool parse_test_url(const std::string& url, test_signal& signal, std::string& error)
{
    // Starts from the defaults, so nothing of an earlier signal remains. After a failure the
    // signal may be partly filled and must not be used.
    signal = test_signal();
    std::string kind, query;
    if (!split_url(url, kind, query)) {
        error = "'" + url + "' is not a test: url";
        return false;
    }
    if (kind != "tone" && kind != "bars") {
        error = "unknown test signal '" + kind + "' in '" + url + "' (expected tone or bars)";
        return false;
    }
    signal.kind = kind == "tone" ? test_signal::tone : test_signal::bars;
    query_parser p(url, error);
    std::set<std::string> seen;

    // One key's value into `target`; `key` names it in errors, `base` is the
    // key it sets ("rate" for "change-rate").
    const auto apply = [&](const std::string& key, const std::string& base, const std::string& value,
                           test_signal& target) {
        // Which keys exist depends on the kind, and "rate" means samples a second for a tone but
        // pictures a second for bars.
        if (base == "seconds") {
            if (!p.get_real(key, value, target.seconds))
                return false;
            if (!(target.seconds > 0.0) || target.seconds > max_seconds)
                return p.fail(key, "must be more than 0 and at most 3600");
        } else if (target.kind == test_signal::tone && base == "freq") {
            if (!p.get_real(key, value, target.frequency))
                return false;
        } else if (target.kind == test_signal::tone && base == "rate") {
            if (!p.get_int(key, value, 1000, 384000, target.sample_rate))
                return false;
        } else if (target.kind == test_signal::tone && base == "channels") {
            if (!p.get_int(key, value, 1, 64, target.channels))
                return false;
        } else if (target.kind == test_signal::tone && base == "bits") {
            if (!p.get_int(key, value, 8, 32, target.bits))
                return false;
            if (target.bits % 8 != 0)
                return p.fail(key, value + " is not one of 8, 16, 24, 32");
        } else if (target.kind == test_signal::bars && (base == "width" || base == "height")) {
            uint32_t& size = base == "width" ? target.width : target.height;
            if (!p.get_int(key, value, 2, 8192, size))
                return false;
            if (size % 2 != 0)
                return p.fail(key, value + " is odd (4:2:0 needs even sizes)");
        } else if (target.kind == test_signal::bars && base == "rate") {
            const auto slash = value.find('/');
            // Reset because the target may be a copy of the first format: "change-rate=25" after
            // "rate=30000/1001" would otherwise become 25/1001.
            target.rate_den = 1;
            if (!p.get_int(key, value.substr(0, slash), 1, 240000, target.rate_num))
                return false;
            if (slash != std::string::npos && !p.get_int(key, value.substr(slash + 1), 1, 240000, target.rate_den))
                return false;
            // Each part can be in range while the quotient is not: 240000 without a denominator is
            // refused here, 30000/1001 passes as 29.97.
            const double rate = target.frame_rate();
            if (rate < 1.0 || rate > 240.0)
                return p.fail(key, value + " is outside 1 .. 240 frames per second");
        } else {
            error = "unknown key '" + key + "' in '" + url + "'";
            return false;
        }
        return true;
    };
    // Changes are set aside until the whole query is read, since they apply to a copy of the
    // finished first format and the keys may come in any order.
    std::vector<std::pair<std::string, std::string>> changes;

    std::size_t start = 0;
    while (start < query.size()) {
        const auto amp = query.find('&', start);
        const std::string item = query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
        start = amp == std::string::npos ? query.size() : amp + 1;
        // Empty items, as from "&&" or a leading '&', are skipped.
        if (item.empty())
            continue;
        const auto eq = item.find('=');
        const std::string key = item.substr(0, eq);
        const std::string value = eq == std::string::npos ? std::string() : item.substr(eq + 1);
        // Remembers each key to refuse a second one, and later tells whether 'change-at' was
        // given.
        if (!seen.insert(key).second)
            return p.fail(key, "given more than once");
        if (eq == std::string::npos || value.empty())
            return p.fail(key, "has no value");

        // Matches at position 0 only, so this tests for the prefix. 'change-at' shares the prefix
        // but is the time of the change, not a change itself.
        if (key.rfind(change_prefix, 0) == 0 && key != change_at_key) {
            changes.emplace_back(key, value);
            continue;
        }
        if (key == change_at_key) {
            if (!p.get_real(key, value, signal.change_at))
                return false;
            continue;
        }
        if (!apply(key, key, value, signal))
            return false;
    }
    if (signal.kind == test_signal::tone) {
        // Checked after the loop: the bound depends on the rate.
        if (!(signal.frequency >= 1.0) || signal.frequency > signal.sample_rate / 2.0)
            return p.fail("freq", mxbase::string_with_format("must be within 1 .. %g Hz (half the rate)",
                                                             signal.sample_rate / 2.0));
    }
    // For example, 0.01 s at 25 pictures a second is a quarter of a picture and rounds to none.
    if (signal.unit_count() == 0)
        return p.fail("seconds", "gives no sample or picture");
    if (!changes.empty() && !seen.count(change_at_key))
        return p.fail(changes.front().first, "needs 'change-at'");
    if (seen.count(change_at_key)) {
        if (!(signal.change_at > 0.0) || signal.change_at >= signal.seconds)
            return p.fail(change_at_key, "must be more than 0 and less than 'seconds'");
        if (changes.empty())
            return p.fail(change_at_key, signal.kind == test_signal::tone
                                             ? "names no change (change-rate, change-channels, change-bits)"
                                             : "names no change (change-width, change-height, change-rate)");
        // What no change key names, such as the frequency, carries over from the first format. The
        // copy's own `after` is still empty, so a signal changes at most once.
        test_signal after = signal;
        after.change_at = 0.0;
        for (const auto& [key, value] : changes) {
            const std::string base = key.substr(std::strlen(change_prefix));
            // Only format keys may change, so "change-seconds" and "change-freq" are refused as
            // unknown even though apply() knows their base.
            const bool format_key = signal.kind == test_signal::tone
                                        ? base == "rate" || base == "channels" || base == "bits"
                                        : base == "width" || base == "height" || base == "rate";
            if (!format_key) {
                error = "unknown key '" + key + "' in '" + url + "'";
                return false;
            }
            if (!apply(key, base, value, after))
                return false;
        }
        // The frequency stays the same, so it has to fit the new rate as well: 10000 Hz is fine at
        // 48000 Hz, but not after a change to 16000 Hz, where the limit is 8000.
        if (after.kind == test_signal::tone && signal.frequency > after.sample_rate / 2.0)
            return p.fail("freq", mxbase::string_with_format("must be within 1 .. %g Hz (half the rate after "
                                                             "the change)",
                                                             after.sample_rate / 2.0));
        signal.after = std::make_shared<const test_signal>(std::move(after));
        // Units are counted upwards, so this happens only when the time left is within about a
        // millionth of a unit.
        if (signal.units_after_change() == 0)
            return p.fail(change_at_key, "leaves no sample or picture after the change");
    }
    return true;
}

void generate_tone(const test_signal& signal, uint64_t first, std::size_t count, uint8_t* dst)
{
    const uint32_t bytes = signal.bits / 8;
    // The largest positive sample, 32767 for 16 bits. The tone peaks at half of it, about 16384.
    const double full = std::ldexp(1.0, int(signal.bits) - 1) - 1.0;
    for (std::size_t i = 0; i < count; ++i) {
        // The phase from the sample index, so long signals do not drift.
        const uint64_t n = first + i;
        // Only the fraction of a cycle matters to the sine: at 1000 Hz and 48000 samples a second,
        // sample 12 is a quarter cycle in, the peak.
        const double cycles = std::fmod(double(n) * signal.frequency / signal.sample_rate, 1.0);
        const double value = 0.5 * std::sin(2.0 * pi * cycles);
        int64_t sample = std::llround(value * full);
        // 8-bit samples are unsigned around 128, so the peak of 64 is stored as 192; wider ones
        // stay signed.
        if (signal.bits == 8)
            sample += 128;
        // Every channel gets the same sample, interleaved, low byte first. The unsigned cast keeps
        // the two's complement bits: -2 in 16 bits becomes FE FF.
        for (uint32_t c = 0; c < signal.channels; ++c)
            for (uint32_t b = 0; b < bytes; ++b)
                *dst++ = uint8_t(uint64_t(sample) >> (8 * b));
    }
}

void generate_bars(const test_signal& signal, uint64_t index, uint8_t* dst)
{
    // 75% bars in BT.601 studio range: white, yellow, cyan, green, magenta, red, blue.
    static const uint8_t bar_y[7] = {180, 162, 131, 112, 84, 65, 35};
    static const uint8_t bar_u[7] = {128, 44, 156, 72, 184, 100, 212};
    static const uint8_t bar_v[7] = {128, 142, 44, 58, 198, 212, 114};
    const uint32_t w = signal.width, h = signal.height;
    // Exact halves, because the parser admits even sizes only. The three planes together take w *
    // h * 3 / 2 bytes.
    const uint32_t cw = w / 2, ch = h / 2;
    uint8_t* y = dst;
    uint8_t* u = y + std::size_t(w) * h;
    uint8_t* v = u + std::size_t(cw) * ch;

    // A box of an eighth of the width crossing the picture once a second
    // (at the picture rate), in the middle band.
    const uint32_t box = std::max<uint32_t>(2, (w / 8) & ~1u);
    const double frames_per_second = signal.frame_rate();
    // Whole pictures per crossing, so 29.97 a second gives 30.
    const uint64_t period = std::max<uint64_t>(1, uint64_t(std::llround(frames_per_second)));
    // With a width of 640, a box of 80 and a period of 25, picture 5 puts the box at 560 * 5 / 25
    // = 112. Clearing the low bit keeps its edges on chroma samples, which cover two pixels each
    // way.
    const uint32_t box_x = uint32_t((uint64_t(w - box) * (index % period)) / period) & ~1u;
    // Centered: a height of 480 and a box of 80 give row 200. The inner minimum keeps the
    // subtraction from wrapping when the box is taller than the picture.
    const uint32_t box_y = (h / 2 - std::min(h / 2, box / 2)) & ~1u;

    // Seven equal bars: with a width of 640, x = 91 is still in bar 0 and x = 92 begins bar 1.
    auto bar_of = [w](uint32_t x) { return std::min<uint32_t>(6, uint32_t(uint64_t(x) * 7 / w)); };
    auto in_box = [&](uint32_t x, uint32_t row) {
        return x >= box_x && x < box_x + box && row >= box_y && row < box_y + box;
    };
    for (uint32_t row = 0; row < h; ++row)
        for (uint32_t x = 0; x < w; ++x)
            y[std::size_t(row) * w + x] = in_box(x, row) ? 235 : bar_y[bar_of(x)];
    for (uint32_t row = 0; row < ch; ++row)
        for (uint32_t x = 0; x < cw; ++x) {
            // Each chroma sample takes its color from the top left pixel of its 2 x 2 block; 128
            // is neutral, so the box has no color.
            const bool boxed = in_box(2 * x, 2 * row);
            u[std::size_t(row) * cw + x] = boxed ? 128 : bar_u[bar_of(2 * x)];
            v[std::size_t(row) * cw + x] = boxed ? 128 : bar_v[bar_of(2 * x)];
        }
}

} // namespace mxmedia
