// The stock importers: what each accepts, the movie information it gives,
// and the media it sends through a chain.
#include "components_fixture.h"

#include "kx/component_factory.h"

namespace {

using namespace kxcomponents_test;

class Import : public components_fixture {};

TEST_F(Import, EveryShippedDescriptionHasItsComponent)
{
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
    write_wav(path("a.wav"), 8000, 1, 8000);
    write_y4m(path("v.y4m"), 16, 16, 50, 25);
    ASSERT_TRUE(
        ffmpeg("-f lavfi -i testsrc=size=32x32:rate=25:duration=2 -timecode 10:00:00:00 -c:v mpeg4 " + path("v.mp4")));
    ASSERT_TRUE(ffmpeg("-f lavfi -i testsrc=size=32x32:rate=25:duration=1 -f lavfi -i sine=duration=1 -c:v mpeg4 "
                       "-c:a flac " +
                       path("av.mkv")));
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
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " by " + c.importer);
        const KX::RPtr<KX::CM::RMovieInfo> movie = preflight(path(c.file), code(c.importer));
        ASSERT_EQ(static_cast<bool>(movie), c.accepted);
        if (!movie)
            continue;
        EXPECT_NEAR(movie->getDuration(), c.duration, 0.05);
        const auto video = movie->getTracksForMedia(vide);
        EXPECT_EQ(video.size(), c.video_tracks);
        EXPECT_EQ(movie->getTracksForMedia(audi).size(), c.audio_tracks);
        if (!video.empty()) {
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
        const char* make;
    } cases[] = {
        {"in.mp4", "qtim", "-c:v libx264 -preset ultrafast -c:a aac"},
        {"in.mkv", "lavf", "-c:v ffv1 -c:a flac"},
        {"in.webm", "lavf", "-c:v libvpx -deadline realtime -c:a libopus"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_TRUE(ffmpeg("-f lavfi -i testsrc=size=64x48:rate=25:duration=1 -f lavfi -i "
                           "sine=sample_rate=48000:duration=1 " +
                           std::string(c.make) + " " + path(c.file)));
        run(chain(
            {{impt, c.importer, KX::CM::any_code, {none()}, {q(0, vide), q(1, audi)}, {}, path(c.file), ""},
             {expt, "mkvf", KX::CM::any_code, {q(0, vide), q(1, audi)}, {none(), none()}, {}, "", path("raw.mkv")}},
            2));
        const probed_file got = probe(path("raw.mkv"));
        ASSERT_EQ(got.video.size(), 1u);
        ASSERT_EQ(got.audio.size(), 1u);
        EXPECT_EQ(got.video[0].codec, "rawvideo");
        EXPECT_EQ(got.video[0].units, 25);
        EXPECT_EQ(got.video[0].width, 64);
        EXPECT_NEAR(static_cast<double>(got.audio[0].units), 48000.0, 1024.0);
    }
}

TEST_F(Import, DamagedSourceFailsNamingTheImporter)
{
    write_y4m(path("v.y4m"), 16, 16, 5, 25);
    std::filesystem::resize_file(path("v.y4m"), std::filesystem::file_size(path("v.y4m")) - 10);
    const std::string failure =
        run_failure(chain({{impt, "y4mi", KX::CM::any_code, {none()}, {q(0, vide)}, {}, path("v.y4m"), ""},
                           {expt, "mkvf", KX::CM::any_code, {q(0, vide)}, {none(), none()}, {}, "", path("out.mkv")}},
                          1));
    EXPECT_NE(failure.find("'Y4M importer' (impt:y4mi)"), std::string::npos) << failure;
    EXPECT_NE(failure.find("the stream ends inside a picture"), std::string::npos) << failure;
    EXPECT_FALSE(std::filesystem::exists(path("out.mkv")));
}

} // namespace
