#include "mxbase/es.h"
#include "mxbase/timecode.h"

#include <gtest/gtest.h>

using namespace mxbase;

TEST(timecode, default_is_mode_none_at_zero)
{
    const timecode tc;
    EXPECT_EQ(tc.mode(), timecode::mode_none);
    EXPECT_EQ(tc.total_frames(), 0u);
    EXPECT_EQ(tc.time_value, 0u);
    EXPECT_EQ(tc.time_scale, 0u);
    EXPECT_EQ(string_with_timecode(tc, true), "00:00:00:00");
}

TEST(timecode, parses_text_with_and_without_rate)
{
    struct row {
        const char* text;
        int mode;
        uint32_t h, m, s, f;
        uint64_t total;
        const char* printed;
    };
    const row rows[] = {
        {"10:00:00:00@25", timecode::mode_25, 10, 0, 0, 0, 900000, "10:00:00:00@25"},
        {"01:02:03:04", timecode::mode_none, 1, 2, 3, 4, 0, "01:02:03:04"},
        {"00:01:00;02@29.97DF", timecode::mode_29_97_drop, 0, 1, 0, 2, 1800, "00:01:00;02@29.97df"},
        {"00:10:00;00@29.97df", timecode::mode_29_97_drop, 0, 10, 0, 0, 17982, "00:10:00;00@29.97df"},
        {"00:00:01:00@23.976", timecode::mode_23_976, 0, 0, 1, 0, 24, "00:00:01:00@23.976"},
        {"00:00:00:59@60", timecode::mode_60, 0, 0, 0, 59, 59, "00:00:00:59@60"},
        {"1:2:3:4@none", timecode::mode_none, 1, 2, 3, 4, 0, "01:02:03:04"},
        {"01:00:00:00@59.94df", timecode::mode_59_94_drop, 1, 0, 0, 0, 215784, "01:00:00;00@59.94df"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        const timecode tc(r.text);
        EXPECT_EQ(tc.mode(), r.mode);
        EXPECT_EQ(tc.hour(), r.h);
        EXPECT_EQ(tc.minute(), r.m);
        EXPECT_EQ(tc.second(), r.s);
        EXPECT_EQ(tc.frame(), r.f);
        if (r.mode != timecode::mode_none) {
            EXPECT_EQ(tc.total_frames(), r.total);
        }
        EXPECT_EQ(string_with_timecode(tc, true), r.printed);
    }
}

TEST(timecode, malformed_or_out_of_range_text_raises)
{
    const char* bad[] = {"", "10:00:00", "10:00:00:00@", "10:00:00:00@30fps", "10:00:00:00@unknown",
                         "10-00-00-00", "10:60:00:00", "10:00:60:00", "10:00:00:25@25",
                         "00:01:00;00@29.97df", "00:01:00:03@59.94df", "10:00:00:60", "a0:00:00:00",
                         "10:00:00:00 ", " 10:00:00:00", "10:000:00:00", "99999:00:00:00"};
    for (const char* text : bad) {
        try {
            timecode tc(text);
            ADD_FAILURE() << "no raise for '" << text << "'";
        } catch (const es::arg& e) {
            EXPECT_EQ(e.message(), std::string("invalid timecode '") + text + "'");
        }
    }
}

TEST(timecode, fields_are_checked_against_the_mode)
{
    EXPECT_THROW(timecode(timecode::mode_25, 0, 0, 0, 25, 1), es::arg);
    EXPECT_THROW(timecode(timecode::mode_29_97_drop, 0, 1, 0, 1, 1), es::arg);
    EXPECT_THROW(timecode(timecode::mode_unknown, 0, 0, 0, 0, 1), es::arg);
    EXPECT_THROW(timecode(12, 0, 0, 0, 0, 1), es::arg);
    EXPECT_NO_THROW(timecode(timecode::mode_29_97_drop, 0, 10, 0, 0, 1));

    // A point given without a rate, rebuilt at the source's rate.
    const timecode point("10:00:01:05");
    const timecode at_rate(timecode::mode_25, point.hour(), point.minute(), point.second(), point.frame(), 1);
    EXPECT_EQ(at_rate.total_frames(), 900030u);
    EXPECT_EQ(at_rate.field(), 1u);
}

TEST(timecode, total_frames_round_trip_in_every_mode)
{
    for (int mode = timecode::mode_23_976; mode <= timecode::mode_60; ++mode) {
        SCOPED_TRACE(timecode::mode_c_str(mode));
        for (uint64_t total = 0; total < 40000; total += (total < 2000 ? 1 : 7)) {
            const timecode tc(mode, total);
            ASSERT_EQ(tc.total_frames(), total);
            // The labels are valid ones: rebuilding from the fields gives the same point.
            const timecode again(mode, tc.hour(), tc.minute(), tc.second(), tc.frame(), 1);
            ASSERT_EQ(again.total_frames(), total);
        }
        const timecode day(mode, uint64_t(25) * 3600 * 60);
        EXPECT_EQ(day.total_frames(), uint64_t(25) * 3600 * 60);
    }
    EXPECT_THROW(timecode(timecode::mode_none, uint64_t(5)), es::arg);
}

TEST(timecode, time_value_over_time_scale_gives_seconds)
{
    const timecode one_second(timecode::mode_29_97, uint64_t(30));
    EXPECT_EQ(one_second.time_scale, 30000u);
    EXPECT_EQ(one_second.time_value, 30030u);
    const timecode pal(timecode::mode_25, uint64_t(50));
    EXPECT_FLOAT_EQ(static_cast<float>(pal.time_value) / static_cast<float>(pal.time_scale), 2.0f);
    // Start and in-point equal: a difference of 0 frames.
    const timecode start("10:00:00:00@25");
    const timecode zero(timecode::mode_25, start.total_frames() - timecode("10:00:00:00@25").total_frames());
    EXPECT_EQ(zero.time_value, 0u);
}

TEST(timecode, mode_names)
{
    const char* names[] = {"unknown", "none", "23.976", "24", "25", "29.97df", "29.97", "30", "50",
                           "59.94df", "59.94", "60"};
    for (int mode = 0; mode < 12; ++mode)
        EXPECT_STREQ(timecode::mode_c_str(mode), names[mode]);
    EXPECT_STREQ(timecode::mode_c_str(-1), "unknown");
    EXPECT_STREQ(timecode::mode_c_str(12), "unknown");
    EXPECT_EQ(string_with_timecode(timecode("00:00:00:01@25"), false), "00:00:00:01");
}
