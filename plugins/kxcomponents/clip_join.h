// The intro and outro filters "vtro" (pictures) and "atro" (sound): the
// intro clip, then the main media, then the outro clip, one after the other
// in the main media's format (size and pixel format, or rate, channels and
// sample format). The clips come on the input queues named "intro_N" and
// "outro_N"; "intro_url_enable" and "outro_url_enable" = "1" let each in
// (a clip not enabled is dropped).
#pragma once

#include "kx/component.h"

namespace kxcomponents {

class clip_join : public KX::CM::RComponent {
public:
    using RComponent::RComponent;
    int initialize(const KX::CM::RComponentSetup& setup) override;
    int run(KX::CM::RRunContext& context) override;

private:
    bool intro_enabled_ = false;
    bool outro_enabled_ = false;
};

} // namespace kxcomponents
