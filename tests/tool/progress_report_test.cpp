// The progress as the terminal line and as the key=value blocks shows it.
#include <gtest/gtest.h>

#include "progress_report.h"

#include <string>

namespace {

using mxencode_tool::progress_state;

// A negative fraction stands for an unknown position, which the tests below expect as "?" in the
// line and N/A in the block.
progress_state state_of(double fraction, double media, double elapsed, int64_t bytes)
{
    progress_state s;
    s.fraction = fraction;
    s.media_seconds = media;
    s.elapsed_seconds = elapsed;
    s.bytes = bytes;
    return s;
}

TEST(progress_report, the_line_estimates_the_total_and_the_time_left)
{
    struct shown {
        progress_state state;
        const char* line;
    };
    // In the first case 15 s of media at a quarter done gives a total of 60 s. 15 s in 5 s is
    // 3.0x, and the 45 s left take 15 s at that speed.
    const shown cases[] = {
        {state_of(0.25, 15.0, 5.0, 3 << 20), "00:00:15.00 / 00:01:00.00  25%  speed 3.0x  ETA 00:00:15  size 3.00 MiB"},
        // Nothing read yet: no estimate, and no speed before any time passed.
        {state_of(0.0, 0.0, 0.0, 0), "00:00:00.00 / ?  0%  speed ?  ETA ?  size 0 bytes"},
        // An input that does not tell how far it is.
        {state_of(-1.0, 90.5, 10.0, 2048), "00:01:30.50 / ?  ?%  speed 9.1x  ETA ?  size 2.0 KiB"},
        {state_of(1.0, 3725.0, 50.0, 0), "01:02:05.00 / 01:02:05.00  100%  speed 74.5x  ETA 00:00:00  size 0 bytes"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mxencode_tool::progress_line(c.state), c.line);
}

TEST(progress_report, a_block_ends_with_its_progress_state)
{
    // The block gives the size in plain bytes and the speed without a trailing zero: 1.5 s in 0.5
    // s is 3x here, where the line prints 3.0x.
    EXPECT_EQ(mxencode_tool::progress_block(state_of(0.5, 1.5, 0.5, 1000), false),
              "out_time_us=1500000\nout_time=00:00:01.500000\ntotal_size=1000\nspeed=3x\npercent=50.0\n"
              "progress=continue\n");
    // 3661.25 s is 1 h 1 min 1.25 s. With no elapsed time there is nothing to divide by, so the
    // speed is N/A.
    EXPECT_EQ(mxencode_tool::progress_block(state_of(-1.0, 3661.25, 0.0, 0), true),
              "out_time_us=3661250000\nout_time=01:01:01.250000\ntotal_size=0\nspeed=N/A\npercent=N/A\n"
              "progress=end\n");
}

TEST(progress_report, sizes_in_their_unit)
{
    // 1023 is the last size below 1024, where KiB begin.
    EXPECT_EQ(mxencode_tool::byte_size_text(1023), "1023 bytes");
    EXPECT_EQ(mxencode_tool::byte_size_text(1536), "1.5 KiB");
    EXPECT_EQ(mxencode_tool::byte_size_text(int64_t(1) << 30), "1.00 GiB");
}

} // namespace
