/*
 * Turns a subtitle packet of one text codec into a packet of another by decoding it to an
 * AVSubtitle and encoding that again. open must succeed before recode is called, because it
 * creates the two codec contexts that recode uses for its cues. The ASS header links them: the
 * decoder produces it on opening and the encoder needs it before its own opening, which fixes the
 * order of the steps in open.
 */
#include "subtitle_recoder.h"

#include <cstring>
#include <vector>

namespace mxav {

bool is_text_subtitle(AVCodecID codec)
{
    switch (codec) {
    case AV_CODEC_ID_SUBRIP:
    case AV_CODEC_ID_ASS:
    case AV_CODEC_ID_SSA:
    case AV_CODEC_ID_WEBVTT:
    case AV_CODEC_ID_TEXT:
    case AV_CODEC_ID_MOV_TEXT:
        return true;
    default:
        return false;
    }
}

subtitle_recoder::~subtitle_recoder() = default;

bool subtitle_recoder::open(const AVCodecParameters& input, AVCodecID target, AVCodecParameters& output,
                            std::string& why)
{
    const AVCodec* decoder = avcodec_find_decoder(input.codec_id);
    const AVCodec* encoder = avcodec_find_encoder(target);
    if (!decoder || !encoder) {
        why = std::string("no way to recode subtitles of codec '") + avcodec_get_name(input.codec_id) + "' into '" +
              avcodec_get_name(target) + "'";
        return false;
    }
    decoder_.reset(avcodec_alloc_context3(decoder));
    encoder_.reset(avcodec_alloc_context3(encoder));
    if (!decoder_ || !encoder_ || avcodec_parameters_to_context(decoder_.get(), &input) < 0) {
        why = "no memory for a subtitle recoder";
        return false;
    }
    // Packet times are read as milliseconds: a duration of 1500 is a cue of 1.5 seconds.
    decoder_->pkt_timebase = AVRational{1, 1000};
    // Later steps run only while the code is not negative, so the one check at the end reports
    // whichever step failed.
    int code = avcodec_open2(decoder_.get(), decoder, nullptr);
    if (code >= 0) {
        encoder_->time_base = AVRational{1, 1000};
        // The encoders take the ASS header the decoder made.
        if (decoder_->subtitle_header_size > 0) {
            // Allocated with libavutil because the encoder context owns the header and frees it
            // with itself. The extra zeroed byte ends the text for encoders that read it as a C
            // string.
            encoder_->subtitle_header = static_cast<uint8_t*>(av_mallocz(std::size_t(decoder_->subtitle_header_size) + 1));
            if (!encoder_->subtitle_header) {
                why = "no memory for a subtitle recoder";
                return false;
            }
            std::memcpy(encoder_->subtitle_header, decoder_->subtitle_header, std::size_t(decoder_->subtitle_header_size));
            encoder_->subtitle_header_size = decoder_->subtitle_header_size;
        }
        code = avcodec_open2(encoder_.get(), encoder, nullptr);
    }
    if (code >= 0)
        code = avcodec_parameters_from_context(&output, encoder_.get());
    if (code < 0) {
        why = std::string("cannot recode subtitles into '") + avcodec_get_name(target) + "': " + error_text(code);
        return false;
    }
    return true;
}

bool subtitle_recoder::recode(AVPacket& packet, std::string& why)
{
    AVSubtitle cue{};
    int got = 0;
    int code = avcodec_decode_subtitle2(decoder_.get(), &cue, &got, &packet);
    if (code < 0) {
        why = "a subtitle cue does not decode: " + error_text(code);
        return false;
    }
    // The upper limit of an encoded cue; the encoder is told this size and a cue that does not fit
    // is an error.
    std::vector<uint8_t> bytes(64 * 1024);
    int size = 0;
    // A packet that decodes to no cue, or to one without rectangles, keeps size 0 and leaves as an
    // empty packet.
    if (got && cue.num_rects > 0) {
        size = avcodec_encode_subtitle(encoder_.get(), bytes.data(), int(bytes.size()), &cue);
        if (size < 0) {
            avsubtitle_free(&cue);
            why = "a subtitle cue does not encode: " + error_text(size);
            return false;
        }
    }
    avsubtitle_free(&cue);
    // Saved because av_packet_unref resets these fields along with freeing the input's bytes.
    const int64_t pts = packet.pts, dts = packet.dts, duration = packet.duration;
    const int flags = packet.flags, index = packet.stream_index;
    av_packet_unref(&packet);
    if (size > 0 && av_new_packet(&packet, size) < 0) {
        why = "no memory for a packet";
        return false;
    }
    if (size > 0)
        std::memcpy(packet.data, bytes.data(), std::size_t(size));
    packet.pts = pts;
    packet.dts = dts;
    packet.duration = duration;
    packet.flags = flags;
    packet.stream_index = index;
    return true;
}

} // namespace mxav
