// The video converters in real graphs: test:bars or a Y4M file through the
// converters into a Y4M exporter, the pictures read back.
#include "convert_fixture.h"

#include "media/test_signal.h"

#include "mxcore/report.h"

namespace convert_test {
namespace {

using mxcore::names::height;
using mxcore::names::pixel_format;
using mxcore::names::width;

mxcore::properties format_cfg(const std::string& format) { return with(mxcore::properties(), pixel_format, format); }

// The pictures the signal importer makes for `url`.
std::vector<std::string> bars_of(const std::string& url)
{
    mxmedia::test_signal signal;
    std::string error;
    EXPECT_TRUE(mxmedia::parse_test_url(url, signal, error)) << error;
    std::vector<std::string> pictures;
    for (uint64_t i = 0; i < signal.unit_count(); ++i) {
        std::string picture(std::size_t(mxmedia::y4m_frame_size(signal.width, signal.height, "yuv420p")), '\0');
        mxmedia::generate_bars(signal, i, reinterpret_cast<uint8_t*>(picture.data()));
        pictures.push_back(picture);
    }
    return pictures;
}

const char* const bars = "test:bars?width=64&height=48&seconds=0.2";

TEST_F(convert_run, a_pixel_format_change_keeps_luma_exactly)
{
    const auto source = bars_of(bars);
    const std::size_t luma = 64 * 48;
    for (const char* format : {"yuv422p", "yuv444p", "gray"}) {
        SCOPED_TRACE(format);
        const std::string file = path(std::string(format) + ".y4m");
        ASSERT_TRUE(run(bars, "video", {{mxconvert::pixel_format_id, format_cfg(format)}}, mxmedia::y4m_exporter_id,
                        with(url_of(file), pixel_format, format)));
        const y4m_file out = read_y4m(file);
        EXPECT_EQ(out.header.pixel_format, format);
        EXPECT_EQ(out.header.width, 64u);
        EXPECT_EQ(out.header.height, 48u);
        EXPECT_EQ(out.header.rate_num, 25u);
        ASSERT_EQ(out.pictures.size(), source.size());
        for (std::size_t i = 0; i < source.size(); ++i)
            EXPECT_EQ(out.pictures[i].substr(0, luma), source[i].substr(0, luma)) << "picture " << i;
    }
}

TEST_F(convert_run, chroma_comes_back_from_4_4_4_and_gray_gets_neutral_chroma)
{
    const std::size_t luma = 64 * 48, chroma = 32 * 24;
    // 4:2:0 -> 4:4:4 -> 4:2:0: the bars' chroma, up and down again. The
    // filters ring at the edges between bars; inside a bar it comes back.
    const std::string wide = "test:bars?width=256&height=16&seconds=0.04";
    const auto wide_source = bars_of(wide);
    ASSERT_TRUE(run(wide, "video",
                    {{mxconvert::pixel_format_id, format_cfg("yuv444p")},
                     {mxconvert::pixel_format_id, format_cfg("yuv420p")}},
                    mxmedia::y4m_exporter_id, url_of(path("back.y4m"))));
    const y4m_file back = read_y4m(path("back.y4m"));
    ASSERT_EQ(back.pictures.size(), 1u);
    const std::string& in = wide_source[0];
    const std::string& out = back.pictures[0];
    EXPECT_EQ(out.substr(0, 256 * 16), in.substr(0, 256 * 16));
    for (std::size_t plane = 0; plane < 2; ++plane) {
        const std::size_t at = 256 * 16 + plane * 128 * 8;
        for (int bar = 0; bar < 7; ++bar) {
            const std::size_t x = std::size_t((2 * bar + 1) * 128 / 14);
            EXPECT_NEAR(int(uint8_t(out[at + x])), int(uint8_t(in[at + x])), 2) << "plane " << plane << " bar " << bar;
        }
    }

    ASSERT_TRUE(run(bars, "video",
                    {{mxconvert::pixel_format_id, format_cfg("gray")}, {mxconvert::pixel_format_id, format_cfg("yuv420p")}},
                    mxmedia::y4m_exporter_id, url_of(path("grey.y4m"))));
    const y4m_file grey = read_y4m(path("grey.y4m"));
    const auto source = bars_of(bars);
    ASSERT_EQ(grey.pictures.size(), source.size());
    EXPECT_EQ(grey.pictures[0].substr(0, luma), source[0].substr(0, luma));
    EXPECT_EQ(grey.pictures[0].substr(luma), std::string(2 * chroma, char(128)));
}

TEST_F(convert_run, scaling_makes_pictures_of_the_configured_size)
{
    struct size_case {
        int64_t w, h;
        const char* format;
    };
    for (const size_case c : {size_case{128, 96, "yuv420p"}, size_case{63, 47, "yuv420p"}, size_case{16, 16, "gray"},
                              size_case{200, 30, "yuv422p"}}) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " " + c.format);
        const std::string file = path("scaled.y4m");
        std::filesystem::remove(std::filesystem::path(file)); // an export never replaces a file unasked
        std::vector<step> steps{{mxconvert::scale_id, int_cfg({{width, c.w}, {height, c.h}})}};
        if (std::string(c.format) != "yuv420p")
            steps.insert(steps.begin(), {mxconvert::pixel_format_id, format_cfg(c.format)});
        ASSERT_TRUE(run(bars, "video", steps, mxmedia::y4m_exporter_id,
                        with(int_cfg({{width, c.w}, {height, c.h}}), mxcore::names::url, file)));
        const y4m_file out = read_y4m(file);
        EXPECT_EQ(out.header.width, uint32_t(c.w));
        EXPECT_EQ(out.header.height, uint32_t(c.h));
        EXPECT_EQ(out.header.pixel_format, c.format);
        EXPECT_EQ(out.pictures.size(), 5u);
    }
}

TEST_F(convert_run, upscaling_keeps_the_bars)
{
    // 640x360 yuv420p to 1280x720 yuv444p: scale, then change the format.
    const std::string url = "test:bars?width=640&height=360&seconds=0.08";
    ASSERT_TRUE(run(url, "video",
                    {{mxconvert::scale_id, int_cfg({{width, 1280}, {height, 720}})},
                     {mxconvert::pixel_format_id, format_cfg("yuv444p")}},
                    mxmedia::y4m_exporter_id,
                    with(int_cfg({{width, 1280}, {height, 720}}), mxcore::names::url, path("hd.y4m"))));
    const y4m_file out = read_y4m(path("hd.y4m"));
    EXPECT_EQ(out.header.width, 1280u);
    EXPECT_EQ(out.header.height, 720u);
    EXPECT_EQ(out.header.pixel_format, "yuv444p");
    ASSERT_EQ(out.pictures.size(), 2u);
    const auto source = bars_of(url);
    // The middle of each bar, in the top rows away from the moving box:
    // luma and chroma as in the source.
    const std::string& in = source[0];
    const std::string& picture = out.pictures[0];
    for (int bar = 0; bar < 7; ++bar) {
        const std::size_t x = std::size_t((2 * bar + 1) * 640 / 14), row = 10;
        const std::size_t cx = x / 2, crow = row / 2;
        EXPECT_EQ(picture[(2 * row) * 1280 + 2 * x], in[row * 640 + x]) << bar;
        EXPECT_EQ(picture[1280 * 720 + (2 * row) * 1280 + 2 * x], in[640 * 360 + crow * 320 + cx]) << bar;
        EXPECT_EQ(picture[2 * 1280 * 720 + (2 * row) * 1280 + 2 * x], in[640 * 360 + 320 * 180 + crow * 320 + cx])
            << bar;
    }
}

TEST_F(convert_run, a_truncated_picture_ends_the_run_without_output)
{
    const std::string picture(8 * 4 * 3 / 2, 'p');
    {
        std::ofstream out(fs::u8path(path("cut.y4m")), std::ios::binary);
        out << "YUV4MPEG2 W8 H4 F25:1\nFRAME\n" << picture << "FRAME\n" << picture.substr(0, 7);
    }
    mxcore::report_capture capture;
    std::string failure;
    EXPECT_FALSE(run(path("cut.y4m"), "video",
                     {{mxconvert::scale_id, int_cfg({{width, 16}, {height, 8}})},
                      {mxconvert::pixel_format_id, format_cfg("yuv444p")}},
                     mxmedia::y4m_exporter_id, url_of(path("out.y4m")), &failure));
    EXPECT_NE(failure.find("truncated"), std::string::npos) << failure;
    EXPECT_FALSE(fs::exists(fs::u8path(path("out.y4m"))));
}

} // namespace
} // namespace convert_test
