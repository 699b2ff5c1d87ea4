// The converters the transcode command's graph chooses for stock jobs, read
// from the drawing of the graph as it ran: the chain of plugin database ids
// from the importer to the exporter.
#include <gtest/gtest.h>

#include "commands.h"
#include "stock_plugins.h"

#include "media/wav_format.h"

#include "mxbase/file.h"
#include "mxcore/plugin_db.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The database id in a drawing's node name: between "egid:" and '#'.
std::string db_id_in(const std::string& name)
{
    // Without "egid:" the search for '#' starts at npos and fails too, so either missing mark
    // gives an empty id. The 5 skips "egid:" itself: egid:media/importer/wav#3 gives
    // media/importer/wav.
    const auto start = name.find("egid:");
    const auto end = name.find('#', start);
    return start == std::string::npos || end == std::string::npos ? std::string() : name.substr(start + 5, end - start - 5);
}

// The plugins along the links of a one-stream drawing, from the importer on.
std::vector<std::string> chain_in_drawing(const std::string& file)
{
    // The links are collected first and followed afterwards, so their order in the file does not
    // matter. Plugins are keyed by id without the number after '#', so two plugins of one id would
    // share an entry; this fits drawings where an id appears once.
    std::ifstream in(file);
    std::map<std::string, std::string> writer_of;               // buffer -> plugin
    std::map<std::string, std::vector<std::string>> readers_of;  // buffer -> plugins
    std::map<std::string, std::string> buffer_of;                // plugin -> the buffer it writes
    std::string importer;
    for (std::string line; std::getline(in, line);) {
        // Lines without an arrow are not links and are passed over. The 4 added below is the
        // length of " -> ".
        const auto arrow = line.find(" -> ");
        if (arrow == std::string::npos)
            continue;
        const std::string left = line.substr(0, arrow), right = line.substr(arrow + 4);
        if (left.rfind("\"out:", 0) == 0 && right.rfind("\"egid:buffer#", 0) == 0) {
            // Drops the opening quote and stops before the closing one, so whatever follows the
            // name on the line is left out: "egid:buffer#7" in quotes becomes egid:buffer#7.
            // Buffers keep their number, which tells them apart.
            const std::string buffer = right.substr(1, right.find('"', 1) - 1);
            writer_of[buffer] = db_id_in(left);
            buffer_of[db_id_in(left)] = buffer;
            if (db_id_in(left).rfind("media/importer/", 0) == 0)
                importer = db_id_in(left);
        } else if (left.rfind("\"egid:buffer#", 0) == 0 && right.rfind("\"in:", 0) == 0) {
            // A list, because several plugins may read one buffer; the walk below goes on just
            // where there is a single reader.
            readers_of[left.substr(1, left.find('"', 1) - 1)].push_back(db_id_in(right));
        }
    }
    std::vector<std::string> chain;
    // The walk ends at a plugin that writes no buffer, which is already in the chain by then. The
    // limit of 10 ends it as well if the links lead back to an id seen before, which would
    // otherwise loop forever.
    for (std::string at = importer; !at.empty() && chain.size() < 10;) {
        chain.push_back(at);
        const auto buffer = buffer_of.find(at);
        if (buffer == buffer_of.end())
            break;
        // A buffer nobody reads gets an empty list here. No reader or more than one leaves `at`
        // empty and ends the chain early, so the comparison in the test fails rather than
        // following an arbitrary branch.
        const auto& readers = readers_of[buffer->second];
        at = readers.size() == 1 ? readers.front() : std::string();
    }
    return chain;
}

class search_choice : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / "mxencode-tool-search-choice";
        // Clears what a run that never reached TearDown left behind; a folder that does not exist
        // is no error. The folder must exist before the two inputs are written into it.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        write_wav();
        write_y4m();
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return mxbase::fileutil::path_to_utf8(dir_ / name); }

    // 0.1 s of 44100 Hz stereo 16-bit.
    void write_wav() const
    {
        mxmedia::wav_format format;
        format.channels = 2;
        format.sample_rate = 44100;
        format.bits_per_sample = 16;
        format.valid_bits = 16;
        // Two channels of two bytes make 4 bytes a frame, so 4410 frames, 0.1 s at 44100 Hz, take
        // 17640 bytes.
        format.block_align = 4;
        std::vector<uint8_t> bytes = mxmedia::build_wav_header(format, 4410 * 4);
        for (int i = 0; i < 4410 * 4; ++i)
            bytes.push_back(uint8_t(i * 13));
        // The unnamed stream closes at the end of the statement, so the file is complete before a
        // job reads it.
        std::ofstream(path("in.wav"), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                               std::streamsize(bytes.size()));
    }

    // Five 64x48 4:2:0 pictures at 25 per second.
    void write_y4m() const
    {
        std::ostringstream out;
        out << "YUV4MPEG2 W64 H48 F25:1 Ip A1:1 C420jpeg\n";
        for (int f = 0; f < 5; ++f) {
            out << "FRAME\n";
            // 4:2:0 takes 3072 luma bytes and two chroma planes of 768, 4608 in all. The shift by
            // f * 7 makes the pictures differ.
            for (int i = 0; i < 64 * 48 * 3 / 2; ++i)
                out << char((i + f * 7) % 251);
        }
        std::ofstream(path("in.y4m"), std::ios::binary) << out.str();
    }

    fs::path dir_;
};

TEST_F(search_choice, stock_jobs_insert_the_same_converters)
{
    using o = mxencode_tool::output_options;
    // `set` is a plain function pointer, so the lambdas in the table cannot capture anything.
    // `chain` lists the ids in stream order, importer and exporter included. The WebM sound job
    // has a resampler because Opus does not take 44100 Hz.
    const struct {
        const char* input;
        const char* output;
        void (*set)(o&);
        std::vector<std::string> chain;
    } jobs[] = {
        {"in.wav", "a.flac", [](o&) {}, {"media/importer/wav", "media/dsp/encoder/flac", "media/exporter/av"}},
        {"in.wav", "a.mkv", [](o&) {}, {"media/importer/wav", "media/exporter/av"}},
        {"in.wav", "a.mp4", [](o&) {}, {"media/importer/wav", "media/dsp/encoder/aac", "media/exporter/av"}},
        {"in.wav", "a.ogg", [](o&) {}, {"media/importer/wav", "media/dsp/encoder/vorbis", "media/exporter/av"}},
        {"in.wav", "a.webm", [](o&) {},
         {"media/importer/wav", "media/dsp/resample", "media/dsp/encoder/opus", "media/exporter/av"}},
        {"in.wav", "b.wav",
         [](o& x) {
             x.sample_rate = 22050;
             x.channels = 1;
         },
         // Two changes of the sound: one converter makes both, rounding once.
         {"media/importer/wav", "media/dsp/pcm-convert", "media/exporter/wav"}},
        {"in.y4m", "v.mkv", [](o& x) { x.video_codec = "ffv1"; },
         {"media/importer/y4m", "media/dsp/encoder/ffv1", "media/exporter/av"}},
        {"in.y4m", "v.mp4", [](o&) {}, {"media/importer/y4m", "media/dsp/encoder/h264", "media/exporter/av"}},
        {"in.y4m", "v.webm", [](o&) {}, {"media/importer/y4m", "media/dsp/encoder/vp9", "media/exporter/av"}},
        {"in.y4m", "w.y4m",
         [](o& x) {
             x.pixel_format = "yuv422p";
             x.width = 32;
             x.height = 24;
         },
         {"media/importer/y4m", "media/dsp/pixel-format", "media/dsp/scale", "media/exporter/y4m"}},
    };
    // A build without the container and codec plugins has only the jobs
    // between WAV and Y4M files to choose chains for.
    mxcore::plugin_db db;
    mxencode_tool::register_stock_plugins(db);
    // The pattern is anchored at both ends, so an id that merely contains this one does not count
    // as known.
    const auto known = [&db](const std::string& id) { return !db.find_plugins("^" + id + "$").empty(); };
    for (const auto& job : jobs) {
        SCOPED_TRACE(job.output);
        if (!std::all_of(job.chain.begin(), job.chain.end(), known))
            continue;
        mxencode_tool::transcode_options options;
        options.input = path(job.input);
        mxencode_tool::output_options settings;
        job.set(settings);
        options.outputs.push_back({path(job.output), settings});
        options.quiet = true;
        options.force = true;
        options.dot = path("graph.dot");
        // The drawing has the same name for every job. A failed run leaves the test here, so the
        // drawing of the job before is not compared by mistake.
        ASSERT_EQ(mxencode_tool::run_transcode(options), mxencode_tool::exit_done);
        EXPECT_EQ(chain_in_drawing(path("graph.dot")), job.chain);
    }
}

} // namespace
