// The watermark filter "wate": an image laid over every picture of the main
// video. The image is the one picture marked "still" (a watermark importer
// sends its first picture only, so marked); it is converted to the main
// video's pixel format and blended at "x", "y" (pixels from the left and top;
// negative from the right and bottom) with "opacity" (0 to 1). Planar 8-bit
// formats only.
#pragma once

#include "kx/component.h"

namespace kxcomponents {

class watermark : public KX::CM::RComponent {
public:
    using RComponent::RComponent;
    int initialize(const KX::CM::RComponentSetup& setup) override;
    int run(KX::CM::RRunContext& context) override;

private:
    int x_ = 16;
    int y_ = 16;
    double opacity_ = 1.0;
};

// Marks a picture as a still image, for the watermark filter.
void mark_still(KX::CM::RMediaFrame& frame);
bool is_still(const KX::CM::RMediaFrame& frame);

} // namespace kxcomponents
