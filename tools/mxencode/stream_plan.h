// The streams of the input one OUTPUT takes, and the ones it leaves out with
// the reason, which the command tells on stderr.
#pragma once

#include "stream_choice.h"

#include "mxcore/media.h"

#include <cstdint>
#include <string>
#include <vector>

namespace mxencode_tool {

struct input_stream {
    std::string node;  // the importer's out node
    stream_ref ref;
};

struct left_out_stream {
    input_stream stream;
    std::string why;
};

struct stream_plan {
    std::vector<input_stream> taken;
    std::vector<left_out_stream> left_out;
};

// What an OUTPUT holds: every stream (a container), or one stream of
// `media_type` (0: of any kind), described as `format` ("a WAV file").
struct output_holds {
    bool container = false;
    uint32_t media_type = 0;
    std::string format;
};

// The streams of `source` in node order, numbered within their kind.
std::vector<input_stream> input_streams(const mxcore::media& source);

// The streams of `source` the output takes after `choice`; false with `error`
// when --map names a stream the input does not have.
bool plan_streams(const mxcore::media& source, const output_holds& holds, const stream_choice& choice,
                  stream_plan& plan, std::string& error);

// "audio", "video" or "subtitle".
const char* stream_type_name(stream_type type);

// The line the command prints for a stream left out.
std::string left_out_text(const std::string& output, const left_out_stream& left);

} // namespace mxencode_tool
