// Files of each container kind cut at offsets spread over their size, read
// through the container importer into WAV and Y4M files: a run either fails,
// leaving no output, or its outputs hold everything the uncut file gives.
#include "av_fixture.h"

#include "mxbase/es.h"

#include <cctype>
#include <map>

namespace av_test {
namespace {

struct container_case {
    const char* file;
    const char* container;
    std::vector<const char*> audio_encoders;  // the first this libavcodec has; none: no audio
    std::vector<const char*> video_encoders;
    muxer_options options;
    // Long enough for the file to have several pages or clusters.
    double seconds = 0.5;
};

class truncation : public av_run {
protected:
    // The outputs of one run: node name to the bytes its exporter wrote.
    using outputs = std::map<std::string, std::string>;

    // Reads `source` into one WAV or Y4M file per node in `nodes`. True with
    // the files' bytes when the run succeeds; false with `failure` when it
    // fails (the graph refusing the file counts as failing).
    bool export_streams(const std::string& source, const std::vector<std::string>& nodes, outputs& out,
                        std::string& failure)
    {
        out.clear();
        std::map<std::string, std::string> files;
        try {
            mxencode::graph g("g", db_);
            const std::string src = g.add_plugin(mxav::av_importer_id, "test", url_of(source), "src");
            for (const std::string& node : nodes) {
                const bool audio = node.starts_with("audio");
                files[node] = path(node + (audio ? ".wav" : ".y4m"));
                fs::remove(fs::u8path(files[node]));
                const std::string dst = g.add_plugin(audio ? mxmedia::wav_exporter_id : mxmedia::y4m_exporter_id,
                                                     "test", url_of(files[node]), "dst-" + node);
                // A cut may leave a stream without what a decoder needs.
                if (!g.connect(src, node, dst, "in", 2)) {
                    failure = "cannot connect " + node + " of " + source;
                    return false;
                }
            }
            mxencode::runtimecontroller_push controller;
            if (!controller.run(&g, nullptr)) {
                failure = controller.get_failure();
                for (const auto& [node, file] : files)
                    EXPECT_FALSE(fs::exists(fs::u8path(file))) << "a failed run left " << file;
                return false;
            }
        } catch (const mxbase::es::error& e) {
            failure = e.message();
            return false;
        }
        for (const auto& [node, file] : files)
            out[node] = read_bytes(file);
        return true;
    }

    // The node names the importer offers for `source`, none when it refuses it.
    std::vector<std::string> nodes_of(const std::string& source)
    {
        std::vector<std::string> names;
        try {
            for (const auto& node : importer(source)->get_out_nodes())
                names.push_back(node->get_id());
        } catch (const mxbase::es::error&) {
        }
        return names;
    }
};

const char* first_encoder(const std::vector<const char*>& names)
{
    for (const char* name : names)
        if (has_encoder(name))
            return name;
    return nullptr;
}

// One container kind a case, so each stays short.
class truncation_of : public truncation, public ::testing::WithParamInterface<container_case> {};

const container_case container_cases[] = {
    {"t.mkv", "matroska", {"flac"}, {"ffv1"}, {}},
    {"t.webm", "webm", {"libopus", "libvorbis"}, {"libvpx", "libvpx-vp9"}, {}},
    {"t.mp4", "mp4", {"aac"}, {"libx264", "mpeg4"}, {}},
    {"fast.mp4", "mp4", {"aac"}, {"libx264", "mpeg4"}, {{"movflags", "faststart"}}},
    {"t.mov", "mov", {"pcm_s16le"}, {"mpeg4"}, {{"movflags", "faststart"}}},
    {"t.m4a", "ipod", {"aac"}, {}, {}},
    {"t.ogg", "ogg", {"libvorbis"}, {}, {}, 2.0},
    {"t.opus", "ogg", {"libopus"}, {}, {}, 2.0},
    {"t.flac", "flac", {"flac"}, {}, {}},
    {"t.mp3", "mp3", {"libmp3lame"}, {}, {}},
    // Without the header frame that declares the length.
    {"bare.mp3", "mp3", {"libmp3lame"}, {}, {{"write_xing", "0"}}},
    {"t.wav", "wav", {"pcm_s16le"}, {}, {}},
};

TEST_P(truncation_of, a_cut_file_fails_or_gives_everything_the_whole_file_gives)
{
    const container_case& c = GetParam();
    constexpr int cuts = 20;
    const char* audio = first_encoder(c.audio_encoders);
    const char* video = first_encoder(c.video_encoders);
    if ((!c.audio_encoders.empty() && !audio) || (!c.video_encoders.empty() && !video))
        GTEST_SKIP() << c.file << ": no encoder";
    std::string error;
    made_media made;
    ASSERT_TRUE(make_media(path(c.file), c.container, {audio ? audio : "", 48000, 1, c.seconds},
                           {video ? video : "", 32, 16, 12, 24, "yuv420p"}, made, error, c.options))
        << error;
    const std::string whole = read_bytes(path(c.file));
    const std::vector<std::string> nodes = nodes_of(path(c.file));
    ASSERT_EQ(nodes.size(), std::size_t(audio ? 1 : 0) + std::size_t(video ? 1 : 0));
    outputs expected;
    std::string failure;
    ASSERT_TRUE(export_streams(path(c.file), nodes, expected, failure)) << failure;

    const std::string cut_name = std::string("cut-") + c.file;
    for (int k = 1; k <= cuts; ++k) {
        // Offsets spread over the file, the last one byte short of it.
        const std::size_t at = k < cuts ? whole.size() * std::size_t(k) / cuts : whole.size() - 1;
        {
            std::ofstream out(fs::u8path(path(cut_name)), std::ios::binary | std::ios::trunc);
            out.write(whole.data(), std::streamsize(at));
        }
        outputs got;
        if (!export_streams(path(cut_name), nodes, got, failure)) {
            // The importer names the file; a last packet cut inside, which
            // the container cannot tell, fails its decoder.
            EXPECT_TRUE(failure.find(cut_name) != std::string::npos ||
                        failure.find("cannot be decoded") != std::string::npos)
                << at << ": " << failure;
            continue;
        }
        for (const auto& [node, bytes] : expected)
            EXPECT_TRUE(got[node] == bytes) << c.file << " cut at " << at << " of " << whole.size() << ": "
                                            << node << " gave " << got[node].size() << " bytes, "
                                            << bytes.size() << " from the whole file";
    }
}

// Damage to a container's framing that the demuxer steps over without a
// word, so that a cut after it would go unseen too.
struct framing_case {
    const char* name;
    const char* container;
    const char* encoder;
    muxer_options options;
    // Changes the made file's bytes; false when they are not as expected.
    bool (*damage)(std::string& bytes);
    const char* failure;
};

// The Matroska Segment element after the EBML header: its id's offset.
std::size_t segment_at(const std::string& bytes) { return bytes.find("\x18\x53\x80\x67"); }

bool shorten_segment(std::string& bytes)
{
    // The muxer writes the segment's size in eight bytes.
    const std::size_t at = segment_at(bytes);
    if (at == std::string::npos || uint8_t(bytes[at + 4]) != 0x01 || bytes.size() < at + 12 + 200)
        return false;
    const uint64_t shorter = bytes.size() - (at + 12) - 100;
    for (int i = 0; i < 7; ++i)
        bytes[at + 5 + std::size_t(i)] = char(shorter >> (8 * (6 - i)));
    return true;
}

bool break_segment_id(std::string& bytes)
{
    const std::size_t at = segment_at(bytes);
    if (at == std::string::npos)
        return false;
    bytes[at + 1] = 0;
    return true;
}

bool break_mp3_frame_header(std::string& bytes)
{
    // The header of a frame in the middle: the sync of one of the later ones.
    std::size_t at = bytes.size() / 2;
    while (at + 1 < bytes.size() && !(uint8_t(bytes[at]) == 0xFF && (uint8_t(bytes[at + 1]) & 0xE0) == 0xE0))
        ++at;
    if (at + 4 > bytes.size())
        return false;
    bytes.replace(at, 4, "junk");
    return true;
}

bool cut_riff_chunk(std::string& bytes)
{
    // The file ends where its index starts, after whole chunks of data,
    // before the end its RIFF header declares.
    const std::size_t index_at = bytes.rfind("idx1");
    if (bytes.compare(0, 4, "RIFF") != 0 || index_at == std::string::npos)
        return false;
    bytes.resize(index_at);
    return true;
}

class damaged_framing : public truncation, public ::testing::WithParamInterface<framing_case> {};

const framing_case framing_cases[] = {
    {"segment_shorter_than_the_file", "matroska", "flac", {}, shorten_segment, "segment ends at byte"},
    {"segment_id_damaged", "matroska", "flac", {}, break_segment_id, "no segment follows the EBML header"},
    {"mp3_frame_header_damaged", "mp3", "libmp3lame", {{"write_xing", "0"}}, break_mp3_frame_header,
     "without a frame header"},
    {"avi_cut_inside_its_riff_chunk", "avi", "pcm_s16le", {}, cut_riff_chunk, "inside its RIFF chunk"},
};

TEST_P(damaged_framing, fails_the_stream)
{
    const framing_case& c = GetParam();
    if (!has_encoder(c.encoder))
        GTEST_SKIP() << c.encoder << ": no encoder";
    made_media made;
    std::string error;
    ASSERT_TRUE(make_media(path("made"), c.container, {c.encoder, 48000, 1, 0.5}, {}, made, error, c.options))
        << error;
    std::string bytes = read_bytes(path("made"));
    ASSERT_TRUE(c.damage(bytes));
    {
        std::ofstream out(fs::u8path(path("damaged")), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), std::streamsize(bytes.size()));
    }
    outputs got;
    std::string failure;
    EXPECT_FALSE(export_streams(path("damaged"), {"audio"}, got, failure));
    EXPECT_NE(failure.find(c.failure), std::string::npos) << failure;
}

INSTANTIATE_TEST_SUITE_P(containers, damaged_framing, ::testing::ValuesIn(framing_cases),
                         [](const ::testing::TestParamInfo<framing_case>& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(containers, truncation_of, ::testing::ValuesIn(container_cases),
                         [](const ::testing::TestParamInfo<container_case>& info) {
                             std::string name = info.param.file;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

} // namespace
} // namespace av_test
