// The resampler "resa": sound to "sample-rate" Hz, "channels" channels (0
// keeps the source's) and "sample-format" ("" keeps it), through
// libswresample.
#pragma once

#include "kxcomponents/media_convert.h"

namespace kxcomponents {

class resampler : public KX::CM::RComponent {
public:
    using RComponent::RComponent;
    int initialize(const KX::CM::RComponentSetup& setup) override;
    int run(KX::CM::RRunContext& context) override;

private:
    int sample_rate_ = 0;
    int channels_ = 0;
    AVSampleFormat sample_format_ = AV_SAMPLE_FMT_NONE;
};

} // namespace kxcomponents
