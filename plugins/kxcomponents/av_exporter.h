// The exporter over libavformat: MP4, Matroska or WAV ("format"; "" takes
// it from the destination's suffix). Every input queue becomes a stream:
// coded packets as they are, raw sound as PCM, raw pictures as raw video.
// The file is written beside the destination under a temporary name and
// takes the destination's name only once the last frame and the trailer
// are written ("overwrite" = "1" replaces an existing file).
//
// One stream per medium: a chain gives the exporter a packetizer's queue
// and, after it, the queue of the encoder before that packetizer; the first
// queue of each medium is written and the later ones are let go.
#pragma once

#include "kx/component.h"

namespace kxcomponents {

class av_exporter : public KX::CM::RComponent {
public:
    using RComponent::RComponent;
    int initialize(const KX::CM::RComponentSetup& setup) override;
    int run(KX::CM::RRunContext& context) override;
    KX::RPtr<KX::CM::RMovieInfo> getMovieInformation() const override;

private:
    std::string format_;
    std::string path_;
    bool overwrite_ = true;
    mutable std::mutex movie_mutex_;
    KX::RPtr<KX::CM::RMovieInfo> written_;
};

} // namespace kxcomponents
