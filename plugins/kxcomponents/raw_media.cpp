/*
 * Raw frames describe themselves through text properties, and this code writes and reads them. The
 * getters turn the text back into a format and check it against the payload, so callers can do
 * size arithmetic on the result. A frame with a "codec" property counts as a coded packet and is
 * refused by both getters. The rest serves the components' run and setup code: passing a frame to
 * the matching outputs, and reading numeric options with a fallback.
 */
#include "kxcomponents/raw_media.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <cstdlib>
#include <cstring>

namespace kxcomponents {

int64_t video_format::picture_size() const
{
    // Alignment 1 counts rows without padding: 1920x1080 in yuv420p is 1920 * 1080 * 3 / 2 =
    // 3110400 bytes. libav reports an invalid format as a negative number, which becomes 0.
    const int size = av_image_get_buffer_size(pixel_format, width, height, 1);
    return size < 0 ? 0 : size;
}

int audio_format::bytes_per_frame() const
{
    // One sample for each channel: 16-bit stereo gives 2 * 2 = 4.
    return av_get_bytes_per_sample(sample_format) * channels;
}

void set_video_format(KX::CM::RMediaFrame& frame, const video_format& format)
{
    frame.setProperty("width", std::to_string(format.width));
    frame.setProperty("height", std::to_string(format.height));
    frame.setProperty("pixel-format", av_get_pix_fmt_name(format.pixel_format));
    frame.setProperty("frame-rate", rational_text(format.frame_rate));
}

void set_audio_format(KX::CM::RMediaFrame& frame, const audio_format& format)
{
    frame.setProperty("sample-rate", std::to_string(format.sample_rate));
    frame.setProperty("channels", std::to_string(format.channels));
    frame.setProperty("sample-format", av_get_sample_fmt_name(format.sample_format));
}

namespace {

// Gives 0 for text that is not a whole number from 1 to 16777215, so callers can use 0 as "missing
// or bad". The end pointer must reach the end of the text: "1920" is taken, "1920px" is not.
int positive(const std::string& text)
{
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    return end && *end == '\0' && !text.empty() && value > 0 && value < (1 << 24) ? static_cast<int>(value) : 0;
}

} // namespace

// On failure `format` may already be partly filled, so it should be used only after a true result.
bool get_video_format(const KX::CM::RMediaFrame& frame, video_format& format, std::string& why)
{
    if (frame.getMedia() != video_code || is_packet(frame)) {
        why = "not a raw picture";
        return false;
    }
    format.width = positive(frame.getProperty("width"));
    format.height = positive(frame.getProperty("height"));
    format.pixel_format = av_get_pix_fmt(frame.getProperty("pixel-format").c_str());
    format.frame_rate = rational_from_text(frame.getProperty("frame-rate"));
    if (format.width == 0 || format.height == 0 || format.pixel_format == AV_PIX_FMT_NONE) {
        why = "a picture without a size or pixel format";
        return false;
    }
    // A missing or unreadable rate does not fail the picture; it is taken as 25 per second.
    if (format.frame_rate.num == 0)
        format.frame_rate = AVRational{25, 1};
    // Converters set plane pointers into the payload from the format alone, so a payload of
    // another size would be read out of bounds.
    if (static_cast<int64_t>(frame.payload().size()) != format.picture_size()) {
        why = "a picture whose size does not match its format";
        return false;
    }
    return true;
}

bool get_audio_format(const KX::CM::RMediaFrame& frame, audio_format& format, std::string& why)
{
    if (frame.getMedia() != audio_code || is_packet(frame)) {
        why = "not raw sound";
        return false;
    }
    format.sample_rate = positive(frame.getProperty("sample-rate"));
    format.channels = positive(frame.getProperty("channels"));
    format.sample_format = av_get_sample_fmt(frame.getProperty("sample-format").c_str());
    // Planar formats are refused because the payload is handled as one run of interleaved samples.
    // These tests also keep the divisor below from being zero.
    if (format.sample_rate == 0 || format.channels == 0 || format.sample_format == AV_SAMPLE_FMT_NONE ||
        av_sample_fmt_is_planar(format.sample_format)) {
        why = "sound without a rate, channel count or packed sample format";
        return false;
    }
    // For 16-bit stereo the size must be a multiple of 4, so 4098 bytes are refused.
    if (frame.payload().size() % static_cast<std::size_t>(format.bytes_per_frame()) != 0) {
        why = "sound cut inside a sample";
        return false;
    }
    return true;
}

bool is_packet(const KX::CM::RMediaFrame& frame)
{
    return !frame.getProperty("codec").empty();
}

std::string rational_text(AVRational value)
{
    return std::to_string(value.num) + "/" + std::to_string(value.den);
}

// The inverse of rational_text for positive values: "30000/1001" gives 30000/1001. Text without a
// slash, such as "25", or with a bad part gives 0/1, which callers recognise by the zero
// numerator.
AVRational rational_from_text(const std::string& text)
{
    const auto slash = text.find('/');
    if (slash == std::string::npos)
        return AVRational{0, 1};
    const int num = positive(text.substr(0, slash));
    const int den = positive(text.substr(slash + 1));
    return num && den ? AVRational{num, den} : AVRational{0, 1};
}

// True when at least one output took the frame. False also covers the case where no output matches
// its media; the run loops take it as a sign to end.
bool send(const KX::CM::RRunContext& context, const KX::RPtr<KX::CM::RMediaFrame>& frame)
{
    bool taken = false;
    for (const auto& output : context.outputs())
        if (output.getMedia() == frame->getMedia() || output.getMedia() == KX::CM::any_code)
            taken = output.push(frame) || taken;
    return taken;
}

double real_option(const KX::CM::RComponentConfiguration* config, const char* key, double fallback)
{
    if (!config)
        return fallback;
    const std::string text = config->getString(key);
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // The whole text must be a number: "2.5" gives 2.5, while "2.5s" or an empty text gives the
    // fallback.
    return text.empty() || !end || *end != '\0' ? fallback : value;
}

int64_t int_option(const KX::CM::RComponentConfiguration* config, const char* key, int64_t fallback)
{
    return config ? config->getInt(key, fallback) : fallback;
}

} // namespace kxcomponents
