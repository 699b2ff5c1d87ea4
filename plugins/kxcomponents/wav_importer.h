// The native WAV importer: RIFF/WAVE files of integer or float samples, read
// through the stream it is given and sent as raw sound.
#pragma once

#include "kx/component.h"

#include "media/wav_format.h"

namespace kxcomponents {

class wav_importer : public KX::CM::RImporter {
public:
    using RImporter::RImporter;
    int preconfigure(const KX::CM::RImporterConfiguration& configuration) override;
    KX::RPtr<KX::CM::RMovieInfo> getMovieInfo() const override { return movie_; }
    int run(KX::CM::RRunContext& context) override;

private:
    mxmedia::wav_format format_;
    KX::RPtr<KX::CM::RMovieInfo> movie_;
};

} // namespace kxcomponents
