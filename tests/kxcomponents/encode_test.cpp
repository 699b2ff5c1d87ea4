// Encoders, packetizers and the exporter in real chains: raw media the test
// writes, encoded and written, then read back with libav.
#include "components_fixture.h"

#include "kxcomponents/two_pass_stats.h"

#include "mxbase/file.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <optional>

namespace {

using namespace kxcomponents_test;

// The temporary folder of this process pointed at a folder of the test's
// own while it lives, so that the statistics folders made meanwhile are the
// test's alone.
class own_temporary_folder {
public:
    // Redirects the variable for the whole process, so nothing else may rely on the temporary
    // folder while the object lives. Two such objects must end in reverse order of creation, or
    // the older value is lost; local variables ensure that.
    explicit own_temporary_folder(const std::filesystem::path& folder) : folder_(folder)
    {
        // The folder has to exist before the variable names it, and empty() would throw on a
        // missing one.
        std::filesystem::create_directories(folder_);
        // The text is copied at once, since the pointer from getenv may go stale when the variable
        // is changed below.
        if (const char* old = std::getenv(variable))
            old_ = old;
        mxbase::env::set_env(variable, mxbase::fileutil::path_to_utf8(folder_));
    }
    // Puts the variable back but leaves the folder on disk; deleting it is up to the test.
    ~own_temporary_folder()
    {
        // A variable that was unset before is removed again rather than set to an empty string,
        // which a reader could take for a folder name.
        if (old_)
            mxbase::env::set_env(variable, *old_);
        else
#if defined(_WIN32)
            _putenv_s(variable, "");
#else
            unsetenv(variable);
#endif
    }
    // Counts entries of any kind directly inside, so even an empty statistics folder left behind
    // makes this false.
    bool empty() const { return std::filesystem::is_empty(folder_); }

private:
    // The variable that names the folder for temporary files (Windows reads TMP first).
#if defined(_WIN32)
    static constexpr const char* variable = "TMP";
#else
    static constexpr const char* variable = "TMPDIR";
#endif
    std::filesystem::path folder_;
    // No value means the variable was not set, which differs from being set to empty text.
    std::optional<std::string> old_;
};

class Encode : public components_fixture {
protected:
    // Y4M pictures and WAV sound through the two encoders into the exporter.
    std::vector<item> av_chain(const char* video_encoder, std::map<std::string, std::string> video_options,
                               const char* audio_encoder, const char* exporter, const std::string& out) const
    {
        // The queue numbers wire the items together: importers fill 0 and 1, encoders turn 0 into
        // 2 and 1 into 3, and the exporter reads 2 and 3. Callers therefore pass 4 as the queue
        // limit.
        return {
            {impt, "y4mi", KX::CM::any_code, {none()}, {q(0, vide)}, {}, path("in.y4m"), ""},
            {impt, "wave", KX::CM::any_code, {none()}, {q(1, audi)}, {}, path("in.wav"), ""},
            {cmpr, video_encoder, vide, {q(0, vide)}, {q(2, vide)}, std::move(video_options), "", ""},
            {cmpr, audio_encoder, audi, {q(1, audi)}, {q(3, audi)}, {}, "", ""},
            {expt, exporter, KX::CM::any_code, {q(2, vide), q(3, audi)}, {none(), none()}, {}, "", out},
        };
    }
};

TEST_F(Encode, VideoAndAudioCodecsIntoEachContainer)
{
    // 25 pictures at 25 a second and 48000 samples at 48000 Hz both last exactly one second, which
    // the duration check below relies on.
    write_y4m(path("in.y4m"), 64, 48, 25, 25);
    write_wav(path("in.wav"), 48000, 2, 48000);
    const struct {
        const char* video;
        const char* audio;
        const char* exporter;
        const char* file;
        const char* video_codec;
        const char* audio_codec;
        // Worked out per row while the table is built, so a build without libx264 can still run
        // the ffv1 and flac row.
        std::string missing;
    } cases[] = {
        {"h264", "mp4a", "mp4f", "out.mp4", "h264", "aac", missing_encoder({"libx264", "aac"})},
        {"ffv1", "flac", "mkvf", "out.mkv", "ffv1", "flac", missing_encoder({"ffv1", "flac"})},
        {"h264", "opus", "mkvf", "opus.mkv", "h264", "opus", missing_encoder({"libx264", "opus"})},
    };
    // Collects the reasons instead of skipping at once, because GTEST_SKIP returns from the test
    // and would drop the remaining rows.
    std::string skipped;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        if (!c.missing.empty()) {
            skipped += std::string(skipped.empty() ? "" : "; ") + c.file + ": " + c.missing;
            continue;
        }
        // The preset option goes to ffv1 as well as to h264, so both encoder components have to
        // accept it.
        run(chain(av_chain(c.video, {{"preset", "ultrafast"}}, c.audio, c.exporter, path(c.file)), 4));
        const probed_file got = probe(path(c.file));
        // The stream counts are fatal checks because the lines below index element 0.
        ASSERT_EQ(got.video.size(), 1u);
        ASSERT_EQ(got.audio.size(), 1u);
        EXPECT_EQ(got.video[0].codec, c.video_codec);
        EXPECT_EQ(got.audio[0].codec, c.audio_codec);
        EXPECT_EQ(got.video[0].units, 25);
        EXPECT_EQ(got.video[0].width, 64);
        EXPECT_EQ(got.video[0].height, 48);
        EXPECT_EQ(got.audio[0].channels, 2);
        // The encoders' priming and padding may add up to a frame of samples.
        EXPECT_NEAR(static_cast<double>(got.audio[0].units), 48000.0, 2048.0);
        EXPECT_NEAR(got.duration, 1.0, 0.1);
    }
    // Reached after the loop, so the rows that could run have been checked. A check that failed
    // earlier still makes the test fail, not skip.
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
}

TEST_F(Encode, LosslessChainsAreBitExact)
{
    write_wav(path("in.wav"), 44100, 2, 10000);
    const struct {
        const char* encoder; // nullptr: raw samples straight to the exporter
        const char* exporter;
        // The first row covers the exporter's own sample path, the second adds an encoder in
        // between. Both output files are read again after the loop.
        const char* file;
    } cases[] = {{nullptr, "wavf", "out.wav"}, {"flac", "mkvf", "flac.mkv"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<item> items = {{impt, "wave", KX::CM::any_code, {none()}, {q(0, audi)}, {}, path("in.wav"), ""}};
        if (c.encoder)
            items.push_back({cmpr, c.encoder, audi, {q(0, audi)}, {q(1, audi)}, {}, "", ""});
        // The number of the queue the exporter reads. Without an encoder that is 0 and the chain
        // has 1 queue; with one it is 1 and the chain has 2, hence last + 1 below.
        const int last = c.encoder ? 1 : 0;
        items.push_back({expt, c.exporter, KX::CM::any_code, {q(last, audi)}, {none(), none()}, {}, "", path(c.file)});
        run(chain(items, static_cast<uint32_t>(last + 1)));
        const probed_file got = probe(path(c.file));
        ASSERT_EQ(got.audio.size(), 1u);
        // The count must be exact here, with no allowance for priming or padding: a lossless codec
        // has to give back 10000 samples per channel.
        EXPECT_EQ(got.audio[0].units, 10000);
    }
    // Compares 10000 samples of 2 channels at 2 bytes, 40000 bytes, and leaves the headers out, as
    // those may differ between writers.
    EXPECT_EQ(wav_samples(path("out.wav")), wav_samples(path("in.wav")));
    // FLAC back to WAV: the samples the source had.
    run(chain({{impt, "lavf", KX::CM::any_code, {none()}, {q(0, audi)}, {}, path("flac.mkv"), ""},
               {expt, "wavf", KX::CM::any_code, {q(0, audi)}, {none(), none()}, {}, "", path("back.wav")}},
              1));
    // This leg decodes the flac.mkv that the second row wrote, so it depends on the loop above
    // having run first.
    EXPECT_EQ(wav_samples(path("back.wav")), wav_samples(path("in.wav")));
}

// The exporter reads the packetizer's queue and the encoder's after it, as
// chains are built; it writes the first of each medium only.
TEST_F(Encode, PacketizersRewriteTheCodedStream)
{
    if (const std::string why = missing_encoder({"libx264"}); !why.empty())
        GTEST_SKIP() << why;
    write_y4m(path("in.y4m"), 64, 48, 10, 25);
    // One packetizer is paired with Matroska and the other with MP4; the file extension picks the
    // exporter sub type below.
    const struct {
        const char* packetizer;
        const char* file;
    } cases[] = {{"annb", "annexb.mkv"}, {"pnul", "same.mp4"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // Queue 0 holds raw pictures, 1 the encoder's packets and 2 the packetizer's. Queue 1 has
        // two readers, the packetizer and the exporter, and the exporter must list 2 first or it
        // would write the unpacketized stream.
        run(chain({{impt, "y4mi", KX::CM::any_code, {none()}, {q(0, vide)}, {}, path("in.y4m"), ""},
                   {cmpr, "h264", vide, {q(0, vide)}, {q(1, vide)}, {{"preset", "ultrafast"}}, "", ""},
                   {pckt, c.packetizer, vide, {q(1, vide)}, {q(2, vide)}, {}, "", ""},
                   {expt,
                    std::string(c.file).ends_with(".mkv") ? "mkvf" : "mp4f",
                    KX::CM::any_code,
                    {q(2, vide), q(1, vide)},
                    {none(), none()},
                    {},
                    "",
                    path(c.file)}},
                  3));
        const probed_file got = probe(path(c.file));
        // Two video queues reach the exporter, so a count of one shows that the second was not
        // written as another track.
        ASSERT_EQ(got.video.size(), 1u);
        EXPECT_EQ(got.video[0].codec, "h264");
        EXPECT_EQ(got.video[0].units, 10);
    }
}

TEST_F(Encode, TwoPassH264LandsNearTheTargetRateAndLeavesNoStatistics)
{
    if (const std::string why = missing_encoder({"libx264"}); !why.empty())
        GTEST_SKIP() << why;
    // 100 pictures at 25 a second last 4 seconds. Noise gives the encoder enough detail to spend
    // the whole bit rate; easy pictures could land far below the target however well the passes
    // worked.
    write_y4m(path("in.y4m"), 320, 240, 100, 25, noise);
    // Must be in place before the run, as the statistics folder is looked for when the encoder
    // makes it.
    const own_temporary_folder temporary(root_ / "tmp");
    int passes = 0;
    run(chain({{impt, "y4mi", KX::CM::any_code, {none()}, {q(0, vide)}, {}, path("in.y4m"), ""},
               {cmpr,
                "h264",
                vide,
                {q(0, vide)},
                {q(1, vide)},
                {{"bit-rate", "300"}, {"passes", "2"}, {"preset", "veryfast"}},
                "",
                ""},
               {expt, "mp4f", KX::CM::any_code, {q(1, vide)}, {none(), none()}, {}, "", path("out.mp4")}},
              2),
        &passes);
    EXPECT_EQ(passes, 2);
    const probed_file got = probe(path("out.mp4"));
    ASSERT_EQ(got.video.size(), 1u);
    EXPECT_EQ(got.video[0].units, 100);
    // Bytes to bits, over 4 seconds, in thousands: 150000 bytes give 300 kbit/s. The 15 percent
    // margin accepts 255 to 345.
    const double kbits = static_cast<double>(got.video[0].bytes) * 8.0 / 4.0 / 1000.0;
    EXPECT_NEAR(kbits, 300.0, 300.0 * 0.15);
    // Checked after the statement that ran the chain has ended, so the chain that run returned,
    // which nothing keeps, is already gone.
    EXPECT_TRUE(temporary.empty());
}

TEST_F(Encode, StatisticsAreRemovedWhenTheLastPassFails)
{
    if (const std::string why = missing_encoder({"libx264"}); !why.empty())
        GTEST_SKIP() << why;
    write_y4m(path("in.y4m"), 64, 48, 10, 25);
    const own_temporary_folder temporary(root_ / "tmp");
    // The folder "missing" is never created, so the exporter cannot open its file. The analysis
    // pass uses the null exporter and does not touch the path, which puts the failure in the last
    // pass, when statistics already exist.
    const std::string failure = run_failure(
        chain({{impt, "y4mi", KX::CM::any_code, {none()}, {q(0, vide)}, {}, path("in.y4m"), ""},
               {cmpr, "h264", vide, {q(0, vide)}, {q(1, vide)}, {{"bit-rate", "100"}, {"passes", "2"}}, "", ""},
               {expt, "mp4f", KX::CM::any_code, {q(1, vide)}, {none(), none()}, {}, "", path("missing/out.mp4")}},
              2));
    EXPECT_NE(failure.find("'MP4 exporter' (expt:mp4f)"), std::string::npos) << failure;
    EXPECT_TRUE(temporary.empty());
}

// Goes through one pass by hand, without the fixture's run, so that the state between the steps
// can be looked at.
TEST_F(Encode, AnalysisPassWritesNoOutput)
{
    if (const std::string why = missing_encoder({"libx264"}); !why.empty())
        GTEST_SKIP() << why;
    write_y4m(path("in.y4m"), 64, 48, 10, 25);
    auto description =
        chain({{impt, "y4mi", KX::CM::any_code, {none()}, {q(0, vide)}, {}, path("in.y4m"), ""},
               {cmpr, "h264", vide, {q(0, vide)}, {q(1, vide)}, {{"bit-rate", "100"}, {"passes", "2"}}, "", ""},
               {expt, "mp4f", KX::CM::any_code, {q(1, vide)}, {none(), none()}, {}, "", path("out.mp4")}},
              2);
    // Shared by the calls below: config registers the encoder's multi-pass object in it, and its
    // state tells whether the analysis has been done.
    KX::RPtr<KX::CM::RMultipass> multipass(new KX::CM::RMultipass);
    KX::CM::Sys::RComponentChainDescription copy(*description);
    // The steps build on one another, so each is fatal when it fails: load, init and preflight
    // come before config, and start comes last.
    ASSERT_EQ(copy.load(), 0);
    ASSERT_EQ(copy.init(0, 0), 0);
    ASSERT_EQ(copy.preflight(), 0);
    copy.config(multipass.get());
    // The encoder is the one item asked for two passes, so exactly one object is expected; the
    // begin() calls below need it to be there.
    ASSERT_EQ(multipass->get_object_map().size(), 1u);
    EXPECT_FALSE(multipass->get_object_map().begin()->second->get_analysis_done());
    // Has to come after config and before start, while the exporter can still be replaced.
    copy.switchExporterToNull(multipass.get());
    ASSERT_EQ(copy.start(), 0);
    // The analysis flag may be read after this wait, not before, because processing has to be
    // over.
    copy.join(false);
    EXPECT_TRUE(multipass->get_object_map().begin()->second->get_analysis_done());
    // The destination lies in a folder that exists, so a missing file comes from the null exporter
    // and not from a path that could not be opened.
    EXPECT_FALSE(std::filesystem::exists(path("out.mp4")));
}

TEST_F(Encode, FailuresNameTheComponentAndLeaveNoOutput)
{
    write_y4m(path("in.y4m"), 64, 48, 5, 25);
    // The rows fail at different points: a bad combination of options, an option value the encoder
    // rejects, and an exporter that cannot open its file.
    const struct {
        std::map<std::string, std::string> encoder_options;
        std::string destination;
        const char* named;
        const char* reason;
        // The configuration check comes before the encoder is looked for.
        bool needs_encoder;
    } cases[] = {
        {{{"passes", "2"}},
         path("out.mp4"),
         "'H.264 encoder' (cmpr:h264)",
         "two passes need the H.264 encoder and a bit rate",
         false},
        {{{"preset", "no-such-preset"}}, path("out.mp4"), "'H.264 encoder' (cmpr:h264)", "no-such-preset", true},
        {{}, path("missing/out.mp4"), "'MP4 exporter' (expt:mp4f)", "missing/out.mp4", true},
    };
    const std::string missing = missing_encoder({"libx264"});
    std::string skipped;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.named);
        if (c.needs_encoder && !missing.empty()) {
            skipped += std::string(skipped.empty() ? "" : "; ") + c.reason + ": " + missing;
            continue;
        }
        const std::string failure =
            run_failure(chain({{impt, "y4mi", KX::CM::any_code, {none()}, {q(0, vide)}, {}, path("in.y4m"), ""},
                               {cmpr, "h264", vide, {q(0, vide)}, {q(1, vide)}, c.encoder_options, "", ""},
                               {expt, "mp4f", KX::CM::any_code, {q(1, vide)}, {none(), none()}, {}, "", c.destination}},
                              2));
        // A run that succeeds gives an empty text, in which neither string is found, so an
        // unexpected success fails here too.
        EXPECT_NE(failure.find(c.named), std::string::npos) << failure;
        EXPECT_NE(failure.find(c.reason), std::string::npos) << failure;
        EXPECT_FALSE(std::filesystem::exists(c.destination));
    }
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
}

// Uses no fixture because no chain is needed, so it makes its own root folder and removes it at
// the end.
TEST(TwoPassStatistics, FolderIsPrivateAndGoesWithItsObject)
{
    const std::filesystem::path root = test_support::fresh_test_folder("mxencode-kxcomponents");
    const own_temporary_folder temporary(root);
    std::string why;
    // Declared outside the block so that the path can still be tested once the object that owns
    // the folder is gone.
    std::filesystem::path folder;
    {
        KX::RPtr<kxcomponents::two_pass_stats> stats(new kxcomponents::two_pass_stats);
        const std::string file = stats->stats_file(why);
        ASSERT_FALSE(file.empty()) << why;
        // Asking again gives the same file, which lets the analysis pass and the last pass share
        // it.
        EXPECT_EQ(stats->stats_file(why), file);
        folder = std::filesystem::path(file).parent_path();
        ASSERT_TRUE(std::filesystem::is_directory(folder));
        // Compares the folders themselves, not their spelling, since the same folder can be
        // reached by a link or another form of its path.
        EXPECT_TRUE(std::filesystem::equivalent(folder.parent_path(), root));
        EXPECT_TRUE(folder.filename().string().starts_with("mxencode-2pass-")) << folder;
        {
            // Another object's folder is a new one beside it, of another name,
            // and goes with that object alone.
            KX::RPtr<kxcomponents::two_pass_stats> other(new kxcomponents::two_pass_stats);
            const std::string other_file = other->stats_file(why);
            ASSERT_FALSE(other_file.empty()) << why;
            EXPECT_NE(std::filesystem::path(other_file).parent_path(), folder);
            EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(other_file).parent_path()));
        }
        // The inner object has been released by now, so the one entry left is the first object's
        // folder.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root), std::filesystem::directory_iterator()), 1);
#if !defined(_WIN32)
        // Private to the user where the folder for temporary files is shared
        // (Windows gives each user a folder of their own and no POSIX modes).
        EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_all);
#endif
        // Puts a file in the folder, so its removal must cope with contents. The unnamed stream
        // closes at the end of this statement, before the object goes; Windows would refuse to
        // delete an open file.
        std::ofstream(file) << "stats";
    }
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_TRUE(temporary.empty());
    std::filesystem::remove_all(root);
}

} // namespace
