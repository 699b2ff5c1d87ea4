// What the converters on libswresample share: the owning pointer of a
// context, the library's interleaved format for a PCM format, its error texts.
#pragma once

#include "pcm.h"

extern "C" {
#include <libswresample/swresample.h>
}

#include <memory>
#include <string>

namespace mxconvert {

struct swr_deleter {
    void operator()(SwrContext* context) const { swr_free(&context); }
};
using swr_pointer = std::unique_ptr<SwrContext, swr_deleter>;

// The interleaved format the samples take inside libswresample: 24-bit
// samples are carried in the upper bytes of 32-bit ones (widen_s24).
AVSampleFormat swr_format(const pcm_format& format);

// 24-bit samples into the upper bytes of 32-bit ones.
void widen_s24(const uint8_t* src, std::size_t values, uint8_t* dst);

std::string av_error_text(int code);

} // namespace mxconvert
