// Sources become chain inputs: URL normalisation, the trial of the importers and
// in and out points in seconds and as timecodes.
#include "chain/chain_fixture.h"

#include "kx/component_manager.h"
#include "kx/exception.h"
#include "kx/sys_conf.h"

#include <cmath>

namespace {

using chain_test::error_of;
using mxencode::og_input;

class Inputs : public chain_test::chain_fixture {};

TEST_F(Inputs, TheConstructorFillsThePathsOnlyWhenTheComponentPathIsUnset)
{
    auto& conf = KX::CM::sys_conf::instance();
    conf.clear();
    mxencode::og_chain fresh;
    for (const char* key : {"common.app-path", "common.component-path", "common.plugin-path", "common.dtd-path"})
        EXPECT_FALSE(conf.get_value(key, "").empty()) << key;
    EXPECT_TRUE(conf.is_loaded());
    const std::string component = conf.get_value("common.component-path", "");
    const std::string separator(1, static_cast<char>(std::filesystem::path::preferred_separator));
    const std::string beside = separator + ".." + separator + "component";
    ASSERT_GE(component.size(), beside.size());
    EXPECT_EQ(component.substr(component.size() - beside.size()), beside);

    conf.clear();
    conf.set_value("common.component-path", path("components"));
    mxencode::og_chain given;
    EXPECT_EQ(conf.get_value("common.app-path", ""), "");
    EXPECT_FALSE(conf.is_loaded());
}

TEST_F(Inputs, TheUrlLosesItsFragmentAndItsLinksAreFollowed)
{
    std::error_code link_error;
    std::filesystem::create_symlink(path("av.kxm"), path("link.kxm"), link_error);
    if (link_error)
        GTEST_SKIP() << "no symbolic links here: " << link_error.message();
    auto made = chain().create_input(url("link.kxm") + "#part", og_input::usage_video_audio);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->url, url("av.kxm"));
    EXPECT_EQ(made->importer.to_string(), "kxim");
    EXPECT_EQ(made->in_point, -1.0);
    EXPECT_EQ(made->out_point, -1.0);
    EXPECT_FALSE(made->exclude_start);
}

TEST_F(Inputs, ASourceNoImporterAcceptsGivesNull)
{
    write("other.kxm", "not a test source\n");
    EXPECT_FALSE(chain().create_input(url("other.kxm"), og_input::usage_video_audio));
}

TEST_F(Inputs, PointsInSeconds)
{
    struct {
        double in, out;
        og_input::e_whence in_whence, out_whence;
        double in_point, out_point;
    } cases[] = {
        {10, 5, og_input::whence_start, og_input::whence_end, 10, 55},
        {0, 5, og_input::whence_start, og_input::whence_start, -1, 5},
        {10, 0, og_input::whence_end, og_input::whence_start, 50, -1},
        {-3, -1, og_input::whence_start, og_input::whence_end, -1, -1},
    };
    for (const auto& c : cases) {
        auto made = chain().create_input(url("long.kxm"), og_input::usage_video, c.in, c.out, c.in_whence, c.out_whence);
        ASSERT_TRUE(made);
        EXPECT_EQ(made->in_point, c.in_point) << c.in << " " << c.out;
        EXPECT_EQ(made->out_point, c.out_point) << c.in << " " << c.out;
    }
}

TEST_F(Inputs, PointsOutOfTheSourceOrOutOfOrderAreRefused)
{
    struct {
        double in, out;
        og_input::e_whence in_whence, out_whence;
        std::string message;
    } cases[] = {
        {30, 20, og_input::whence_start, og_input::whence_start,
         "The out-point (20 seconds) of source long.kxm is not after its in-point (30 seconds)"},
        {10, 55, og_input::whence_start, og_input::whence_end,
         "The out-point (5 seconds) of source long.kxm is not after its in-point (10 seconds)"},
        {70, 0, og_input::whence_end, og_input::whence_start,
         "The in-point of source long.kxm lies before its start (60 seconds long)"},
        {0, 61, og_input::whence_start, og_input::whence_start,
         "The out-point (61 seconds) of source long.kxm lies past its end (60 seconds)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of([&] {
                      chain().create_input(url("long.kxm"), og_input::usage_video, c.in, c.out, c.in_whence,
                                           c.out_whence);
                  }),
                  c.message);
}

TEST_F(Inputs, TimecodePoints)
{
    struct {
        std::string in, out;
        double in_point, out_point;
    } cases[] = {
        {"10:00:00:00", "", 0.0, -1.0},
        {"10:00:00:00@25", "10:00:01:05", 0.0, 1.2},
        {"", "10:00:01:00@25", -1.0, 1.0},
        {"", "", -1.0, -1.0},
    };
    for (const auto& c : cases) {
        auto made = chain().create_input(url("av.kxm"), og_input::usage_video_audio, c.in, c.out);
        ASSERT_TRUE(made);
        EXPECT_EQ(made->in_point, c.in_point) << c.in;
        EXPECT_EQ(made->out_point, static_cast<double>(static_cast<float>(c.out_point))) << c.out;
    }
}

TEST_F(Inputs, TimecodePointsThatCannotBeMet)
{
    write("untimed.kxm", "kxtest-media\nduration 2\nvideo 25\n");
    struct {
        std::string source;
        og_input::e_usage usage;
        std::string in, out;
        std::string message;
    } cases[] = {
        {"av.kxm", og_input::usage_audio, "10:00:00:00", "", "Timecode in/out-points are only supported for video input"},
        {"av.kxm", og_input::usage_intro, "", "10:00:00:00", "Timecode in/out-points are only supported for video input"},
        {"av.kxm", og_input::usage_outro, "10:00:00:00", "", "Timecode in/out-points are only supported for video input"},
        {"av.kxm", og_input::usage_watermark, "10:00:00:00", "", "Timecode in/out-points are only supported for video input"},
        {"audio.kxm", og_input::usage_video_audio, "10:00:00:00", "", "Source audio.kxm contains no video"},
        {"untimed.kxm", og_input::usage_video, "10:00:00:00", "", "Timecode in source untimed.kxm is invalid"},
        {"av.kxm", og_input::usage_video, "10:00:00:00@30", "",
         "Source av.kxm has timecode rate at 25 and in-point is specified at rate 30"},
        {"av.kxm", og_input::usage_video, "", "10:00:01:00@30",
         "Source av.kxm has timecode rate at 25 and in-point is specified at rate 30"},
        {"av.kxm", og_input::usage_video, "09:59:59:24", "",
         "Start timecode for source av.kxm (10:00:00:00@25) is larger than specified in-point (09:59:59:24@25)"},
        {"av.kxm", og_input::usage_video, "", "09:59:59:24",
         "Start timecode for source av.kxm (10:00:00:00@25) is larger than specified out-point (09:59:59:24@25)"},
        {"av.kxm", og_input::usage_video, "", "10:00:03:00",
         "The out-point (3 seconds) of source av.kxm lies past its end (2 seconds)"},
        {"av.kxm", og_input::usage_video, "10:00:01:00", "10:00:00:10",
         "The out-point (0.4 seconds) of source av.kxm is not after its in-point (1 seconds)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of([&] { chain().create_input(url(c.source), c.usage, c.in, c.out); }), c.message)
            << c.source << " " << c.in << " " << c.out;
}

TEST_F(Inputs, SuffixImportersComeFirstThenPriority)
{
    // Two importers of equal priority: the one that claims the suffix is tried first.
    component("a0-other", "Other importer", "importer", "movie", "kxot", "kxtest.importer",
              "<priority>10</priority><suffix>xyz</suffix>");
    reload();
    mxcore::property_fourcc importer(0u);
    EXPECT_TRUE(chain().preflight_url(url("av.kxm"), importer));
    EXPECT_EQ(importer.to_string(), "kxim");
}

TEST_F(Inputs, TheQtimImporterIsSkippedOnRequest)
{
    std::filesystem::remove_all(path("components/a-importer"));
    component("a-qtim", "Movie importer", "importer", "movie", "qtim", "kxtest.importer");
    reload();
    mxcore::property_fourcc importer(0u);
    EXPECT_TRUE(chain().preflight_url(url("av.kxm"), importer, false));
    EXPECT_EQ(importer.to_string(), "qtim");
    EXPECT_FALSE(chain().preflight_url(url("av.kxm"), importer, true));
}

TEST_F(Inputs, AnImporterWhoseInitRaisesGoesBackToTheManager)
{
    component("0-broken", "Broken importer", "importer", "movie", "kxbr", "kxtest.broken-importer",
              "<priority>1</priority>");
    reload();
    const int before = KX::CM::RComponentManager::getDefault()->getLoadedCount();
    mxcore::property_fourcc importer(0u);
    EXPECT_THROW(chain().preflight_url(url("av.kxm"), importer), KX::CException);
    EXPECT_EQ(KX::CM::RComponentManager::getDefault()->getLoadedCount(), before);
}

TEST_F(Inputs, StreamFailuresNeverShowThePassword)
{
    mxcore::property_fourcc importer(0u);
    const std::string no_stream = error_of([&] { chain().preflight_url("ftp://user:secret@host/a.kxm", importer); });
    EXPECT_EQ(no_stream, "Failed to create stream for URL 'ftp://user@host/a.kxm'");
    const std::string missing = error_of([&] { chain().preflight_url(url("missing.kxm"), importer); });
    EXPECT_NE(missing.find("missing.kxm"), std::string::npos) << missing;
}

TEST_F(Inputs, ComponentNames)
{
    EXPECT_EQ(chain().get_name(mxcore::fourcc_code("conv"), mxcore::fourcc_code("kxps")), "Test pass");
    EXPECT_EQ(error_of([&] { chain().get_name(mxcore::fourcc_code("conv"), mxcore::fourcc_code("none")); }),
              "Failed to find component info for conv:none");
    component("b2-pass", "Second pass", "filter", "video", "kxps", "kxtest.pass");
    reload();
    EXPECT_EQ(error_of([&] { chain().get_name(mxcore::fourcc_code("conv"), mxcore::fourcc_code("kxps")); }),
              "Multiple components for conv:kxps");
}

} // namespace
