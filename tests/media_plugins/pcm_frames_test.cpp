// The size of the PCM frames sources produce: a quarter second, bounded in bytes.
#include "media/pcm_frames.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

TEST(pcm_frames, hold_a_quarter_second_within_64_to_256_kib)
{
    struct frame_case {
        double rate;
        uint64_t block;
        uint64_t samples;
    };
    const std::vector<frame_case> table = {
        {44100.0, 4, 16384},   // 44100 bytes a quarter second: raised to 64 KiB
        {48000.0, 3, 21845},   // 64 KiB, whole samples only
        {44100.0, 9, 11025},   // a quarter second: 99225 bytes
        {192000.0, 32, 8192},  // 1.5 MB a quarter second: lowered to 256 KiB
        {8000.0, 1, 65536},
        {48000.0, 1u << 20, 1},  // a sample frame beyond the bound still makes a frame
        {0.0, 4, 16384},         // no rate: the smallest frame
        {std::numeric_limits<double>::quiet_NaN(), 4, 16384},
        {48000.0, 0, 1},
    };
    for (const frame_case& c : table) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.block << " bytes");
        EXPECT_EQ(mxmedia::pcm_frame_samples(c.rate, c.block), c.samples);
    }
}

} // namespace
