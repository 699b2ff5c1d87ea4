// How the stock components describe the media in their frames.
//
// Raw video frames hold one picture, its planes packed one after the other
// without padding, with the texts "width", "height", "pixel-format" (a libav
// pixel format name) and "frame-rate" ("25/1"). Raw audio frames hold
// interleaved samples with "sample-rate", "channels" and "sample-format" (a
// packed libav sample format name: "s16", "s32", "flt"...). Coded packets
// carry "codec" (a libav codec name), "key-frame" ("1" or "0"), "pts" and
// "dts" in the units of "time-base" ("1/90000"), and the stream's codec
// parameters as the binary property "codec-parameters" (packed as the stock
// container plugins pack them).
#pragma once

#include "kx/component.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
#include <libavutil/samplefmt.h>
}

#include <cstdint>
#include <string>

namespace kxcomponents {

inline constexpr uint32_t video_code = 0x76696465u; // "vide"
inline constexpr uint32_t audio_code = 0x61756469u; // "audi"

inline constexpr const char* codec_parameters_data = "codec-parameters";

struct video_format {
    int width = 0;
    int height = 0;
    AVPixelFormat pixel_format = AV_PIX_FMT_NONE;
    AVRational frame_rate{25, 1};

    bool operator==(const video_format& o) const
    {
        return width == o.width && height == o.height && pixel_format == o.pixel_format;
    }
    // Bytes of one packed picture.
    int64_t picture_size() const;
};

struct audio_format {
    int sample_rate = 0;
    int channels = 0;
    AVSampleFormat sample_format = AV_SAMPLE_FMT_NONE;

    bool operator==(const audio_format& o) const
    {
        return sample_rate == o.sample_rate && channels == o.channels && sample_format == o.sample_format;
    }
    int bytes_per_frame() const;
};

void set_video_format(KX::CM::RMediaFrame& frame, const video_format& format);
void set_audio_format(KX::CM::RMediaFrame& frame, const audio_format& format);
// False with `why` when the frame is no raw picture or sound of a known format.
bool get_video_format(const KX::CM::RMediaFrame& frame, video_format& format, std::string& why);
bool get_audio_format(const KX::CM::RMediaFrame& frame, audio_format& format, std::string& why);
bool is_packet(const KX::CM::RMediaFrame& frame);

std::string rational_text(AVRational value);
// {0, 1} for text that is no "num/den" with both positive.
AVRational rational_from_text(const std::string& text);

// Pushes `frame` to every output of its media; false when none takes frames
// any more.
bool send(const KX::CM::RRunContext& context, const KX::RPtr<KX::CM::RMediaFrame>& frame);

// A real option of the component's configuration, `fallback` when unset or malformed.
double real_option(const KX::CM::RComponentConfiguration* config, const char* key, double fallback);
int64_t int_option(const KX::CM::RComponentConfiguration* config, const char* key, int64_t fallback);

} // namespace kxcomponents
