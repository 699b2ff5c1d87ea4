// The cut of a farm job's input into segments: each begins at a key frame,
// the windows take every picture exactly once, and the plan file keeps it all.
#include <gtest/gtest.h>

#include "farm_plan.h"
#include "graph_run.h"
#include "support/test_folder.h"

#include <cmath>
#include <filesystem>
#include <limits>
#include <numeric>
#include <string>

namespace {

using mxencode_tool::farm_plan;
using mxencode_tool::input_probe;

// A fresh folder, removed with the test.
struct scratch {
    std::filesystem::path folder = test_support::fresh_test_folder("farm-plan");
    ~scratch() { std::filesystem::remove_all(folder); }
    // Only joins the path and creates nothing, so a name never written stands for a missing file.
    std::string file(const char* name) const { return (folder / name).string(); }
};

// `pictures` pictures at 25 per second, a key frame every `gop`.
input_probe probe_of(int pictures, int gop)
{
    input_probe p;
    p.has_video = true;
    // Times are multiplied out rather than summed, so rounding does not build up. Picture 0 is a
    // key frame for any gop, and gop must not be 0. With 75 pictures the last one starts at 2.96
    // and the duration is 3.0.
    for (int i = 0; i < pictures; ++i) {
        p.picture_times.push_back(i * 0.04);
        p.key.push_back(i % gop == 0);
    }
    p.duration = pictures * 0.04;
    return p;
}

// The pictures whose times fall in a segment's play window.
int64_t pictures_in_window(const input_probe& p, const mxencode_tool::farm_segment& s)
{
    int64_t n = 0;
    // The window is half open: a picture exactly at start + duration belongs to the next segment,
    // not to both. An infinite duration takes everything from start on.
    for (double t : p.picture_times)
        if (t >= s.start && (std::isinf(s.duration) || t < s.start + s.duration))
            ++n;
    return n;
}

// One input and the number of segments expected from it, which can be lower than the number asked
// for.
struct cut_case {
    int pictures;
    int gop;
    int asked;
    std::size_t segments;
};

class FarmCut : public ::testing::TestWithParam<cut_case> {};

TEST_P(FarmCut, SegmentsBeginAtKeyFramesAndTakeEveryPictureOnce)
{
    const cut_case c = GetParam();
    const input_probe probe = probe_of(c.pictures, c.gop);
    const farm_plan plan = mxencode_tool::cut_segments(probe, c.asked);
    ASSERT_EQ(plan.segments.size(), c.segments);
    int64_t total = 0;
    for (std::size_t i = 0; i < plan.segments.size(); ++i) {
        const auto& s = plan.segments[i];
        // Rounds to the nearest picture because the division may land just below a whole number,
        // and truncating would then look up the key flag of the picture before.
        const int64_t index = std::llround(s.begin / 0.04);
        EXPECT_TRUE(probe.key[std::size_t(index)]) << "segment " << i << " begins at picture " << index;
        // Checks the stored count against one made independently from the play window, so the two
        // cannot drift apart.
        EXPECT_EQ(pictures_in_window(probe, s), s.pictures) << "segment " << i;
        if (i + 1 < plan.segments.size()) {
            EXPECT_DOUBLE_EQ(s.end, plan.segments[i + 1].begin);
        }
        total += s.pictures;
    }
    EXPECT_EQ(total, c.pictures);
    EXPECT_EQ(plan.pictures, c.pictures);
    EXPECT_DOUBLE_EQ(plan.segments.front().start, 0.0);
    // The last window has no end, so rounding in the input's duration cannot cut off its final
    // picture.
    EXPECT_TRUE(std::isinf(plan.segments.back().duration));
}

// A gop of 12 over 75 pictures puts key frames at 0, 12, 24, 36, 48, 60 and 72, which limits eight
// asked segments to seven. A gop of 50 over 30 pictures leaves only picture 0, hence one segment.
INSTANTIATE_TEST_SUITE_P(
    Cuts, FarmCut,
    ::testing::Values(cut_case{75, 12, 1, 1},  // one segment: the whole input
                      cut_case{75, 1, 3, 3},   // every picture a key frame
                      cut_case{75, 1, 8, 8},   // a count that divides nothing
                      cut_case{75, 12, 3, 3},  // shares moved to key frames
                      cut_case{75, 12, 8, 7},  // more segments than key frames: one each
                      cut_case{30, 50, 4, 1},  // a single key frame
                      cut_case{3, 1, 8, 3}));  // fewer pictures than segments

TEST(FarmCut, FirstPictureBeginsASegmentWithoutAKeyFlag)
{
    input_probe probe = probe_of(20, 5);
    // The remaining key frames are 5, 10 and 15. If the first segment waited for one of them,
    // pictures 0 to 4 would be lost and the sum below would fall short of 20.
    probe.key[0] = false;
    const farm_plan plan = mxencode_tool::cut_segments(probe, 2);
    ASSERT_EQ(plan.segments.size(), 2u);
    EXPECT_DOUBLE_EQ(plan.segments[0].begin, 0.0);
    EXPECT_EQ(plan.segments[0].pictures + plan.segments[1].pictures, 20);
}

TEST(FarmPlanFile, KeepsWhatTheSplitDecided)
{
    const scratch folder;
    farm_plan plan = mxencode_tool::cut_segments(probe_of(75, 12), 3);
    // The space here and the quotes in the output path check that the plan's text form brings such
    // characters back unchanged.
    plan.input = "/media/in put.mp4";
    plan.output = "/media/\"out\".mkv";
    plan.force = true;
    plan.has_audio = true;
    plan.clean = true;
    const std::string file = folder.file("farm.plan");
    ASSERT_TRUE(mxencode_tool::write_output_file(file, mxencode_tool::plan_text(plan), false, "the plan", 0600));
    farm_plan read;
    std::string error;
    ASSERT_TRUE(mxencode_tool::read_plan_file(file, read, error)) << error;
    EXPECT_EQ(read.input, plan.input);
    EXPECT_EQ(read.output, plan.output);
    EXPECT_TRUE(read.force);
    EXPECT_TRUE(read.has_audio);
    EXPECT_TRUE(read.clean);
    EXPECT_EQ(read.pictures, 75);
    ASSERT_EQ(read.segments.size(), plan.segments.size());
    for (std::size_t i = 0; i < plan.segments.size(); ++i) {
        // Compared exactly, not within a tolerance: the text must restore the same double,
        // including the infinite duration of the last segment.
        EXPECT_EQ(read.segments[i].start, plan.segments[i].start);
        EXPECT_EQ(read.segments[i].duration, plan.segments[i].duration);
        EXPECT_EQ(read.segments[i].pictures, plan.segments[i].pictures);
    }
    // The input ends in .mp4 and the output in .mkv, so this shows that segments take the suffix
    // of the output.
    EXPECT_EQ(mxencode_tool::segment_suffix(read), "mkv");
    EXPECT_EQ(mxencode_tool::segment_name(7, "mkv"), "segment-007.mkv");
}

TEST(FarmPlanFile, OtherFilesAreRefused)
{
    const scratch folder;
    const std::string file = folder.file("job");
    // Readable, but its first line announces another kind of file, so the refusal must come from
    // the content rather than from a failed read.
    ASSERT_TRUE(mxencode_tool::write_output_file(file, "mxencode-job 1\n{}\n", false, "the job", 0600));
    farm_plan read;
    std::string error;
    EXPECT_FALSE(mxencode_tool::read_plan_file(file, read, error));
    EXPECT_EQ(error, "'" + file + "' is not the plan of a farm job");
    EXPECT_FALSE(mxencode_tool::read_plan_file(folder.file("none"), read, error));
}

} // namespace
