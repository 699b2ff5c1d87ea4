// Text subtitles of one codec recoded into another (SubRip or ASS into the
// MP4 family's mov_text), cue by cue, with libavcodec's subtitle decoder and
// encoder.
#pragma once

#include "av_support.h"

#include <string>

namespace mxav {

// Whether `codec` is a text subtitle codec the recoder reads.
bool is_text_subtitle(AVCodecID codec);

class subtitle_recoder {
public:
    subtitle_recoder() = default;
    ~subtitle_recoder();
    subtitle_recoder(const subtitle_recoder&) = delete;
    subtitle_recoder& operator=(const subtitle_recoder&) = delete;

    // Opens the decoder of `input` and the encoder of `target`; fills `output`
    // with the encoder's parameters. False with `why`.
    bool open(const AVCodecParameters& input, AVCodecID target, AVCodecParameters& output, std::string& why);

    // Recodes one cue in place: `packet` holds the input's bytes and gets the
    // output's, its times and flags kept. False with `why`; true with an
    // empty packet for a cue that holds no text.
    bool recode(AVPacket& packet, std::string& why);

private:
    codec_context_ptr decoder_;
    codec_context_ptr encoder_;
};

} // namespace mxav
