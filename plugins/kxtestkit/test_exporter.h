// The test exporter (see kxtestkit.h).
#pragma once

#include "kx/component.h"

namespace kxtestkit {

// Keeps written_ null until a run has committed its file; getMovieInformation then gives that
// export's duration, URL and tracks.
class test_exporter : public KX::CM::RComponent {
public:
    using RComponent::RComponent;
    int run(KX::CM::RRunContext& context) override;
    KX::RPtr<KX::CM::RMovieInfo> getMovieInformation() const override { return written_; }

private:
    KX::RPtr<KX::CM::RMovieInfo> written_;
};

} // namespace kxtestkit
