// Planar pictures as the video nodes carry them (media/planar_layout.h): the
// planes Y, U and V one after the other in one frame (Y alone for gray),
// each plane's rows packed without padding; 4:2:0 and 4:2:2 chroma planes
// are (width + 1) / 2 wide, 4:2:0 ones (height + 1) / 2 high, 4:1:1 ones
// (width + 3) / 4 wide. 10-bit samples take two bytes, little-endian.
//
// picture_converter changes size and pixel format with libswscale. "gray"
// is the luma plane of the same range as Y, so a change between gray and a
// YUV format keeps Y as it is (scaled when the size changes), drops the
// chroma or sets it to neutral 128; libswscale would take gray for full-range
// luma and stretch it. Gray and YUV of different bit depths do not convert
// into each other here.
#pragma once

#include "media/planar_layout.h"
#include "mxcore/properties.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct SwsContext;

namespace mxconvert {

struct picture_format {
    uint32_t width = 0;
    uint32_t height = 0;
    // A name of mxmedia::planar_layout_names().
    std::string pixel_format;

    const mxmedia::planar_layout& layout() const;
    bool is_gray() const { return layout().gray; }
    uint32_t bytes_per_sample() const { return layout().bytes_per_sample(); }
    uint32_t chroma_width() const { return layout().chroma_width(width); }
    uint32_t chroma_height() const { return layout().chroma_height(height); }
    std::size_t pixels() const { return std::size_t(width) * height; }
    // Bytes of the luma plane and of one chroma plane.
    std::size_t luma_size() const { return pixels() * bytes_per_sample(); }
    std::size_t chroma_size() const { return std::size_t(chroma_width()) * chroma_height() * bytes_per_sample(); }
    // Bytes of one picture.
    std::size_t size() const { return luma_size() + 2 * chroma_size(); }
    // Bits per pixel: 8 gray, 12 4:2:0 and 4:1:1, 16 4:2:2, 24 4:4:4; 10-bit ones 5/4 of that.
    uint32_t bits_per_pixel() const { return layout().bits_per_pixel(); }
    // "640x360 yuv420p".
    std::string describe() const;
    bool operator==(const picture_format& other) const
    {
        return width == other.width && height == other.height && pixel_format == other.pixel_format;
    }
};

// The picture of a node's properties ("width", "height", "pixel-format");
// false with `why` when a value is missing, of another kind or out of range.
bool picture_format_of(const mxcore::properties& props, picture_format& format, std::string& why);

// The libswscale filters the scaler offers, by name.
enum class scale_filter { bilinear, bicubic, lanczos };

class picture_converter {
public:
    picture_converter();
    ~picture_converter();
    picture_converter(const picture_converter&) = delete;
    picture_converter& operator=(const picture_converter&) = delete;

    // Readies the conversion; false with `why` when libswscale refuses it.
    bool prepare(const picture_format& from, const picture_format& to, scale_filter filter, std::string& why);
    // Converts one picture of from.size() bytes into to.size() bytes.
    void convert(const uint8_t* src, uint8_t* dst) const;

private:
    class padded_picture;

    // sws_scale through the padded pictures.
    void scale(const uint8_t* src, uint8_t* dst) const;

    struct context_deleter {
        void operator()(SwsContext* context) const;
    };
    using context_pointer = std::unique_ptr<SwsContext, context_deleter>;

    picture_format from_;
    picture_format to_;
    // Whole pictures, YUV to YUV; or the luma plane alone when gray is on
    // either side (null when the size stays: the plane is copied).
    context_pointer context_;
    bool luma_only_ = false;
    // Made with the context.
    std::unique_ptr<padded_picture> source_;
    std::unique_ptr<padded_picture> target_;
};

} // namespace mxconvert
