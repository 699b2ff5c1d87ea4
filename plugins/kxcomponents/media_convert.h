// Format changes of raw frames: pictures through libswscale, sound through
// libswresample. Each converter keeps its libav context for the format it
// last saw.
#pragma once

#include "kxcomponents/raw_media.h"

#include <memory>
#include <string>

struct SwsContext;
struct SwrContext;

namespace kxcomponents {

class picture_converter {
public:
    picture_converter() = default;
    ~picture_converter();
    picture_converter(const picture_converter&) = delete;
    picture_converter& operator=(const picture_converter&) = delete;
    // The frame's picture at `target` (its rate kept); null with `why`.
    KX::RPtr<KX::CM::RMediaFrame> convert(const KX::CM::RMediaFrame& frame, const video_format& target,
                                          std::string& why);

private:
    SwsContext* context_ = nullptr;
    video_format from_;
    video_format to_;
};

class sound_converter {
public:
    sound_converter() = default;
    ~sound_converter();
    sound_converter(const sound_converter&) = delete;
    sound_converter& operator=(const sound_converter&) = delete;
    // The frame's sound at `target`, timed by the samples made since the
    // first frame's time; null with `why`. Frames must come in order.
    KX::RPtr<KX::CM::RMediaFrame> convert(const KX::CM::RMediaFrame& frame, const audio_format& target,
                                          std::string& why);
    // The samples a resampler still holds at the end; null when none.
    KX::RPtr<KX::CM::RMediaFrame> flush();

private:
    SwrContext* context_ = nullptr;
    audio_format from_;
    audio_format to_;
    KX::RPtr<KX::CM::RMediaFrame> output(const uint8_t* const* in, int in_count, std::string& why);

    bool started_ = false;
    int64_t produced_ = 0;
    double origin_ = 0.0;
};

} // namespace kxcomponents
