/*
 * Encodes pictures or sound with a libavcodec encoder chosen by name and sends the packets on as
 * media frames. initialize() checks the settings, config() decides which pass of a two-pass encode
 * this is, and run() relies on both. The codec is opened at the first frame, from that frame's
 * format, and frames that do not fit it are converted first. Pictures go to the codec one by one,
 * while sound collects in a byte buffer and leaves in pieces of the codec's frame size. At the end
 * the codec is flushed and closed before the pass statistics are marked complete or removed.
 */
#include "kxcomponents/av_encoder.h"

#include "kxcomponents/av_frames.h"
#include "kxcomponents/media_convert.h"

#include "kx/result_codes.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <cmath>
#include <cstring>

namespace kxcomponents {

namespace {

// The sample format the codec takes closest to `wanted`, and the rate.
AVSampleFormat sound_format_for(const AVCodec& codec, AVSampleFormat wanted)
{
    // A codec without a list names no limits, so the wanted format is kept and opening the codec
    // decides.
    if (!codec.sample_fmts)
        return wanted;
    // Compares packed forms, so a planar entry matches as well: a wanted S16 finds S16P. `wanted`
    // itself has to be packed for that.
    for (const AVSampleFormat* f = codec.sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
        if (av_get_packed_sample_fmt(*f) == wanted)
            return *f;
    return codec.sample_fmts[0];
}

int rate_for(const AVCodec& codec, int wanted)
{
    if (!codec.supported_samplerates)
        return wanted;
    int best = codec.supported_samplerates[0];
    // The list ends with a zero. For 96000 wanted from 48000 and 24000 the result is 48000; on
    // equal distance the earlier entry stays.
    for (const int* r = codec.supported_samplerates; *r; ++r) {
        if (*r == wanted)
            return wanted;
        if (std::abs(*r - wanted) < std::abs(best - wanted))
            best = *r;
    }
    return best;
}

// The state of one encode.
class encode_session {
public:
    encode_session(const AVCodec& codec, KX::CM::RRunContext& context, uint32_t media)
        : codec_(codec), context_(context), media_(media), packet_(av_packet_alloc()), frame_(av_frame_alloc())
    {
    }

    AVCodecContext* open_context()
    {
        // The caller fills in the returned context before open(), because the codec reads its
        // settings when it is opened.
        encoder_.reset(avcodec_alloc_context3(&codec_));
        return encoder_.get();
    }

    bool open(AVDictionary** options, std::string& why)
    {
        // Puts the codec's headers into the extradata instead of the packets, so the parameters
        // packed below carry them. It has to be set before opening.
        encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        // The codec tells why it refuses its settings only in its log.
        mxav::log_error_watch watch;
        const int opened = avcodec_open2(encoder_.get(), &codec_, options);
        if (opened < 0) {
            why = "cannot open " + std::string(codec_.name) + ": " +
                  (watch.first_error().empty() ? mxav::error_text(opened) : watch.first_error());
            return false;
        }
        mxav::codec_parameters_ptr par(avcodec_parameters_alloc());
        avcodec_parameters_from_context(par.get(), encoder_.get());
        parameters_ = mxav::pack_codec_parameters(*par);
        return true;
    }

    // Sends `frame` (null to flush) and passes on the packets; false when no
    // reader takes them any more or the codec failed (`failed` set).
    bool encode(const AVFrame* frame, std::string& why, bool& failed)
    {
        // The loop below empties the codec until it wants more input, so the next frame finds
        // room. AVERROR_EOF means the codec was flushed already and is no failure.
        const int sent = avcodec_send_frame(encoder_.get(), frame);
        if (sent < 0 && sent != AVERROR_EOF) {
            why = mxav::error_text(sent);
            failed = true;
            return false;
        }
        for (;;) {
            const int got = avcodec_receive_packet(encoder_.get(), packet_.get());
            // EAGAIN asks for another frame, EOF ends a flush; both mean that everything available
            // has been passed on.
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
                return true;
            if (got < 0) {
                why = mxav::error_text(got);
                failed = true;
                return false;
            }
            // Containers that keep sample durations (MP4) would cut the
            // last picture short without one.
            if (packet_->duration == 0 && media_ == video_code && encoder_->framerate.num > 0)
                packet_->duration = av_rescale_q(1, av_inv_q(encoder_->framerate), encoder_->time_base);
            // The first packet alone takes the codec parameters along. The frame is built before
            // the packet is unreferenced, since that resets its fields.
            KX::RPtr<KX::CM::RMediaFrame> out = packet_frame(
                media_, *packet_, encoder_->time_base, avcodec_get_name(codec_.id), first_ ? &parameters_ : nullptr);
            first_ = false;
            av_packet_unref(packet_.get());
            // `failed` stays false here, so run() ends with 0 and not with an error when the
            // readers have gone.
            if (!send(context_, out))
                return false;
            context_.reportTime(out->getTime() + out->getDuration());
        }
    }

    AVCodecContext* context() const { return encoder_.get(); }
    AVFrame* frame() const { return frame_.get(); }
    // Closes the codec: libx264 writes its statistics then.
    void close() { encoder_.reset(); }

private:
    // The codec and the context are held by reference and must outlive the session.
    const AVCodec& codec_;
    KX::CM::RRunContext& context_;
    uint32_t media_;
    mxav::codec_context_ptr encoder_;
    mxav::packet_ptr packet_;
    mxav::frame_ptr frame_;
    std::vector<uint8_t> parameters_;
    bool first_ = true;
};

} // namespace

int av_encoder::initialize(const KX::CM::RComponentSetup& setup)
{
    RComponent::initialize(setup);
    const auto* config = setup.configuration.get();
    bit_rate_ = int_option(config, "bit-rate", 0);
    gop_ = int_option(config, "gop", 0);
    passes_ = static_cast<int>(int_option(config, "passes", 1));
    preset_ = config ? config->getString("preset") : std::string();
    // The bit rate is in thousands of bits per second, as run() multiplies it by 1000; the upper
    // limit thus stands for 1000000000 bits per second.
    if (bit_rate_ < 0 || bit_rate_ > 1000000 || gop_ < 0 || (passes_ != 1 && passes_ != 2)) {
        setError("unusable bit rate, key frame interval or pass count");
        return KX::CM::result_bad_configuration;
    }
    // The "stats" option set in run() belongs to libx264, and the second pass needs a target rate
    // to distribute.
    if (passes_ == 2 && (codec_name_ != "libx264" || bit_rate_ == 0)) {
        setError("two passes need the H.264 encoder and a bit rate");
        return KX::CM::result_bad_configuration;
    }
    // run() repeats this lookup and uses the result without a check of its own.
    if (!avcodec_find_encoder_by_name(codec_name_.c_str())) {
        setError("encoder " + codec_name_ + " is not available");
        return KX::CM::result_not_supported;
    }
    return 0;
}

void av_encoder::config(KX::CM::RMultipass* multipass)
{
    if (passes_ != 2 || !multipass)
        return;
    stats_ = KX::rptr_cast<two_pass_stats>(
        multipass->add_object(getInfo()->getName(), KX::RPtr<KX::CM::RMultipassObject>(new two_pass_stats)));
    // run() sets the analysis flag at the end of a first pass, so finding it set makes this the
    // second.
    pass_ = stats_ && stats_->get_analysis_done() ? 2 : 1;
}

int av_encoder::run(KX::CM::RRunContext& context)
{
    const AVCodec* codec = avcodec_find_encoder_by_name(codec_name_.c_str());
    const uint32_t media = codec->type == AVMEDIA_TYPE_VIDEO ? video_code : audio_code;
    encode_session session(*codec, context, media);
    picture_converter pictures;
    sound_converter sounds;
    audio_format sound_target;
    std::vector<uint8_t> pending; // packed samples not yet encoded
    int64_t next_pts = 0;
    std::string why;
    bool failed = false;
    bool opened = false;

    auto fail = [&](const std::string& reason) {
        setError(reason);
        return KX::CM::result_failed;
    };
    auto open_video = [&](const video_format& format) -> bool {
        AVCodecContext* c = session.open_context();
        c->width = format.width;
        c->height = format.height;
        // Chooses the listed format that loses least from the picture's own, ignoring alpha. run()
        // converts the pictures when the choice differs from what they have.
        c->pix_fmt = codec->pix_fmts
                         ? avcodec_find_best_pix_fmt_of_list(codec->pix_fmts, format.pixel_format, 0, nullptr)
                         : format.pixel_format;
        // One tick is one picture, so timestamps count pictures: 1/25 s at 25 pictures per second.
        c->time_base = av_inv_q(format.frame_rate);
        c->framerate = format.frame_rate;
        c->bit_rate = bit_rate_ * 1000;
        if (gop_ > 0)
            c->gop_size = static_cast<int>(gop_);
        // Zero lets libavcodec choose the number of threads.
        c->thread_count = 0;
        AVDictionary* options = nullptr;
        if (!preset_.empty())
            av_dict_set(&options, "preset", preset_.c_str(), 0);
        if (pass_ > 0) {
            const std::string file = stats_->stats_file(why);
            if (file.empty())
                return false;
            // The first pass writes the statistics file and the second reads it, so both name it
            // through the same object.
            c->flags |= pass_ == 1 ? AV_CODEC_FLAG_PASS1 : AV_CODEC_FLAG_PASS2;
            av_dict_set(&options, "stats", file.c_str(), 0);
        }
        const bool ok = session.open(&options, why);
        av_dict_free(&options);
        return ok;
    };
    auto open_audio = [&](const audio_format& format, double time) -> bool {
        AVCodecContext* c = session.open_context();
        c->sample_fmt = sound_format_for(*codec, format.sample_format);
        c->sample_rate = rate_for(*codec, format.sample_rate);
        // Opus gets at most two channels: a six-channel input is opened as stereo, and the sound
        // converter mixes it to `sound_target`.
        av_channel_layout_default(&c->ch_layout,
                                  codec->id == AV_CODEC_ID_OPUS ? std::min(format.channels, 2) : format.channels);
        c->time_base = AVRational{1, c->sample_rate};
        c->bit_rate = bit_rate_ * 1000;
        // Admits encoders that libavcodec marks as experimental, which it otherwise refuses to
        // open.
        c->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
        if (!session.open(nullptr, why))
            return false;
        // Read back from the opened context, in packed form: `pending` holds samples of this
        // format, and encode_sound() splits them into planes where the codec wants that.
        sound_target = audio_format{c->sample_rate, c->ch_layout.nb_channels, av_get_packed_sample_fmt(c->sample_fmt)};
        // A first frame at 1.5 s and 48000 Hz starts at 72000. From there the timestamps advance
        // by the samples encoded, not by the times of later frames.
        next_pts = std::llround(time * c->sample_rate);
        return true;
    };
    // Encodes the pending samples in the codec's frame size; with `all` the
    // rest too.
    auto encode_sound = [&](bool all) -> bool {
        AVCodecContext* c = session.context();
        // A frame size of 0 means the codec takes any number of samples; 4096 is then used as the
        // piece size.
        const int size = c->frame_size > 0 ? c->frame_size : 4096;
        const auto bytes = static_cast<std::size_t>(sound_target.bytes_per_frame());
        // With 1024 stereo S16 samples per piece (4096 bytes), 10000 pending bytes make two pieces
        // and leave 1808; with `all` these go out as a last piece of 452 samples.
        while (pending.size() >= size * bytes || (all && !pending.empty())) {
            const int count = static_cast<int>(std::min<std::size_t>(size, pending.size() / bytes));
            AVFrame* f = session.frame();
            // The codec may still hold a reference to the previous buffer, so each piece gets a
            // new one. Sample count, format and layout must be set before av_frame_get_buffer(),
            // which sizes the buffer from them.
            av_frame_unref(f);
            f->nb_samples = count;
            f->format = c->sample_fmt;
            f->sample_rate = c->sample_rate;
            av_channel_layout_copy(&f->ch_layout, &c->ch_layout);
            if (av_frame_get_buffer(f, 0) < 0) {
                why = "out of memory";
                failed = true;
                return false;
            }
            const int sample_bytes = av_get_bytes_per_sample(c->sample_fmt);
            // Packed samples are spread over one plane per channel: for stereo S16, sample 3 of
            // channel 1 moves from byte 14 of `pending` to byte 6 of plane 1.
            if (av_sample_fmt_is_planar(c->sample_fmt)) {
                for (int i = 0; i < count; ++i)
                    for (int ch = 0; ch < sound_target.channels; ++ch)
                        std::memcpy(f->extended_data[ch] + static_cast<std::size_t>(i) * sample_bytes,
                                    pending.data() +
                                        (static_cast<std::size_t>(i) * sound_target.channels + ch) * sample_bytes,
                                    sample_bytes);
            } else {
                std::memcpy(f->extended_data[0], pending.data(), count * bytes);
            }
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(count * bytes));
            f->pts = next_pts;
            next_pts += count;
            if (!session.encode(f, why, failed))
                return false;
        }
        return true;
    };

    KX::RPtr<KX::CM::RMediaFrame> frame;
    std::size_t index = 0;
    while (!context.stopRequested() && KX::CM::RFrameQueue::popAny(context.inputs(), frame, index)) {
        if (media == video_code) {
            video_format format;
            if (!get_video_format(*frame, format, why))
                return fail(why);
            if (!opened && !(opened = open_video(format)))
                return fail(why);
            AVCodecContext* c = session.context();
            KX::RPtr<KX::CM::RMediaFrame> shaped = frame;
            // The codec's size and pixel format are fixed once it is open, so a picture that
            // differs later in the stream is converted to them.
            if (format.width != c->width || format.height != c->height || format.pixel_format != c->pix_fmt) {
                video_format target{c->width, c->height, c->pix_fmt, format.frame_rate};
                if (!(shaped = pictures.convert(*frame, target, why)))
                    return fail(why);
            }
            AVFrame* f = session.frame();
            av_frame_unref(f);
            if (!fill_picture(shaped, *f, why))
                return fail(why);
            // Rounding absorbs floating-point error: 0.2 s at 1/25 s per tick gives 5 even if the
            // quotient comes out slightly below.
            f->pts = std::llround(frame->getTime() / av_q2d(c->time_base));
            if (!session.encode(f, why, failed))
                return failed ? fail(why) : 0;
        } else {
            audio_format format;
            if (!get_audio_format(*frame, format, why))
                return fail(why);
            if (!opened && !(opened = open_audio(format, frame->getTime())))
                return fail(why);
            KX::RPtr<KX::CM::RMediaFrame> shaped = frame;
            if (!(format == sound_target) && !(shaped = sounds.convert(*frame, sound_target, why)))
                return fail(why);
            pending.insert(pending.end(), shaped->payload().begin(), shaped->payload().end());
            if (!encode_sound(false))
                return failed ? fail(why) : 0;
        }
    }
    // A stopped run leaves before the statistics are marked complete, so config() does not take a
    // first pass cut short for a finished one. Without a frame there is no open codec to flush.
    if (context.stopRequested() || !opened)
        return 0;
    if (media == audio_code) {
        // Samples the converter still holds belong after the pending ones, so they are added
        // before the last, possibly shorter, piece is encoded.
        if (KX::RPtr<KX::CM::RMediaFrame> rest = sounds.flush())
            pending.insert(pending.end(), rest->payload().begin(), rest->payload().end());
        if (!encode_sound(true))
            return failed ? fail(why) : 0;
    }
    // The null frame starts the flush, which brings out the packets the codec held back for delay
    // or reordering.
    if (!session.encode(nullptr, why, failed))
        return failed ? fail(why) : 0;
    // Has to come before the statistics are marked complete or removed, as the codec finishes
    // writing them only when it is closed.
    session.close();
    if (pass_ == 1)
        stats_->set_analysis_done(true);
    else if (pass_ == 2)
        stats_->remove();
    return 0;
}

} // namespace kxcomponents
