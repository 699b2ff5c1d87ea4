/*
 * Makes small media files with known content and reads media files back, calling the FFmpeg
 * libraries directly. make_media opens an encoder and a stream for each description that names an
 * encoder, writes the header, sends generated tones and pictures through encode to the muxer, adds
 * subtitle cues and writes the trailer. All streams must exist before the header, and each encoder
 * must be drained before the trailer. The first tone and the pictures go back to the caller for
 * comparison. For reading, probe lists streams and counts packets, probe_tag fetches a container
 * tag, and decode_stream yields interleaved samples or picture times.
 */
#include "media_maker.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>

namespace av_test {

namespace {

std::string av_text(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Owns the encoder context and frees it; the stream belongs to the AVFormatContext. A null context
// means that this stream was not asked for, which make_media tests before writing. Pass it by
// reference: a copy would free the context a second time.
struct encoder_stream {
    AVCodecContext* context = nullptr;
    AVStream* stream = nullptr;
    ~encoder_stream() { avcodec_free_context(&context); }
};

// Sends `frame` (null to drain) and writes every packet that comes out.
bool encode(AVFormatContext* out, encoder_stream& s, AVFrame* frame, std::string& error)
{
    int code = avcodec_send_frame(s.context, frame);
    if (code < 0) {
        error = "encoding: " + av_text(code);
        return false;
    }
    AVPacket* packet = av_packet_alloc();
    for (;;) {
        code = avcodec_receive_packet(s.context, packet);
        // Both codes are normal ends: EAGAIN means the encoder wants another frame, EOF that it is
        // drained. Neither sets `error`.
        if (code == AVERROR(EAGAIN) || code == AVERROR_EOF)
            break;
        if (code < 0) {
            error = "encoding: " + av_text(code);
            break;
        }
        // Writing the header may have changed the stream's time base. A stamp of 1024 in 1/48000
        // becomes 21 in the milliseconds Matroska uses.
        av_packet_rescale_ts(packet, s.context->time_base, s.stream->time_base);
        packet->stream_index = s.stream->index;
        // The muxer takes over the packet's data and leaves the packet blank, so the same one can
        // be filled again.
        code = av_interleaved_write_frame(out, packet);
        if (code < 0) {
            error = "writing: " + av_text(code);
            break;
        }
    }
    av_packet_free(&packet);
    // The result is read from `error`, so the caller has to pass it in empty: text from an earlier
    // call would count as a failure.
    return error.empty();
}

bool open_stream(AVFormatContext* out, encoder_stream& s, const AVCodec* codec, std::string& error)
{
    // Has to be set before avcodec_open2, because the encoder decides on opening whether its
    // headers go into the extradata, where such containers look for them.
    if (out->oformat->flags & AVFMT_GLOBALHEADER)
        s.context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int code = avcodec_open2(s.context, codec, nullptr);
    if (code >= 0) {
        // The parameters are copied after opening, when the encoder has filled in its frame size
        // and extradata.
        s.stream = avformat_new_stream(out, nullptr);
        code = s.stream ? avcodec_parameters_from_context(s.stream->codecpar, s.context) : AVERROR(ENOMEM);
    }
    if (code < 0) {
        error = std::string("opening ") + codec->name + ": " + av_text(code);
        return false;
    }
    s.stream->time_base = s.context->time_base;
    return true;
}

bool write_audio(AVFormatContext* out, encoder_stream& s, const std::vector<int16_t>& samples, int channels,
                 std::string& error)
{
    // The samples are interleaved, so this counts sample frames: 48000 values in stereo are 24000
    // frames. `done`, `n` and the timestamps use the same unit.
    const int total = int(samples.size() / std::size_t(channels));
    const int chunk = s.context->frame_size > 0 ? s.context->frame_size : 1024;
    AVChannelLayout layout{};
    av_channel_layout_default(&layout, channels);
    SwrContext* swr = nullptr;
    // Rate and layout are the same on both sides and the sample format alone changes, so each call
    // gives as many samples as it takes.
    swr_alloc_set_opts2(&swr, &s.context->ch_layout, s.context->sample_fmt, s.context->sample_rate, &layout,
                        AV_SAMPLE_FMT_S16, s.context->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&layout);
    if (!swr || swr_init(swr) < 0) {
        error = "cannot convert the tone";
        swr_free(&swr);
        return false;
    }
    bool ok = true;
    for (int done = 0; ok && done < total; done += chunk) {
        // With 48000 frames and a chunk of 1024, the last round has 896 left.
        const int n = std::min(chunk, total - done);
        // Encoders without a small last frame get it padded with silence.
        const bool pad = s.context->frame_size > 0 && n < chunk &&
                         !(s.context->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME);
        AVFrame* frame = av_frame_alloc();
        frame->nb_samples = pad ? chunk : n;
        frame->format = s.context->sample_fmt;
        av_channel_layout_copy(&frame->ch_layout, &s.context->ch_layout);
        frame->sample_rate = s.context->sample_rate;
        // The time base is one tick per sample, so the position in the tone is the timestamp.
        frame->pts = done;
        av_frame_get_buffer(frame, 0);
        // Sized for the whole frame and zeroed, so a padded frame keeps silence behind the n
        // frames copied in: 128 of them when 896 fill a frame of 1024.
        std::vector<int16_t> block(std::size_t(frame->nb_samples) * std::size_t(channels), 0);
        std::memcpy(block.data(), samples.data() + std::size_t(done) * std::size_t(channels),
                    std::size_t(n) * std::size_t(channels) * sizeof(int16_t));
        const uint8_t* src[1] = {reinterpret_cast<const uint8_t*>(block.data())};
        swr_convert(swr, frame->extended_data, frame->nb_samples, src, frame->nb_samples);
        ok = encode(out, s, frame, error);
        av_frame_free(&frame);
    }
    swr_free(&swr);
    // Draining comes once, after the last chunk, since the encoder accepts no frame after it.
    return ok && encode(out, s, nullptr, error);
}

bool write_video(AVFormatContext* out, encoder_stream& s, const video_description& description,
                 const std::vector<int64_t>& stamps_ms, std::vector<std::string>& pictures, std::string& error)
{
    bool ok = true;
    for (int n = 0; ok && n < description.frames; ++n) {
        pictures.push_back(picture(description, n));
        AVFrame* frame = av_frame_alloc();
        frame->format = s.context->pix_fmt;
        frame->width = description.width;
        frame->height = description.height;
        // Counts pictures in 1/fps or milliseconds in 1/1000, matching the time base make_media
        // chose by the same test. `stamps_ms` needs an entry for each picture unless it is empty.
        frame->pts = stamps_ms.empty() ? n : stamps_ms[std::size_t(n)];
        av_frame_get_buffer(frame, 0);
        const uint8_t* planes[4] = {};
        int strides[4] = {};
        // Sets pointers into the tightly packed picture without copying. In a 48x32 yuv420p
        // picture the planes start at 0, 1536 and 1920. The copy that follows goes row by row,
        // because the frame's own rows may be padded.
        av_image_fill_arrays(const_cast<uint8_t**>(planes), strides,
                             reinterpret_cast<const uint8_t*>(pictures.back().data()), s.context->pix_fmt,
                             description.width, description.height, 1);
        av_image_copy(frame->data, frame->linesize, planes, strides, s.context->pix_fmt, description.width, description.height);
        ok = encode(out, s, frame, error);
        av_frame_free(&frame);
    }
    return ok && encode(out, s, nullptr, error);
}

} // namespace

std::vector<int16_t> tone(const audio_description& description)
{
    const int total = int(std::lround(description.seconds * description.sample_rate));
    std::vector<int16_t> samples;
    samples.reserve(std::size_t(total) * std::size_t(description.channels));
    // Channel c gets a multiple of 440 Hz: 440 in the first, 880 in the second, so swapped or
    // mixed channels show. The peak of 12000 stays well inside 16 bits.
    for (int i = 0; i < total; ++i)
        for (int c = 0; c < description.channels; ++c)
            samples.push_back(int16_t(std::lround(
                12000.0 * std::sin(2.0 * std::numbers::pi * 440.0 * (c + 1) * i / description.sample_rate))));
    return samples;
}

std::string picture(const video_description& description, int n)
{
    const AVPixelFormat format = av_get_pix_fmt(description.pixel_format.c_str());
    std::string bytes(std::size_t(av_image_get_buffer_size(format, description.width, description.height, 1)), '\0');
    // A pattern that depends on the position, the row and the picture number. At width 48, byte 50
    // of picture 1 is 350 + 13 + 3 = 366, which is 110 after the mask. The same arguments give the
    // same bytes.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 7 + std::size_t(n) * 13 + (i / std::size_t(description.width)) * 3) & 0xFF);
    return bytes;
}

bool make_media(const std::string& path, const std::string& container, const audio_description& audio,
                const video_description& video, made_media& made, std::string& error,
                const muxer_options& options, const std::vector<int64_t>& stamps_ms)
{
    media_extras extras;
    extras.stamps_ms = stamps_ms;
    return make_media(path, container, audio, video, made, error, options, extras);
}

// Takes the name of an encoder, such as libx264, not of a codec, such as h264. Tests ask this
// before they rely on an optional library.
bool has_encoder(const std::string& name) { return avcodec_find_encoder_by_name(name.c_str()) != nullptr; }

bool make_media(const std::string& path, const std::string& container, const audio_description& audio,
                const video_description& video, made_media& made, std::string& error,
                const muxer_options& options, const media_extras& extras)
{
    const std::vector<int64_t>& stamps_ms = extras.stamps_ms;
    AVFormatContext* out = nullptr;
    int code = avformat_alloc_output_context2(&out, nullptr, container.c_str(), path.c_str());
    if (code < 0) {
        error = "container " + container + ": " + av_text(code);
        return false;
    }
    // Closes the file and frees the context on every return from here on. The file is opened late,
    // hence the test of `pb`. On success this runs after the trailer, so the file is closed when
    // the caller gets it.
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> guard(out, [](AVFormatContext* c) {
        if (c->pb)
            avio_closep(&c->pb);
        avformat_free_context(c);
    });
    encoder_stream audio_stream, second_stream, video_stream;
    const auto open_audio = [&](const audio_description& audio, encoder_stream& stream) {
        const AVCodec* codec = avcodec_find_encoder_by_name(audio.encoder.c_str());
        if (!codec) {
            error = "no encoder " + audio.encoder;
            return false;
        }
        stream.context = avcodec_alloc_context3(codec);
        stream.context->sample_rate = audio.sample_rate;
        av_channel_layout_default(&stream.context->ch_layout, audio.channels);
        // Starts from the encoder's first format and switches to 16-bit interleaved when the list,
        // which ends with NONE, has it. write_audio converts to whatever is chosen.
        stream.context->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
        for (const AVSampleFormat* f = codec->sample_fmts; f && *f != AV_SAMPLE_FMT_NONE; ++f)
            if (*f == AV_SAMPLE_FMT_S16)
                stream.context->sample_fmt = *f;
        stream.context->time_base = AVRational{1, audio.sample_rate};
        stream.context->bit_rate = 128000;
        return open_stream(out, stream, codec, error);
    };
    // An empty encoder name leaves the stream out. The order of opening sets the stream indexes:
    // first audio, second audio, video, subtitles.
    if (!audio.encoder.empty() && !open_audio(audio, audio_stream))
        return false;
    if (!extras.second_audio.encoder.empty() && !open_audio(extras.second_audio, second_stream))
        return false;
    if (!video.encoder.empty()) {
        const AVCodec* codec = avcodec_find_encoder_by_name(video.encoder.c_str());
        if (!codec) {
            error = "no encoder " + video.encoder;
            return false;
        }
        video_stream.context = avcodec_alloc_context3(codec);
        video_stream.context->width = video.width;
        video_stream.context->height = video.height;
        video_stream.context->pix_fmt = av_get_pix_fmt(video.pixel_format.c_str());
        video_stream.context->time_base = stamps_ms.empty() ? AVRational{1, video.fps} : AVRational{1, 1000};
        video_stream.context->framerate = AVRational{video.fps, 1};
        video_stream.context->gop_size = 5;
        if (!open_stream(out, video_stream, codec, error))
            return false;
        video_stream.stream->avg_frame_rate = AVRational{video.fps, 1};
        // Set on the stream after open_stream, which would have overwritten it with the encoder's
        // value. It reaches the file through the header, and the encoder is not told.
        video_stream.stream->codecpar->color_range = AVColorRange(extras.color_range);
        if (extras.rotation != 0.0) {
            auto* matrix = reinterpret_cast<int32_t*>(
                av_stream_new_side_data(video_stream.stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
            if (matrix)
                av_display_rotation_set(matrix, extras.rotation);
        }
    }
    AVStream* subtitle_stream = nullptr;
    if (!extras.subtitles.empty()) {
        // Subtitles have no encoder here: the parameters are filled in by hand and the cues go to
        // the muxer as finished packets.
        subtitle_stream = avformat_new_stream(out, nullptr);
        subtitle_stream->codecpar->codec_type = AVMEDIA_TYPE_SUBTITLE;
        subtitle_stream->codecpar->codec_id = AV_CODEC_ID_SUBRIP;
        subtitle_stream->time_base = AVRational{1, 1000};
    }
    for (const auto& [name, value] : extras.tags)
        av_dict_set(&out->metadata, name.c_str(), value.c_str(), 0);
    // Runs over the streams that exist by now, so it has to stay behind the last
    // avformat_new_stream.
    if (!extras.language.empty())
        for (unsigned i = 0; i < out->nb_streams; ++i)
            av_dict_set(&out->streams[i]->metadata, "language", extras.language.c_str(), 0);
    code = avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (code >= 0) {
        AVDictionary* dictionary = nullptr;
        for (const auto& [name, value] : options)
            av_dict_set(&dictionary, name.c_str(), value.c_str(), 0);
        // Leaves in the dictionary the options that nothing took, so it is freed whether the call
        // succeeds or not.
        code = avformat_write_header(out, &dictionary);
        av_dict_free(&dictionary);
    }
    if (code < 0) {
        error = "writing the header: " + av_text(code);
        return false;
    }
    if (audio_stream.context) {
        made.samples = tone(audio);
        if (!write_audio(out, audio_stream, made.samples, audio.channels, error))
            return false;
    }
    // The streams are written one after the other, not by time; av_interleaved_write_frame holds
    // packets back and orders them.
    if (second_stream.context &&
        !write_audio(out, second_stream, tone(extras.second_audio), extras.second_audio.channels, error))
        return false;
    if (video_stream.context && !write_video(out, video_stream, video, stamps_ms, made.pictures, error))
        return false;
    for (std::size_t n = 0; n < extras.subtitles.size(); ++n) {
        AVPacket* packet = av_packet_alloc();
        const std::string& cue = extras.subtitles[n];
        av_new_packet(packet, int(cue.size()));
        std::memcpy(packet->data, cue.data(), cue.size());
        // Cue n starts at n seconds and lasts half a second, so two cues cover 0 to 500 and 1000
        // to 1500 ms. The rescaling is needed because the header may have changed the time base.
        packet->pts = packet->dts = av_rescale_q(int64_t(n) * 1000, AVRational{1, 1000}, subtitle_stream->time_base);
        packet->duration = av_rescale_q(500, AVRational{1, 1000}, subtitle_stream->time_base);
        packet->flags |= AV_PKT_FLAG_KEY;
        packet->stream_index = subtitle_stream->index;
        code = av_interleaved_write_frame(out, packet);
        av_packet_free(&packet);
        if (code < 0) {
            error = "writing a cue: " + av_text(code);
            return false;
        }
    }
    // Also writes out the packets still held for interleaving, so the file is incomplete without
    // it.
    code = av_write_trailer(out);
    if (code < 0) {
        error = "writing the trailer: " + av_text(code);
        return false;
    }
    return true;
}

bool probe(const std::string& path, std::vector<probed_stream>& streams, double& seconds, std::string& error)
{
    AVFormatContext* in = nullptr;
    int code = avformat_open_input(&in, path.c_str(), nullptr, nullptr);
    // Reads ahead to fill in parameters and a duration that the container's header may lack.
    if (code >= 0)
        code = avformat_find_stream_info(in, nullptr);
    if (code < 0) {
        error = path + ": " + av_text(code);
        avformat_close_input(&in);
        return false;
    }
    streams.clear();
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        const AVCodecParameters& par = *in->streams[i]->codecpar;
        probed_stream s;
        s.type = par.codec_type == AVMEDIA_TYPE_AUDIO      ? "audio"
                 : par.codec_type == AVMEDIA_TYPE_VIDEO    ? "video"
                 : par.codec_type == AVMEDIA_TYPE_SUBTITLE ? "subtitle"
                                                           : "other";
        s.codec = avcodec_get_name(par.codec_id);
        s.sample_rate = par.sample_rate;
        s.channels = par.ch_layout.nb_channels;
        s.width = par.width;
        s.height = par.height;
        if (const AVDictionaryEntry* e = av_dict_get(in->streams[i]->metadata, "language", nullptr, 0))
            s.language = e->value;
        if (const uint8_t* m = av_stream_get_side_data(in->streams[i], AV_PKT_DATA_DISPLAYMATRIX, nullptr))
            s.rotation = av_display_rotation_get(reinterpret_cast<const int32_t*>(m));
        s.color_range = par.color_range;
        s.bits_per_raw_sample = par.bits_per_raw_sample;
        // `format` holds a pixel format for video and a sample format for audio, so the type has
        // to be tested before the number is looked up. An unknown format gives null and leaves the
        // field as it was.
        if (const char* f = par.codec_type == AVMEDIA_TYPE_VIDEO ? av_get_pix_fmt_name(AVPixelFormat(par.format)) : nullptr)
            s.pixel_format = f;
        if (const char* f = par.codec_type == AVMEDIA_TYPE_AUDIO ? av_get_sample_fmt_name(AVSampleFormat(par.format)) : nullptr)
            s.sample_format = f;
        streams.push_back(s);
    }
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(in, packet) >= 0) {
        // The bound is checked because some demuxers add streams while reading, after `streams`
        // was filled.
        if (packet->stream_index >= 0 && std::size_t(packet->stream_index) < streams.size())
            ++streams[std::size_t(packet->stream_index)].packets;
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    // The duration is in microseconds, so 500000 gives 0.5; an unknown one gives 0.
    seconds = in->duration != AV_NOPTS_VALUE ? double(in->duration) / AV_TIME_BASE : 0.0;
    avformat_close_input(&in);
    return true;
}

// Gives an empty string both for a file that cannot be opened and for a tag that is absent.
std::string probe_tag(const std::string& path, const std::string& tag)
{
    AVFormatContext* in = nullptr;
    std::string value;
    if (avformat_open_input(&in, path.c_str(), nullptr, nullptr) >= 0) {
        if (const AVDictionaryEntry* e = av_dict_get(in->metadata, tag.c_str(), nullptr, 0))
            value = e->value;
        avformat_close_input(&in);
    }
    return value;
}

} // namespace av_test

namespace av_test {

bool decode_stream(const std::string& path, const std::string& type, decoded_stream& out, std::string& error)
{
    out = decoded_stream();
    AVFormatContext* in = nullptr;
    int code = avformat_open_input(&in, path.c_str(), nullptr, nullptr);
    if (code >= 0)
        code = avformat_find_stream_info(in, nullptr);
    if (code < 0) {
        error = path + ": " + av_text(code);
        avformat_close_input(&in);
        return false;
    }
    const AVMediaType wanted = type == "audio" ? AVMEDIA_TYPE_AUDIO : AVMEDIA_TYPE_VIDEO;
    const int index = av_find_best_stream(in, wanted, -1, -1, nullptr, 0);
    // A negative index or an unknown codec ends as a null context, so one branch below handles
    // them all.
    const AVCodec* codec = index >= 0 ? avcodec_find_decoder(in->streams[index]->codecpar->codec_id) : nullptr;
    AVCodecContext* context = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!context || avcodec_parameters_to_context(context, in->streams[index]->codecpar) < 0) {
        error = path + ": no " + type + " stream to decode";
        avcodec_free_context(&context);
        avformat_close_input(&in);
        return false;
    }
    const AVRational tb = in->streams[index]->time_base;
    context->pkt_timebase = tb;
    // A failure here is not returned at once: the reading loop tests `code` and is skipped,
    // everything is freed, and the error is set at the end.
    code = avcodec_open2(context, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwrContext* swr = nullptr;
    bool first = true;
    const auto take = [&](AVFrame* f) {
        // Prefers the stamp the decoder worked out, then the frame's own, and falls back to 0 s
        // when there is neither.
        const int64_t stamp = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
        const double time = stamp != AV_NOPTS_VALUE ? double(stamp) * av_q2d(tb) : 0.0;
        if (first)
            out.first_time = time;
        first = false;
        if (wanted == AVMEDIA_TYPE_VIDEO) {
            out.picture_times.push_back(time);
            return;
        }
        out.sample_rate = f->sample_rate;
        out.channels = f->ch_layout.nb_channels;
        // Built from the first frame, whose actual format is known only then. It turns planar
        // samples into interleaved ones and keeps the rate and layout.
        if (!swr) {
            AVSampleFormat packed = av_get_packed_sample_fmt(AVSampleFormat(f->format));
            // 64-bit integers are narrowed to 32 bits and doubles to floats; other formats keep
            // their width. Planar float thus becomes interleaved float with `sample_bytes` 4.
            packed = packed == AV_SAMPLE_FMT_S64 ? AV_SAMPLE_FMT_S32 : packed == AV_SAMPLE_FMT_DBL ? AV_SAMPLE_FMT_FLT : packed;
            out.sample_bytes = av_get_bytes_per_sample(packed);
            swr_alloc_set_opts2(&swr, &f->ch_layout, packed, f->sample_rate, &f->ch_layout,
                                AVSampleFormat(f->format), f->sample_rate, 0, nullptr);
            swr_init(swr);
        }
        // Kept as an offset because resize may move the buffer. A stereo 16-bit frame of 1024
        // samples adds 4096 bytes.
        const std::size_t at = out.samples.size();
        out.samples.resize(at + std::size_t(f->nb_samples) * std::size_t(out.channels) * std::size_t(out.sample_bytes));
        uint8_t* dst[1] = {reinterpret_cast<uint8_t*>(out.samples.data() + at)};
        swr_convert(swr, dst, f->nb_samples, const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
    };
    const auto drain = [&] {
        while (avcodec_receive_frame(context, frame) >= 0) {
            take(frame);
            av_frame_unref(frame);
        }
    };
    while (code >= 0 && av_read_frame(in, packet) >= 0) {
        if (packet->stream_index == index && avcodec_send_packet(context, packet) >= 0)
            drain();
        av_packet_unref(packet);
    }
    // A null packet makes the decoder give up the frames it still holds, such as pictures delayed
    // for reordering.
    avcodec_send_packet(context, nullptr);
    drain();
    swr_free(&swr);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    avformat_close_input(&in);
    if (code < 0)
        error = path + ": cannot open the decoder: " + av_text(code);
    return code >= 0;
}

} // namespace av_test
