// What a stream says about itself beyond its samples and pictures: the
// source's tags, the stream's language, its display rotation and colour
// description, as node properties (mxcore/names.h) that pass through the
// decoders and encoders to the exporters that can write them.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "mxcore/properties.h"

namespace mxav {

// Sets the tags of `context` and the language, rotation and colour of `st` on `props`.
void describe_metadata(const AVFormatContext& context, const AVStream& st, mxcore::properties& props);

// Copies the metadata properties present in `from` onto `to`.
void copy_metadata(const mxcore::properties& from, mxcore::properties& to);

// The colour description of `props` on an encoder's context (fields `props` does not name stay).
void apply_color(const mxcore::properties& props, AVCodecContext& context);

// The colour description of `props` on codec parameters where they leave it unspecified.
void apply_color(const mxcore::properties& props, AVCodecParameters& par);

// The language and rotation of `props` on a muxer's stream.
void apply_stream_metadata(const mxcore::properties& props, AVStream& st);

// The tags of `props` on the muxer's container (the ones it has stay).
void apply_tags(const mxcore::properties& props, AVFormatContext& context);

} // namespace mxav
