/*
 * Picks libswresample's sample format for a PCM format, widens 24-bit values and puts library
 * error codes into words.
 */
#include "swr_support.h"

extern "C" {
#include <libavutil/error.h>
}

namespace mxconvert {

AVSampleFormat swr_format(const pcm_format& format)
{
    if (format.is_float)
        return format.bits == 64 ? AV_SAMPLE_FMT_DBL : AV_SAMPLE_FMT_FLT;
    switch (format.bits) {
    case 8: return AV_SAMPLE_FMT_U8;
    case 16: return AV_SAMPLE_FMT_S16;
    default: return AV_SAMPLE_FMT_S32;
    }
}

void widen_s24(const uint8_t* src, std::size_t values, uint8_t* dst)
{
    for (std::size_t i = 0; i < values; ++i, src += 3, dst += 4) {
        // The zero is the lowest byte in little-endian order, which scales the value by 256: 01 00
        // 00 becomes 00 01 00 00.
        dst[0] = 0;
        dst[1] = src[0];
        dst[2] = src[1];
        dst[3] = src[2];
    }
}

std::string av_error_text(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

} // namespace mxconvert
