// Conversions between libav's frames and packets and the chain's frames.
#pragma once

#include "kxcomponents/raw_media.h"

#include "av/av_support.h"

#include <string>

namespace kxcomponents {

// A decoded picture as a raw frame (planes packed) at `time` seconds.
KX::RPtr<KX::CM::RMediaFrame> picture_frame(const AVFrame& picture, AVRational frame_rate, double time,
                                            double duration);
// Decoded sound as a raw frame of the packed form of its sample format.
KX::RPtr<KX::CM::RMediaFrame> sound_frame(const AVFrame& sound, double time);

// A raw frame's picture as `picture` (unreferenced before), its planes in the
// frame's payload, which the picture keeps alive until it is unreferenced;
// false with `why` when the frame holds no whole picture.
bool fill_picture(const KX::RPtr<KX::CM::RMediaFrame>& frame, AVFrame& picture, std::string& why);

// A coded packet as a chain frame; `parameters` is attached when given.
KX::RPtr<KX::CM::RMediaFrame> packet_frame(uint32_t media, const AVPacket& packet, AVRational time_base,
                                           const char* codec, const std::vector<uint8_t>* parameters);
// A packet frame back into `packet`, its times in `time_base`.
bool fill_packet(const KX::CM::RMediaFrame& frame, AVPacket& packet, AVRational& time_base, std::string& why);

} // namespace kxcomponents
