// The intro and outro filters "vtro" (pictures) and "atro" (sound): the
// intro clip, then the main media, then the outro clip, one after the other
// in the main media's format (size and pixel format, or rate, channels and
// sample format). The clips come on the input queues named "intro_N" and
// "outro_N"; "intro_url_enable" and "outro_url_enable" = "1" let each in
// (a clip not enabled is dropped). The inputs are read in turn (turn_reader):
// the frames of a clip that come before the main media's first one, or of the
// main media while a clip is read, are kept until their turn.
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
