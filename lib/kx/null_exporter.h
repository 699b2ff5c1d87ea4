// The exporter of an analysis pass: takes every frame and writes nothing.
#pragma once

#include "kx/component.h"

namespace KX::CM {

class null_exporter : public RComponent {
public:
    using RComponent::RComponent;
    int run(RRunContext& context) override;
};

} // namespace KX::CM
