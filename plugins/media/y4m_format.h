// The YUV4MPEG2 stream layout: the stream header line, the FRAME lines, and
// writing them. Pure functions, callable without a graph (and fuzzed).
#pragma once

#include "mxcore/names.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace mxmedia {

// Limits checked before any picture is allocated.
inline constexpr uint32_t y4m_max_dimension = uint32_t(mxcore::names::max_picture_dimension);
inline constexpr uint64_t y4m_max_pixels = uint64_t(8192) * 8192;
// Longest stream header and FRAME line accepted, line break included.
inline constexpr std::size_t y4m_max_header_line = 4096;
inline constexpr std::size_t y4m_max_frame_line = 1024;

struct y4m_header {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t rate_num = 0;
    uint32_t rate_den = 0;
    // 0:0 when not given (unknown).
    uint32_t aspect_num = 0;
    uint32_t aspect_den = 0;
    // A planar layout (planar_layout.h): C420*, C422, C444, Cmono, C411,
    // C420p10, C422p10, C444p10 and Cmono10.
    std::string pixel_format = "yuv420p";
    // For 4:2:0: "jpeg" (the default), "mpeg2" or "paldv"; "" otherwise.
    std::string chroma_siting = "jpeg";
    // 'p' progressive, 't' top field first, 'b' bottom first, 'm' mixed; '?' unknown.
    char interlace = '?';
    // The XCOLORRANGE extension: "full", "limited", or "" when not given.
    std::string color_range;

    double frame_rate() const { return rate_den ? double(rate_num) / double(rate_den) : 0.0; }
    // Bytes of one picture (all planes).
    uint64_t frame_size() const;
};

// The bytes of one picture of a size and pixel format; 0 for an unknown format.
uint64_t y4m_frame_size(uint32_t width, uint32_t height, const std::string& pixel_format);

// Parses a stream header line (with or without its '\n'). W, H and F are
// required; C defaults to 420jpeg, I to '?'. XCOLORRANGE=FULL or LIMITED
// sets the colour range; other X tags are ignored.
// On failure returns false and sets `error` (naming the tag at fault).
bool parse_y4m_header(std::string_view line, y4m_header& header, std::string& error);

// Checks a frame line ("FRAME" and optional parameters, with or without '\n').
bool parse_y4m_frame_line(std::string_view line, std::string& error);

// The stream header line for `header`, '\n' included. Aspect, interlace and
// colour range are written when known.
std::string build_y4m_header(const y4m_header& header);

// The frame line written before every picture.
inline constexpr std::string_view y4m_frame_line = "FRAME\n";

// A fraction for a frame rate given as a real (25 -> 25:1, 29.97... -> 30000:1001).
void y4m_rate_from_real(double rate, uint32_t& num, uint32_t& den);

} // namespace mxmedia
