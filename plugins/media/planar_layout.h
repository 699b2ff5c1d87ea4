// The planar picture layouts the video nodes carry ("pixel-format"): the
// planes Y, U and V one after the other (Y alone for gray), rows packed
// without padding. Samples of more than 8 bits take two bytes each,
// little-endian, the value in the low bits.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mxmedia {

struct planar_layout {
    const char* name;
    // Chroma subsampling as shifts: 4:2:0 is 1, 1; 4:1:1 is 2, 0.
    uint8_t chroma_shift_w;
    uint8_t chroma_shift_h;
    // Significant bits of a sample: 8 or 10.
    uint8_t bits;
    bool gray;

    uint32_t bytes_per_sample() const { return bits > 8 ? 2u : 1u; }
    uint32_t chroma_width(uint32_t width) const { return gray ? 0 : (width + (1u << chroma_shift_w) - 1) >> chroma_shift_w; }
    uint32_t chroma_height(uint32_t height) const
    {
        return gray ? 0 : (height + (1u << chroma_shift_h) - 1) >> chroma_shift_h;
    }
    // Bytes of one picture, all planes.
    uint64_t picture_size(uint32_t width, uint32_t height) const
    {
        return (uint64_t(width) * height + 2 * uint64_t(chroma_width(width)) * chroma_height(height)) *
               bytes_per_sample();
    }
    // Bits of a pixel, chroma included: 8-bit 4:2:0 is 12.
    uint32_t bits_per_pixel() const
    {
        const uint32_t chroma = gray ? 0 : 2 * 4 / ((1u << chroma_shift_w) * (1u << chroma_shift_h));
        return bits * (4 + chroma) / 4;
    }
};

// The layout of a pixel-format name, null for an unknown one.
const planar_layout* planar_layout_of(const std::string& name);

// Every layout's name: "yuv420p", "yuv422p", "yuv444p", "gray", "yuv411p",
// "yuv420p10", "yuv422p10", "yuv444p10", "gray10".
const std::vector<std::string>& planar_layout_names();

} // namespace mxmedia
