// The container importers over libavformat, reading through the stream they
// are given. One reads the MOV/MP4 family only; the other reads every other
// container libavformat knows (Matroska, WebM, Ogg, AVI...). Both decode the
// first video and the first audio stream and send raw frames.
#pragma once

#include "kxcomponents/stream_io.h"

#include "kx/component.h"

namespace kxcomponents {

class av_importer : public KX::CM::RImporter {
public:
    enum class family { mov, other };
    av_importer(KX::RPtr<KX::CM::RComponentInfo> info, family accepted) : RImporter(std::move(info)), family_(accepted)
    {
    }
    int preconfigure(const KX::CM::RImporterConfiguration& configuration) override;
    KX::RPtr<KX::CM::RMovieInfo> getMovieInfo() const override { return movie_; }
    int run(KX::CM::RRunContext& context) override;

private:
    family family_;
    KX::RPtr<KX::CM::RMovieInfo> movie_;
};

// The start timecode a container gives ("timecode" of the video stream or of
// the container) at the stream's rate; mode 1 when there is none or it does
// not fit a known rate.
mxbase::timecode container_timecode(const AVFormatContext& context, const AVStream& video);

} // namespace kxcomponents
