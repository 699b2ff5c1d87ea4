// WAV: the header parser on the bytes in memory, a written header read back,
// and the WAV importer over the bytes as a source (preflight, node
// properties, every frame).
#include "fuzz_support.h"

#include "media/media_plugins.h"
#include "media/wav_format.h"

#include <string>

namespace {

void check_header_round_trip(const mxmedia::wav_format& format)
{
    const std::vector<uint8_t> header = mxmedia::build_wav_header(format, format.data_size);
    mxmedia::wav_format again;
    std::string error;
    // The header alone: its data chunk claims the payload that is not there.
    mxfuzz::check(mxmedia::parse_wav_header(header.data(), header.size(), again, error),
                  "a written header does not read back: " + error);
    mxfuzz::check(again.channels == format.channels && again.sample_rate == format.sample_rate &&
                      again.bits_per_sample == format.bits_per_sample && again.is_float == format.is_float &&
                      again.block_align == format.block_align && again.data_offset == header.size(),
                  "a written header reads back different");
    if (mxmedia::wav_needs_extensible(format.channels, format.bits_per_sample, format.is_float))
        mxfuzz::check(again.channel_mask == format.channel_mask && again.valid_bits == format.valid_bits,
                      "a written extensible header loses its mask or valid bits");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    mxfuzz::quiet_reports();

    mxmedia::wav_format format;
    std::string error;
    const bool parsed = mxmedia::parse_wav_header(data, size, format, error);
    if (parsed) {
        mxfuzz::check(format.block_align > 0 && format.data_offset <= size &&
                          format.data_size <= size - format.data_offset && format.data_size % format.block_align == 0,
                      "the parsed payload is not inside the file in whole sample frames");
        check_header_round_trip(format);
    } else {
        mxfuzz::check(!error.empty(), "a rejected header gives no error text");
    }

    // Both with a known size (a file) and an unknown one (a pipe).
    for (const bool tell_size : {true, false}) {
        const std::string url = mxfuzz::serve_input(data, size, "input.wav", tell_size);
        const mxfuzz::import_run run = mxfuzz::run_importer(mxmedia::wav_importer_id, url, size + 2);
        mxfuzz::check(run.preflight == parsed, "preflight and the header parser disagree");
        if (!parsed) {
            mxfuzz::check(!run.updated, "update() accepted a source the header parser rejects");
            continue;
        }
        if (run.finished) {
            mxfuzz::check(run.bytes == format.data_size, "the frames do not hold the whole payload");
            for (const uint64_t bytes : run.frame_sizes)
                mxfuzz::check(bytes > 0 && bytes % format.block_align == 0, "a frame holds part of a sample frame");
        }
    }
    return 0;
}
