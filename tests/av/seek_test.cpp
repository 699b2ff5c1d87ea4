// Moving the container importer and the decoder to a play time: the importer
// goes to the key frame before the time, raw streams are cut there exactly,
// the decoder drops what it decodes before the time, so that what comes out
// equals a straight read from that position, bit for bit.
#include "av_fixture.h"

#include "media_plugins/fake_proxy.h"
#include "support/forward_reader.h"

#include "av/av_support.h"

#include "mxbase/es.h"
#include "mxcore/ioutil.h"

namespace av_test {
namespace {

using mxmedia_test::fake_proxy;
using mxmedia_test::frame_ptr;
using media_ptr = mxbase::ptr_refcount<mxcore::media>;

std::string data_of(const std::vector<frame_ptr>& frames)
{
    std::string all;
    for (const auto& f : frames)
        if (f->is_data())
            all.append(reinterpret_cast<const char*>(f->data()), f->data_size());
    return all;
}

// Where two byte strings first differ, for a short failure message; npos
// when they are equal.
std::size_t first_difference(const std::string& a, const std::string& b)
{
    const auto [at, _] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    if (at == a.end() && a.size() == b.size())
        return std::string::npos;
    return std::size_t(at - a.begin());
}

double play_time(const frame_ptr& frame)
{
    return frame->get_properties().get_real_value(mxcore::names::play_time, -1.0);
}

// The importer's node `node` read by a decoder, each with a proxy of its own.
class av_seek : public av_run {
protected:
    // The plugins close their files before the folder is removed: Windows
    // removes no file that is open.
    void TearDown() override
    {
        decoder_ = nullptr;
        source_ = nullptr;
        av_run::TearDown();
    }

    void open(const std::string& url, const std::string& node, bool decode)
    {
        node_ = node;
        source_ = importer(url);
        source_->set_proxy(&source_proxy_);
        source_->connect_out_node(node, "b1");
        ASSERT_TRUE(source_->init());
        if (!decode)
            return;
        decoder_ = mxbase::ptr_dynamic_cast<mxcore::media>(db_.create_plugin(mxav::av_decoder_id, "dec"));
        ASSERT_TRUE(decoder_);
        ASSERT_TRUE(decoder_->evaluate_in_node("in", source_->get_out_node_const(node)->get_current(), 0).empty());
        ASSERT_TRUE(decoder_->connect_in_node("in", "b1"));
        decoder_->update();
        decoder_->set_proxy(&decoder_proxy_);
        decoder_->connect_out_node("out", "b2");
        ASSERT_TRUE(decoder_->init());
    }

    // What comes out after a move to `seconds` (none: from where it is), to
    // the end. A move goes to the decoder first, which asks for the time on
    // its input; the test carries the request out as a run controller would.
    std::vector<frame_ptr> read(double seconds = -1.0)
    {
        source_proxy_.outputs.clear();
        decoder_proxy_.outputs.clear();
        decoder_proxy_.time_requests.clear();
        if (seconds >= 0.0) {
            if (decoder_) {
                decoder_->set_time(seconds);
                EXPECT_EQ(decoder_proxy_.time_requests.size(), 1u);
                if (decoder_proxy_.time_requests.empty())
                    return {};
                EXPECT_EQ(decoder_proxy_.time_requests[0], std::make_pair(seconds, std::string("b1")));
            }
            source_->set_time(seconds);
        }
        while (source_->process()) {
        }
        const std::vector<frame_ptr>& packets = source_proxy_.outputs[node_];
        if (!decoder_)
            return packets;
        decoder_proxy_.inputs["in"].assign(packets.begin(), packets.end());
        while (decoder_->process()) {
        }
        return decoder_proxy_.outputs["out"];
    }

    std::string node_;
    media_ptr source_;
    media_ptr decoder_;
    fake_proxy source_proxy_;
    fake_proxy decoder_proxy_;
};

TEST_F(av_seek, decoded_audio_is_cut_to_the_sample)
{
    make("tone.flac", "flac", {"flac", 48000, 2, 1.0}, {});
    open(path("tone.flac"), "audio", true);
    const std::string straight = data_of(read());
    ASSERT_EQ(straight.size(), 48000u * 4u);
    // Into a frame, just at a sample, between two samples, back to the start,
    // past the end.
    const std::pair<double, std::size_t> points[] = {
        {0.3, 14400}, {12345.0 / 48000, 12345}, {(40000.5) / 48000, 40000}, {0.0, 0}, {2.0, 48000}};
    for (const auto& [seconds, sample] : points) {
        SCOPED_TRACE(testing::Message() << "to " << seconds << " s");
        const std::vector<frame_ptr> frames = read(seconds);
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames.back()->get_signal(), mxcore::frame_signal_end_of_stream);
        EXPECT_EQ(first_difference(data_of(frames), straight.substr(sample * 4)), std::string::npos);
        if (sample < 48000) {
            EXPECT_NEAR(play_time(frames.front()), double(sample) / 48000, 1e-6);
        }
    }
}

TEST_F(av_seek, decoded_pictures_start_at_the_time_from_the_key_frame_before)
{
    if (!has_encoder("mpeg4"))
        GTEST_SKIP() << "no mpeg4 encoder";
    // Key frames every 5 pictures.
    make("moving.mkv", "matroska", {}, {"mpeg4", 64, 48, 12, 25, "yuv420p"});
    open(path("moving.mkv"), "video", true);
    const std::vector<frame_ptr> straight = read();
    ASSERT_EQ(straight.size(), 13u);
    for (const auto& [seconds, picture] : {std::pair<double, std::size_t>{0.28, 7}, {0.2, 5}, {0.3, 7}, {0.0, 0}}) {
        SCOPED_TRACE(testing::Message() << "to " << seconds << " s");
        const std::vector<frame_ptr> frames = read(seconds);
        ASSERT_EQ(frames.size(), straight.size() - picture);
        for (std::size_t i = 0; i + 1 < frames.size(); ++i) {
            EXPECT_EQ(first_difference(data_of({frames[i]}), data_of({straight[picture + i]})), std::string::npos)
                << "picture " << picture + i;
            EXPECT_NEAR(play_time(frames[i]), play_time(straight[picture + i]), 1e-6);
        }
    }
    // The importer alone starts at the key frame before.
    decoder_ = nullptr;
    const std::vector<frame_ptr> packets = read(0.28);
    ASSERT_FALSE(packets.empty());
    EXPECT_TRUE(packets.front()->get_properties().get_bool_value(mxav::key_frame_key, false));
    EXPECT_NEAR(play_time(packets.front()), 0.2, 1e-6);
}

TEST_F(av_seek, raw_samples_are_cut_by_the_importer)
{
    make("pcm.wav", "wav", {"pcm_s16le", 8000, 1, 1.0}, {});
    open(path("pcm.wav"), "audio", false);
    const std::string straight = data_of(read());
    ASSERT_EQ(straight.size(), 16000u);
    for (const auto& [seconds, sample] :
         {std::pair<double, std::size_t>{0.5, 4000}, {1234.5 / 8000, 1234}, {0.0, 0}, {5.0, 8000}}) {
        SCOPED_TRACE(testing::Message() << "to " << seconds << " s");
        const std::vector<frame_ptr> frames = read(seconds);
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames.back()->get_signal(), mxcore::frame_signal_end_of_stream);
        EXPECT_FALSE(frames.back()->get_properties().is_present(mxcore::names::stream_error));
        EXPECT_EQ(first_difference(data_of(frames), straight.substr(sample * 2)), std::string::npos);
        if (sample < 8000) {
            EXPECT_NEAR(play_time(frames.front()), double(sample) / 8000, 1e-9);
        }
    }
}

TEST_F(av_seek, refused_times_and_sources_that_cannot_seek)
{
    make("pcm.mkv", "matroska", {"pcm_s16le", 8000, 1, 0.5}, {});
    const std::string bytes = read_bytes(path("pcm.mkv"));
    open(path("pcm.mkv"), "audio", false);
    try {
        source_->set_time(-1.0);
        ADD_FAILURE() << "no error raised";
    } catch (const mxbase::es::arg& e) {
        EXPECT_EQ(e.message(), "media file: '" + path("pcm.mkv") + "': cannot seek to -1 s: the time is before the start");
    }

    mxcore::ioutil::scheme_handlers handlers;
    handlers.make_reader = [&bytes] {
        return mxcore::ioutil::make_replay_reader(
            mxbase::ptr_refcount<mxcore::reader>(new test_support::forward_reader(bytes)), 0);
    };
    mxcore::ioutil::register_scheme("avpipe", handlers);
    open("avpipe:pcm.mkv", "audio", false);
    source_proxy_.outputs.clear();
    try {
        source_->set_time(0.25);
        ADD_FAILURE() << "no error raised";
    } catch (const mxbase::es::call& e) {
        EXPECT_EQ(e.message(), "media file: 'avpipe:pcm.mkv': cannot seek to 0.25 s: the source cannot seek (a pipe)");
    }
    mxcore::ioutil::unregister_scheme("avpipe");
    const auto& out = source_proxy_.outputs["audio"];
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0]->get_properties().is_present(mxcore::names::stream_error));
}

} // namespace
} // namespace av_test
