/*
 * Drives importers and exporters one at a time on the test's own thread, with a fake proxy in
 * place of a graph. An importer is stepped until it ends and its frames pile up in the proxy's
 * outputs; the same frame objects are then queued as an exporter's input, and the file it writes
 * is compared or read back. Configuration must come first, since update() already opens a source
 * and fixes its stream properties, and an exporter needs an accepted format and a connection
 * before init(). Other tests check what is left in the folder after errors and early stops, and
 * which formats and sources are accepted.
 */
#include "wav_files.h"
#include "fake_proxy.h"

#include "media/media_plugins.h"
#include "media/wav_format.h"
#include "media/y4m_format.h"

#include "mxbase/es.h"
#include "mxbase/file.h"
#include "mxcore/ioutil.h"
#include "mxcore/names.h"
#include "mxcore/report.h"
#include "support/test_folder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using mxmedia_test::fake_proxy;
using mxmedia_test::frame_ptr;
using media_ptr = mxbase::ptr_refcount<mxcore::media>;
using bytes = std::vector<uint8_t>;

using media_test_files::read_file;
using media_test_files::wav_payload;
// Binary mode keeps each '\n' a single byte on every platform, which the Y4M headers need. The
// stream closes on return, so a reader may open the file right after.
void write_file(const fs::path& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary);
    out << content;
}

class media_plugins : public ::testing::Test {
protected:
    void SetUp() override
    {
        mxmedia::register_media_plugins(db_);
        dir_ = test_support::fresh_test_folder("mxmedia-test");
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return mxbase::fileutil::path_to_utf8(dir_ / fs::u8path(name)); }
    // Bare file names in the order the directory gives them, which is unspecified: compare the
    // list as a whole only when it has at most one entry.
    std::vector<std::string> files() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_))
            names.push_back(mxbase::fileutil::path_to_utf8(e.path().filename()));
        return names;
    }

    // Configures first and sets the proxy last: update() has to manage without one. For an
    // importer, update() reads the source's header, so a bad file throws from here and the out
    // node's properties can be read before init(). The plugin gets the proxy's address, so callers
    // declare the proxy before the plugin and it is destroyed after it.
    media_ptr make(const char* id, const mxcore::properties& cfg, fake_proxy& proxy)
    {
        media_ptr p = mxbase::ptr_dynamic_cast<mxcore::media>(db_.create_plugin(id, "p"));
        EXPECT_TRUE(p);
        p->configure(cfg);
        p->update();
        p->set_proxy(&proxy);
        return p;
    }

    // Runs an importer to its end; its frames stay in proxy.outputs.
    static void run_importer(mxcore::media& importer)
    {
        // A fatal failure here leaves only this helper; the calling test goes on with the frames
        // gathered so far.
        ASSERT_TRUE(importer.init());
        int steps = 0;
        // The bound turns an importer that never ends into a failure instead of a hang.
        while (importer.process())
            ASSERT_LT(++steps, 1000000);
    }

    // Connects an exporter to a stream of `props` and feeds it `frames`.
    static void run_exporter(mxcore::media& exporter, fake_proxy& proxy, const mxcore::properties& props,
                             const std::vector<frame_ptr>& frames)
    {
        // evaluate_in_node returns the property sets the node would need instead; an empty list
        // means the format is accepted as it is.
        ASSERT_TRUE(exporter.evaluate_in_node("in", props, 0).empty());
        ASSERT_TRUE(exporter.connect_in_node("in", "buffer"));
        exporter.update();
        ASSERT_TRUE(exporter.init());
        // The queue shares the frame objects with the caller's list, so frames made by one
        // importer can feed several exporters. The loop below ends at the end-of-stream frame, or
        // at the null frame that the proxy gives once the queue is empty.
        proxy.inputs["in"].assign(frames.begin(), frames.end());
        while (exporter.process()) {
        }
    }

    // Joins the data frames only. The end-of-stream frame carries no payload, and leaving it out
    // makes the result independent of how the stream was cut into frames.
    static std::string payload(const std::vector<frame_ptr>& frames)
    {
        std::string all;
        for (const auto& f : frames)
            if (f->is_data())
                all.append(reinterpret_cast<const char*>(f->data()), f->data_size());
        return all;
    }


    mxcore::plugin_db db_;
    fs::path dir_;
};

mxcore::properties url_cfg(const std::string& url)
{
    return mxcore::properties{{mxcore::names::url, new mxcore::property_string(url)}};
}

TEST_F(media_plugins, registration_and_ranks)
{
    for (const char* id : {mxmedia::wav_importer_id, mxmedia::y4m_importer_id, mxmedia::signal_importer_id,
                           mxmedia::wav_exporter_id, mxmedia::y4m_exporter_id, mxmedia::null_exporter_id}) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(db_.describe_plugin(id));
        EXPECT_EQ(db_.describe_plugin(id)->get("db.id"), id);
    }
    EXPECT_EQ(db_.get_rank(mxmedia::wav_importer_id), 10);
    EXPECT_EQ(db_.get_rank(mxmedia::y4m_importer_id), 10);
    // An id registered with a factory alone gets rank 0, so it must sort behind the three
    // importers of rank 10.
    db_.register_plugin("media/importer/general", [this](const std::string&, const std::string& g) {
        return db_.create_plugin(mxmedia::wav_importer_id, g);
    });
    const auto found = db_.find_plugins("media/importer/.*");
    // wav, y4m, signal (rank 10), then general and the template importer (rank 0, by id).
    ASSERT_EQ(found.size(), 5u);
    EXPECT_EQ(found[3], "media/importer/general");
    EXPECT_EQ(db_.describe_plugin(mxmedia::wav_exporter_id)->get("interface.type"), "exporter");
    EXPECT_EQ(db_.describe_plugin(mxmedia::signal_importer_id)->get("interface.type"), "importer");
}

TEST_F(media_plugins, tone_to_wav_and_wav_to_wav_keep_the_payload)
{
    // 3 channels of 24 bits: the extensible header on both writes.
    fake_proxy source_proxy;
    // 0.6 s at 44100 Hz gives 26460 sample frames of 3 * 3 = 9 bytes. In quarter seconds of 11025
    // they make frames of 11025, 11025 and 4410, then the end of the stream.
    media_ptr source = make(mxmedia::signal_importer_id, url_cfg("test:tone?channels=3&bits=24&seconds=0.6&rate=44100"),
                            source_proxy);
    // Taken before init(): the format is known once the plugin has been updated.
    const mxcore::properties tone_props = source->get_out_node_const("audio")->get_current();
    EXPECT_EQ(tone_props.get_int_value(mxcore::names::channel_count, 0), 3);
    run_importer(*source);
    const auto& tone_frames = source_proxy.outputs["audio"];
    ASSERT_GT(tone_frames.size(), 2u);
    EXPECT_EQ(tone_frames.back()->get_signal(), mxcore::frame_signal_end_of_stream);
    // The cast to a reference throws if the plugin does not implement progress_source, so the
    // interface is checked along with the value.
    EXPECT_EQ(dynamic_cast<mxcore::progress_source&>(*source).progress(), 1.0);
    // Frames of a quarter second (99225 bytes, within 64 .. 256 KiB).
    EXPECT_EQ(tone_frames[1]->get_properties().get_real_value(mxcore::names::play_time, -1), 11025.0 / 44100.0);
    EXPECT_EQ(payload(tone_frames).size(), 26460u * 9);

    const std::string first = path("tone.wav");
    fake_proxy export_proxy;
    media_ptr exporter = make(mxmedia::wav_exporter_id, url_cfg(first), export_proxy);
    run_exporter(*exporter, export_proxy, tone_props, tone_frames);
    // Compares sample bytes only; the header is checked further down, through the properties the
    // importer derives from it.
    EXPECT_EQ(wav_payload(read_file(first)), payload(tone_frames));

    // Read back and write again, to a name beyond ASCII with spaces.
    fake_proxy read_proxy;
    media_ptr reader = make(mxmedia::wav_importer_id, url_cfg(first), read_proxy);
    mxcore::properties read_props = reader->get_out_node_const("audio")->get_current();
    // The stream as written, and what the file says of itself.
    EXPECT_EQ(read_props.get_string_value(mxcore::names::container_format, ""), "wav");
    // Bytes divided by the 9 bytes of a sample frame and by the rate: 26460 / 44100 = 0.6 s.
    EXPECT_DOUBLE_EQ(read_props.get_real_value(mxcore::names::container_duration, 0.0), 26460.0 * 9 / (3 * 3) / 44100);
    // 44100 sample frames of 9 bytes with 8 bits each: 9525600 bits a second.
    EXPECT_EQ(read_props.get_int_value(mxcore::names::source_bit_rate, 0), 44100 * 3 * 3 * 8);
    // The tone has no container, so these keys exist only on the side read from a file. They go
    // before the comparison, which asks for equal sets of properties.
    for (const char* key : {mxcore::names::container_format, mxcore::names::container_duration,
                            mxcore::names::container_bit_rate, mxcore::names::source_duration,
                            mxcore::names::source_bit_rate})
        read_props.erase(key);
    EXPECT_TRUE(read_props.equals(tone_props)) << read_props.to_string();
    run_importer(*reader);
    EXPECT_EQ(payload(read_proxy.outputs["audio"]), payload(tone_frames));

    const std::string second = path("copie réussie ü 音.wav");
    fake_proxy export2_proxy;
    media_ptr exporter2 = make(mxmedia::wav_exporter_id, url_cfg(second), export2_proxy);
    run_exporter(*exporter2, export2_proxy, read_props, read_proxy.outputs["audio"]);
    // The whole file matches, so nothing is lost or added in the header when a WAV file is read
    // and written again.
    EXPECT_EQ(read_file(fs::u8path(second)), read_file(first));
    EXPECT_EQ(files().size(), 2u);  // no temporary file left
}

TEST_F(media_plugins, odd_payload_gets_a_pad_byte_and_reads_back)
{
    fake_proxy source_proxy;
    // 0.0025 s at 2000 Hz is 5 samples of one byte, an odd payload.
    media_ptr source = make(mxmedia::signal_importer_id, url_cfg("test:tone?channels=1&bits=8&seconds=0.0025&rate=2000"),
                            source_proxy);
    run_importer(*source);
    ASSERT_EQ(payload(source_proxy.outputs["audio"]).size(), 5u);
    fake_proxy export_proxy;
    media_ptr exporter = make(mxmedia::wav_exporter_id, url_cfg(path("odd.wav")), export_proxy);
    run_exporter(*exporter, export_proxy, source->get_out_node_const("audio")->get_current(),
                 source_proxy.outputs["audio"]);
    const std::string file = read_file(path("odd.wav"));
    // 44 bytes of plain header, 5 of payload and 1 of padding, since RIFF chunks are aligned to 2
    // bytes. The payload compared below has 5 bytes, so the pad is not counted in the declared
    // data size.
    EXPECT_EQ(file.size(), 44u + 6u);
    EXPECT_EQ(wav_payload(file), payload(source_proxy.outputs["audio"]));
}

TEST_F(media_plugins, bars_to_y4m_and_y4m_to_y4m_are_identical)
{
    fake_proxy source_proxy;
    // 0.2 s at 25 pictures a second gives 5 pictures of 64 * 32 * 3 / 2 = 3072 bytes.
    media_ptr source = make(mxmedia::signal_importer_id, url_cfg("test:bars?width=64&height=32&rate=25&seconds=0.2"),
                            source_proxy);
    const mxcore::properties bars_props = source->get_out_node_const("video")->get_current();
    run_importer(*source);
    const auto& frames = source_proxy.outputs["video"];
    ASSERT_EQ(frames.size(), 6u);  // 5 pictures and the end

    fake_proxy export_proxy;
    media_ptr exporter = make(mxmedia::y4m_exporter_id, url_cfg(path("bars.y4m")), export_proxy);
    run_exporter(*exporter, export_proxy, bars_props, frames);
    const std::string first = read_file(path("bars.y4m"));
    EXPECT_EQ(first.substr(0, first.find('\n')), "YUV4MPEG2 W64 H32 F25:1 Ip C420jpeg");

    fake_proxy read_proxy;
    media_ptr reader = make(mxmedia::y4m_importer_id, url_cfg(path("bars.y4m")), read_proxy);
    const mxcore::properties read_props = reader->get_out_node_const("video")->get_current();
    EXPECT_EQ(read_props.get_string_value(mxcore::names::pixel_format), "yuv420p");
    EXPECT_EQ(read_props.get_int_value(mxcore::names::frame_rate_num, 0), 25);
    run_importer(*reader);
    EXPECT_EQ(payload(read_proxy.outputs["video"]), payload(frames));
    // The importer derives times from the picture's index and the header's rate: index 2 at 25 a
    // second is 2 / 25 = 0.08 s.
    EXPECT_EQ(read_proxy.outputs["video"][2]->get_properties().get_real_value(mxcore::names::play_time, 0), 0.08);

    fake_proxy export2_proxy;
    media_ptr exporter2 = make(mxmedia::y4m_exporter_id, url_cfg(path("copy.y4m")), export2_proxy);
    run_exporter(*exporter2, export2_proxy, read_props, read_proxy.outputs["video"]);
    EXPECT_EQ(read_file(path("copy.y4m")), first);
}

TEST_F(media_plugins, truncated_y4m_fails_and_leaves_no_output)
{
    const std::string picture(8 * 4 * 3 / 2, 'p');
    // The second frame line carries a parameter, which the reader must skip to reach the picture.
    // Only 20 of that picture's 48 bytes follow.
    write_file(path("cut.y4m"), "YUV4MPEG2 W8 H4 F25:1\nFRAME\n" + picture + "FRAME Ip\n" + picture.substr(0, 20));
    mxcore::report_capture capture;
    fake_proxy proxy;
    media_ptr reader = make(mxmedia::y4m_importer_id, url_cfg(path("cut.y4m")), proxy);
    ASSERT_TRUE(reader->init());
    // The first step delivers the complete picture. The second throws, but before that it writes
    // an end of stream marked with an error, so that a consumer waiting for frames can tell
    // failure from a normal end.
    EXPECT_TRUE(reader->process());
    EXPECT_THROW(reader->process(), mxbase::es::call);
    // Frames are counted from 0, so the second picture is frame 1.
    EXPECT_TRUE(capture.has_report("frame 1: truncated"));
    const auto& frames = proxy.outputs["video"];
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1]->get_signal(), mxcore::frame_signal_end_of_stream);
    EXPECT_TRUE(frames[1]->get_properties().is_present(mxcore::names::stream_error));

    fake_proxy export_proxy;
    // Driven by hand rather than through run_exporter, because the exception has to be caught at
    // one particular step.
    media_ptr exporter = make(mxmedia::y4m_exporter_id, url_cfg(path("out.y4m")), export_proxy);
    ASSERT_TRUE(exporter->evaluate_in_node("in", reader->get_out_node_const("video")->get_current(), 0).empty());
    ASSERT_TRUE(exporter->connect_in_node("in", "b"));
    ASSERT_TRUE(exporter->init());
    export_proxy.inputs["in"].assign(frames.begin(), frames.end());
    EXPECT_TRUE(exporter->process());
    // An end of stream that carries stream_error must not complete the file: the exporter throws
    // instead of putting its output in place.
    EXPECT_THROW(exporter->process(), mxbase::es::call);
    // The exporter is still alive here, so its partial output has to be gone as soon as the error
    // is raised, not only on destruction.
    EXPECT_EQ(files(), std::vector<std::string>{"cut.y4m"});
}

TEST_F(media_plugins, stopped_export_leaves_no_file)
{
    fake_proxy source_proxy;
    media_ptr source = make(mxmedia::signal_importer_id, url_cfg("test:tone?seconds=2"), source_proxy);
    run_importer(*source);
    auto frames = source_proxy.outputs["audio"];
    // Without this frame the exporter has no sign that the stream is complete.
    frames.pop_back();  // no end of stream
    const mxcore::properties props = source->get_out_node_const("audio")->get_current();
    {
        // The input is shut down (null frame) before the end.
        fake_proxy proxy;
        media_ptr exporter = make(mxmedia::wav_exporter_id, url_cfg(path("a.wav")), proxy);
        run_exporter(*exporter, proxy, props, frames);
        // Checked inside the scope: ending on a null frame already removes the partial output,
        // before the destructor runs.
        EXPECT_TRUE(files().empty());
    }
    {
        // Destroyed in the middle.
        fake_proxy proxy;
        media_ptr exporter = make(mxmedia::wav_exporter_id, url_cfg(path("b.wav")), proxy);
        ASSERT_TRUE(exporter->evaluate_in_node("in", props, 0).empty());
        ASSERT_TRUE(exporter->connect_in_node("in", "b"));
        ASSERT_TRUE(exporter->init());
        // begin() + 3 is valid only while the two-second tone yields at least three data frames.
        proxy.inputs["in"].assign(frames.begin(), frames.begin() + 3);
        // Exactly as many steps as queued frames. A fourth would read a null frame and take the
        // shut-down path of the block above.
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(exporter->process());
        // Nothing is at the target before the end.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(path("b.wav"))));
    }
    // Outside the block, so the exporter has been destroyed; its destructor has to remove what it
    // had written.
    EXPECT_TRUE(files().empty());
}

// The Y4M exporter writes only pictures its own importer reads back: init()
// refuses a size past the importer's pixel limit and leaves no file.
TEST_F(media_plugins, y4m_exporter_refuses_pictures_the_importer_cannot_read)
{
    struct size_case {
        int64_t width, height;
        bool written;
    };
    // The limit is on the area, not on one side: 8192 * 8192 and 16384 * 4096 are both 67108864
    // pixels and pass, while one more column, 8193 * 8192 = 67117056, is refused.
    const size_case cases[] = {{8192, 8192, true}, {16384, 4096, true}, {8193, 8192, false}, {16384, 16384, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        fake_proxy proxy;
        const std::string file = path("big.y4m");
        media_ptr exporter = make(mxmedia::y4m_exporter_id, url_cfg(file), proxy);
        const mxcore::properties props{{"media-type", new mxcore::property_fourcc(mxcore::names::media_video)},
                                       {"width", new mxcore::property_int(c.width)},
                                       {"height", new mxcore::property_int(c.height)},
                                       {"pixel-format", new mxcore::property_string("gray")},
                                       {"frame-rate", new mxcore::property_real(25.0)}};
        // The in node accepts every one of these sizes; the refusal comes only from init().
        ASSERT_TRUE(exporter->evaluate_in_node("in", props, 0).empty());
        ASSERT_TRUE(exporter->connect_in_node("in", "b"));
        exporter->update();
        ASSERT_EQ(exporter->init(), c.written);
        if (!c.written) {
            EXPECT_TRUE(files().empty());
            continue;
        }
        // A header alone: no picture of that size is made.
        frame_ptr end(new mxcore::standard_frame);
        end->set_signal(mxcore::frame_signal_end_of_stream);
        proxy.inputs["in"].push_back(end);
        while (exporter->process()) {
        }
        fake_proxy read_proxy;
        // make() runs update(), which parses the header, so a size the importer refuses would
        // throw here.
        media_ptr reader = make(mxmedia::y4m_importer_id, url_cfg(file), read_proxy);
        EXPECT_EQ(reader->get_out_node_const("video")->get_current().get_int_value("width", 0), c.width);
        // The next case may expect an empty folder and uses the same name.
        fs::remove(file);
    }
}

TEST_F(media_plugins, malformed_and_missing_sources_raise_naming_the_file)
{
    // The length is given because the literal holds zero bytes that would otherwise end the
    // string. The four zeros added are the fmt chunk's size, so the chunk is declared with 0
    // bytes.
    write_file(path("bad file.wav"), std::string("RIFF\x10\0\0\0WAVEfmt ", 16) + std::string(4, '\0'));
    // 100000 * 2 is only 200000 pixels, far below the area limit, so this header is refused for
    // the length of one side.
    write_file(path("bad.y4m"), "YUV4MPEG2 W100000 H2 F25:1\n");
    // Importer id, then the source and a part of the message expected for it.
    const std::pair<const char*, std::pair<std::string, std::string>> cases[] = {
        {mxmedia::wav_importer_id, {path("bad file.wav"), "fmt chunk too short"}},
        {mxmedia::wav_importer_id, {path("missing.wav"), "cannot be read"}},
        {mxmedia::y4m_importer_id, {path("bad.y4m"), "picture size 100000x2 is too large"}},
        {mxmedia::y4m_importer_id, {path("missing.y4m"), "empty or unreadable"}},
        {mxmedia::signal_importer_id, {"test:tone?bits=12", "key 'bits'"}},
    };
    for (const auto& [id, c] : cases) {
        SCOPED_TRACE(c.first);
        // A new capture for each case, so the count below covers that case alone.
        mxcore::report_capture capture;
        media_ptr p = mxbase::ptr_dynamic_cast<mxcore::media>(db_.create_plugin(id, "p"));
        try {
            p->configure(url_cfg(c.first));
            p->update();
            // Reached only if update() accepts the source. It records a failure without leaving
            // the loop, so the other cases still run.
            ADD_FAILURE() << "no error";
        } catch (const mxbase::es::arg& e) {
            EXPECT_NE(e.message().find(c.first), std::string::npos) << e.message();
            EXPECT_NE(e.message().find(c.second), std::string::npos) << e.message();
        }
        // One failure gives one report: the layers the exception passes through must not report it
        // again.
        EXPECT_EQ(capture.report_count("media"), 1u);
    }
}

TEST_F(media_plugins, wav_data_size_past_the_end_reads_what_is_there)
{
    mxmedia::wav_format f;
    f.channels = 2;
    f.bits_per_sample = 16;
    f.sample_rate = 8000;
    // With this value the real length comes from the file itself, and running past the end is
    // reported but is not an error. A definite size that is too large is refused instead, as the
    // last test shows.
    std::vector<uint8_t> header = mxmedia::build_wav_header(f, 0xFFFFFFFFu);  // size left open by a stream
    std::string file(header.begin(), header.end());
    // 20003 bytes: the last 3 do not fill a sample frame of 4 and must be dropped.
    file += std::string(4 * 5000 + 3, 'a');  // 5000 sample frames and a partial one
    write_file(path("cut.wav"), file);
    mxcore::report_capture capture;
    fake_proxy proxy;
    media_ptr reader = make(mxmedia::wav_importer_id, url_cfg(path("cut.wav")), proxy);
    // The report is made while make() updates the plugin, before any frame is read.
    EXPECT_TRUE(capture.has_report("data chunk runs past the end of the file"));
    run_importer(*reader);
    const auto& frames = proxy.outputs["audio"];
    // One frame (up to 64 KiB) of the whole sample frames, then the end.
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0]->data_size(), 5000u * 4);
    EXPECT_EQ(frames[0]->get_properties().get_real_value(mxcore::names::duration, 0), 5000.0 / 8000.0);
}

TEST_F(media_plugins, exporter_requirements_follow_the_configuration)
{
    fake_proxy proxy;
    mxcore::properties cfg = url_cfg(path("x.wav"));
    cfg["sample-rate"] = new mxcore::property_int(44100);
    media_ptr exporter = make(mxmedia::wav_exporter_id, cfg, proxy);
    const auto group = exporter->get_in_node_const("in")->get_active_requirement_groups().at("default");
    ASSERT_TRUE(group);
    // A value set in the configuration becomes an equality constraint on the in node, so only
    // streams with that rate are accepted.
    EXPECT_EQ(group->get_constraint("sample-rate")->kind(), mxcore::constraint::kind_equal);

    mxcore::properties offer{{"media-type", new mxcore::property_fourcc(mxcore::names::media_audio)},
                             {"sample-rate", new mxcore::property_int(48000)},
                             {"channel-count", new mxcore::property_int(2)},
                             {"bit-depth", new mxcore::property_int(16)},
                             {"sample-format", new mxcore::property_string("int")}};
    // The offer differs from the configuration in its rate alone, and the answer is one set of
    // properties asking for 44100.
    const auto needed = exporter->evaluate_in_node("in", offer, 0);
    ASSERT_EQ(needed.size(), 1u);
    EXPECT_EQ(needed[0].get_int_value("sample-rate", 0), 44100);
    offer["sample-rate"] = new mxcore::property_int(44100);
    EXPECT_TRUE(exporter->evaluate_in_node("in", offer, 0).empty());
    offer["media-type"] = new mxcore::property_fourcc(mxcore::names::media_video);
    EXPECT_FALSE(exporter->evaluate_in_node("in", offer, 0).empty());

    // The same configuration again keeps the group object; a change makes a new one.
    exporter->configure(cfg);
    exporter->update();
    // Compares pointers, not contents: whoever holds the group can tell from its identity that
    // nothing has changed. The reference kept in 'group' also prevents a new group from reusing
    // its address, so the inequality below is reliable.
    EXPECT_EQ(exporter->get_in_node_const("in")->get_active_requirement_groups().at("default"), group);
    cfg["bit-depth"] = new mxcore::property_int(24);
    exporter->configure(cfg);
    exporter->update();
    const auto changed = exporter->get_in_node_const("in")->get_active_requirement_groups().at("default");
    EXPECT_NE(changed, group);
    EXPECT_EQ(changed->get_constraint("bit-depth")->kind(), mxcore::constraint::kind_equal);
}

TEST_F(media_plugins, preflight_accepts_only_what_it_reads)
{
    mxmedia::wav_format f;
    f.channels = 1;
    f.bits_per_sample = 16;
    f.sample_rate = 8000;
    // Two bytes of data, one mono sample of 16 bits, which the "zz" below supplies.
    const auto header = mxmedia::build_wav_header(f, 2);
    write_file(path("a.wav"), std::string(header.begin(), header.end()) + "zz");
    write_file(path("a.y4m"), "YUV4MPEG2 W2 H2 F1:1\n");
    // Starts like a WAV file but has no fmt chunk, so looking at the RIFF and WAVE marks alone
    // would wrongly accept it.
    write_file(path("junk.wav"), "RIFF....WAVEjunk");

    // A new importer for each question, never configured: preflight has to decide from the reader
    // alone. It must also answer false, not throw, for a missing file or a URL of another kind.
    auto accepts = [this](const char* id, const std::string& url) {
        auto p = mxbase::ptr_dynamic_cast<mxcore::importer>(db_.create_plugin(id, "p"));
        return p->preflight("in", mxcore::ioutil::get_reader_for_url(url, db_));
    };
    EXPECT_TRUE(accepts(mxmedia::wav_importer_id, path("a.wav")));
    EXPECT_FALSE(accepts(mxmedia::wav_importer_id, path("a.y4m")));
    EXPECT_FALSE(accepts(mxmedia::wav_importer_id, path("junk.wav")));
    EXPECT_FALSE(accepts(mxmedia::wav_importer_id, "test:tone"));
    EXPECT_TRUE(accepts(mxmedia::y4m_importer_id, path("a.y4m")));
    EXPECT_FALSE(accepts(mxmedia::y4m_importer_id, path("a.wav")));
    EXPECT_FALSE(accepts(mxmedia::y4m_importer_id, path("missing.y4m")));
    EXPECT_TRUE(accepts(mxmedia::signal_importer_id, "test:tone?freq=100"));
    EXPECT_TRUE(accepts(mxmedia::signal_importer_id, "test:bars"));
    EXPECT_FALSE(accepts(mxmedia::signal_importer_id, "test:noise"));
    EXPECT_FALSE(accepts(mxmedia::signal_importer_id, path("a.wav")));
}

TEST_F(media_plugins, null_exporter_counts)
{
    fake_proxy source_proxy;
    media_ptr source = make(mxmedia::signal_importer_id, url_cfg("test:bars?width=16&height=16&seconds=0.2"),
                            source_proxy);
    run_importer(*source);
    fake_proxy proxy;
    // This exporter writes no file, so it needs no URL and runs on an empty configuration.
    media_ptr sink = make(mxmedia::null_exporter_id, mxcore::properties(), proxy);
    run_exporter(*sink, proxy, source->get_out_node_const("video")->get_current(), source_proxy.outputs["video"]);
    auto& counts = dynamic_cast<mxcore::stream_counts&>(*sink);
    // Only pictures count: the end-of-stream frame sets stream_ended() but is not a sixth frame.
    // The bytes are 5 * 384 = 1920.
    EXPECT_EQ(counts.frames_received(), 5);
    EXPECT_EQ(counts.bytes_received(), 5 * 16 * 16 * 3 / 2);
    EXPECT_TRUE(counts.stream_ended());
}

} // namespace

namespace {

// The counterpart of the open size above: here the header states a definite length that the file
// does not have.
TEST(wav_truncation, a_declared_size_past_the_end_is_a_truncated_file)
{
    mxmedia::wav_format f;
    f.channels = 2;
    f.bits_per_sample = 16;
    f.sample_rate = 8000;
    // 4000 bytes at 4 a sample frame are the 1000 claimed; the 400 bytes written below hold only
    // 100.
    std::vector<uint8_t> header = mxmedia::build_wav_header(f, 4000);  // claims 1000 sample frames
    std::string file(header.begin(), header.end());
    file += std::string(400, 'a');
    const auto path = std::filesystem::temp_directory_path() / "mxencode-cut-wav-test.wav";
    {
        std::ofstream out(path, std::ios::binary);
        out << file;
    }
    mxcore::plugin_db db;
    mxmedia::register_media_plugins(db);
    mxcore::report_capture capture;
    auto plugin = mxbase::ptr_dynamic_cast<mxcore::media>(db.create_plugin(mxmedia::wav_importer_id, "cut"));
    ASSERT_TRUE(plugin);
    try {
        plugin->configure(mxcore::properties{{"url", new mxcore::property_string(path.string())}});
        // The check compares the declared size with the file's length, so the error comes at
        // configuration, before a run has started or produced any frame.
        plugin->update();
        ADD_FAILURE() << "a truncated file was accepted";
    } catch (const mxbase::es::error& e) {
        EXPECT_NE(e.message().find("truncated"), std::string::npos) << e.message();
        EXPECT_NE(e.message().find("mxencode-cut-wav-test.wav"), std::string::npos) << e.message();
    }
    std::filesystem::remove(path);
}

} // namespace
