// The packetizers over libavcodec's bitstream filters: coded packets in,
// the same stream rewritten by the filter named "bitstream-filter"
// ("h264_mp4toannexb", "dump_extra"...; "null" passes them unchanged) out,
// with the codec parameters the filter gives.
#pragma once

#include "kx/component.h"

#include <string>

namespace kxcomponents {

class bitstream_packetizer : public KX::CM::RComponent {
public:
    using RComponent::RComponent;
    int initialize(const KX::CM::RComponentSetup& setup) override;
    int run(KX::CM::RRunContext& context) override;

private:
    std::string filter_ = "null";
};

} // namespace kxcomponents
