/*
 * Converts raw pictures to a configured size and pixel format. initialize() stores the wanted
 * values, with 0 or AV_PIX_FMT_NONE for those to keep, and run() completes them from the frame at
 * hand before it calls the converter. One picture_converter serves the whole run.
 */
#include "kxcomponents/scaler.h"

#include "kx/result_codes.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace kxcomponents {

int scaler::initialize(const KX::CM::RComponentSetup& setup)
{
    RComponent::initialize(setup);
    const auto* config = setup.configuration.get();
    width_ = static_cast<int>(int_option(config, "width", 0));
    height_ = static_cast<int>(int_option(config, "height", 0));
    const std::string format = config ? config->getString("pixel-format") : std::string();
    pixel_format_ = format.empty() ? AV_PIX_FMT_NONE : av_get_pix_fmt(format.c_str());
    // An unknown format name also yields AV_PIX_FMT_NONE, so it is told from an unset option by
    // the text not being empty.
    if (width_ < 0 || height_ < 0 || width_ > 16384 || height_ > 16384 ||
        (!format.empty() && pixel_format_ == AV_PIX_FMT_NONE)) {
        setError("unusable picture size or pixel format");
        return KX::CM::result_bad_configuration;
    }
    return 0;
}

int scaler::run(KX::CM::RRunContext& context)
{
    picture_converter converter;
    KX::RPtr<KX::CM::RMediaFrame> frame;
    std::size_t index = 0;
    std::string why;
    while (!context.stopRequested() && KX::CM::RFrameQueue::popAny(context.inputs(), frame, index)) {
        video_format target;
        if (!get_video_format(*frame, target, why)) {
            setError(why);
            return KX::CM::result_failed;
        }
        // Width and height are replaced independently, without keeping the aspect ratio: 1920x1080
        // with "width" 1280 and no "height" becomes 1280x1080.
        if (width_)
            target.width = width_;
        if (height_)
            target.height = height_;
        if (pixel_format_ != AV_PIX_FMT_NONE)
            target.pixel_format = pixel_format_;
        KX::RPtr<KX::CM::RMediaFrame> scaled = converter.convert(*frame, target, why);
        if (!scaled) {
            setError(why);
            return KX::CM::result_failed;
        }
        if (!send(context, scaled))
            return 0;
        context.reportTime(scaled->getTime() + scaled->getDuration());
    }
    return 0;
}

} // namespace kxcomponents
