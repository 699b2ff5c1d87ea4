/*
 * Checks the text side of YUV4MPEG2 video streams: the stream header line, the FRAME lines, the
 * byte size of a picture and the conversion of a real frame rate to a fraction. Tables of header
 * lines go through parse_y4m_header, some with expected fields and some with an expected error
 * text. Headers from build_y4m_header are parsed again and compared, so reader and writer are held
 * to the same notation.
 */
#include "media/y4m_format.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The line may come with or without its newline; the table has both.
TEST(y4m_format, reads_valid_headers)
{
    // A tag that is absent has a visible result too: '?' for interlacing and 0:0 for the aspect
    // ratio.
    struct valid_case {
        const char* line;
        uint32_t w, h, num, den;
        const char* pixel_format;
        const char* siting;
        char interlace;
        uint32_t aspect_num, aspect_den;
    };
    // The C tag is split in two: C420paldv gives the pixel format yuv420p and the siting paldv,
    // while a line without a C tag reads as yuv420p with jpeg siting. Tags may come in another
    // order (Ib after C444), with repeated spaces between them, and an XYSCSS tag changes none of
    // the fields compared here. A0:0 is valid and means the same as no aspect tag.
    const valid_case cases[] = {
        {"YUV4MPEG2 W320 H240 F25:1\n", 320, 240, 25, 1, "yuv420p", "jpeg", '?', 0, 0},
        {"YUV4MPEG2 W720 H576 F25:1 Ip A16:15 C420paldv", 720, 576, 25, 1, "yuv420p", "paldv", 'p', 16, 15},
        {"YUV4MPEG2 W1920 H1080 F30000:1001 It A1:1 C420mpeg2 XYSCSS=420MPEG2\n", 1920, 1080, 30000, 1001, "yuv420p",
         "mpeg2", 't', 1, 1},
        {"YUV4MPEG2 W16 H16 F50:1 C422\n", 16, 16, 50, 1, "yuv422p", "", '?', 0, 0},
        {"YUV4MPEG2 W17 H9 F24:1 C444 Ib A0:0\n", 17, 9, 24, 1, "yuv444p", "", 'b', 0, 0},
        {"YUV4MPEG2 W16 H16 F25:1 C411", 16, 16, 25, 1, "yuv411p", "", '?', 0, 0},
        {"YUV4MPEG2 W16 H16 F25:1 C420p10 XYSCSS=420P10", 16, 16, 25, 1, "yuv420p10", "", '?', 0, 0},
        {"YUV4MPEG2 W16 H16 F25:1 C422p10", 16, 16, 25, 1, "yuv422p10", "", '?', 0, 0},
        {"YUV4MPEG2 W16 H16 F25:1 C444p10", 16, 16, 25, 1, "yuv444p10", "", '?', 0, 0},
        {"YUV4MPEG2 W16 H16 F25:1 Cmono10", 16, 16, 25, 1, "gray10", "", '?', 0, 0},
        {"YUV4MPEG2  W8  H8 F1:1 Cmono Im\n", 8, 8, 1, 1, "gray", "", 'm', 0, 0},
        {"YUV4MPEG2 W2 H2 F25:1 C420jpeg", 2, 2, 25, 1, "yuv420p", "jpeg", '?', 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        mxmedia::y4m_header h;
        std::string error;
        // A failed parse ends the test here, since the fields of h would say nothing.
        ASSERT_TRUE(mxmedia::parse_y4m_header(c.line, h, error)) << error;
        EXPECT_EQ(h.width, c.w);
        EXPECT_EQ(h.height, c.h);
        EXPECT_EQ(h.rate_num, c.num);
        EXPECT_EQ(h.rate_den, c.den);
        EXPECT_EQ(h.pixel_format, c.pixel_format);
        EXPECT_EQ(h.chroma_siting, c.siting);
        EXPECT_EQ(h.interlace, c.interlace);
        EXPECT_EQ(h.aspect_num, c.aspect_num);
        EXPECT_EQ(h.aspect_den, c.aspect_den);
    }
}

// Frame sizes are in bytes. A chroma plane of a picture with odd sides is rounded up, so that the
// last column and row still have chroma samples.
TEST(y4m_format, frame_sizes_round_chroma_up)
{
    EXPECT_EQ(mxmedia::y4m_frame_size(320, 240, "yuv420p"), 320u * 240 * 3 / 2);
    // Half of 17 rounds up to 9 and half of 9 to 5, which makes 153 luma bytes plus two planes of
    // 45, or 243.
    EXPECT_EQ(mxmedia::y4m_frame_size(17, 9, "yuv420p"), 17u * 9 + 2 * 9 * 5);
    // Only the width is halved here: two planes of 9 by 9, 315 bytes in all.
    EXPECT_EQ(mxmedia::y4m_frame_size(17, 9, "yuv422p"), 17u * 9 + 2 * 9 * 9);
    EXPECT_EQ(mxmedia::y4m_frame_size(17, 9, "yuv444p"), 3u * 17 * 9);
    EXPECT_EQ(mxmedia::y4m_frame_size(17, 9, "gray"), 17u * 9);
    // A quarter of 17 rounds up to 5 and the height stays 9. The total is 243 as for yuv420p, but
    // from planes 5 wide and 9 high.
    EXPECT_EQ(mxmedia::y4m_frame_size(17, 9, "yuv411p"), 17u * 9 + 2 * 5 * 9);
    // 10-bit samples take two bytes.
    EXPECT_EQ(mxmedia::y4m_frame_size(17, 9, "yuv420p10"), 2 * (17u * 9 + 2 * 9 * 5));
    EXPECT_EQ(mxmedia::y4m_frame_size(17, 9, "yuv422p10"), 2 * (17u * 9 + 2 * 9 * 9));
    EXPECT_EQ(mxmedia::y4m_frame_size(17, 9, "yuv444p10"), 2 * 3u * 17 * 9);
    EXPECT_EQ(mxmedia::y4m_frame_size(17, 9, "gray10"), 2 * 17u * 9);
    // An unknown format is reported as size 0, a value that no real picture has.
    EXPECT_EQ(mxmedia::y4m_frame_size(17, 9, "rgb24"), 0u);
}

TEST(y4m_format, malformed_headers_name_the_fault)
{
    // The first member is a std::string because the last line is put together at run time. 16385x2
    // has fewer pixels than the accepted 320x240, so the length of one side must be enough to
    // refuse a picture. Numbers are checked as well as syntax: H99999999999 does not fit 32 bits,
    // and A1:0 is refused although A0:0 is valid.
    const std::pair<std::string, const char*> cases[] = {
        {"", "not a YUV4MPEG2 stream"},
        {"YUV4MPEG W320 H240 F25:1", "not a YUV4MPEG2 stream"},
        {"YUV4MPEG2X W320 H240 F25:1", "not a YUV4MPEG2 stream"},
        {"YUV4MPEG2 H240 F25:1", "missing width (W tag)"},
        {"YUV4MPEG2 W320 F25:1", "missing height (H tag)"},
        {"YUV4MPEG2 W320 H240", "missing frame rate (F tag)"},
        {"YUV4MPEG2 W0 H240 F25:1", "invalid header tag 'W0'"},
        {"YUV4MPEG2 W-3 H240 F25:1", "invalid header tag 'W-3'"},
        {"YUV4MPEG2 W320 H99999999999 F25:1", "invalid header tag 'H99999999999'"},
        {"YUV4MPEG2 W320 H240 F25", "invalid header tag 'F25'"},
        {"YUV4MPEG2 W320 H240 F25:0", "invalid header tag 'F25:0'"},
        {"YUV4MPEG2 W320 H240 F25:1 A1:0", "invalid header tag 'A1:0'"},
        {"YUV4MPEG2 W320 H240 F25:1 Iq", "invalid header tag 'Iq'"},
        {"YUV4MPEG2 W320 H240 F25:1 C420p12", "unsupported colour space 'C420p12'"},
        {"YUV4MPEG2 W320 H240 F25:1 Z9", "unknown header tag 'Z9'"},
        {"YUV4MPEG2 W16385 H2 F25:1", "picture size 16385x2 is too large"},
        {"YUV4MPEG2 W16384 H16384 F25:1", "picture size 16384x16384 is too large"},
        {"YUV4MPEG2 W320 H240 F25:1 " + std::string(5000, 'X'), "stream header line too long"},
    };
    for (const auto& [line, expected] : cases) {
        // Cut to 60 characters, or the overlong line would fill the trace with thousands of X.
        SCOPED_TRACE(line.substr(0, 60));
        mxmedia::y4m_header h;
        std::string error;
        EXPECT_FALSE(mxmedia::parse_y4m_header(line, h, error));
        EXPECT_NE(error.find(expected), std::string::npos) << error;
    }
}

// A FRAME line may carry parameters after a space, but the word itself must end there: FRAMEX is
// refused.
TEST(y4m_format, frame_lines)
{
    std::string error;
    EXPECT_TRUE(mxmedia::parse_y4m_frame_line("FRAME\n", error));
    EXPECT_TRUE(mxmedia::parse_y4m_frame_line("FRAME Ip XFOO=1", error));
    EXPECT_FALSE(mxmedia::parse_y4m_frame_line("FRAMEX", error));
    EXPECT_NE(error.find("expected a FRAME line, found 'FRAMEX'"), std::string::npos) << error;
    // The two control bytes must show up as question marks, so that binary data read in place of a
    // FRAME line does not reach a terminal or log unchanged. The \x02 escape ends at the g, which
    // is no hex digit.
    EXPECT_FALSE(mxmedia::parse_y4m_frame_line("\x01\x02garbage", error));
    EXPECT_NE(error.find("found '??garbage'"), std::string::npos) << error;
    EXPECT_FALSE(mxmedia::parse_y4m_frame_line("FRAME " + std::string(2000, 'X'), error));
    EXPECT_NE(error.find("FRAME line too long"), std::string::npos);
}

TEST(y4m_format, built_headers_read_back)
{
    mxmedia::y4m_header in;
    in.width = 720;
    in.height = 480;
    in.rate_num = 30000;
    in.rate_den = 1001;
    in.aspect_num = 10;
    in.aspect_den = 11;
    in.interlace = 'b';
    for (const char* format :
         {"yuv420p", "yuv422p", "yuv444p", "gray", "yuv411p", "yuv420p10", "yuv422p10", "yuv444p10", "gray10"}) {
        in.pixel_format = format;
        // Siting goes with 8-bit 4:2:0 only. The parser gives an empty siting for the other
        // formats, so a value set for them would not come back.
        in.chroma_siting = in.pixel_format == "yuv420p" ? "mpeg2" : "";
        const std::string line = mxmedia::build_y4m_header(in);
        // Needs its own check because the parser also accepts a line without the newline and would
        // not notice.
        ASSERT_EQ(line.back(), '\n');
        mxmedia::y4m_header out;
        std::string error;
        ASSERT_TRUE(mxmedia::parse_y4m_header(line, out, error)) << error;
        EXPECT_EQ(out.width, in.width);
        EXPECT_EQ(out.height, in.height);
        EXPECT_EQ(out.rate_num, in.rate_num);
        EXPECT_EQ(out.rate_den, in.rate_den);
        EXPECT_EQ(out.aspect_num, in.aspect_num);
        EXPECT_EQ(out.interlace, in.interlace);
        EXPECT_EQ(out.pixel_format, in.pixel_format);
        EXPECT_EQ(out.chroma_siting, in.chroma_siting);
    }
}

// The range travels in an X tag. A value other than FULL or LIMITED is not an error but leaves the
// range empty, just as no tag does.
TEST(y4m_format, colour_range_extension_reads_and_writes_back)
{
    const struct {
        const char* tag;
        const char* range;
    } cases[] = {
        {" XCOLORRANGE=FULL", "full"},
        {" XCOLORRANGE=LIMITED", "limited"},
        {" XCOLORRANGE=OTHER", ""},
        {" XYSCSS=420JPEG", ""},
        {"", ""},
    };
    // Each tag string brings its own leading space, so the empty one leaves the line as it is.
    for (const auto& c : cases) {
        mxmedia::y4m_header header;
        std::string error;
        ASSERT_TRUE(mxmedia::parse_y4m_header(std::string("YUV4MPEG2 W4 H2 F25:1 C420jpeg") + c.tag, header, error))
            << error;
        EXPECT_EQ(header.color_range, c.range) << c.tag;
        mxmedia::y4m_header back;
        // The second parse covers the writer: a known range must be written out again, and an
        // empty one must not turn into a range.
        ASSERT_TRUE(mxmedia::parse_y4m_header(mxmedia::build_y4m_header(header), back, error)) << error;
        EXPECT_EQ(back.color_range, c.range) << c.tag;
    }
}

// Whole rates get denominator 1, and 30000.0 / 1001.0 is recognised as the exact broadcast
// fraction although the real number is only close to it.
TEST(y4m_format, rates_from_reals)
{
    uint32_t num = 0, den = 0;
    mxmedia::y4m_rate_from_real(25.0, num, den);
    EXPECT_EQ(num, 25u);
    EXPECT_EQ(den, 1u);
    mxmedia::y4m_rate_from_real(30000.0 / 1001.0, num, den);
    EXPECT_EQ(num, 30000u);
    EXPECT_EQ(den, 1001u);
    // The fraction is not reduced: 12.5 comes back as 12500:1000, not 25:2.
    mxmedia::y4m_rate_from_real(12.5, num, den);
    EXPECT_EQ(num, 12500u);
    EXPECT_EQ(den, 1000u);
    // num still holds 12500 from the call before, so the 0 shows that a negative rate overwrites
    // it.
    mxmedia::y4m_rate_from_real(-1.0, num, den);
    EXPECT_EQ(num, 0u);
}

} // namespace
