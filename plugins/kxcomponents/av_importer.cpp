/*
 * Opens a container through libavformat and decodes its best video and best audio stream into raw
 * chain frames. preconfigure checks that the container belongs to this importer's family and fills
 * movie_, without which run refuses to start. run opens the source again, sets up a decoder for
 * each medium its outputs ask for, and alternates between sending a packet and draining the
 * decoded frames. It ends at the end of the data, on a stop request or failure, or once no decoder
 * is left open.
 */
#include "kxcomponents/av_importer.h"

#include "kxcomponents/av_frames.h"
#include "kxcomponents/watermark.h"

#include "kx/result_codes.h"
#include "mxbase/es.h"

#include <cmath>
#include <cstring>

namespace kxcomponents {

namespace {

// As many decoding threads as the machine has. libavcodec's frame threads
// hand buffers over through atomics the race detector cannot see in the
// uninstrumented library, so its builds decode on the component's thread.
#if defined(__SANITIZE_THREAD__)
constexpr int decoding_threads = 1;
#else
constexpr int decoding_threads = 0;
#endif

// libavformat names this demuxer with a comma-separated list that contains "mov", hence the
// substring search.
bool is_mov_family(const AVFormatContext& context)
{
    return context.iformat && std::strstr(context.iformat->name, "mov") != nullptr;
}

// Gives the timecode mode for a frame rate, or null if the rate is not in the table. The tolerance
// of 0.01 is narrower than the closest pair, 23.976 and 24, which lie 0.024 apart. The drop flag
// has an effect only where a drop name exists.
const char* timecode_mode_name(AVRational rate, bool drop)
{
    const double fps = av_q2d(rate);
    struct entry {
        double fps;
        const char* name;
        const char* drop_name;
    };
    static const entry entries[] = {{24000.0 / 1001, "23.976", nullptr},  {24, "24", nullptr}, {25, "25", nullptr},
                                    {30000.0 / 1001, "29.97", "29.97df"}, {30, "30", nullptr}, {50, "50", nullptr},
                                    {60000.0 / 1001, "59.94", "59.94df"}, {60, "60", nullptr}};
    for (const entry& e : entries)
        if (std::fabs(fps - e.fps) < 0.01)
            return drop && e.drop_name ? e.drop_name : e.name;
    return nullptr;
}

// One decoder of the importer.
struct decoder {
    // -1 equals no packet's stream index, so an unused decoder is passed over by the loops in run.
    int index = -1;
    mxav::codec_context_ptr context;
    AVRational time_base{1, 1};
    AVRational frame_rate{25, 1};
    // The container's start time in seconds, subtracted from timestamps so that output begins near
    // 0.
    double start = 0.0;
    // Sound: the samples sent, for gapless times.
    int64_t samples_sent = 0;
    bool started = false;
    bool closed = false;
    // A watermark source: the first picture only, marked still.
    bool still = false;
};

// Fills d only after the codec has opened; on failure its index remains -1. A missing codec and a
// failed open give the same message.
bool open_decoder(const AVFormatContext& format, int index, decoder& d, std::string& why)
{
    const AVStream* stream = format.streams[index];
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    d.context.reset(codec ? avcodec_alloc_context3(codec) : nullptr);
    if (d.context)
        d.context->thread_count = decoding_threads;
    if (!d.context || avcodec_parameters_to_context(d.context.get(), stream->codecpar) < 0 ||
        avcodec_open2(d.context.get(), codec, nullptr) < 0) {
        why = std::string("no decoder for ") + avcodec_get_name(stream->codecpar->codec_id);
        return false;
    }
    d.index = index;
    d.time_base = stream->time_base;
    // The average rate is preferred, then the base rate libavformat guessed; if neither is known,
    // the default of 25 stays.
    if (stream->avg_frame_rate.num > 0)
        d.frame_rate = stream->avg_frame_rate;
    else if (stream->r_frame_rate.num > 0)
        d.frame_rate = stream->r_frame_rate;
    // start_time counts microseconds: 1400000 is 1.4 s. Both decoders subtract the same
    // container-wide value, which preserves the offset between sound and picture.
    d.start = format.start_time != AV_NOPTS_VALUE ? static_cast<double>(format.start_time) / AV_TIME_BASE : 0.0;
    return true;
}

// Sends what the decoder has; false when no output takes frames any more.
bool drain(decoder& d, AVFrame* decoded, KX::CM::RRunContext& context, std::string& why, bool& failed)
{
    // One packet may yield no frame or several, so the decoder is emptied completely before it is
    // given the next.
    for (;;) {
        const int got = avcodec_receive_frame(d.context.get(), decoded);
        // Either more input is needed or the flush is complete. Neither closes the decoder, so the
        // result is true.
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
            return true;
        if (got < 0) {
            why = mxav::error_text(got);
            // False alone also means that readers left or that a still is done; this flag marks a
            // real error.
            failed = true;
            return false;
        }
        const int64_t pts =
            decoded->best_effort_timestamp != AV_NOPTS_VALUE ? decoded->best_effort_timestamp : decoded->pts;
        // With a base of 1/90000, timestamp 180000 is 2.0 s, and a start of 1.4 s leaves 0.6 s. A
        // missing timestamp counts as 0, and negative results are raised to 0 below.
        const double time = (pts == AV_NOPTS_VALUE ? 0.0 : static_cast<double>(pts) * av_q2d(d.time_base)) - d.start;
        KX::RPtr<KX::CM::RMediaFrame> frame;
        if (d.context->codec_type == AVMEDIA_TYPE_VIDEO) {
            frame = picture_frame(*decoded, d.frame_rate, std::max(0.0, time), 1.0 / av_q2d(d.frame_rate));
        } else {
            // Only the first sound frame's timestamp is used; later times come from the sample
            // count. At 48000 Hz a start at 0.5 s gives 24000, and after 1024 samples the next
            // frame starts at 25024.
            if (!d.started) {
                d.samples_sent = std::llround(std::max(0.0, time) * decoded->sample_rate);
                d.started = true;
            }
            frame = sound_frame(*decoded, static_cast<double>(d.samples_sent) / decoded->sample_rate);
            d.samples_sent += decoded->nb_samples;
        }
        // The chain frame has its own copy of the samples, so the decoder's buffer can be handed
        // back here.
        av_frame_unref(decoded);
        if (d.still)
            mark_still(*frame);
        // For a still, the first picture already returns false, which makes run close the video
        // decoder and decode no more pictures.
        if (!send(context, frame) || d.still)
            return false;
        context.reportTime(frame->getTime() + frame->getDuration());
    }
}

} // namespace

// Looks for a "timecode" tag on the video stream first, then on the container. A missing tag, a
// rate without a mode or unparsable text gives an empty timecode, so a bad tag does not make the
// source unreadable.
mxbase::timecode container_timecode(const AVFormatContext& context, const AVStream& video)
{
    const AVDictionaryEntry* entry = av_dict_get(video.metadata, "timecode", nullptr, 0);
    if (!entry)
        entry = av_dict_get(context.metadata, "timecode", nullptr, 0);
    if (!entry)
        return mxbase::timecode();
    const std::string text = entry->value;
    const AVRational rate = video.avg_frame_rate.num > 0 ? video.avg_frame_rate : video.r_frame_rate;
    const char* mode = timecode_mode_name(rate, text.find(';') != std::string::npos);
    if (!mode)
        return mxbase::timecode();
    try {
        return mxbase::timecode(text + "@" + mode);
    } catch (const mxbase::es::error&) {
        return mxbase::timecode();
    }
}

int av_importer::preconfigure(const KX::CM::RImporterConfiguration&)
{
    // Cleared first and set only at the very end, so a source refused on any path below also makes
    // run refuse.
    movie_ = nullptr;
    std::string why;
    format_context_ptr format = open_stream_input(stream(), why);
    if (!format) {
        setError(why);
        return KX::CM::result_not_supported;
    }
    // Each family refuses the other's containers: the mov importer accepts nothing else, and any
    // other importer turns mov away.
    if (is_mov_family(*format) != (family_ == family::mov)) {
        setError(std::string("container ") + format->iformat->name + " is read by another importer");
        return KX::CM::result_not_supported;
    }
    KX::RPtr<KX::CM::RMovieInfo> movie(new KX::CM::RMovieInfo);
    movie->setURL(stream()->getURL());
    if (format->duration != AV_NOPTS_VALUE)
        movie->setDuration(static_cast<double>(format->duration) / AV_TIME_BASE);
    // A negative index means that there is no such stream; one of the two media is enough.
    const int video = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const int audio = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (video < 0 && audio < 0) {
        setError("the container holds neither video nor audio");
        return KX::CM::result_not_supported;
    }
    if (video >= 0) {
        const AVStream& stream = *format->streams[video];
        KX::RPtr<KX::CM::RTrackInfo> track(new KX::CM::RTrackInfo(video_code, stream.codecpar->codec_tag));
        track->setTimecode(container_timecode(*format, stream));
        movie->addTrack(track);
    }
    if (audio >= 0)
        movie->addTrack(KX::RPtr<KX::CM::RTrackInfo>(
            new KX::CM::RTrackInfo(audio_code, format->streams[audio]->codecpar->codec_tag)));
    movie_ = movie;
    return 0;
}

int av_importer::run(KX::CM::RRunContext& context)
{
    if (!movie_) {
        setError("the source was not accepted");
        return KX::CM::result_bad_state;
    }
    std::string why;
    // The context opened by preconfigure was closed when that method returned, so reading starts
    // afresh from the stream.
    format_context_ptr format = open_stream_input(stream(), why);
    if (!format) {
        setError(why);
        return KX::CM::result_failed;
    }
    bool wants_video = false, wants_audio = false;
    for (const auto& output : context.outputs()) {
        wants_video = wants_video || output.getMedia() == video_code;
        wants_audio = wants_audio || output.getMedia() == audio_code;
    }
    decoder decoders[2];
    const AVMediaType types[2] = {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO};
    const bool wanted[2] = {wants_video, wants_audio};
    for (int i = 0; i < 2; ++i) {
        // A medium that is wanted but absent is no error: its decoder simply stays unused.
        const int index = wanted[i] ? av_find_best_stream(format.get(), types[i], -1, -1, nullptr, 0) : -1;
        if (index >= 0 && !open_decoder(*format, index, decoders[i], why)) {
            setError(why);
            return KX::CM::result_failed;
        }
    }
    decoders[0].still = setup().configuration && setup().configuration->getString("staticCompW") == "1";
    // Lets the demuxer skip packets of streams that nobody decodes.
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if (static_cast<int>(i) != decoders[0].index && static_cast<int>(i) != decoders[1].index)
            format->streams[i]->discard = AVDISCARD_ALL;
    mxav::packet_ptr packet(av_packet_alloc());
    mxav::frame_ptr decoded(av_frame_alloc());
    bool failed = false;
    // A decoder whose readers all left is closed; the run ends when all are.
    auto open_count = [&] {
        return int(decoders[0].context && !decoders[0].closed) + int(decoders[1].context && !decoders[1].closed);
    };
    while (open_count() > 0 && !failed && !context.stopRequested()) {
        const int read = av_read_frame(format.get(), packet.get());
        // The end of the data leaves the loop to reach the flush below; any other read error fails
        // the run.
        if (read == AVERROR_EOF)
            break;
        if (read < 0) {
            setError(mxav::error_text(read));
            return KX::CM::result_failed;
        }
        for (decoder& d : decoders)
            if (d.index == packet->stream_index && !d.closed) {
                // A damaged packet is stepped over, as players do.
                avcodec_send_packet(d.context.get(), packet.get());
                // Once closed, a decoder gets no further packets, while the other one continues.
                d.closed = !drain(d, decoded.get(), context, why, failed);
            }
        av_packet_unref(packet.get());
    }
    for (decoder& d : decoders)
        if (d.context && !d.closed && !failed && !context.stopRequested()) {
            // A null packet starts draining: pictures held back for reordering or by decoding
            // threads come out now and would otherwise be lost.
            avcodec_send_packet(d.context.get(), nullptr);
            d.closed = !drain(d, decoded.get(), context, why, failed);
        }
    // Errors from drain, in the loop or in the flush, meet here with their text in why. A stop
    // request is not a failure and returns 0.
    if (failed) {
        setError(why);
        return KX::CM::result_failed;
    }
    return 0;
}

} // namespace kxcomponents
