/*
 * Muxes frames from several input queues into one container file through libavformat. The header
 * needs the parameters of each stream, so run holds frames back until the queues it writes have
 * each delivered one or have ended. It then writes the header, the held frames, the remaining
 * frames as they arrive and the trailer, and commits the file last. libavformat's output passes
 * through write_bytes and seek_to into a writer, whose error text is preferred to libav's bare
 * code. Only a completed run publishes movie information, under movie_mutex_, for
 * getMovieInformation to return.
 */
#include "kxcomponents/av_exporter.h"

#include "kxcomponents/av_frames.h"

#include "kx/result_codes.h"
#include "mxbase/output_file.h"
#include "mxbase/url.h"
#include "mxcore/ioutil.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <set>

namespace kxcomponents {

namespace {

constexpr int io_buffer_size = 1 << 16;

// The opaque object behind the AVIO callbacks. They can return only a number to libavformat, so
// the readable reason of a failed write stays in error until run looks at it.
struct writer {
    mxbase::fileutil::output_file file;
    std::string error;
};

int write_bytes(void* opaque, uint8_t* data, int size)
{
    auto* w = static_cast<writer*>(opaque);
    return w->file.write(data, static_cast<std::size_t>(size), w->error) ? size : AVERROR(EIO);
}

// Muxers seek back to patch sizes and indexes they could not know earlier. AVSEEK_FORCE is a flag
// mixed into whence and is masked off first; AVSEEK_SIZE asks for the size and must not move the
// position. SEEK_END with offset -8 in a 100-byte file gives 92.
int64_t seek_to(void* opaque, int64_t offset, int whence)
{
    auto* w = static_cast<writer*>(opaque);
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: return static_cast<int64_t>(w->file.size());
    case SEEK_SET: w->file.seek(static_cast<uint64_t>(offset)); break;
    case SEEK_CUR: w->file.seek(static_cast<uint64_t>(static_cast<int64_t>(w->file.position()) + offset)); break;
    case SEEK_END: w->file.seek(static_cast<uint64_t>(static_cast<int64_t>(w->file.size()) + offset)); break;
    default: return AVERROR(EINVAL);
    }
    return static_cast<int64_t>(w->file.position());
}

// With custom I/O, avformat_free_context leaves pb alone, so it is released here first. The buffer
// is freed through pb->buffer because libavformat may have replaced the one originally allocated,
// and avio_context_free does not free it.
struct output_deleter {
    void operator()(AVFormatContext* c) const
    {
        if (c->pb) {
            av_freep(&c->pb->buffer);
            avio_context_free(&c->pb);
        }
        avformat_free_context(c);
    }
};
using output_ptr = std::unique_ptr<AVFormatContext, output_deleter>;

// Only packed sample formats have an entry. A planar one gives AV_CODEC_ID_NONE, which
// describe_stream reports as unsupported.
AVCodecID pcm_codec(AVSampleFormat format)
{
    switch (format) {
    case AV_SAMPLE_FMT_U8: return AV_CODEC_ID_PCM_U8;
    case AV_SAMPLE_FMT_S16: return AV_CODEC_ID_PCM_S16LE;
    case AV_SAMPLE_FMT_S32: return AV_CODEC_ID_PCM_S32LE;
    case AV_SAMPLE_FMT_FLT: return AV_CODEC_ID_PCM_F32LE;
    case AV_SAMPLE_FMT_DBL: return AV_CODEC_ID_PCM_F64LE;
    default: return AV_CODEC_ID_NONE;
    }
}

// One input's stream.
struct track {
    // Stays null for an input that is ignored or ended without a frame; write then skips that
    // input.
    AVStream* stream = nullptr;
    AVRational time_base{1, 1}; // of the times given to the muxer
    bool raw = false;
    int bytes_per_sample_frame = 0;
    // Sample frames of raw sound written so far, which is also the next packet's timestamp.
    int64_t samples = 0;
    // Latest end time in seconds seen on this track; the longest track gives the movie's duration.
    double end = 0.0;
    uint32_t media = 0;
};

// The codec parameters of an input from its first frame; false with `why`.
bool describe_stream(const KX::CM::RMediaFrame& first, AVCodecParameters& par, track& t, std::string& why)
{
    t.media = first.getMedia();
    if (is_packet(first)) {
        const std::vector<uint8_t>* packed = first.getData(codec_parameters_data);
        if (!packed || !mxav::unpack_codec_parameters(packed->data(), packed->size(), par, why)) {
            why = "the first packet carries no codec parameters" + (why.empty() ? "" : ": " + why);
            return false;
        }
        t.time_base = rational_from_text(first.getProperty("time-base"));
        return t.time_base.num != 0;
    }
    t.raw = true;
    if (first.getMedia() == video_code) {
        video_format format;
        if (!get_video_format(first, format, why))
            return false;
        par.codec_type = AVMEDIA_TYPE_VIDEO;
        par.codec_id = AV_CODEC_ID_RAWVIDEO;
        par.format = format.pixel_format;
        par.width = format.width;
        par.height = format.height;
        // One tick is one picture: 25/1 pictures a second become a time base of 1/25.
        t.time_base = av_inv_q(format.frame_rate);
        return true;
    }
    audio_format format;
    if (!get_audio_format(first, format, why))
        return false;
    par.codec_type = AVMEDIA_TYPE_AUDIO;
    par.codec_id = pcm_codec(format.sample_format);
    par.format = format.sample_format;
    par.sample_rate = format.sample_rate;
    av_channel_layout_default(&par.ch_layout, format.channels);
    par.bits_per_coded_sample = av_get_bytes_per_sample(format.sample_format) * 8;
    par.block_align = format.bytes_per_frame();
    t.bytes_per_sample_frame = format.bytes_per_frame();
    t.time_base = AVRational{1, format.sample_rate};
    // The comma expression sets the reason and still yields false.
    return par.codec_id != AV_CODEC_ID_NONE || (why = "unsupported sample format", false);
}

} // namespace

int av_exporter::initialize(const KX::CM::RComponentSetup& setup)
{
    RComponent::initialize(setup);
    const auto* config = setup.configuration.get();
    format_ = config ? config->getString("format") : std::string();
    overwrite_ = !config || config->getString("overwrite", "1") == "1";
    path_ = mxcore::ioutil::file_path_of_url(setup.destination_url);
    if (path_.empty()) {
        setError("no destination");
        return KX::CM::result_bad_configuration;
    }
    const std::string suffix = mxbase::url_path_suffix(setup.destination_url, 0);
    // A configured format wins over the suffix. An unrecognised suffix, or none, falls back to
    // mp4, so the check below can only refuse a format that was configured explicitly.
    if (format_.empty())
        format_ = suffix == "mkv" || suffix == "webm" ? "matroska"
                  : suffix == "wav"                   ? "wav"
                  : suffix == "mov"                   ? "mov"
                                                      : "mp4";
    if (format_ != "mp4" && format_ != "matroska" && format_ != "wav" && format_ != "mov") {
        setError("unsupported container format " + format_);
        return KX::CM::result_bad_configuration;
    }
    return 0;
}

KX::RPtr<KX::CM::RMovieInfo> av_exporter::getMovieInformation() const
{
    std::lock_guard lock(movie_mutex_);
    return written_;
}

int av_exporter::run(KX::CM::RRunContext& context)
{
    mxav::quiet_libav_log();
    // The muxers tell why they refuse a stream only in their log.
    mxav::log_error_watch watch;
    const auto& inputs = context.inputs();
    std::vector<track> tracks(inputs.size());
    std::vector<bool> ended(inputs.size(), false), seen(inputs.size(), false);
    std::deque<std::pair<std::size_t, KX::RPtr<KX::CM::RMediaFrame>>> held;
    std::string why;
    // Adds the first message caught from libav's log, as the return codes alone seldom say what a
    // muxer disliked.
    auto fail = [&](const std::string& reason) {
        setError("'" + path_ + "': " + reason + (watch.first_error().empty() ? "" : " (" + watch.first_error() + ")"));
        return KX::CM::result_failed;
    };

    // The context's inputs are the item's numbered in queues, in order.
    std::vector<uint32_t> media;
    // Queues with a negative number are left out so that media[i] describes inputs[i].
    for (const auto& queue : setup().in_queues)
        if (queue.number >= 0)
            media.push_back(queue.media);
    std::set<uint32_t> written_media;
    std::vector<bool> ignored(inputs.size(), false);
    // The insert fails for a medium already taken: with video, audio, video the third input is
    // ignored and its reader closed. Queues of any_code are exempt, as their medium is not known
    // yet.
    for (std::size_t i = 0; i < inputs.size() && i < media.size(); ++i)
        if (media[i] != KX::CM::any_code && !written_media.insert(media[i]).second) {
            ignored[i] = true;
            inputs[i]->closeReader();
        }

    // Every input's first frame (or its end) before the header.
    std::size_t waiting = static_cast<std::size_t>(std::count(ignored.begin(), ignored.end(), false));
    KX::RPtr<KX::CM::RMediaFrame> frame;
    std::size_t index = 0;
    while (waiting > 0 && !context.stopRequested()) {
        // popAny cannot tell which queue ended: ended queues are found by a
        // pass over the unseen ones once every queue is done.
        if (!KX::CM::RFrameQueue::popAny(inputs, frame, index))
            break;
        if (ignored[index])
            continue;
        if (!seen[index]) {
            seen[index] = true;
            --waiting;
        }
        held.emplace_back(index, frame);
    }
    if (context.stopRequested())
        return 0;
    // The loop ended either with a frame from each input that is not ignored or with all queues
    // finished, so an unseen input has nothing to write. Ignored inputs are unseen too and
    // therefore get no stream.
    for (std::size_t i = 0; i < inputs.size(); ++i)
        ended[i] = !seen[i];

    // Declared before the muxer so that it is destroyed after it: the muxer's AVIO context keeps a
    // pointer to this object.
    writer out;
    if (!out.file.open(path_, out.error))
        return fail(out.error);
    AVFormatContext* made = nullptr;
    if (avformat_alloc_output_context2(&made, nullptr, format_.c_str(), nullptr) < 0 || !made)
        return fail("cannot make a " + format_ + " writer");
    output_ptr muxer(made);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        if (ended[i])
            continue;
        // A seen input has at least one frame in held, so this search finds one.
        const KX::CM::RMediaFrame* first = nullptr;
        for (const auto& [at, f] : held)
            if (at == i) {
                first = f.get();
                break;
            }
        AVStream* stream = avformat_new_stream(muxer.get(), nullptr);
        if (!stream || !describe_stream(*first, *stream->codecpar, tracks[i], why))
            return fail(why.empty() ? "out of memory" : why);
        // Raw pictures are named by their pixel format's tag (Matroska needs one).
        stream->codecpar->codec_tag =
            stream->codecpar->codec_id == AV_CODEC_ID_RAWVIDEO
                ? avcodec_pix_fmt_to_codec_tag(static_cast<AVPixelFormat>(stream->codecpar->format))
                : 0;
        // Only a request: avformat_write_header may choose another time base, which is why write
        // rescales to the stream's value afterwards.
        stream->time_base = tracks[i].time_base;
        tracks[i].stream = stream;
    }
    if (muxer->nb_streams == 0)
        return fail("nothing to write");
    // The buffer must come from av_malloc because libavformat may free or reallocate it. If the
    // context cannot be made, the buffer still belongs to this function and is freed below.
    auto* buffer = static_cast<unsigned char*>(av_malloc(io_buffer_size));
    muxer->pb = buffer ? avio_alloc_context(buffer, io_buffer_size, 1, &out, nullptr, write_bytes, seek_to) : nullptr;
    if (!muxer->pb) {
        av_free(buffer);
        return fail("out of memory");
    }
    muxer->flags |= AVFMT_FLAG_CUSTOM_IO;
    // Matroska stores raw pictures of formats without a native tag (RGB,
    // 4:4:4) in its compatibility mode.
    AVDictionary* options = nullptr;
    if (format_ == "matroska")
        av_dict_set(&options, "allow_raw_vfw", "1", 0);
    const int header = avformat_write_header(muxer.get(), &options);
    av_dict_free(&options);
    if (header < 0)
        return fail(out.error.empty() ? mxav::error_text(header) : out.error);

    mxav::packet_ptr packet(av_packet_alloc());
    // Turns one chain frame into a packet and hands it to the muxer. The single packet is reused,
    // so it is unreferenced after each write.
    auto write = [&](std::size_t i, const KX::CM::RMediaFrame& f) -> bool {
        track& t = tracks[i];
        if (!t.stream)
            return true;
        // For coded packets fill_packet replaces this with the time base carried by the frame
        // itself.
        AVRational base = t.time_base;
        if (t.raw) {
            if (av_new_packet(packet.get(), static_cast<int>(f.payload().size())) < 0)
                return (why = "out of memory", false);
            std::copy(f.payload().begin(), f.payload().end(), packet->data);
            // Raw pictures and sound depend on no other packet, so each one is a valid place to
            // start reading.
            packet->flags |= AV_PKT_FLAG_KEY;
            if (t.media == audio_code) {
                // Sound is stamped by counting samples, so rounding of times in seconds cannot
                // open gaps: 4096 bytes at 4 bytes per sample frame are 1024, and the next packet
                // starts 1024 ticks later.
                const int64_t count = static_cast<int64_t>(f.payload().size()) / t.bytes_per_sample_frame;
                packet->pts = packet->dts = t.samples;
                packet->duration = count;
                t.samples += count;
            } else {
                // Rounding absorbs floating-point error: 0.12 s in a base of 1/25 is tick 3, even
                // if the division gives 2.9999.
                packet->pts = packet->dts = std::llround(f.getTime() / av_q2d(base));
                packet->duration = 1;
            }
        } else if (!fill_packet(f, *packet, base, why)) {
            return false;
        }
        // Coded packets can arrive in decoding order, where a later one may end earlier, so the
        // maximum is kept.
        t.end = std::max(t.end, f.getTime() + f.getDuration());
        packet->stream_index = t.stream->index;
        // Tick 3 in 1/25 becomes 120 if the muxer settled on 1/1000.
        av_packet_rescale_ts(packet.get(), base, t.stream->time_base);
        // The muxer may keep packets back until it can order the streams by decoding time, so an
        // error reported here can concern an earlier packet.
        const int r = av_interleaved_write_frame(muxer.get(), packet.get());
        av_packet_unref(packet.get());
        if (r < 0)
            return (why = out.error.empty() ? mxav::error_text(r) : out.error, false);
        context.reportTime(f.getTime() + f.getDuration());
        return true;
    };
    // Held frames go first and in arrival order, which keeps each stream's packets in sequence.
    for (const auto& [i, f] : held)
        if (!write(i, *f))
            return fail(why);
    held.clear();
    while (!context.stopRequested() && KX::CM::RFrameQueue::popAny(inputs, frame, index))
        if (!ignored[index] && !write(index, *frame))
            return fail(why);
    // A stopped run returns before commit, so the destination name is not taken by a partial file.
    if (context.stopRequested())
        return 0;
    // Also writes out packets still waiting for interleaving, and so must come after the last
    // frame.
    if (const int r = av_write_trailer(muxer.get()); r < 0)
        return fail(out.error.empty() ? mxav::error_text(r) : out.error);
    // The final bytes may still sit in the AVIO buffer. Flushing before the check lets a failed
    // last write show in out.error and prevent the commit.
    avio_flush(muxer->pb);
    if (!out.error.empty())
        return fail(out.error);
    if (!out.file.commit(overwrite_, out.error))
        return fail(out.error);

    KX::RPtr<KX::CM::RMovieInfo> movie(new KX::CM::RMovieInfo);
    movie->setURL(setup().destination_url);
    double end = 0.0;
    // The codec tag is read after the header was written, so it includes any tag the muxer
    // assigned.
    for (const track& t : tracks)
        if (t.stream) {
            end = std::max(end, t.end);
            movie->addTrack(
                KX::RPtr<KX::CM::RTrackInfo>(new KX::CM::RTrackInfo(t.media, t.stream->codecpar->codec_tag)));
        }
    movie->setDuration(end);
    std::lock_guard lock(movie_mutex_);
    written_ = movie;
    return 0;
}

} // namespace kxcomponents
