/*
 * Parses and builds the text lines of a YUV4MPEG2 stream and converts real frame rates to
 * fractions. parse_y4m_header() splits the line after its signature into tags, and each tag's
 * first letter selects how the rest is read into the header. build_y4m_header() goes the other way
 * and shares the colour tag table with the parser, so both agree on the pixel formats. Nothing is
 * kept between calls; the parsers report failure by returning false with an error text.
 */
#include "y4m_format.h"

#include "planar_layout.h"

#include "mxbase/string.h"

#include <charconv>
#include <cmath>
#include <vector>

namespace mxmedia {

namespace {

constexpr std::string_view stream_magic = "YUV4MPEG2";

std::string_view without_line_break(std::string_view line)
{
    if (!line.empty() && line.back() == '\n')
        line.remove_suffix(1);
    return line;
}

// A whole decimal number without sign or blanks.
bool parse_u32(std::string_view text, uint32_t& value)
{
    // The first character must be a digit, which rules out empty text, signs and blanks.
    if (text.empty() || text.front() < '0' || text.front() > '9')
        return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Both tests are needed: "4294967296" does not fit 32 bits and sets ec, while "12x" parses as
    // 12 but leaves end before the "x".
    return ec == std::errc() && end == text.data() + text.size();
}

bool parse_ratio(std::string_view text, uint32_t& num, uint32_t& den)
{
    const auto colon = text.find(':');
    // Splits at the first colon, so "30000:1001" gives both numbers and "30:1:2" fails on its
    // second half. num may already be set when den fails, so the outputs count only if the result
    // is true.
    return colon != std::string_view::npos && parse_u32(text.substr(0, colon), num) &&
           parse_u32(text.substr(colon + 1), den);
}

// Tags separated by single or repeated spaces.
std::vector<std::string_view> split_tags(std::string_view text)
{
    std::vector<std::string_view> tags;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto space = text.find(' ', start);
        const auto end = space == std::string_view::npos ? text.size() : space;
        // Skips the empty piece between two spaces, so every tag has at least one character. The
        // parser relies on this when it takes tag.front(). The pieces are views into text and must
        // not outlive it.
        if (end > start)
            tags.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return tags;
}

std::string shown(std::string_view tag)
{
    // Tags from a file may hold anything: show at most 32 bytes of them.
    std::string text(tag.substr(0, 32));
    // Bytes outside printable ASCII become '?', so a damaged file cannot put control characters
    // into a message.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e)
            c = '?';
    return text;
}

// The C tags of the layouts without chroma siting, and their pixel formats.
struct colour_tag {
    std::string_view tag;
    const char* pixel_format;
};
// Read in both directions: tag to format when parsing, format to tag when building. The 8-bit
// 4:2:0 tags are handled separately, because several of them share the format yuv420p and differ
// in siting.
constexpr colour_tag colour_tags[] = {
    {"422", "yuv422p"},      {"444", "yuv444p"},        {"mono", "gray"},
    {"411", "yuv411p"},      {"420p10", "yuv420p10"},   {"422p10", "yuv422p10"},
    {"444p10", "yuv444p10"}, {"mono10", "gray10"},
};

const char* format_of_colour_tag(std::string_view tag)
{
    for (const colour_tag& c : colour_tags)
        if (c.tag == tag)
            return c.pixel_format;
    return nullptr;
}

bool parse_colour_space(std::string_view value, y4m_header& header)
{
    // The header's default siting is "jpeg", which would be wrong for the formats from the table.
    // The 4:2:0 branches set it again.
    header.chroma_siting.clear();
    if (value == "420" || value == "420jpeg") {
        header.pixel_format = "yuv420p";
        header.chroma_siting = "jpeg";
    } else if (value == "420mpeg2") {
        header.pixel_format = "yuv420p";
        header.chroma_siting = "mpeg2";
    } else if (value == "420paldv") {
        header.pixel_format = "yuv420p";
        header.chroma_siting = "paldv";
    } else if (const char* format = format_of_colour_tag(value)) {
        header.pixel_format = format;
    } else {
        return false;
    }
    return true;
}

} // namespace

uint64_t y4m_frame_size(uint32_t width, uint32_t height, const std::string& pixel_format)
{
    const planar_layout* layout = planar_layout_of(pixel_format);
    // 0 stands for an unknown format; the exporter relies on it to refuse such input.
    return layout ? layout->picture_size(width, height) : 0;
}

uint64_t y4m_header::frame_size() const { return y4m_frame_size(width, height, pixel_format); }

bool parse_y4m_header(std::string_view line, y4m_header& header, std::string& error)
{
    // Tags missing from the line keep these defaults. After a failure the header may be partly
    // filled and should not be used.
    header = y4m_header();
    line = without_line_break(line);
    // The 1 stands for the line break removed above, so 4095 characters pass and 4096 do not.
    if (line.size() + 1 > y4m_max_header_line) {
        error = "stream header line too long";
        return false;
    }
    // The signature must be followed by a space or the end of the line, so "YUV4MPEG20 W4" is
    // refused.
    if (line.substr(0, stream_magic.size()) != stream_magic ||
        (line.size() > stream_magic.size() && line[stream_magic.size()] != ' ')) {
        error = "not a YUV4MPEG2 stream (missing 'YUV4MPEG2' signature)";
        return false;
    }
    bool have_w = false, have_h = false, have_f = false;
    // Tags may come in any order, and a repeated one overrides the earlier: "W4 W8" gives a width
    // of 8.
    for (std::string_view tag : split_tags(line.substr(stream_magic.size()))) {
        const char key = tag.front();
        const std::string_view value = tag.substr(1);
        bool ok = true;
        switch (key) {
        case 'W': ok = parse_u32(value, header.width) && header.width > 0; have_w = true; break;
        case 'H': ok = parse_u32(value, header.height) && header.height > 0; have_h = true; break;
        case 'F':
            // Neither half may be zero, because the importer divides by the rate as well as by its
            // inverse.
            ok = parse_ratio(value, header.rate_num, header.rate_den) && header.rate_num > 0 && header.rate_den > 0;
            have_f = true;
            break;
        case 'A':
            // "0:0" is accepted and means unknown; a single zero, as in "0:1", is invalid.
            ok = parse_ratio(value, header.aspect_num, header.aspect_den) &&
                 ((header.aspect_num == 0) == (header.aspect_den == 0));
            break;
        case 'I':
            ok = value.size() == 1 && std::string_view("ptbm?").find(value[0]) != std::string_view::npos;
            if (ok)
                header.interlace = value[0];
            break;
        case 'C':
            if (!parse_colour_space(value, header)) {
                error = "unsupported colour space 'C" + shown(value) + "'";
                return false;
            }
            break;
        case 'X':
            // Of the extensions, the colour range is read; the others carry nothing needed here.
            if (value == "COLORRANGE=FULL")
                header.color_range = "full";
            else if (value == "COLORRANGE=LIMITED")
                header.color_range = "limited";
            break;
        default:
            error = "unknown header tag '" + shown(tag) + "'";
            return false;
        }
        if (!ok) {
            error = "invalid header tag '" + shown(tag) + "'";
            return false;
        }
    }
    // If both are missing, the width is the one reported.
    if (!have_w || !have_h) {
        error = have_w ? "missing height (H tag)" : "missing width (W tag)";
        return false;
    }
    if (!have_f) {
        error = "missing frame rate (F tag)";
        return false;
    }
    // The area is computed in 64 bits so that it cannot wrap around before the comparison.
    if (header.width > y4m_max_dimension || header.height > y4m_max_dimension ||
        uint64_t(header.width) * header.height > y4m_max_pixels) {
        error = mxbase::string_with_format("picture size %ux%u is too large", unsigned(header.width),
                                           unsigned(header.height));
        return false;
    }
    return true;
}

bool parse_y4m_frame_line(std::string_view line, std::string& error)
{
    line = without_line_break(line);
    if (line.size() + 1 > y4m_max_frame_line) {
        error = "FRAME line too long";
        return false;
    }
    // Parameters after "FRAME " are accepted but not read; "FRAMES" is refused.
    if (line.substr(0, 5) != "FRAME" || (line.size() > 5 && line[5] != ' ')) {
        error = "expected a FRAME line, found '" + shown(line.substr(0, 16)) + "'";
        return false;
    }
    return true;
}

std::string build_y4m_header(const y4m_header& header)
{
    std::string colour;
    // Any siting other than "mpeg2" or "paldv", an empty one included, is written as 420jpeg.
    if (header.pixel_format == "yuv420p")
        colour = header.chroma_siting == "mpeg2" ? "420mpeg2" : header.chroma_siting == "paldv" ? "420paldv" : "420jpeg";
    for (const colour_tag& c : colour_tags)
        if (header.pixel_format == c.pixel_format)
            colour = c.tag;
    if (colour.empty())
        colour = "mono";
    // A 4x2 progressive yuv420p stream at 25:1 gives "YUV4MPEG2 W4 H2 F25:1 Ip C420jpeg" and a
    // line break.
    std::string line = mxbase::string_with_format("YUV4MPEG2 W%u H%u F%u:%u", unsigned(header.width),
                                                  unsigned(header.height), unsigned(header.rate_num),
                                                  unsigned(header.rate_den));
    // The tag is left out for '?', which a reader of the line gets back as the default.
    if (header.interlace != '?')
        line += std::string(" I") + header.interlace;
    if (header.aspect_num && header.aspect_den)
        line += mxbase::string_with_format(" A%u:%u", unsigned(header.aspect_num), unsigned(header.aspect_den));
    line += " C" + colour;
    if (header.color_range == "full" || header.color_range == "limited")
        line += header.color_range == "full" ? " XCOLORRANGE=FULL" : " XCOLORRANGE=LIMITED";
    line += "\n";
    return line;
}

void y4m_rate_from_real(double rate, uint32_t& num, uint32_t& den)
{
    num = 0;
    den = 1;
    // Written as a negation so that NaN is caught too. Such rates leave 0:1, which callers can
    // tell by num being 0. The upper limit keeps num within 32 bits: 1e6 times 1000 is 1e9.
    if (!(rate > 0.0) || rate > 1e6)
        return;
    // NTSC-style rates n * 1000/1001 first, then whole and thousandth rates.
    const double ntsc = rate * 1001.0 / 1000.0;
    // 29.97002997 times 1.001 is 30 within the tolerance, giving 30000:1001. The second test keeps
    // whole rates out: 1000 times 1.001 is 1001, also whole, but it should become 1000:1.
    if (std::fabs(ntsc - std::round(ntsc)) < 1e-6 && std::fabs(rate - std::round(rate)) > 1e-6) {
        num = uint32_t(std::lround(ntsc) * 1000);
        den = 1001;
    } else if (std::fabs(rate - std::round(rate)) < 1e-9) {
        num = uint32_t(std::lround(rate));
    } else {
        // Rounded to thousandths and not reduced: 12.5 becomes 12500:1000, and a rate of just
        // 29.97 becomes 29970:1000.
        num = uint32_t(std::llround(rate * 1000.0));
        den = 1000;
    }
}

} // namespace mxmedia
