// The test: URL query parser of the test-signal source, the bounds it
// promises, a little of the signal it describes, and the signal importer's
// preflight and node properties for the URL.
#include "fuzz_support.h"

#include "media/media_plugins.h"
#include "media/test_signal.h"

#include "mxbase/es.h"
#include "mxcore/ioutil.h"
#include "mxcore/media.h"
#include "mxcore/node.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Pictures up to this many pixels are drawn; larger ones only parsed.
constexpr uint64_t max_drawn_pixels = 256 * 256;

// Must run before draw_a_little, which counts on these bounds when it sizes its buffers and picks
// its start positions.
void check_bounds(const mxmedia::test_signal& s)
{
    // A NaN fails as well, since its comparisons are false.
    mxfuzz::check(s.seconds > 0.0 && s.seconds <= 3600.0, "seconds out of bounds");
    mxfuzz::check(s.unit_count() > 0, "an accepted signal has no sample or picture");
    if (s.kind == mxmedia::test_signal::tone) {
        mxfuzz::check(s.sample_rate >= 1000 && s.sample_rate <= 384000, "rate out of bounds");
        mxfuzz::check(s.channels >= 1 && s.channels <= 64, "channels out of bounds");
        mxfuzz::check(s.bits == 8 || s.bits == 16 || s.bits == 24 || s.bits == 32, "bits not 8, 16, 24 or 32");
        // The upper limit is half the sample rate. Dividing by 2.0 keeps the fraction: 11025
        // allows up to 5512.5.
        mxfuzz::check(s.frequency >= 1.0 && s.frequency <= s.sample_rate / 2.0, "freq out of bounds");
    } else {
        mxfuzz::check(s.width >= 2 && s.width <= 8192 && s.width % 2 == 0, "width out of bounds");
        mxfuzz::check(s.height >= 2 && s.height <= 8192 && s.height % 2 == 0, "height out of bounds");
        // Both rate terms are tested before frame_rate() is called, so it never runs here with a
        // zero denominator.
        mxfuzz::check(s.rate_num > 0 && s.rate_den > 0 && s.frame_rate() >= 1.0 && s.frame_rate() <= 240.0,
                      "rate out of bounds");
    }
}

void draw_a_little(const mxmedia::test_signal& s)
{
    if (s.kind == mxmedia::test_signal::tone) {
        // Takes the last 16 samples, or all of a shorter tone. With 48000 samples the start is
        // 47984; with 5 it is 0, so the subtraction cannot wrap.
        const std::size_t count = std::size_t(std::min<uint64_t>(16, s.unit_count()));
        // Sized to exactly what is asked for: 16 samples of 2 channels at 24 bits take 16 * 2 * 3
        // = 96 bytes.
        std::vector<uint8_t> samples(count * s.channels * (s.bits / 8));
        mxmedia::generate_tone(s, s.unit_count() - count, count, samples.data());
    } else if (uint64_t(s.width) * s.height <= max_drawn_pixels) {
        // One byte per pixel and half as much again for colour: 256 by 256 gives 98304 bytes. Even
        // sides keep the division exact.
        std::vector<uint8_t> picture(std::size_t(s.width) * s.height * 3 / 2);
        mxmedia::generate_bars(s, s.unit_count() - 1, picture.data());
    }
}

// The importer and the parser must agree on every URL: either update() succeeds and the URL
// parsed, or an es::error is raised and it did not.
void check_importer(const std::string& url, bool parsed)
{
    const mxcore::plugin_db& db = mxfuzz::media_db();
    auto importer = mxbase::ptr_dynamic_cast<mxcore::importer>(db.create_plugin(mxmedia::signal_importer_id, "fuzzed"));
    mxfuzz::check(bool(importer), "no signal importer");
    try {
        // Preflight must accept the URL even when the parser refused it; the refusal is expected
        // to come later, as an exception.
        mxfuzz::check(importer->preflight("in", mxcore::ioutil::get_reader_for_url(url, db)),
                      "the signal importer does not recognise a test signal URL");
        importer->connect_in_node("in", url);
        importer->update();
        mxfuzz::check(parsed, "the signal importer accepted a URL the parser rejects");
        std::string text;
        // Encoding every node's properties makes sure they can be read and written; the text
        // itself is dropped.
        for (const auto& node : importer->get_out_nodes())
            mxcore::property::encode(&node->get_current(), text, true);
    } catch (const mxbase::es::error&) {
        mxfuzz::check(!parsed, "the signal importer rejected a URL the parser accepts");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    mxfuzz::quiet_reports();
    const std::string url(reinterpret_cast<const char*>(data), size);

    mxmedia::test_signal signal;
    std::string error;
    const bool parsed = mxmedia::parse_test_url(url, signal, error);
    if (parsed) {
        mxfuzz::check(mxmedia::is_test_signal_url(url), "an accepted URL is not a test signal URL");
        check_bounds(signal);
        draw_a_little(signal);
    } else {
        mxfuzz::check(!error.empty(), "a rejected URL gives no error text");
    }
    // Outside the branch above on purpose: refused URLs that still count as test signals must
    // reach the importer, to see it refuse them too.
    if (mxmedia::is_test_signal_url(url))
        check_importer(url, parsed);
    return 0;
}
