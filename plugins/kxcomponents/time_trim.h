// The time filter "ftim": passes the media between "start-time" and
// "end-time" (seconds of the source) and moves it to start at 0. Pictures
// are kept whole when they start inside the range; sound is cut to the
// sample. With "exclude-start" = "1" the picture or sample that starts
// exactly at the start point is left out.
#pragma once

#include "kx/component.h"

namespace kxcomponents {

class time_trim : public KX::CM::RComponent {
public:
    using RComponent::RComponent;
    int initialize(const KX::CM::RComponentSetup& setup) override;
    int run(KX::CM::RRunContext& context) override;

private:
    double start_ = 0.0;
    double end_ = 604800.0;
    bool exclude_start_ = false;
};

} // namespace kxcomponents
