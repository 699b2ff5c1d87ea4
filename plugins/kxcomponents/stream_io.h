// libavformat's reading through a legacy stream: an AVIOContext whose reads
// and seeks go to the RStream an importer was given.
#pragma once

#include "kx/stream.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <memory>
#include <string>

namespace kxcomponents {

struct format_context_closer {
    void operator()(AVFormatContext* context) const;
};
using format_context_ptr = std::unique_ptr<AVFormatContext, format_context_closer>;

// Opens the stream (from its start) with libavformat and reads the stream
// information; null with `why` when libavformat cannot read it.
format_context_ptr open_stream_input(const KX::CM::CStreamP& stream, std::string& why);

} // namespace kxcomponents
