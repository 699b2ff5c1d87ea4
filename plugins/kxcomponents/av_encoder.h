// The encoders over libavcodec: H.264 (libx264), FFV1, AAC, FLAC and Opus.
// Each opens its codec on the first raw frame, converting pictures or sound
// to a format the codec takes, and sends coded packets; the first carries
// the stream's codec parameters.
//
// Options: "bit-rate" (kbit/s; 0 leaves the codec's own rate control),
// video also "preset", "gop" (frames between key frames, 0 the codec's
// choice) and "passes". With "passes" = "2" the H.264 encoder registers a
// multi-pass object under its component name: the first pass writes the
// rate statistics into a private temporary folder and marks the analysis
// done; the second encodes from them.
#pragma once

#include "kxcomponents/two_pass_stats.h"

#include "kx/component.h"

#include <string>

namespace kxcomponents {

class av_encoder : public KX::CM::RComponent {
public:
    // `codec` is a libavcodec encoder name ("libx264", "aac"...).
    av_encoder(KX::RPtr<KX::CM::RComponentInfo> info, std::string codec)
        : RComponent(std::move(info)), codec_name_(std::move(codec))
    {
    }
    int initialize(const KX::CM::RComponentSetup& setup) override;
    void config(KX::CM::RMultipass* multipass) override;
    int run(KX::CM::RRunContext& context) override;

    // The pass this encoder runs: 0 for a single pass, 1 or 2.
    int pass() const { return pass_; }

private:
    std::string codec_name_;
    int64_t bit_rate_ = 0;
    int64_t gop_ = 0;
    int passes_ = 1;
    std::string preset_;
    int pass_ = 0;
    KX::RPtr<two_pass_stats> stats_;
};

} // namespace kxcomponents
