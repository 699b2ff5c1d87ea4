// What each kind of audio change makes of a stream's properties, and what it
// costs in quality and data mass: the resampler, the channel mixer and the
// sample-format converter each make one change, the fused PCM converter
// makes them all, so both read the same rules from here.
#pragma once

#include "pcm.h"
#include "stream_converter.h"

#include "mxcore/properties.h"

namespace mxconvert {

// The configuration key of the dither of narrowing: "none" or "triangular".
inline constexpr const char* dither_option = "dither";

// The options of a sample-format change: "bit-depth", "sample-format" and
// "dither" (not a node property).
std::vector<option> sample_format_options();

// `output` (the input so far) with the "sample-rate" of `settings`, if any.
void apply_sample_rate(const mxcore::properties& settings, mxcore::properties& output);
// `output` with the "channel-count" of `settings`, if any; a new count gets
// the mask of the positions its channels were mixed to (above 2 channels,
// or when `input` had a "channel-mask"; none beyond 32 bits).
void apply_channel_count(const mxcore::properties& settings, const mxcore::properties& input,
                         mxcore::properties& output);
// `output` with the "bit-depth" and "sample-format" of `settings` (float is
// 32- or 64-bit, 32 for any other configured depth; without a configured
// coding the input's stays unless float cannot hold the new depth).
void apply_sample_format(const mxcore::properties& settings, const mxcore::properties& input,
                         mxcore::properties& output);

// Quality of a rate change: a lower rate drops the band above its half; any
// change costs the filter's ripple (0.99).
float rate_quality(int64_t from, int64_t to);
// A down-mix keeps the share of the channels it has room for; an up-mix adds
// no information and loses none.
float channel_quality(int64_t from, int64_t to);
// The share of the precision bits kept (float counting 24 or 53).
float format_quality(const pcm_format& from, const pcm_format& to);

} // namespace mxconvert
