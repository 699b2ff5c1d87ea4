// The stock filters in real chains: time range, intro and outro, watermark,
// scaler and resampler.
#include "components_fixture.h"

namespace {

using namespace kxcomponents_test;

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class Filter : public components_fixture {};

TEST_F(Filter, TimeRangeTrimsPicturesWholeAndSoundToTheSample)
{
    // Both inputs last two seconds: 50 pictures at 25 a second and 16000 samples at 8000 Hz.
    write_y4m(path("in.y4m"), 16, 16, 50, 25);
    write_wav(path("in.wav"), 8000, 1, 16000);
    // A picture or sample is kept when its start time lies in the range, with the end left out.
    // From 0.4 to 1.2 that is pictures 10 to 29 and samples 3200 to 9599; excluding the start
    // drops picture 10 and sample 3200. From 1.5, picture 37 starts at 1.48 and goes, leaving 38
    // to 49. Up to 0.5, picture 12 starts at 0.48 and stays whole, making 13.
    const struct {
        const char* start;
        const char* end;
        const char* exclude;
        int64_t pictures;
        int64_t samples;
        int64_t first_sample; // of the source
    } cases[] = {
        {"0.4", "1.2", "0", 20, 6400, 3200},
        {"0.4", "1.2", "1", 19, 6399, 3201},
        {"1.5", "604800", "0", 12, 4000, 12000},
        {"0", "0.5", "0", 13, 4000, 0},
    };
    const std::vector<uint8_t> source = wav_samples(path("in.wav"));
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " to " + c.end + " exclude " + c.exclude);
        const std::map<std::string, std::string> range = {
            {"start-time", c.start}, {"end-time", c.end}, {"exclude-start", c.exclude}};
        // Picture and sound go to separate exporters in one chain, so the sound can be compared as
        // plain WAV samples.
        run(chain({{impt, "y4mi", KX::CM::any_code, {none()}, {q(0, vide)}, {}, path("in.y4m"), ""},
                   {impt, "wave", KX::CM::any_code, {none()}, {q(1, audi)}, {}, path("in.wav"), ""},
                   {conv, "ftim", vide, {q(0, vide)}, {q(2, vide)}, range, "", ""},
                   {conv, "ftim", audi, {q(1, audi)}, {q(3, audi)}, range, "", ""},
                   {expt, "mkvf", KX::CM::any_code, {q(2, vide)}, {none(), none()}, {}, "", path("v.mkv")},
                   {expt, "wavf", KX::CM::any_code, {q(3, audi)}, {none(), none()}, {}, "", path("a.wav")}},
                  4));
        const probed_file video = probe(path("v.mkv"));
        ASSERT_EQ(video.video.size(), 1u);
        EXPECT_EQ(video.video[0].units, c.pictures);
        const std::vector<uint8_t> cut = wav_samples(path("a.wav"));
        // The sound is mono with 2 bytes a sample, so 6400 samples make 12800 bytes.
        EXPECT_EQ(static_cast<int64_t>(cut.size()), c.samples * 2);
        // Neighbouring source samples differ in value, so a cut that starts one sample off fails
        // here even when its length is right.
        EXPECT_TRUE(std::equal(cut.begin(), cut.end(), source.begin() + c.first_sample * 2));
    }
}

TEST_F(Filter, EmptyTimeRangeIsRefusedNamingTheFilter)
{
    // The range starts at 2 and ends at 1, so it is empty whatever the length of the input.
    write_y4m(path("in.y4m"), 16, 16, 5, 25);
    const std::string failure = run_failure(
        chain({{impt, "y4mi", KX::CM::any_code, {none()}, {q(0, vide)}, {}, path("in.y4m"), ""},
               {conv, "ftim", vide, {q(0, vide)}, {q(1, vide)}, {{"start-time", "2"}, {"end-time", "1"}}, "", ""},
               {expt, "mkvf", KX::CM::any_code, {q(1, vide)}, {none(), none()}, {}, "", path("v.mkv")}},
              2));
    EXPECT_NE(failure.find("'Time range' (conv:ftim)"), std::string::npos) << failure;
}

TEST_F(Filter, IntroAndOutroJoinTheMainMediaInItsFormat)
{
    // The three clips differ in picture size, and the intro sound in rate and channels, so joining
    // them needs conversion to the main format. The intro sound lasts 3200 / 8000 = 0.4 seconds,
    // like its 10 pictures.
    write_y4m(path("main.y4m"), 32, 24, 25, 25);
    write_y4m(path("intro.y4m"), 16, 16, 10, 25);
    write_y4m(path("outro.y4m"), 48, 32, 5, 25);
    write_wav(path("main.wav"), 48000, 2, 48000);
    write_wav(path("intro.wav"), 8000, 1, 3200);
    // Pictures add up as intro 10, main 25 and outro 5: 40, 35 or 30, which at 25 a second gives
    // 1.6, 1.4 or 1.2 seconds.
    const struct {
        const char* intro_enable;
        const char* outro_enable;
        int64_t pictures;
        double seconds;
    } cases[] = {{"1", "1", 40, 1.6}, {"1", "0", 35, 1.4}, {"0", "1", 30, 1.2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("intro ") + c.intro_enable + " outro " + c.outro_enable);
        const std::map<std::string, std::string> enable = {{"intro_url_enable", c.intro_enable},
                                                           {"outro_url_enable", c.outro_enable}};
        // A number joins the two ends of a queue while the name may differ at each end: queue 2 is
        // "video_intro_2" for its importer and "intro_2" for the filter. The main input is listed
        // first. The intro and outro importers stay in the chain even when a row disables them.
        run(chain(
            {{impt, "y4mi", KX::CM::any_code, {none()}, {q(0, vide)}, {}, path("main.y4m"), ""},
             {impt, "wave", KX::CM::any_code, {none()}, {q(1, audi)}, {}, path("main.wav"), ""},
             {impt, "y4mi", KX::CM::any_code, {none()}, {q(2, vide, "video_intro_2")}, {}, path("intro.y4m"), ""},
             {impt, "wave", KX::CM::any_code, {none()}, {q(3, audi, "audio_intro_3")}, {}, path("intro.wav"), ""},
             {impt, "y4mi", KX::CM::any_code, {none()}, {q(4, vide, "video_outro_4")}, {}, path("outro.y4m"), ""},
             {conv,
              "vtro",
              vide,
              {q(0, vide), q(2, vide, "intro_2"), q(4, vide, "outro_4")},
              {q(5, vide)},
              enable,
              "",
              ""},
             {conv, "atro", audi, {q(1, audi), q(3, audi, "intro_3")}, {q(6, audi)}, enable, "", ""},
             {expt, "mkvf", KX::CM::any_code, {q(5, vide), q(6, audi)}, {none(), none()}, {}, "", path("out.mkv")}},
            7));
        const probed_file got = probe(path("out.mkv"));
        ASSERT_EQ(got.video.size(), 1u);
        ASSERT_EQ(got.audio.size(), 1u);
        EXPECT_EQ(got.video[0].units, c.pictures);
        EXPECT_EQ(got.video[0].width, 32);
        EXPECT_EQ(got.video[0].height, 24);
        EXPECT_EQ(got.audio[0].sample_rate, 48000);
        EXPECT_EQ(got.audio[0].channels, 2);
        // There is no outro sound, so enabling the outro lengthens the picture alone: with both
        // on, sound lasts 1.4 seconds and pictures 1.6.
        const double intro_seconds = std::string(c.intro_enable) == "1" ? 0.4 : 0.0;
        EXPECT_NEAR(static_cast<double>(got.audio[0].units) / 48000.0, 1.0 + intro_seconds, 0.01);
        // The file is as long as its longest stream, which is the picture track when the outro is
        // on.
        EXPECT_NEAR(got.duration, c.seconds, 0.05);
    }
}

TEST_F(Filter, WatermarkIsBlendedWhereAskedOnly)
{
    // Flat luma makes the expected value of every pixel known. The mark has 3 pictures against 5
    // in the main clip, so it has to last beyond its own end.
    write_y4m(path("main.y4m"), 64, 48, 5, 25, 50);
    write_y4m(path("mark.y4m"), 8, 8, 3, 25, 250);
    const struct {
        const char* x;
        const char* y;
        const char* opacity;
        int mark_x, mark_y;
        int mark_luma;
    } cases[] = {{"4", "6", "1", 4, 6, 250}, {"-2", "-2", "1", 54, 38, 250}, {"0", "0", "0.5", 0, 0, 150}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.x) + "," + c.y + " opacity " + c.opacity);
        run(chain(
            {{impt, "y4mi", KX::CM::any_code, {none()}, {q(0, vide)}, {}, path("main.y4m"), ""},
             {impt, "y4mi", KX::CM::any_code, {none()}, {q(1, vide)}, {{"staticCompW", "1"}}, path("mark.y4m"), ""},
             {conv,
              "wate",
              vide,
              {q(0, vide), q(1, vide)},
              {q(2, vide)},
              {{"x", c.x}, {"y", c.y}, {"opacity", c.opacity}},
              "",
              ""},
             {expt, "mkvf", KX::CM::any_code, {q(2, vide)}, {none(), none()}, {}, "", path("out.mkv")}},
            3));
        // The output keeps the main clip's 5 pictures, not the mark's 3. at() throws when there is
        // no video stream, where plain indexing would be undefined.
        EXPECT_EQ(probe(path("out.mkv")).video.at(0).units, 5);
        int width = 0, height = 0;
        std::string format;
        const std::vector<uint8_t> picture = first_picture(path("out.mkv"), width, height, format);
        ASSERT_EQ(width, 64);
        // The pixel index below relies on this layout, where the luma plane comes first with one
        // byte a pixel.
        ASSERT_EQ(format, "yuv420p");
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const bool inside = x >= c.mark_x && x < c.mark_x + 8 && y >= c.mark_y && y < c.mark_y + 8;
                // No encoder is in the chain, so a margin of 1 is enough for rounding in the
                // blend. Pixels outside the mark are checked as well, so a mark that spills over
                // is caught.
                ASSERT_NEAR(picture[static_cast<std::size_t>(y * width + x)], inside ? c.mark_luma : 50, 1)
                    << x << "," << y;
            }
    }
}

TEST_F(Filter, ScalerAndResamplerGiveTheFormatAsked)
{
    // The size asked for, 32 by 20, has another shape than 64 by 48, so a scaler that kept the
    // proportions would fail.
    write_y4m(path("in.y4m"), 64, 48, 10, 25);
    write_wav(path("in.wav"), 44100, 2, 44100);
    run(chain({{impt, "y4mi", KX::CM::any_code, {none()}, {q(0, vide)}, {}, path("in.y4m"), ""},
               {impt, "wave", KX::CM::any_code, {none()}, {q(1, audi)}, {}, path("in.wav"), ""},
               {conv,
                "scal",
                vide,
                {q(0, vide)},
                {q(2, vide)},
                {{"width", "32"}, {"height", "20"}, {"pixel-format", "yuv444p"}},
                "",
                ""},
               {conv, "resa", audi, {q(1, audi)}, {q(3, audi)}, {{"sample-rate", "48000"}, {"channels", "1"}}, "", ""},
               {expt, "mkvf", KX::CM::any_code, {q(2, vide), q(3, audi)}, {none(), none()}, {}, "", path("out.mkv")}},
              4));
    const probed_file got = probe(path("out.mkv"));
    ASSERT_EQ(got.video.size(), 1u);
    ASSERT_EQ(got.audio.size(), 1u);
    EXPECT_EQ(got.video[0].width, 32);
    EXPECT_EQ(got.video[0].height, 20);
    EXPECT_EQ(got.video[0].units, 10);
    EXPECT_EQ(got.audio[0].sample_rate, 48000);
    EXPECT_EQ(got.audio[0].channels, 1);
    // One second of sound becomes 48000 samples. The margin of 2 is tight enough that samples
    // still held in the resampler at the end of the input have to be written out too.
    EXPECT_NEAR(static_cast<double>(got.audio[0].units), 48000.0, 2.0);
}

} // namespace
