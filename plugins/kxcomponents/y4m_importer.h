// The native Y4M importer: YUV4MPEG2 streams, each picture sent as a raw
// frame of its planar format.
#pragma once

#include "kx/component.h"

#include "media/y4m_format.h"

namespace kxcomponents {

class y4m_importer : public KX::CM::RImporter {
public:
    using RImporter::RImporter;
    int preconfigure(const KX::CM::RImporterConfiguration& configuration) override;
    KX::RPtr<KX::CM::RMovieInfo> getMovieInfo() const override { return movie_; }
    int run(KX::CM::RRunContext& context) override;

private:
    mxmedia::y4m_header header_;
    KX::RPtr<KX::CM::RMovieInfo> movie_;
};

} // namespace kxcomponents
