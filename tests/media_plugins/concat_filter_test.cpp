// The concatenating filter: its in nodes, what the later ones require once
// the first is connected, and runs that join streams into one.
#include "wav_files.h"
#include "media/media_plugins.h"
#include "media/wav_format.h"

#include "mxbase/file.h"
#include "mxcore/constraint_db.h"
#include "mxcore/names.h"
#include "mxcore/plugin_db.h"
#include "mxcore/property.h"
#include "mxcore/run_status.h"
#include "mxencode/graph.h"
#include "mxencode/media_proxy.h"
#include "mxencode/runtimecontroller_push.h"
#include "support/test_folder.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using mxcore::properties;

using media_test_files::read_file;

using media_test_files::wav_payload;

// The same key serves both ends: importers get a tone or a file to read, exporters the path to
// write.
properties url_cfg(const std::string& url)
{
    return properties{{mxcore::names::url, new mxcore::property_string(url)}};
}

// Sets how many in nodes the filter has. Without this key it has two.
properties count_cfg(int64_t count)
{
    return properties{{mxmedia::concat_input_count, new mxcore::property_int(count)}};
}

// std::to_string writes a double with six decimals, so 0.3 seconds at 8000 Hz, 2 channels and 16
// bits gives "test:tone?rate=8000&channels=2&bits=16&seconds=0.300000".
std::string tone(int rate, int channels, int bits, double seconds)
{
    return "test:tone?rate=" + std::to_string(rate) + "&channels=" + std::to_string(channels) +
           "&bits=" + std::to_string(bits) + "&seconds=" + std::to_string(seconds);
}

// Gives each test a plugin database of its own and a fresh folder. A test builds its graph from
// db_, connects the sources to the in nodes of the concatenating filter, and either looks at the
// nodes or runs the graph with a push controller.
class concat_filter : public ::testing::Test {
protected:
    void SetUp() override
    {
        mxmedia::register_media_plugins(db_);
        // Only the kit's source and sink: no converting plugin, so the search
        // can join a later input only when it already has the first one's format.
        db_.register_plugin(mxtestkit::testsrc_id, [](const std::string& db_id, const std::string& graph_id) {
            // Each call makes a new plugin, so several sources in one graph share no state.
            return mxbase::ptr_refcount<mxcore::plugin>(new mxtestkit::testsrc_plugin(db_id, graph_id));
        });
        db_.register_plugin(mxtestkit::sink_id, [](const std::string& db_id, const std::string& graph_id) {
            return mxbase::ptr_refcount<mxcore::plugin>(new mxtestkit::sink_plugin(db_id, graph_id));
        });
        dir_ = test_support::fresh_test_folder("mxmedia-concat");
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return mxbase::fileutil::path_to_utf8(dir_ / name); }

    // The reference points to a plugin held by the graph, so use it only while `g` lives.
    const mxcore::media& plugin_of(const mxencode::graph& g, const std::string& id)
    {
        return *g.get_media_proxy_const(id)->get_plugin();
    }

    // Joins the tones `urls` into a WAV file at `to`; the run's result.
    bool join_tones(const std::vector<std::string>& urls, const std::string& to, std::string* failure = nullptr)
    {
        mxencode::graph g("g", db_);
        // The count is the number of urls, so every source made in the loop finds its own in node.
        const std::string join = g.add_plugin(mxmedia::concat_filter_id, "test", count_cfg(int64_t(urls.size())), "join");
        for (std::size_t k = 0; k < urls.size(); ++k) {
            const std::string src =
                g.add_plugin(mxmedia::signal_importer_id, "test", url_cfg(urls[k]), "src" + std::to_string(k));
            // Input 0 has to be connected first, because its format decides what the later nodes
            // require. This is EXPECT and not ASSERT because ASSERT cannot be used in a function
            // that returns bool.
            EXPECT_TRUE(g.connect(src, "audio", join, mxmedia::concat_in_node(int64_t(k)), 0)) << k;
        }
        const std::string dst = g.add_plugin(mxmedia::wav_exporter_id, "test", url_cfg(to), "dst");
        EXPECT_TRUE(g.connect(join, mxmedia::concat_out_node, dst, "in", 0));
        mxencode::runtimecontroller_push controller;
        const bool ok = controller.run(&g, nullptr);
        // Filled whether or not the run succeeded, so look at the result before reading it.
        if (failure)
            *failure = controller.get_failure();
        return ok;
    }

    // Graphs are built on this database and have to go before it. The tests keep them as local
    // variables, which end before the fixture's members do.
    mxcore::plugin_db db_;
    fs::path dir_;
};

TEST_F(concat_filter, has_one_in_node_per_configured_input_and_follows_a_new_count)
{
    mxencode::graph g("g", db_);
    // No count is given here, which shows the default of two in nodes.
    const std::string two = g.add_plugin(mxmedia::concat_filter_id, "test", properties(), "two");
    const std::string join = g.add_plugin(mxmedia::concat_filter_id, "test", count_cfg(3), "join");
    // Reads the nodes from the graph on each call, so the same lambda shows the state before and
    // after the new configuration.
    const auto names = [&](const std::string& id) {
        std::vector<std::string> out;
        for (const auto& node : plugin_of(g, id).get_in_nodes())
            out.push_back(node->get_id());
        return out;
    };
    EXPECT_EQ(names(two), (std::vector<std::string>{"in0", "in1"}));
    EXPECT_EQ(names(join), (std::vector<std::string>{"in0", "in1", "in2"}));
    // Going from 3 to 2 must drop in2 and keep the names of the other two.
    g.configure_plugin(join, count_cfg(2));
    EXPECT_EQ(names(join), (std::vector<std::string>{"in0", "in1"}));
}

// The first input decides the format; a later one of another format finds no
// converter here and is refused, one of the same format is joined.
TEST_F(concat_filter, joins_a_later_input_only_in_the_first_ones_format)
{
    struct later_case {
        const char* name;
        std::string url;
        bool joined;
    };
    // The first input is 8000 Hz, 2 channels, 16 bits. Each refused row differs from it in one
    // value, so a wrong result points at the one key that was not compared.
    const later_case cases[] = {
        {"same format", tone(8000, 2, 16, 0.5), true},
        {"other rate", tone(11025, 2, 16, 0.5), false},
        {"other channels", tone(8000, 1, 16, 0.5), false},
        {"other bits", tone(8000, 2, 24, 0.5), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new graph for each row, so a connection from one case cannot affect the next.
        mxencode::graph g("g", db_);
        const std::string join = g.add_plugin(mxmedia::concat_filter_id, "test", count_cfg(2), "join");
        const std::string first = g.add_plugin(mxmedia::signal_importer_id, "test", url_cfg(tone(8000, 2, 16, 1)), "a");
        const std::string later = g.add_plugin(mxmedia::signal_importer_id, "test", url_cfg(c.url), "b");
        ASSERT_TRUE(g.connect(first, "audio", join, "in0", 0));
        EXPECT_EQ(g.connect(later, "audio", join, "in1", 0), c.joined);
        // The joined stream is the first input's.
        const properties out = plugin_of(g, join).get_out_node_const(mxmedia::concat_out_node)->get_current();
        // The fallback of 0 makes a missing key fail the check. It is made for refused rows too: a
        // failed connection must leave the joined format as the first input set it.
        EXPECT_EQ(out.get_int_value(mxcore::names::sample_rate, 0), 8000);
        EXPECT_EQ(out.get_int_value(mxcore::names::channel_count, 0), 2);
    }
}

TEST_F(concat_filter, requires_of_later_inputs_the_keys_of_the_first_ones_kind)
{
    const auto fourcc = [](uint32_t v) { return new mxcore::property_fourcc(v); };
    const properties audio{{mxcore::names::media_type, fourcc(mxcore::names::media_audio)},
                           {mxcore::names::sample_rate, new mxcore::property_int(44100)},
                           {mxcore::names::channel_count, new mxcore::property_int(2)},
                           {mxcore::names::bit_depth, new mxcore::property_int(16)},
                           {mxcore::names::sample_format, new mxcore::property_string("int")},
                           {mxcore::names::channel_mask, new mxcore::property_int(3)}};
    // Aspect is there to show a key that may differ between inputs, as the channel mask is for
    // audio.
    const properties video{{mxcore::names::media_type, fourcc(mxcore::names::media_video)},
                           {mxcore::names::width, new mxcore::property_int(64)},
                           {mxcore::names::height, new mxcore::property_int(48)},
                           {mxcore::names::pixel_format, new mxcore::property_string("yuv420p")},
                           {mxcore::names::frame_rate_num, new mxcore::property_int(25)},
                           {mxcore::names::frame_rate_den, new mxcore::property_int(1)},
                           {mxcore::names::aspect, new mxcore::property_real(1.0)}};
    const properties subtitle{{mxcore::names::media_type, fourcc(mxcore::names::media_subtitle)},
                              {"codec", new mxcore::property_string("subrip")}};
    // A row with a null key offers the first stream unchanged. The others replace one key of it.
    struct requirement_case {
        const char* name;
        const properties* first;
        const char* key;  // changed in the offer
        mxcore::property* other;
        bool accepted;
    };
    // The property in `other` is made once for each row and used by that row alone.
    const requirement_case cases[] = {
        {"audio as the first", &audio, nullptr, nullptr, true},
        {"audio rate", &audio, mxcore::names::sample_rate, new mxcore::property_int(48000), false},
        {"audio channels", &audio, mxcore::names::channel_count, new mxcore::property_int(1), false},
        {"audio bits", &audio, mxcore::names::bit_depth, new mxcore::property_int(24), false},
        {"audio sample format", &audio, mxcore::names::sample_format, new mxcore::property_string("float"), false},
        {"audio channel mask is not required", &audio, mxcore::names::channel_mask, new mxcore::property_int(4), true},
        {"video as the first", &video, nullptr, nullptr, true},
        {"video width", &video, mxcore::names::width, new mxcore::property_int(32), false},
        {"video height", &video, mxcore::names::height, new mxcore::property_int(24), false},
        {"video pixel format", &video, mxcore::names::pixel_format, new mxcore::property_string("yuv444p"), false},
        {"video frame rate", &video, mxcore::names::frame_rate_num, new mxcore::property_int(50), false},
        {"video aspect is not required", &video, mxcore::names::aspect, new mxcore::property_real(2.0), true},
        {"video for audio", &audio, mxcore::names::media_type, fourcc(mxcore::names::media_video), false},
        {"subtitle codec", &subtitle, "codec", new mxcore::property_string("ass"), false},
        {"subtitle as the first", &subtitle, nullptr, nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Works on a copy, so the shared audio, video and subtitle sets stay as they are for later
        // rows. For "audio rate" the copy has 48000 while the requirement is still built from
        // 44100.
        properties offer = *c.first;
        if (c.key)
            offer.set(c.key, c.other);
        // The requirements come from the first stream and are tested against the changed offer. In
        // "video for audio" only the media type differs, and that alone must be enough to refuse
        // it.
        EXPECT_EQ(mxmedia::concat_requirements(*c.first)->is_valid(offer, 0), c.accepted);
    }
}

TEST_F(concat_filter, first_in_node_takes_raw_streams_only)
{
    const auto fourcc = [](uint32_t v) { return new mxcore::property_fourcc(v); };
    struct offer_case {
        const char* name;
        properties offer;
        bool accepted;
    };
    // Raw audio is offered with bit depth and sample format, raw video with a pixel format. The
    // coded rows have a codec key in their place. Subtitles pass with nothing but their media
    // type.
    const offer_case cases[] = {
        {"raw audio",
         {{mxcore::names::media_type, fourcc(mxcore::names::media_audio)},
          {mxcore::names::bit_depth, new mxcore::property_int(16)},
          {mxcore::names::sample_format, new mxcore::property_string("int")}},
         true},
        {"coded audio",
         {{mxcore::names::media_type, fourcc(mxcore::names::media_audio)}, {"codec", new mxcore::property_string("flac")}},
         false},
        {"raw video",
         {{mxcore::names::media_type, fourcc(mxcore::names::media_video)},
          {mxcore::names::pixel_format, new mxcore::property_string("yuv420p")}},
         true},
        {"coded video",
         {{mxcore::names::media_type, fourcc(mxcore::names::media_video)}, {"codec", new mxcore::property_string("h264")}},
         false},
        {"subtitles", {{mxcore::names::media_type, fourcc(mxcore::names::media_subtitle)}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // unmet_requirements returns what the offer fails to meet, so an empty result means it is
        // accepted.
        EXPECT_TRUE(mxcore::media::unmet_requirements(mxmedia::concat_open_requirements(), c.offer, 0).empty() ==
                    c.accepted);
    }
}

// Same-format inputs give exactly their samples, in order; an input may come twice.
TEST_F(concat_filter, a_run_writes_every_sample_of_every_input_in_order)
{
    // The first and third urls are equal, so one source description feeds two inputs of the same
    // run.
    const std::vector<std::string> urls = {tone(8000, 2, 16, 1), tone(8000, 2, 16, 0.3), tone(8000, 2, 16, 1)};
    std::string expected;
    // Writes the first two tones alone, each through its own graph without the filter. Their
    // payloads are the reference, so the check depends on the importer and exporter but not on the
    // joining.
    for (std::size_t k = 0; k < 2; ++k) {
        mxencode::graph g("g", db_);
        const std::string part = path("part" + std::to_string(k) + ".wav");
        const std::string src = g.add_plugin(mxmedia::signal_importer_id, "test", url_cfg(urls[k]), "src");
        const std::string dst = g.add_plugin(mxmedia::wav_exporter_id, "test", url_cfg(part), "dst");
        ASSERT_TRUE(g.connect(src, "audio", dst, "in", 0));
        mxencode::runtimecontroller_push controller;
        ASSERT_TRUE(controller.run(&g, nullptr)) << controller.get_failure();
        expected += wav_payload(read_file(part));
    }
    // The third input repeats the first, so its samples are taken from part0.wav again.
    expected += wav_payload(read_file(path("part0.wav")));

    ASSERT_TRUE(join_tones(urls, path("joined.wav")));
    const std::string joined = wav_payload(read_file(path("joined.wav")));
    // 2.3 seconds at 8000 Hz are 18400 sample frames of 4 bytes, two channels of 16 bits each, so
    // 73600 bytes. This catches a reference that is itself too short, which the comparison below
    // would not.
    EXPECT_EQ(joined.size(), std::size_t(2.3 * 8000) * 4);
    // Compared inside EXPECT_TRUE, so a mismatch does not print both payloads.
    EXPECT_TRUE(joined == expected);
}

// Each input's frames start where the ones before ended: the sink sees play
// times without a gap or an overlap, and a progress that reaches 1.
TEST_F(concat_filter, moves_each_inputs_frames_to_the_end_of_the_ones_before)
{
    mxencode::graph g("g", db_);
    const std::string join = g.add_plugin(mxmedia::concat_filter_id, "test", count_cfg(3), "join");
    // Different frame lengths show that the shift comes from the time the earlier inputs really
    // took: 5 * 0.04 = 0.2 s, then 3 * 0.1 = 0.3 s. The inputs therefore start at 0, 0.2 and 0.5.
    const double durations[] = {0.04, 0.1, 0.04};
    const int counts[] = {5, 3, 2};
    for (int k = 0; k < 3; ++k) {
        const properties cfg{{"outs", new mxcore::property_string("video")},
                             {"frame-count", new mxcore::property_int(counts[k])},
                             {"frame-duration", new mxcore::property_real(durations[k])}};
        const std::string src = g.add_plugin(mxtestkit::testsrc_id, "test", cfg, "src" + std::to_string(k));
        ASSERT_TRUE(g.connect(src, "video", join, mxmedia::concat_in_node(k), 0));
    }
    const std::string sink = g.add_plugin(mxtestkit::sink_id, "test", properties(), "sink");
    ASSERT_TRUE(g.connect(join, mxmedia::concat_out_node, sink, "in", 0));
    mxencode::runtimecontroller_push controller;
    ASSERT_TRUE(controller.run(&g, nullptr)) << controller.get_failure();

    std::vector<double> expected;
    double start = 0.0;
    for (int k = 0; k < 3; ++k) {
        // Gives 0 to 0.16 in steps of 0.04, then 0.2, 0.3, 0.4, and last 0.5 and 0.54: ten times
        // in all.
        for (int n = 0; n < counts[k]; ++n)
            expected.push_back(start + n * durations[k]);
        start += counts[k] * durations[k];
    }
    const std::vector<double> times =
        dynamic_cast<const mxtestkit::sink_plugin&>(plugin_of(g, sink)).play_times_received();
    // Must stop the test on a mismatch, since the loop below indexes both lists by the same
    // position.
    ASSERT_EQ(times.size(), expected.size());
    // The times are sums of doubles, so they are compared within a small tolerance and not for
    // equality.
    for (std::size_t i = 0; i < times.size(); ++i)
        EXPECT_NEAR(times[i], expected[i], 1e-9) << "frame " << i;
    // Progress is read through a separate interface of the filter. The pointer cast gives null if
    // the filter does not have it, which the next line checks before use.
    const auto* progress = dynamic_cast<const mxcore::progress_source*>(&plugin_of(g, join));
    ASSERT_NE(progress, nullptr);
    EXPECT_DOUBLE_EQ(progress->progress(), 1.0);
}

// A later input that breaks off fails the joined stream: the run fails and
// leaves no output file.
TEST_F(concat_filter, a_broken_input_fails_the_output)
{
    const std::string header = "YUV4MPEG2 W2 H2 F25:1 Ip C420jpeg\n";
    // A 2x2 picture in 4:2:0 has 4 luma bytes and 1 for each chroma plane, so 6 bytes follow the 6
    // of the "FRAME" line.
    const std::string picture = "FRAME\n" + std::string(6, '\x80');
    const std::string whole = path("whole.y4m"), cut = path("cut.y4m");
    // The unnamed stream is closed at the end of the statement, so the file is complete before an
    // importer opens it.
    std::ofstream(whole, std::ios::binary) << header << picture << picture;
    // The second picture breaks off in its planes.
    std::ofstream(cut, std::ios::binary) << header << picture << picture.substr(0, 9);

    mxencode::graph g("g", db_);
    const std::string join = g.add_plugin(mxmedia::concat_filter_id, "test", count_cfg(2), "join");
    const std::string first = g.add_plugin(mxmedia::y4m_importer_id, "test", url_cfg(whole), "a");
    const std::string broken = g.add_plugin(mxmedia::y4m_importer_id, "test", url_cfg(cut), "b");
    ASSERT_TRUE(g.connect(first, "video", join, "in0", 0));
    // Both files have the same header, so this connection must succeed. Otherwise the test would
    // fail here and say nothing about the run.
    ASSERT_TRUE(g.connect(broken, "video", join, "in1", 0));
    const std::string out = path("out.y4m");
    const std::string dst = g.add_plugin(mxmedia::y4m_exporter_id, "test", url_cfg(out), "dst");
    ASSERT_TRUE(g.connect(join, mxmedia::concat_out_node, dst, "in", 0));
    mxencode::runtimecontroller_push controller;
    // The first input is sound, so the failure has to come from the second one and reach the
    // result of the whole run.
    EXPECT_FALSE(controller.run(&g, nullptr));
    EXPECT_FALSE(fs::exists(out));
}

} // namespace
