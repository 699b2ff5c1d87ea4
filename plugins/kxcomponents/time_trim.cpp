/*
 * Cuts the media of its inputs to a time range and shifts it towards 0. Raw sound is cut by sample
 * numbers; anything else, coded packets included, is kept or dropped whole by its start time. An
 * input is finished at its first frame at or past the end, so its frames must come in time order.
 * The run ends when all inputs are finished or closed, on a stop request, or when no output takes
 * frames.
 */
#include "kxcomponents/time_trim.h"

#include "kxcomponents/raw_media.h"

#include "kx/result_codes.h"

#include <cmath>

namespace kxcomponents {

namespace {

// Times closer than this are the same instant (a fraction of a 192 kHz sample).
constexpr double same_time = 1e-6;

} // namespace

int time_trim::initialize(const KX::CM::RComponentSetup& setup)
{
    RComponent::initialize(setup);
    const auto* config = setup.configuration.get();
    start_ = real_option(config, "start-time", 0.0);
    end_ = real_option(config, "end-time", 604800.0);
    exclude_start_ = config && config->getString("exclude-start") == "1";
    if (start_ < 0.0 || end_ <= start_) {
        setError("the time range " + std::to_string(start_) + " to " + std::to_string(end_) + " is empty");
        return KX::CM::result_bad_configuration;
    }
    return 0;
}

int time_trim::run(KX::CM::RRunContext& context)
{
    std::vector<bool> past_end(context.inputs().size(), false);
    std::size_t ended = 0;
    KX::RPtr<KX::CM::RMediaFrame> frame;
    std::size_t index = 0;
    std::string why;
    while (ended < past_end.size() && !context.stopRequested() &&
           KX::CM::RFrameQueue::popAny(context.inputs(), frame, index)) {
        // Frames that still come from a finished input are dropped, and the input is not counted
        // twice.
        if (past_end[index])
            continue;
        const double time = frame->getTime();
        const double frame_end = time + frame->getDuration();
        if (time >= end_ - same_time) {
            past_end[index] = true;
            ++ended;
            // The reader leaves, so the source stops sending this media.
            context.inputs()[index]->closeReader();
            continue;
        }
        audio_format sound;
        if (frame->getMedia() == audio_code && get_audio_format(*frame, sound, why)) {
            const double rate = sound.sample_rate;
            // Sound is placed on a grid of whole samples counted from source time 0. At 48000 Hz,
            // with a start of 1.0, a frame of 1024 samples at 0.99 begins at sample 47520; samples
            // 48000 to 48543 are kept, 544 in all, and the new frame starts at 0.
            const int64_t first = std::llround(time * rate);
            const int64_t count = static_cast<int64_t>(frame->payload().size()) / sound.bytes_per_frame();
            // The small amount taken off before rounding up keeps a product such as
            // 48000.0000000001 from becoming 48001.
            int64_t from = static_cast<int64_t>(std::ceil(start_ * rate - same_time));
            // The sample is skipped only if it lies on the start point; one that was rounded up
            // from between two samples is already past it.
            if (exclude_start_ && std::fabs(static_cast<double>(from) - start_ * rate) < same_time * rate)
                ++from;
            const int64_t to = static_cast<int64_t>(std::ceil(end_ * rate - same_time));
            const int64_t keep_from = std::max(first, from);
            const int64_t keep_to = std::min(first + count, to);
            if (keep_to <= keep_from)
                continue;
            // Times count from the first wanted sample, so sound starts at 0 even when the start
            // sample is excluded.
            KX::RPtr<KX::CM::RMediaFrame> cut(new KX::CM::RMediaFrame(audio_code,
                                                                      static_cast<double>(keep_from - from) / rate,
                                                                      static_cast<double>(keep_to - keep_from) / rate));
            set_audio_format(*cut, sound);
            const auto bytes = static_cast<std::size_t>(sound.bytes_per_frame());
            cut->payload().assign(frame->payload().begin() + static_cast<std::ptrdiff_t>((keep_from - first) * bytes),
                                  frame->payload().begin() + static_cast<std::ptrdiff_t>((keep_to - first) * bytes));
            frame = cut;
        } else {
            // Sound whose format cannot be read comes here too and is treated like a picture.
            const bool before = exclude_start_ ? time <= start_ + same_time : time < start_ - same_time;
            if (before)
                continue;
            // The duration is clipped at the end point: with a range of 1.0 to 5.0, a picture from
            // 4.98 to 5.02 moves to 3.98 and lasts 0.02.
            KX::RPtr<KX::CM::RMediaFrame> moved(
                new KX::CM::RMediaFrame(frame->getMedia(), time - start_, std::min(frame_end, end_) - time));
            for (const auto& [key, value] : frame->getProperties())
                moved->setProperty(key, value);
            // Other readers may hold the same frame: it is copied, never changed.
            moved->payload() = frame->payload();
            frame = moved;
        }
        if (!send(context, frame))
            return 0;
        context.reportTime(frame->getTime() + frame->getDuration());
    }
    return 0;
}

} // namespace kxcomponents
