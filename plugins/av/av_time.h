// The exact time of coded packets and pictures between the av plugins: the
// integer stamps of the stream's own time base beside the seconds of
// "play-time", so a copy or a re-encode keeps every stamp as the source has
// it, and the skips a demuxer asks of the decoder (encoder delay, padding,
// edit lists).
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "mxcore/frame.h"
#include "mxcore/properties.h"

#include <cstdint>

namespace mxav {

// --- node property of a stream, and frame property of its frames ---
// The time base of the stamps, a fraction of a second (ints).
inline constexpr const char* time_base_num_key = "time-base-num";
inline constexpr const char* time_base_den_key = "time-base-den";

// --- frame properties ---
// The presentation stamp, in the time base (int); "play-time" is it in seconds.
inline constexpr const char* time_stamp_key = "time-stamp";
// The decoding stamp of a packet, absent when the source has none (int).
inline constexpr const char* decode_stamp_key = "decode-stamp";
// Samples the decoder drops from this packet's output: the packet side data
// of that name as libavformat writes it (binary).
inline constexpr const char* skip_samples_key = "skip-samples";
// The packet is decoded only for the ones after it; its output is dropped (bool).
inline constexpr const char* discard_key = "discard";

// The time base of `props`, {0, 1} when absent or not a positive fraction.
AVRational time_base_of(const mxcore::properties& props);
void set_time_base(mxcore::properties& props, AVRational base);
void set_time_base(mxcore::frame_base& frame, AVRational base);

// An int stamp of a frame, AV_NOPTS_VALUE when absent.
int64_t stamp_of(const mxcore::properties& props, const char* key);

// The packet's stamps, skips and discard flag as frame properties; `offset`
// (in the time base) is taken off both stamps.
void set_packet_timing(mxcore::frame_base& frame, const AVPacket& packet, AVRational base, int64_t offset);
// The frame's stamps (rescaled from its time base to `base`), skips and
// discard flag onto `packet`; false when the frame has no stamp or no time base.
// A packet without a decoding stamp gets none (AV_NOPTS_VALUE): a muxer
// derives it from the presentation stamps and the stream's reorder delay.
bool apply_packet_timing(const mxcore::properties& props, AVPacket& packet, AVRational base);

} // namespace mxav
