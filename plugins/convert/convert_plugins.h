// The stock converters: dsp plugins the graph inserts between an out node and
// an in node that wants another sample rate, channel count, sample format,
// picture size, pixel format or frame rate.
//
// register_convert_plugins(db) registers every one of them (rank 0). Each
// has an in node "in" and an out node "out" and interface.type "converter".
// The out node's current properties are the input's with the configured
// properties changed; without a configuration the converter passes its
// frames on as they are. Its configurable properties (the configuration
// keys of the same names, with the plugin's configuration constraints) say
// what it can produce, its fixed property is "media-type", and the in node's
// requirement group "default" says what it reads. A configuration value that
// its constraint refuses raises es::arg naming the plugin and the key.
//
// Audio (interleaved PCM: 8-bit unsigned, 16/24/32-bit signed little-endian,
// 32-bit float). Reads 'audi' with "bit-depth" 8, 16, 24 or 32, a
// "sample-format" "int" (also when absent) or "float" (32-bit only).
//   "media/dsp/resample"       "sample-rate" int in [1000, 768000], reads
//                              1000 .. 768000 Hz, 1 .. 64 channels.
//                              libswresample. Quality 0.99 x min(1, out/in
//                              rate) (1 when the rate stays), data mass
//                              out/in rate.
//   "media/dsp/channel-mix"    "channel-count" int in [1, 64], reads 1 .. 64
//                              channels. The standard matrix of
//                              libswresample (see channel_mix.cpp; 64
//                              channels have no positions there and are
//                              refused when the run starts). A new count
//                              gets the mask of the positions it was mixed
//                              to (above 2 channels, or when the input had
//                              a "channel-mask"; none beyond 32 bits). Quality
//                              min(1, out/in channels), data mass out/in.
//   "media/dsp/sample-format"  "bit-depth" one of 8, 16, 24, 32;
//                              "sample-format" "int" or "float" (float is
//                              always 32-bit: it wins over a configured
//                              depth); "dither" "none" (default) or
//                              "triangular" (not a node property). Generates
//                              "sample-format" when the input lacks it.
//                              Widening is bit-exact; narrowing rounds to
//                              nearest. Quality min(1, out/in precision bits,
//                              float counting 24), data mass out/in bits.
//   "media/dsp/pcm-convert"    the three above in one libswresample
//                              context: "sample-rate", "channel-count",
//                              "bit-depth", "sample-format" and "dither" as
//                              there, reads 1000 .. 768000 Hz, 1 .. 64
//                              channels. Mixes with the same matrix, filters
//                              in float (double beyond 24 bits) and rounds
//                              once to the output's format. Quality the
//                              product of the three changes' (x 0.995 when
//                              only one changes: the converter made for it
//                              is chosen there), data mass the product of
//                              their ratios.
//   "media/dsp/volume"         multiplies the samples by a gain; the stream's
//                              properties stay (no node property is
//                              configurable, so the search never inserts
//                              it). "gain" real (default 1), "gain-unit"
//                              "linear" (a factor >= 0, default) or "db",
//                              "gains" a list of [time, gain] pairs: from
//                              that play time on, that gain, switched at the
//                              exact sample (see gain_schedule.h). Rounds to
//                              nearest and clips ints; a gain of 1 keeps the
//                              samples exactly. Quality and data mass 1.
// Video (planar 8-bit pictures, planes Y, U, V in one frame, as the Y4M
// importer gives them). Reads 'vide', "width" and "height" 1 .. max_picture_dimension,
// "pixel-format" yuv420p, yuv422p, yuv444p or gray.
//   "media/dsp/pixel-format"   "pixel-format" one of yuv420p, yuv422p,
//                              yuv444p, gray. Luma is kept exactly.
//   "media/dsp/scale"          "width", "height" ints in [1, max_picture_dimension];
//                              "scale-filter" "bicubic" (default),
//                              "bilinear" or "lanczos" (not a node
//                              property). Keeps the picture's shape through
//                              its pixel aspect ratio ("aspect-num",
//                              "aspect-den", "aspect").
//   Both: quality min(1, out/in luma samples) x min(1, out/in bits per
//   pixel), x 0.99 when the size changes; data mass out/in picture bytes.
//   "media/dsp/frame-rate"     "frame-rate-num", "frame-rate-den" ints in
//                              [1, 1000000]. Pictures of any times onto the
//                              slots of that constant rate, repeated or
//                              dropped to keep their times; the output
//                              carries no "time-base-num"/"time-base-den".
//                              Quality 1, data mass out/in rate.
//
// Frames out carry "play-time" and "duration" (and the input's "progress").
// The end-of-stream frame is passed on with its properties; a
// properties-changed frame after what the converter held is drained.
// Every converter also takes "format-changes", a schedule of output formats
// by play time (format_changes.h, stream_converter.h): at a change it calls
// properties_have_changed for "out" and writes nothing in the new format
// until "out" is connected again. set_time starts the conversion anew and
// asks for the same time on "in".
#pragma once

#include "mxcore/plugin_db.h"

namespace mxconvert {

inline constexpr const char* resample_id = "media/dsp/resample";
inline constexpr const char* channel_mix_id = "media/dsp/channel-mix";
inline constexpr const char* sample_format_id = "media/dsp/sample-format";
inline constexpr const char* pcm_convert_id = "media/dsp/pcm-convert";
inline constexpr const char* pixel_format_id = "media/dsp/pixel-format";
inline constexpr const char* scale_id = "media/dsp/scale";
inline constexpr const char* frame_rate_id = "media/dsp/frame-rate";
inline constexpr const char* volume_id = "media/dsp/volume";

void register_convert_plugins(mxcore::plugin_db& db);

} // namespace mxconvert
