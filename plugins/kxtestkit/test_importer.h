// The test importer (see kxtestkit.h).
#pragma once

#include "kx/component.h"

namespace kxtestkit {

// preconfigure fills the movie and both rates that run works from, so it must come first. A rate
// of 0 gives no track and no frames.
class test_importer : public KX::CM::RImporter {
public:
    using RImporter::RImporter;
    int preconfigure(const KX::CM::RImporterConfiguration& configuration) override;
    KX::RPtr<KX::CM::RMovieInfo> getMovieInfo() const override { return movie_; }
    int run(KX::CM::RRunContext& context) override;

private:
    KX::RPtr<KX::CM::RMovieInfo> movie_;
    double video_rate_ = 0.0;
    double audio_rate_ = 0.0;
};

} // namespace kxtestkit
