// Moving the stock importers to a play time: the frames after a move are
// those a straight read gives from that position, bit for bit, with their
// play times; past the end the stream ends; a negative time and a move back
// on a source that cannot seek are errors.
#include "fake_proxy.h"

#include "media/media_plugins.h"
#include "media/test_signal.h"
#include "media/wav_format.h"
#include "media/y4m_format.h"

#include "mxbase/es.h"
#include "mxbase/file.h"
#include "mxcore/ioutil.h"
#include "mxcore/names.h"
#include "support/forward_reader.h"
#include "support/test_folder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using mxmedia_test::fake_proxy;
using mxmedia_test::frame_ptr;
using media_ptr = mxbase::ptr_refcount<mxcore::media>;

// Bytes that differ from sample to sample, so that an offset by one shows.
std::string pattern(std::size_t size, uint32_t seed)
{
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        // A linear congruential step, with the wrap-around of uint32_t as its modulus 2^32. The
        // byte is taken from the top of the state because the low bits of such a generator repeat
        // soon: the lowest eight have a period of at most 256. Equal size and seed give equal
        // bytes, so a test can hold on to what it wrote and compare.
        seed = seed * 1664525u + 1013904223u;
        out[i] = char(seed >> 24);
    }
    return out;
}

// The header declares exactly the payload's size, so the samples end where the file ends.
std::string wav_bytes(uint16_t channels, uint16_t bits, bool is_float, uint32_t rate, const std::string& payload)
{
    mxmedia::wav_format format;
    format.channels = channels;
    format.sample_rate = rate;
    format.bits_per_sample = bits;
    format.valid_bits = bits;
    format.is_float = is_float;
    const std::vector<uint8_t> header = mxmedia::build_wav_header(format, payload.size());
    return std::string(header.begin(), header.end()) + payload;
}

// A frame without a play time gives -1.0. The times expected in these tests start at 0, so a
// missing property fails the comparison instead of passing for the start.
double play_time(const frame_ptr& frame)
{
    return frame->get_properties().get_real_value(mxcore::names::play_time, -1.0);
}

std::string data_of(const frame_ptr& frame)
{
    return std::string(reinterpret_cast<const char*>(frame->data()), frame->data_size());
}

class importer_seek : public ::testing::Test {
protected:
    // Registration comes first: open() asks db_ for an importer by its id.
    void SetUp() override
    {
        mxmedia::register_media_plugins(db_);
        dir_ = test_support::fresh_test_folder("mxmedia-seek");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The stream is a temporary, destroyed at the end of its statement, so the content is flushed
    // and the file closed before the path is handed to an importer. A second call with the same
    // name truncates and replaces the file.
    std::string write(const std::string& name, const std::string& content) const
    {
        const std::string file = mxbase::fileutil::path_to_utf8(dir_ / fs::u8path(name));
        std::ofstream(fs::u8path(file), std::ios::binary) << content;
        return file;
    }

    // Takes an importer through configure, update, set_proxy and init, after which a test may move
    // it or read from it. The checks are EXPECT because the fatal ASSERT macros work only in
    // functions that return void. The importer is given the address of proxy_, a fixture member,
    // which outlives the pointers held in a test body.
    media_ptr open(const char* id, const std::string& url)
    {
        media_ptr p = mxbase::ptr_dynamic_cast<mxcore::media>(db_.create_plugin(id, "p"));
        EXPECT_TRUE(p);
        p->configure(mxcore::properties{{mxcore::names::url, new mxcore::property_string(url)}});
        p->update();
        p->set_proxy(&proxy_);
        EXPECT_TRUE(p->init());
        return p;
    }

    // Moves to `seconds` and reads to the end: the frames written.
    std::vector<frame_ptr> read_from(mxcore::media& importer, const std::string& node, double seconds)
    {
        // Cleared before the move and not after it, so that a frame written by set_time() itself
        // would be counted in the result.
        proxy_.outputs.clear();
        importer.set_time(seconds);
        // A bound on the loop: an importer that never reports its end makes the checks on the last
        // frame fail instead of hanging the run.
        int steps = 0;
        while (importer.process())
            if (++steps > 100000)
                break;
        return proxy_.outputs[node];
    }

    // Joins the bytes of the data frames and skips the others, such as the end-of-stream frame.
    // The result doesn't depend on how the importer cuts the samples into frames.
    static std::string payload(const std::vector<frame_ptr>& frames)
    {
        std::string all;
        for (const auto& f : frames)
            if (f->is_data())
                all += data_of(f);
        return all;
    }

    mxcore::plugin_db db_;
    // Shared by the importers a test opens, which write to it by node name. Output of an earlier
    // importer or move stays until a test clears it.
    fake_proxy proxy_;
    fs::path dir_;
};

// Sample frames of the WAV files below, more than two frames' worth of 4096.
constexpr uint64_t wav_samples = 10000;
// With 10000 sample frames the file lasts 1.25 s, so the 100 s point below lies far past the end.
constexpr uint32_t wav_rate = 8000;

// One sample frame takes channels * bits / 8 bytes: 3 channels of 24 bits make 9.
struct wav_layout {
    uint16_t channels;
    uint16_t bits;
    bool is_float;
};

// Times to move to in this order (forward, back, to the end and back from
// there), with the sample frame each plays at; wav_samples for the end.
struct seek_point {
    double seconds;
    // The picture tests use this for a picture's index, and there the number of pictures stands
    // for the end.
    uint64_t sample;
};

// A time inside a sample goes down to that sample: 4097.5 gives 4097. A time short of a sample by
// no more than rounding counts as that sample: 0.75 s less 1e-13 is about 5999.9999999992 samples
// and has to give 6000, where plain truncation would give 5999.
const seek_point wav_points[] = {
    {5000.0 / wav_rate, 5000},
    {0.0, 0},
    {4097.5 / wav_rate, 4097},
    {6000.0 / wav_rate - 1e-13, 6000},
    {double(wav_samples) / wav_rate, wav_samples},
    {100.0, wav_samples},
    {1.0 / wav_rate, 1},
};

TEST_F(importer_seek, wav_moves_to_the_sample_in_every_layout)
{
    const wav_layout layouts[] = {{1, 8, false}, {2, 16, false}, {3, 24, false}, {2, 32, false}, {1, 32, true}};
    for (const wav_layout& layout : layouts) {
        SCOPED_TRACE(testing::Message() << layout.channels << " x " << layout.bits << (layout.is_float ? " float" : ""));
        const std::size_t block = std::size_t(layout.channels) * layout.bits / 8;
        // The seeds are 9, 18, 27, 34 and 33, different for each layout. The file name is the same
        // each time, so bytes left from the layout before would show as a mismatch.
        const std::string samples = pattern(wav_samples * block, layout.bits + layout.channels);
        const std::string file = write("seek.wav", wav_bytes(layout.channels, layout.bits, layout.is_float, wav_rate,
                                                             samples));
        // One importer serves all the points, so each move starts from the state the last one
        // left, including a stream already read to its end.
        media_ptr importer = open(mxmedia::wav_importer_id, file);
        for (const seek_point& point : wav_points) {
            SCOPED_TRACE(testing::Message() << "to " << point.seconds << " s");
            const std::vector<frame_ptr> frames = read_from(*importer, "audio", point.seconds);
            ASSERT_FALSE(frames.empty());
            EXPECT_EQ(frames.back()->get_signal(), mxcore::frame_signal_end_of_stream);
            // The offset is in bytes: sample 4097 of the 9-byte layout starts at 36873. For the
            // end the offset equals the string's size, which substr accepts and answers with an
            // empty string.
            EXPECT_EQ(payload(frames), samples.substr(std::size_t(point.sample) * block));
            if (point.sample == wav_samples) {
                // At or past the end nothing but the end-of-stream frame comes.
                EXPECT_EQ(frames.size(), 1u);
                continue;
            }
            // The first frame plays at the sample, later ones run on from there.
            uint64_t at = point.sample;
            // The bound leaves out the last frame, which is the end of stream and carries no
            // samples.
            for (std::size_t i = 0; i + 1 < frames.size(); ++i) {
                EXPECT_DOUBLE_EQ(play_time(frames[i]), double(at) / wav_rate);
                // Advances by the sample frames just delivered, so the expected times follow
                // whatever frame size the importer picks.
                at += frames[i]->data_size() / block;
            }
        }
    }
}

TEST_F(importer_seek, y4m_moves_to_the_picture)
{
    mxmedia::y4m_header header;
    header.width = 4;
    header.height = 2;
    header.pixel_format = "gray";
    header.rate_num = 30000;
    header.rate_den = 1001;
    // The length of one picture at 30000/1001 per second, about 33.4 ms. It has no exact binary
    // value, so multiples of it test the rounding of times to pictures.
    const double period = 1001.0 / 30000.0;
    constexpr int count = 10;
    std::string file_bytes = mxmedia::build_y4m_header(header);
    std::vector<std::string> pictures;
    for (int i = 0; i < count; ++i) {
        // Eight bytes is one 4 x 2 gray picture. The index is the seed, so no picture can pass for
        // its neighbour.
        pictures.push_back(pattern(8, uint32_t(i)));
        // Frame lines of different lengths: a picture's place is not computed.
        file_bytes += (i % 3 == 1 ? "FRAME Ixyz\n" : "FRAME\n") + pictures.back();
    }
    const std::string file = write("seek.y4m", file_bytes);
    media_ptr importer = open(mxmedia::y4m_importer_id, file);
    // Forward over pictures not read yet, back to ones read, into a picture,
    // just before one, to the end and past it, back to the start.
    const seek_point points[] = {{7 * period, 7},           {2 * period, 2}, {2.5 * period, 2},
                                 {5 * period - 1e-12, 5},   {count * period, count}, {1000.0, count},
                                 {0.0, 0},                  {9 * period, 9}};
    // A move to 2.5 periods gives picture 2 whole, and one that falls 1e-12 s short of picture 5
    // gives 5, not 4.
    for (const seek_point& point : points) {
        SCOPED_TRACE(testing::Message() << "to " << point.seconds << " s");
        const std::vector<frame_ptr> frames = read_from(*importer, "video", point.seconds);
        // The pictures left plus the end-of-stream frame: a move to 7 of 10 gives 3 + 1 = 4, a
        // move to the end gives 1.
        ASSERT_EQ(frames.size(), std::size_t(count - point.sample + 1));
        EXPECT_EQ(frames.back()->get_signal(), mxcore::frame_signal_end_of_stream);
        for (std::size_t i = 0; i + 1 < frames.size(); ++i) {
            EXPECT_EQ(data_of(frames[i]), pictures[point.sample + i]);
            // The time is that of the picture and not the time asked for: after a move to 2.5
            // periods the first frame plays at 2 periods.
            EXPECT_DOUBLE_EQ(play_time(frames[i]), double(point.sample + i) * period);
        }
    }
}

TEST_F(importer_seek, y4m_move_over_a_cut_picture_fails_the_stream)
{
    mxmedia::y4m_header header;
    header.width = 2;
    header.height = 2;
    header.pixel_format = "gray";
    header.rate_num = 25;
    header.rate_den = 1;
    const std::string file =
        write("cut.y4m", mxmedia::build_y4m_header(header) + "FRAME\nabcdFRAME\nefghFRAME\nij");
    // A 2 x 2 gray picture needs four bytes and the third has two. At 25 pictures a second 0.2 s
    // is picture 5, so the move has to pass over the cut one.
    media_ptr importer = open(mxmedia::y4m_importer_id, file);
    try {
        importer->set_time(0.2);
        ADD_FAILURE() << "no error raised";
    } catch (const mxbase::es::call& e) {
        // Pictures are counted from 0 in the message, so the third is frame 2.
        EXPECT_EQ(e.message(), "y4m file '" + file + "': frame 2: truncated");
    }
    // process() is never called here, so this frame was written by the failing set_time(): the
    // error is thrown to the caller and also ends the stream for whoever reads the node.
    const auto& out = proxy_.outputs["video"];
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]->get_signal(), mxcore::frame_signal_end_of_stream);
    EXPECT_TRUE(out[0]->get_properties().is_present(mxcore::names::stream_error));
}

TEST_F(importer_seek, test_signals_move_to_the_sample_and_the_picture)
{
    const std::string tone_url = "test:tone?rate=8000&channels=3&bits=24&seconds=1.5";
    mxmedia::test_signal tone;
    std::string error;
    ASSERT_TRUE(mxmedia::parse_test_url(tone_url, tone, error)) << error;
    media_ptr tone_source = open(mxmedia::signal_importer_id, tone_url);
    // 1.5 s at 8000 Hz is 12000 samples, the end. The second time is half a sample past 800 and
    // goes down to it.
    for (const seek_point& point : {seek_point{0.75, 6000}, seek_point{0.1 + 0.5 / 8000, 800},
                                    seek_point{1.5, 12000}, seek_point{0.0, 0}}) {
        SCOPED_TRACE(testing::Message() << "tone to " << point.seconds << " s");
        const std::vector<frame_ptr> frames = read_from(*tone_source, "audio", point.seconds);
        ASSERT_FALSE(frames.empty());
        // Three channels of 24 bits make 9 bytes a sample frame.
        std::string expected(std::size_t(12000 - point.sample) * 9, '\0');
        // Generated from the sample's absolute position, so a tone that began its wave anew after
        // a move would not match.
        mxmedia::generate_tone(tone, point.sample, std::size_t(12000 - point.sample),
                               reinterpret_cast<uint8_t*>(expected.data()));
        EXPECT_EQ(payload(frames), expected);
        // At the end the front frame is the end of stream itself, which has no sample to give a
        // time for.
        if (point.sample < 12000) {
            EXPECT_DOUBLE_EQ(play_time(frames.front()), double(point.sample) / 8000);
        }
        EXPECT_EQ(frames.back()->get_signal(), mxcore::frame_signal_end_of_stream);
    }

    const std::string bars_url = "test:bars?width=16&height=8&rate=25&seconds=2";
    mxmedia::test_signal bars;
    ASSERT_TRUE(mxmedia::parse_test_url(bars_url, bars, error)) << error;
    media_ptr bars_source = open(mxmedia::signal_importer_id, bars_url);
    const std::vector<frame_ptr> frames = read_from(*bars_source, "video", 1.2);
    // Two seconds at 25 make 50 pictures and 1.2 s is picture 30, which leaves 20 and the
    // end-of-stream frame.
    ASSERT_EQ(frames.size(), 50u - 30u + 1u);
    // One and a half bytes a pixel, 192 for this size.
    std::string picture(16 * 8 * 3 / 2, '\0');
    mxmedia::generate_bars(bars, 30, reinterpret_cast<uint8_t*>(picture.data()));
    EXPECT_EQ(data_of(frames.front()), picture);
    EXPECT_DOUBLE_EQ(play_time(frames.front()), 1.2);
    EXPECT_EQ(read_from(*bars_source, "video", 2.5).size(), 1u);
}

TEST_F(importer_seek, a_time_before_the_start_is_refused_and_the_position_kept)
{
    // More than one frame of 64 KiB.
    const std::string wav = write("t.wav", wav_bytes(1, 16, false, wav_rate, pattern(3 * 65536, 1)));
    mxmedia::y4m_header header;
    header.width = 2;
    header.height = 2;
    header.pixel_format = "gray";
    header.rate_num = 25;
    header.rate_den = 1;
    const std::string y4m = write("t.y4m", mxmedia::build_y4m_header(header) + "FRAME\nabcdFRAME\nefgh");
    struct refusal_case {
        const char* importer;
        std::string url;
        // The words that open the importer's error message; the node below is the output its
        // frames arrive on.
        const char* what;
        const char* node;
    };
    const refusal_case cases[] = {{mxmedia::wav_importer_id, wav, "wav file", "audio"},
                                  {mxmedia::y4m_importer_id, y4m, "y4m file", "video"},
                                  {mxmedia::signal_importer_id, "test:tone?seconds=1", "test signal", "audio"}};
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.importer);
        media_ptr importer = open(c.importer, c.url);
        proxy_.outputs.clear();
        // One frame is read first, so that there is a position other than the start for the
        // refused moves to leave alone.
        ASSERT_TRUE(importer->process());
        // NaN is tried as well because it compares false with everything: a test for less than
        // zero alone would let it through.
        for (const double bad : {-0.5, std::numeric_limits<double>::quiet_NaN()}) {
            try {
                importer->set_time(bad);
                ADD_FAILURE() << "no error raised for " << bad;
            } catch (const mxbase::es::arg& e) {
                EXPECT_EQ(e.message(), std::string(c.what) + ": '" + c.url + "': cannot seek to " +
                                           (std::isnan(bad) ? "nan" : "-0.5") + " s: the time is before the start");
            }
        }
        // The stream goes on where it was.
        ASSERT_TRUE(importer->process());
        const auto& out = proxy_.outputs[c.node];
        // Exactly two frames, one from each process() call: a refused move writes nothing, not
        // even an end of stream, unlike a move that fails on its source.
        ASSERT_EQ(out.size(), 2u);
        EXPECT_GT(play_time(out[1]), play_time(out[0]));
    }
}

// A source read once through a replay reader that keeps nothing: what was
// read cannot be read again.
class pipe_seek : public importer_seek {
protected:
    void SetUp() override
    {
        importer_seek::SetUp();
        mxcore::ioutil::scheme_handlers handlers;
        // The handler reads content_ when a reader is made, not when it is registered, so a test
        // sets content_ after SetUp() and before open().
        handlers.make_reader = [this] {
            return mxcore::ioutil::make_replay_reader(
                mxbase::ptr_refcount<mxcore::reader>(new test_support::forward_reader(content_)), 0);
        };
        mxcore::ioutil::register_scheme("seekpipe", handlers);
    }
    void TearDown() override
    {
        // The handler holds this fixture's address, so it has to be gone before the fixture is.
        mxcore::ioutil::unregister_scheme("seekpipe");
        importer_seek::TearDown();
    }

    std::string content_;
};

TEST_F(pipe_seek, wav_moves_forward_by_reading_on_and_refuses_to_go_back)
{
    const std::string samples = pattern(wav_samples * 2, 7);
    content_ = wav_bytes(1, 16, false, wav_rate, samples);
    media_ptr importer = open(mxmedia::wav_importer_id, "seekpipe:tone.wav");
    const std::vector<frame_ptr> frames = read_from(*importer, "audio", 6000.0 / wav_rate);
    // Sample 6000 of 16-bit mono starts at byte 12000. The importer gets there by reading and
    // dropping what comes before.
    EXPECT_EQ(payload(frames), samples.substr(12000));
    EXPECT_DOUBLE_EQ(play_time(frames.front()), 0.75);

    // Drops the frames of the first read, so that the one counted below comes from the failed
    // move.
    proxy_.outputs.clear();
    try {
        importer->set_time(0.0);
        ADD_FAILURE() << "no error raised";
    } catch (const mxbase::es::call& e) {
        EXPECT_EQ(e.message(), "wav file 'seekpipe:tone.wav': cannot seek back to 0 s: the source cannot seek (a pipe)");
    }
    const auto& out = proxy_.outputs["audio"];
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]->get_signal(), mxcore::frame_signal_end_of_stream);
    EXPECT_TRUE(out[0]->get_properties().is_present(mxcore::names::stream_error));
    // The failed move has ended the stream for good, where a time before the start leaves it
    // running.
    EXPECT_FALSE(importer->process());
}

TEST_F(pipe_seek, y4m_refuses_to_go_back)
{
    mxmedia::y4m_header header;
    header.width = 2;
    header.height = 2;
    header.pixel_format = "gray";
    header.rate_num = 25;
    header.rate_den = 1;
    content_ = mxmedia::build_y4m_header(header) + "FRAME\nabcdFRAME\nefghFRAME\nijkl";
    media_ptr importer = open(mxmedia::y4m_importer_id, "seekpipe:p.y4m");
    const std::vector<frame_ptr> frames = read_from(*importer, "video", 0.04);
    // 0.04 s at 25 pictures a second is picture 1, so two pictures and the end of stream follow.
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(data_of(frames[0]), "efgh");
    EXPECT_THROW(importer->set_time(0.0), mxbase::es::call);
}

} // namespace
