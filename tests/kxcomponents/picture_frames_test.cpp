// Decoded pictures packed into chain frames, and chain frames handed to a
// codec without a copy.
#include "kxcomponents/av_frames.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/imgutils.h>
}

namespace {

using namespace kxcomponents;

// A picture with padded rows, each byte a function of its place.
mxav::frame_ptr padded_picture(AVPixelFormat format, int width, int height)
{
    // Format, width and height must be set before av_frame_get_buffer, which works out the planes
    // from them. The alignment of 64 makes rows longer than the picture: one of 33 bytes gets
    // padding after it.
    mxav::frame_ptr picture(av_frame_alloc());
    picture->format = format;
    picture->width = width;
    picture->height = height;
    EXPECT_EQ(av_frame_get_buffer(picture.get(), 64), 0);
    // Fills whole buffers, padding included, so padding that slips into a packed frame shows up as
    // wrong bytes. Values wrap at 256: byte 40 of plane 1 is 280 + 31 = 311, stored as 55.
    for (int plane = 0; plane < 4 && picture->buf[plane]; ++plane)
        for (std::size_t i = 0; i < picture->buf[plane]->size; ++i)
            picture->buf[plane]->data[i] = static_cast<uint8_t>(i * 7 + plane * 31);
    // The second plane of PAL8 is the palette, 256 entries of 4 bytes, hence 1024.
    if (format == AV_PIX_FMT_PAL8)
        for (int i = 0; i < 1024; ++i)
            picture->data[1][i] = static_cast<uint8_t>(i);
    return picture;
}

TEST(PictureFrames, PackedAsLibavPacksThem)
{
    const struct {
        AVPixelFormat format;
        int width, height;
    } cases[] = {{AV_PIX_FMT_YUV420P, 33, 17}, {AV_PIX_FMT_YUV422P10LE, 20, 9}, {AV_PIX_FMT_RGB24, 7, 5},
                 {AV_PIX_FMT_GRAY8, 1, 1},     {AV_PIX_FMT_YUVA420P, 15, 11},   {AV_PIX_FMT_NV12, 18, 7},
                 {AV_PIX_FMT_PAL8, 6, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(av_get_pix_fmt_name(c.format));
        const mxav::frame_ptr picture = padded_picture(c.format, c.width, c.height);
        const KX::RPtr<KX::CM::RMediaFrame> frame = picture_frame(*picture, AVRational{25, 1}, 0.4, 0.04);
        // Alignment 1 means rows without padding. YUV420P at 33x17 has chroma planes of 17x9,
        // rounded up, so the size is 561 + 2 * 153 = 867 bytes.
        std::vector<uint8_t> expected(static_cast<std::size_t>(av_image_get_buffer_size(c.format, c.width, c.height, 1)));
        av_image_copy_to_buffer(expected.data(), static_cast<int>(expected.size()), picture->data, picture->linesize,
                                c.format, c.width, c.height, 1);
        EXPECT_EQ(frame->payload(), expected);
        EXPECT_EQ(frame->getTime(), 0.4);
    }
}

TEST(PictureFrames, CodecPictureReadsThePayloadAndKeepsItsFrame)
{
    const mxav::frame_ptr decoded = padded_picture(AV_PIX_FMT_YUV420P, 33, 17);
    KX::RPtr<KX::CM::RMediaFrame> frame = picture_frame(*decoded, AVRational{25, 1}, 0.0, 0.04);
    // A copy to compare with later, when `frame` no longer holds the payload.
    const std::vector<uint8_t> bytes = frame->payload();
    const uint8_t* payload = frame->payload().data();
    mxav::frame_ptr picture(av_frame_alloc());
    std::string why;
    ASSERT_TRUE(fill_picture(frame, *picture, why)) << why;
    // The same address proves that the picture points into the payload and nothing was copied.
    EXPECT_EQ(picture->data[0], payload);
    EXPECT_EQ(picture->width, 33);
    EXPECT_EQ(picture->format, AV_PIX_FMT_YUV420P);
    // The payload is shared, so a codec must see the picture as read-only. The two references are
    // `frame` and the one the picture holds.
    EXPECT_FALSE(av_frame_is_writable(picture.get()));
    EXPECT_EQ(frame->getRefCount(), 2u);
    // The picture alone keeps the frame, as a codec's reference would.
    frame = nullptr;
    std::vector<uint8_t> seen(bytes.size());
    av_image_copy_to_buffer(seen.data(), static_cast<int>(seen.size()), picture->data, picture->linesize,
                            AV_PIX_FMT_YUV420P, 33, 17, 1);
    EXPECT_EQ(seen, bytes);
    av_frame_unref(picture.get());
}

TEST(PictureFrames, FrameShorterThanItsFormatIsRefused)
{
    const mxav::frame_ptr decoded = padded_picture(AV_PIX_FMT_YUV420P, 16, 16);
    KX::RPtr<KX::CM::RMediaFrame> frame = picture_frame(*decoded, AVRational{25, 1}, 0.0, 0.04);
    // One byte short of the 384 that 16x16 needs. The refusal must give a reason, leave the
    // picture without a buffer and keep no reference to the frame.
    frame->payload().pop_back();
    mxav::frame_ptr picture(av_frame_alloc());
    std::string why;
    EXPECT_FALSE(fill_picture(frame, *picture, why));
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(picture->buf[0], nullptr);
    EXPECT_EQ(frame->getRefCount(), 1u);
}

} // namespace
