// Whole jobs through a graph run by the push controller: each plugin on its
// proxy thread, frames through real buffers, output files in place at the end.
#include "wav_files.h"
#include "media/media_plugins.h"
#include "media/test_signal.h"
#include "media/wav_format.h"

#include "mxbase/file.h"
#include "mxcore/names.h"
#include "mxcore/plugin_db.h"
#include "mxcore/report.h"
#include "mxencode/graph.h"
#include "mxencode/runtimecontroller_push.h"
#include "support/test_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using media_test_files::read_file;

using media_test_files::wav_payload;

// One property is enough for both ends of a job: the source reads its URL from it and the exporter
// its target.
mxcore::properties url_cfg(const std::string& url)
{
    return mxcore::properties{{mxcore::names::url, new mxcore::property_string(url)}};
}

// Each test gets an empty folder of its own, so a test may count the files left in it.
class graph_run : public ::testing::Test {
protected:
    void SetUp() override
    {
        mxmedia::register_media_plugins(db_);
        dir_ = test_support::fresh_test_folder("mxmedia-run");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The UTF-8 text goes through u8path and back, so a name such as "copie é.wav" does not depend
    // on the platform's narrow encoding.
    std::string path(const std::string& name) const { return mxbase::fileutil::path_to_utf8(dir_ / fs::u8path(name)); }

    // Runs importer -> exporter; the run's result.
    bool run(const char* importer, const std::string& from, const char* node, const char* exporter,
             const std::string& to, std::string* failure = nullptr)
    {
        mxencode::graph g("g", db_);
        const std::string src = g.add_plugin(importer, "test", url_cfg(from), "src");
        const std::string dst = g.add_plugin(exporter, "test", url_cfg(to), "dst");
        // EXPECT rather than ASSERT: a fatal assertion returns without a value, which a function
        // returning bool does not allow.
        EXPECT_TRUE(g.connect(src, node, dst, "in", 0));
        mxencode::runtimecontroller_push controller;
        const bool ok = controller.run(&g, nullptr);
        if (failure)
            *failure = controller.get_failure();
        return ok;
    }

    mxcore::plugin_db db_;
    fs::path dir_;
};

TEST_F(graph_run, tone_to_wav_then_wav_to_wav)
{
    const std::string url = "test:tone?freq=1000&rate=44100&channels=2&bits=16&seconds=1";
    ASSERT_TRUE(run(mxmedia::signal_importer_id, url, "audio", mxmedia::wav_exporter_id, path("tone.wav")));

    mxmedia::test_signal signal;
    std::string error;
    ASSERT_TRUE(mxmedia::parse_test_url(url, signal, error));
    // 44100 sample frames of 2 channels with 2 bytes each, so 4 bytes a sample frame and 176400
    // bytes in all.
    std::vector<uint8_t> expected(44100 * 4);
    mxmedia::generate_tone(signal, 0, 44100, expected.data());
    const std::string first = read_file(path("tone.wav"));
    EXPECT_EQ(wav_payload(first), std::string(expected.begin(), expected.end()));

    // The second job reads a file instead of generating samples. Comparing whole files, not just
    // payloads, also proves that the header comes out the same.
    ASSERT_TRUE(run(mxmedia::wav_importer_id, path("tone.wav"), "audio", mxmedia::wav_exporter_id,
                    path("copie é.wav")));
    EXPECT_EQ(read_file(fs::u8path(path("copie é.wav"))), first);
}

TEST_F(graph_run, bars_to_y4m_then_y4m_to_y4m)
{
    ASSERT_TRUE(run(mxmedia::signal_importer_id, "test:bars?width=64&height=48&seconds=1", "video",
                    mxmedia::y4m_exporter_id, path("bars.y4m")));
    const std::string first = read_file(path("bars.y4m"));
    // The header line takes 36 bytes with its newline. Each of the 25 pictures adds the 6 bytes of
    // "FRAME\n" and 64 * 48 * 3 / 2 = 4608 bytes, so the file has 115386 bytes.
    EXPECT_EQ(first.size(), 36 + 25 * (6 + 64 * 48 * 3 / 2)) << first.substr(0, 40);
    ASSERT_TRUE(run(mxmedia::y4m_importer_id, path("bars.y4m"), "video", mxmedia::y4m_exporter_id, path("copy.y4m")));
    EXPECT_EQ(read_file(path("copy.y4m")), first);
}

TEST_F(graph_run, a_truncated_input_fails_the_run_and_writes_nothing)
{
    const std::string picture(8 * 4 * 3 / 2, 'p');
    {
        // The inner scope closes the stream, so the bytes are on disk before the importer opens
        // the file. The second picture has 7 of its 48 bytes.
        std::ofstream out(fs::u8path(path("cut.y4m")), std::ios::binary);
        out << "YUV4MPEG2 W8 H4 F25:1\nFRAME\n" << picture << "FRAME\n" << picture.substr(0, 7);
    }
    mxcore::report_capture capture;
    std::string failure;
    EXPECT_FALSE(run(mxmedia::y4m_importer_id, path("cut.y4m"), "video", mxmedia::y4m_exporter_id, path("out.y4m"),
                     &failure));
    // The importer meets the error on its own thread; the controller must carry the text out to
    // the caller.
    EXPECT_NE(failure.find("truncated"), std::string::npos) << failure;
    EXPECT_FALSE(fs::exists(fs::u8path(path("out.y4m"))));
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(dir_))
        files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1u);  // the input alone, no temporary file
}

} // namespace
