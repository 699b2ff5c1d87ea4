// The picture converter on small pictures in frames of exactly their size:
// libswscale's vector code touches whole blocks past a row's end, which must
// never reach the bytes after a frame.
#include "convert/picture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using mxconvert::picture_format;

TEST(picture_converter, writes_and_reads_only_inside_the_frames)
{
    struct conversion {
        picture_format from, to;
    };
    const conversion cases[] = {
        {{4, 4, "yuv420p"}, {4, 4, "yuv444p"}},
        {{3, 3, "yuv420p"}, {3, 3, "yuv422p"}},
        {{4, 4, "yuv444p"}, {4, 4, "yuv420p"}},
        {{5, 3, "yuv422p"}, {17, 9, "yuv420p"}},
        {{16, 16, "yuv420p"}, {1, 1, "yuv444p"}},
        {{3, 5, "gray"}, {7, 2, "gray"}},
        {{2, 2, "yuv420p"}, {33, 3, "gray"}},
    };
    constexpr std::size_t guard = 256;
    constexpr uint8_t mark = 0xA5;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from.describe() + " to " + c.to.describe());
        mxconvert::picture_converter converter;
        std::string why;
        ASSERT_TRUE(converter.prepare(c.from, c.to, mxconvert::scale_filter::bicubic, why)) << why;
        std::vector<uint8_t> src(c.from.size() + guard, mark), dst(c.to.size() + guard, mark);
        for (std::size_t i = 0; i < c.from.size(); ++i)
            src[i] = uint8_t(i * 31 + 7);
        const std::vector<uint8_t> src_before = src;
        // Run a few times: a stray write can land on any later call.
        for (int round = 0; round < 3; ++round)
            converter.convert(src.data(), dst.data());
        EXPECT_EQ(src, src_before);
        EXPECT_EQ(std::vector<uint8_t>(dst.begin() + std::ptrdiff_t(c.to.size()), dst.end()),
                  std::vector<uint8_t>(guard, mark));
    }
}

} // namespace
