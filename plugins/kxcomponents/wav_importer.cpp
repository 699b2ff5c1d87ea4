/*
 * Turns a WAVE stream into timed packets of raw sound in two steps. preconfigure scans the header
 * into format_, refuses what has no matching sample format and builds the movie info; run then
 * seeks to the sample data and sends it block by block. run relies on format_ and movie_ from a
 * successful preconfigure and gives an error when movie_ is null.
 */
#include "kxcomponents/wav_importer.h"

#include "kxcomponents/raw_media.h"
#include "kxcomponents/stream_reader.h"

#include "kx/result_codes.h"

#include <algorithm>

namespace kxcomponents {

namespace {

// Sample frames per frame sent.
constexpr uint64_t frames_per_packet = 1024;

// AV_SAMPLE_FMT_NONE stands for a size that cannot be sent; preconfigure tests for it.
AVSampleFormat sample_format_of(const mxmedia::wav_format& format)
{
    if (format.is_float)
        return format.bits_per_sample == 64 ? AV_SAMPLE_FMT_DBL : AV_SAMPLE_FMT_FLT;
    switch (format.bits_per_sample) {
    case 8: return AV_SAMPLE_FMT_U8;
    case 16: return AV_SAMPLE_FMT_S16;
    // 24-bit shares the 32-bit format because run widens it with widen_24 before sending.
    case 24:
    case 32: return AV_SAMPLE_FMT_S32;
    default: return AV_SAMPLE_FMT_NONE;
    }
}

// 24-bit samples widened to 32 bits, the signal in the high bytes.
std::vector<uint8_t> widen_24(const uint8_t* data, std::size_t samples)
{
    std::vector<uint8_t> wide(samples * 4);
    for (std::size_t i = 0; i < samples; ++i) {
        // The sample bytes move up by one: 56 34 12 (0x123456) becomes 00 56 34 12, little-endian
        // 0x12345600, so the sign bit lands on top and needs no extension.
        wide[i * 4] = 0;
        wide[i * 4 + 1] = data[i * 3];
        wide[i * 4 + 2] = data[i * 3 + 1];
        wide[i * 4 + 3] = data[i * 3 + 2];
    }
    return wide;
}

} // namespace

int wav_importer::preconfigure(const KX::CM::RImporterConfiguration&)
{
    // Cleared first, so that a failed attempt after a good one leaves run refusing.
    movie_ = nullptr;
    if (!stream() || stream()->size() < 0) {
        setError("no stream of a known size");
        return KX::CM::result_bad_state;
    }
    stream_reader reader(stream());
    // A failed seek is reported to the scanner as zero bytes read.
    auto read_at = [&](uint64_t offset, void* dst, std::size_t size) -> std::size_t {
        return reader.seek(offset) ? reader.read_some(dst, size) : 0;
    };
    std::string why;
    if (!mxmedia::scan_wav(read_at, static_cast<uint64_t>(stream()->size()), format_, why)) {
        setError(why);
        return KX::CM::result_not_supported;
    }
    if (sample_format_of(format_) == AV_SAMPLE_FMT_NONE) {
        setError("unsupported sample size");
        return KX::CM::result_not_supported;
    }
    KX::RPtr<KX::CM::RMovieInfo> movie(new KX::CM::RMovieInfo);
    movie->setURL(stream()->getURL());
    movie->setDuration(static_cast<double>(format_.sample_frames()) / format_.sample_rate);
    movie->addTrack(KX::RPtr<KX::CM::RTrackInfo>(new KX::CM::RTrackInfo(audio_code, 0x6C70636Du))); // "lpcm"
    movie_ = movie;
    return 0;
}

int wav_importer::run(KX::CM::RRunContext& context)
{
    if (!movie_) {
        setError("the source was not accepted");
        return KX::CM::result_bad_state;
    }
    stream_reader reader(stream());
    if (!reader.seek(format_.data_offset)) {
        setError("cannot seek to the samples");
        return KX::CM::result_failed;
    }
    const audio_format out{static_cast<int>(format_.sample_rate), format_.channels, sample_format_of(format_)};
    const uint64_t total = format_.sample_frames();
    std::vector<uint8_t> block;
    for (uint64_t sent = 0; sent < total && !context.stopRequested();) {
        // The last packet holds the rest: 2500 sample frames go out as 1024, 1024 and 452.
        const uint64_t count = std::min(frames_per_packet, total - sent);
        block.resize(static_cast<std::size_t>(count * format_.block_align));
        if (!reader.read_exact(block.data(), block.size())) {
            setError("the samples end before the size the header gives");
            return KX::CM::result_failed;
        }
        // Taken from the running count rather than summed, so rounding errors do not build up over
        // a long file.
        const double time = static_cast<double>(sent) / format_.sample_rate;
        KX::RPtr<KX::CM::RMediaFrame> frame(
            new KX::CM::RMediaFrame(audio_code, time, static_cast<double>(count) / format_.sample_rate));
        set_audio_format(*frame, out);
        if (format_.bits_per_sample == 24 && !format_.is_float)
            frame->payload() = widen_24(block.data(), static_cast<std::size_t>(count) * format_.channels);
        else
            frame->payload() = block;
        sent += count;
        // A refused frame ends the run without an error.
        if (!send(context, frame))
            return 0;
        context.reportTime(static_cast<double>(sent) / format_.sample_rate);
    }
    return 0;
}

} // namespace kxcomponents
