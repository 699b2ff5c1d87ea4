/*
 * Raw frames are turned into new frames of another format, with the libav context rebuilt when the
 * source or target format changes. Pictures convert one by one and keep their times. Sound runs
 * through a resampler that can hold samples back between calls, so its output is timed by counting
 * samples, and flush has to be called after the last convert to get the remainder. Both converters
 * check the incoming frame through the raw_media getters before touching its payload.
 */
#include "kxcomponents/media_convert.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace kxcomponents {

picture_converter::~picture_converter()
{
    // Freeing a null context is allowed, so a converter that was never used needs no test.
    sws_freeContext(context_);
}

KX::RPtr<KX::CM::RMediaFrame> picture_converter::convert(const KX::CM::RMediaFrame& frame, const video_format& target,
                                                         std::string& why)
{
    video_format from;
    if (!get_video_format(frame, from, why))
        return nullptr;
    // The context is tied to both formats. It is also null after a failed setup, which makes the
    // next call try again.
    if (!context_ || !(from == from_) || !(target == to_)) {
        sws_freeContext(context_);
        context_ = sws_getContext(from.width, from.height, from.pixel_format, target.width, target.height,
                                  target.pixel_format, SWS_BICUBIC, nullptr, nullptr, nullptr);
        from_ = from;
        to_ = target;
        if (!context_) {
            why = "no conversion to the picture format asked";
            return nullptr;
        }
    }
    uint8_t* src[4] = {};
    int src_strides[4] = {};
    // Only pointers and strides into the payload are set up; no pixels are copied. Alignment 1
    // means rows without padding, the same layout picture_size() counts.
    av_image_fill_arrays(src, src_strides, frame.payload().data(), from.pixel_format, from.width, from.height, 1);
    video_format out = target;
    out.frame_rate = from.frame_rate;
    KX::RPtr<KX::CM::RMediaFrame> converted(new KX::CM::RMediaFrame(video_code, frame.getTime(), frame.getDuration()));
    set_video_format(*converted, out);
    converted->payload().resize(static_cast<std::size_t>(out.picture_size()));
    uint8_t* dst[4] = {};
    int dst_strides[4] = {};
    av_image_fill_arrays(dst, dst_strides, converted->payload().data(), out.pixel_format, out.width, out.height, 1);
    // The whole picture goes through in one slice, from row 0 over the full source height.
    sws_scale(context_, src, src_strides, 0, from.height, dst, dst_strides);
    return converted;
}

sound_converter::~sound_converter()
{
    swr_free(&context_);
}

KX::RPtr<KX::CM::RMediaFrame> sound_converter::convert(const KX::CM::RMediaFrame& frame, const audio_format& target,
                                                       std::string& why)
{
    audio_format from;
    if (!get_audio_format(frame, from, why))
        return nullptr;
    if (!context_ || !(from == from_) || !(target == to_)) {
        // swr_free also nulls the pointer, so swr_alloc_set_opts2 allocates a new context instead
        // of changing an old one.
        swr_free(&context_);
        AVChannelLayout in_layout, out_layout;
        // The frames carry a channel count but no layout, so libav's default for that count is
        // used: 2 becomes stereo.
        av_channel_layout_default(&in_layout, from.channels);
        av_channel_layout_default(&out_layout, target.channels);
        const int made = swr_alloc_set_opts2(&context_, &out_layout, target.sample_format, target.sample_rate,
                                             &in_layout, from.sample_format, from.sample_rate, 0, nullptr);
        if (made < 0 || swr_init(context_) < 0) {
            // With the context back at null, the next call starts over and flush has nothing to
            // drain.
            swr_free(&context_);
            why = "no conversion to the sound format asked";
            return nullptr;
        }
        from_ = from;
        to_ = target;
    }
    // The first frame's time anchors the output; the times of later frames are not looked at.
    if (!started_) {
        origin_ = frame.getTime();
        started_ = true;
    }
    // Samples per channel, as libswresample counts them: 4096 bytes of 16-bit stereo at 4 bytes
    // each give 1024.
    const int in_count = static_cast<int>(frame.payload().size() / static_cast<std::size_t>(from.bytes_per_frame()));
    const uint8_t* in = frame.payload().data();
    return output(&in, in_count, why);
}

// Shared by convert and flush; a null `in` with count 0 tells the resampler to drain. The sound is
// packed, so one plane pointer each way is enough.
KX::RPtr<KX::CM::RMediaFrame> sound_converter::output(const uint8_t* const* in, int in_count, std::string& why)
{
    // An upper bound that includes samples the resampler already holds. The buffer is cut to the
    // real count after the conversion.
    const int room = swr_get_out_samples(context_, in_count);
    const auto bytes = static_cast<std::size_t>(to_.bytes_per_frame());
    std::vector<uint8_t> samples(static_cast<std::size_t>(std::max(room, 0)) * bytes);
    uint8_t* out = samples.data();
    const int got = swr_convert(context_, &out, room, const_cast<const uint8_t**>(in), in_count);
    if (got < 0) {
        why = "the sound conversion failed";
        return nullptr;
    }
    samples.resize(static_cast<std::size_t>(got) * bytes);
    // The start follows from the samples already given out: with an origin of 2.0 s and 48000
    // samples made at 48000 Hz, this frame starts at 3.0 s. It must be computed before produced_
    // is advanced.
    KX::RPtr<KX::CM::RMediaFrame> timed(
        new KX::CM::RMediaFrame(audio_code, origin_ + static_cast<double>(produced_) / to_.sample_rate,
                                static_cast<double>(got) / to_.sample_rate));
    produced_ += got;
    set_audio_format(*timed, to_);
    timed->payload() = std::move(samples);
    return timed;
}

KX::RPtr<KX::CM::RMediaFrame> sound_converter::flush()
{
    // Without a context nothing was converted, and output needs one.
    if (!context_)
        return nullptr;
    std::string why;
    KX::RPtr<KX::CM::RMediaFrame> rest = output(nullptr, 0, why);
    // A failed or empty drain both come out as null, so the caller needs a single test.
    return rest && !rest->payload().empty() ? rest : nullptr;
}

} // namespace kxcomponents
