// The scaler "scal": pictures to "width" x "height" (0 keeps the source's)
// and "pixel-format" ("" keeps it), through libswscale.
#pragma once

#include "kxcomponents/media_convert.h"

namespace kxcomponents {

class scaler : public KX::CM::RComponent {
public:
    using RComponent::RComponent;
    int initialize(const KX::CM::RComponentSetup& setup) override;
    int run(KX::CM::RRunContext& context) override;

private:
    int width_ = 0;
    int height_ = 0;
    AVPixelFormat pixel_format_ = AV_PIX_FMT_NONE;
};

} // namespace kxcomponents
