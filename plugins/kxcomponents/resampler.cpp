/*
 * Converts raw sound frame by frame with one sound_converter that lives for the whole run.
 * initialize() checks and stores the wanted format, where 0 or AV_SAMPLE_FMT_NONE means that the
 * source's value stays. run() fills those gaps from the frame at hand, sends the result and
 * flushes the converter once the inputs end.
 */
#include "kxcomponents/resampler.h"

#include "kx/result_codes.h"

namespace kxcomponents {

int resampler::initialize(const KX::CM::RComponentSetup& setup)
{
    RComponent::initialize(setup);
    const auto* config = setup.configuration.get();
    sample_rate_ = static_cast<int>(int_option(config, "sample-rate", 0));
    channels_ = static_cast<int>(int_option(config, "channels", 0));
    const std::string format = config ? config->getString("sample-format") : std::string();
    sample_format_ = format.empty() ? AV_SAMPLE_FMT_NONE : av_get_sample_fmt(format.c_str());
    // Payloads hold interleaved samples, so a planar format is refused: "flt" passes, "fltp" does
    // not.
    if (sample_rate_ < 0 || sample_rate_ > 768000 || channels_ < 0 || channels_ > 64 ||
        (!format.empty() && (sample_format_ == AV_SAMPLE_FMT_NONE || av_sample_fmt_is_planar(sample_format_)))) {
        setError("unusable sample rate, channel count or sample format");
        return KX::CM::result_bad_configuration;
    }
    return 0;
}

int resampler::run(KX::CM::RRunContext& context)
{
    sound_converter converter;
    KX::RPtr<KX::CM::RMediaFrame> frame;
    std::size_t index = 0;
    std::string why;
    while (!context.stopRequested() && KX::CM::RFrameQueue::popAny(context.inputs(), frame, index)) {
        audio_format target;
        if (!get_audio_format(*frame, target, why)) {
            setError(why);
            return KX::CM::result_failed;
        }
        if (sample_rate_)
            target.sample_rate = sample_rate_;
        if (channels_)
            target.channels = channels_;
        if (sample_format_ != AV_SAMPLE_FMT_NONE)
            target.sample_format = sample_format_;
        KX::RPtr<KX::CM::RMediaFrame> converted = converter.convert(*frame, target, why);
        if (!converted) {
            setError(why);
            return KX::CM::result_failed;
        }
        // An empty result is no error: nothing is sent, but the time is still reported. When
        // send() returns false no output takes frames, and the run ends normally.
        if (!converted->payload().empty() && !send(context, converted))
            return 0;
        context.reportTime(converted->getTime() + converted->getDuration());
    }
    // What the converter still holds must follow the last input frame; after a stop request it is
    // dropped.
    if (KX::RPtr<KX::CM::RMediaFrame> rest = converter.flush(); rest && !context.stopRequested())
        send(context, rest);
    return 0;
}

} // namespace kxcomponents
