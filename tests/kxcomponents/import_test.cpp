// The stock importers: what each accepts, the movie information it gives,
// and the media it sends through a chain.
#include "components_fixture.h"

#include "av/media_maker.h"

#include "kx/component_factory.h"

namespace {

using namespace kxcomponents_test;

// Adds to components_fixture a helper that makes containers. The tests put their sources in a
// folder of their own through path(), then either ask one importer for its movie information with
// preflight, or run that importer in a chain and look at the file or the failure that comes out.
class Import : public components_fixture {
protected:
    // Writes a container of the test's own with libav; the test fails when
    // libav cannot.
    void make(const std::string& file, const std::string& container, const av_test::audio_description& audio,
              const av_test::video_description& video, const std::vector<std::pair<std::string, std::string>>& tags = {})
    {
        // ASSERT_TRUE below needs a function returning void. A failure leaves only this helper:
        // the test is marked failed, but its next statement still runs.
        av_test::made_media made;
        std::string error;
        av_test::media_extras extras;
        extras.tags = tags;
        ASSERT_TRUE(av_test::make_media(path(file), container, audio, video, made, error, {}, extras)) << error;
    }
};

TEST_F(Import, EveryShippedDescriptionHasItsComponent)
{
    // An empty list of components would pass this loop unnoticed, so the table below also asks for
    // each stock component by type and subtype.
    for (const auto& info : KX::CM::RComponentManager::getDefault()->getComponents())
        EXPECT_TRUE(KX::CM::hasComponentFactory(info->getImplementation())) << info->getName();
    const struct {
        uint32_t type;
        const char* sub_type;
    } stock[] = {{impt, "wave"}, {impt, "y4mi"}, {impt, "qtim"}, {impt, "lavf"}, {conv, "ftim"},
                 {conv, "vtro"}, {conv, "atro"}, {conv, "wate"}, {conv, "scal"}, {conv, "resa"},
                 {cmpr, "h264"}, {cmpr, "ffv1"}, {cmpr, "mp4a"}, {cmpr, "flac"}, {cmpr, "opus"},
                 {pckt, "annb"}, {pckt, "pnul"}, {expt, "mp4f"}, {expt, "mkvf"}, {expt, "wavf"}};
    for (const auto& s : stock)
        EXPECT_TRUE(find(s.type, s.sub_type)) << s.sub_type;
}

TEST_F(Import, EachImporterAcceptsItsOwnSourcesOnly)
{
    // The counts set the durations expected below: 8000 samples at 8000 Hz last 1.0 s, and 50
    // pictures at 25 a second last 2.0 s.
    write_wav(path("a.wav"), 8000, 1, 8000);
    write_y4m(path("v.y4m"), 16, 16, 50, 25);
    if (const std::string why = missing_encoder({"mpeg4", "flac"}); !why.empty())
        GTEST_SKIP() << why;
    // Made without audio, so qtim must give no audio track. The timecode tag must come back from
    // the video track as "10:00:00:00@25".
    make("v.mp4", "mp4", {}, {.encoder = "mpeg4", .width = 32, .height = 32, .frames = 50},
         {{"timecode", "10:00:00:00"}});
    make("av.mkv", "matroska", {.encoder = "flac", .sample_rate = 44100, .channels = 1},
         {.encoder = "mpeg4", .width = 32, .height = 32, .frames = 25});
    const struct {
        const char* file;
        const char* importer;
        bool accepted;
        double duration;
        std::size_t video_tracks, audio_tracks;
        const char* timecode; // "" when the source has none
    } cases[] = {
        {"a.wav", "wave", true, 1.0, 0, 1, ""},
        {"v.y4m", "y4mi", true, 2.0, 1, 0, ""},
        {"v.mp4", "qtim", true, 2.0, 1, 0, "10:00:00:00@25"},
        {"av.mkv", "lavf", true, 1.0, 1, 1, ""},
        {"v.mp4", "lavf", false, 0, 0, 0, ""},
        {"av.mkv", "qtim", false, 0, 0, 0, ""},
        {"a.wav", "y4mi", false, 0, 0, 0, ""},
        {"v.y4m", "wave", false, 0, 0, 0, ""},
    };
    // Each file is offered to one importer at a time. The last four rows pair a good file with the
    // wrong importer, and only their accepted column is read.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " by " + c.importer);
        const KX::RPtr<KX::CM::RMovieInfo> movie = preflight(path(c.file), code(c.importer));
        ASSERT_EQ(static_cast<bool>(movie), c.accepted);
        if (!movie)
            continue;
        // The tolerance is a little over one picture at 25 a second, which lasts 0.04 s.
        EXPECT_NEAR(movie->getDuration(), c.duration, 0.05);
        const auto video = movie->getTracksForMedia(vide);
        EXPECT_EQ(video.size(), c.video_tracks);
        EXPECT_EQ(movie->getTracksForMedia(audi).size(), c.audio_tracks);
        if (!video.empty()) {
            // A track without a timecode has mode_none and is compared as an empty string. The
            // timecode column counts only for rows with a video track, so the one for a.wav is not
            // read.
            const mxbase::timecode& tc = video[0]->getTimecode();
            EXPECT_EQ(tc.mode() == mxbase::timecode::mode_none ? std::string() : mxbase::string_with_timecode(tc, true),
                      c.timecode);
        }
    }
}

TEST_F(Import, ContainersDecodeToEveryPictureAndSample)
{
    const struct {
        const char* file;
        const char* importer;
        const char* container;
        const char* video_encoder;
        const char* audio_encoder;
    } cases[] = {
        {"in.mp4", "qtim", "mp4", "libx264", "aac"},
        {"in.mkv", "lavf", "matroska", "ffv1", "flac"},
        {"in.webm", "lavf", "webm", "libvpx", "libopus"},
    };
    std::string skipped;
    // A missing encoder drops only its own case. The reasons are joined with "; " and reported
    // after the loop, so the other containers are still checked.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        if (const std::string why = missing_encoder({c.video_encoder, c.audio_encoder}); !why.empty()) {
            skipped += std::string(skipped.empty() ? "" : "; ") + c.file + ": " + why;
            continue;
        }
        make(c.file, c.container, {.encoder = c.audio_encoder, .sample_rate = 48000, .channels = 1},
             {.encoder = c.video_encoder, .width = 64, .height = 48, .frames = 25});
        // The importer sends video to queue 0 and audio to queue 1, and the exporter reads the
        // same two. Each case writes raw.mkv, so it has to be probed before the next round.
        run(chain(
            {{impt, c.importer, KX::CM::any_code, {none()}, {q(0, vide), q(1, audi)}, {}, path(c.file), ""},
             {expt, "mkvf", KX::CM::any_code, {q(0, vide), q(1, audi)}, {none(), none()}, {}, "", path("raw.mkv")}},
            2));
        const probed_file got = probe(path("raw.mkv"));
        ASSERT_EQ(got.video.size(), 1u);
        ASSERT_EQ(got.audio.size(), 1u);
        // Being rawvideo shows that the pictures were decoded on the way, not copied in coded
        // form.
        EXPECT_EQ(got.video[0].codec, "rawvideo");
        EXPECT_EQ(got.video[0].units, 25);
        EXPECT_EQ(got.video[0].width, 64);
        // Pictures must match exactly, but audio may differ by 1024 samples either way, so 46976
        // to 49024 pass.
        EXPECT_NEAR(static_cast<double>(got.audio[0].units), 48000.0, 1024.0);
    }
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
}

TEST_F(Import, DamagedSourceFailsNamingTheImporter)
{
    write_y4m(path("v.y4m"), 16, 16, 5, 25);
    // Cuts into the last of the five pictures. The stream header stays whole, so the importer can
    // start and fails only while reading.
    std::filesystem::resize_file(path("v.y4m"), std::filesystem::file_size(path("v.y4m")) - 10);
    const std::string failure =
        run_failure(chain({{impt, "y4mi", KX::CM::any_code, {none()}, {q(0, vide)}, {}, path("v.y4m"), ""},
                           {expt, "mkvf", KX::CM::any_code, {q(0, vide)}, {none(), none()}, {}, "", path("out.mkv")}},
                          1));
    // The failure has to carry both the component's name with its type and subtype and the reason,
    // and no output file may be left.
    EXPECT_NE(failure.find("'Y4M importer' (impt:y4mi)"), std::string::npos) << failure;
    EXPECT_NE(failure.find("the stream ends inside a picture"), std::string::npos) << failure;
    EXPECT_FALSE(std::filesystem::exists(path("out.mkv")));
}

} // namespace
