// Pictures of any times onto the slots of a constant rate: how many copies
// of each picture and of the one before it are written.
#include "media/constant_rate.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct picture {
    double time;
    double duration;
};

struct rate_case {
    const char* name;
    double rate;
    std::vector<picture> pictures;
    std::vector<mxmedia::constant_rate::placement> wanted;
    int64_t slots;
};

class constant_rate_cases : public ::testing::TestWithParam<rate_case> {};

TEST_P(constant_rate_cases, places_each_picture)
{
    const rate_case& c = GetParam();
    mxmedia::constant_rate rate(c.rate);
    ASSERT_EQ(c.pictures.size(), c.wanted.size());
    for (std::size_t i = 0; i < c.pictures.size(); ++i) {
        const auto got = rate.place(c.pictures[i].time, c.pictures[i].duration);
        EXPECT_EQ(got.previous, c.wanted[i].previous) << "picture " << i;
        EXPECT_EQ(got.current, c.wanted[i].current) << "picture " << i;
    }
    EXPECT_EQ(rate.written(), c.slots);
}

INSTANTIATE_TEST_SUITE_P(
    cases, constant_rate_cases,
    ::testing::Values(
        rate_case{"steady", 25.0, {{0.0, 0.04}, {0.04, 0.04}, {0.08, 0.04}}, {{0, 1}, {0, 1}, {0, 1}}, 3},
        // The first picture's time is where the slots start.
        rate_case{"late_start", 25.0, {{2.0, 0.04}, {2.04, 0.04}}, {{0, 1}, {0, 1}}, 2},
        // A picture lasting three slots fills three.
        rate_case{"long_picture", 25.0, {{0.0, 0.12}, {0.12, 0.04}}, {{0, 3}, {0, 1}}, 4},
        // Twice the rate of the output: once the output is more than a slot
        // ahead, every other picture is dropped.
        rate_case{"twice_the_rate", 25.0,
                  {{0.0, 0.02}, {0.02, 0.02}, {0.04, 0.02}, {0.06, 0.02}, {0.08, 0.02}, {0.10, 0.02}, {0.12, 0.02},
                   {0.14, 0.02}},
                  {{0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 0}, {0, 1}, {0, 0}, {0, 1}}, 6},
        // A gap after a picture without a length: the one before is repeated.
        rate_case{"gap", 25.0, {{0.0, 0.0}, {0.2, 0.04}}, {{0, 1}, {3, 2}}, 6},
        // Stamps rounded to the millisecond keep one picture a slot.
        rate_case{"rounded_stamps", 30.0, {{0.0, 0.033}, {0.033, 0.033}, {0.067, 0.033}, {0.1, 0.033}},
                  {{0, 1}, {0, 1}, {0, 1}, {0, 1}}, 4}),
    [](const ::testing::TestParamInfo<rate_case>& info) { return std::string(info.param.name); });

} // namespace
