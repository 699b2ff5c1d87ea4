// The join of a farm job over libavformat: a packet-level concatenation of
// the segments' video and the audio encoded whole, written through
// mxbase::fileutil::output_file so that OUTPUT appears only once complete.
#include "farm_av.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "farm_join.h"
#include "farm_plan.h"
#include "local_files.h"
#include "mxbase/file.h"
#include "mxbase/output_file.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace mxencode_tool {

namespace {

// avformat_close_input takes the address of the pointer and sets it to null; here that is the
// deleter's own copy, so the unique_ptr is not disturbed.
struct input_closer {
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
using input_ptr = std::unique_ptr<AVFormatContext, input_closer>;

// Null for a file that cannot be opened or analysed, or that does not hold exactly one stream.
// Each part of a farm job holds either video or audio, and the callers use streams[0] on the
// strength of this check.
input_ptr open_media(const std::string& path)
{
    AVFormatContext* f = nullptr;
    if (avformat_open_input(&f, path.c_str(), nullptr, nullptr) < 0)
        return nullptr;
    // Owned from here on, so that the early return below closes the file.
    input_ptr owned(f);
    if (avformat_find_stream_info(f, nullptr) < 0 || f->nb_streams != 1)
        return nullptr;
    return owned;
}

// What a look at an encoded segment found.
struct segment_scan {
    // Counts packets; nothing is decoded, so one packet stands for one picture.
    int64_t pictures = 0;
    int64_t first_pts = 0; // the earliest presentation time, stream ticks
    int64_t end_pts = 0;   // where the last picture ends
};

// Reads all packets and keeps the smallest start and the largest end, because packets come in
// decoding order and the first need not be shown first. Times 0, 3, 1, 2 with a duration of 1 give
// first_pts 0 and end_pts 4. True only when reading stopped at the end of the file, so a read
// error is not taken for a short segment.
bool scan_segment(AVFormatContext* f, segment_scan& scan)
{
    AVPacket* packet = av_packet_alloc();
    bool any = false;
    int status = 0;
    while ((status = av_read_frame(f, packet)) >= 0) {
        const int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if (!any || pts < scan.first_pts)
            scan.first_pts = pts;
        if (!any || pts + packet->duration > scan.end_pts)
            scan.end_pts = pts + packet->duration;
        any = true;
        ++scan.pictures;
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    return status == AVERROR_EOF;
}

// The output has one video stream, described by segment 0's parameters alone. Packets coded with
// another size, format or codec header could not be decoded by that description, so the extradata
// is compared byte for byte.
bool same_coding(const AVCodecParameters* a, const AVCodecParameters* b)
{
    return a->codec_id == b->codec_id && a->width == b->width && a->height == b->height &&
           a->format == b->format && a->extradata_size == b->extradata_size &&
           (a->extradata_size == 0 || std::equal(a->extradata, a->extradata + a->extradata_size, b->extradata));
}

// libavformat's writes go to the output file, which it may seek in.
#if LIBAVFORMAT_VERSION_MAJOR >= 61
int write_to_output(void* opaque, const uint8_t* data, int size)
#else
int write_to_output(void* opaque, uint8_t* data, int size)
#endif
{
    // All or nothing: libavformat gets either the full size or an I/O error code, and the text of
    // the error is dropped here.
    auto* file = static_cast<mxbase::fileutil::output_file*>(opaque);
    std::string error;
    return file->write(data, std::size_t(size), error) ? size : AVERROR(EIO);
}

// Muxers may go back to fill in sizes or indexes once they are known, which is why the output
// needs seeking. AVSEEK_SIZE only asks for the size and must not move the position; AVSEEK_FORCE
// is a flag on top of the mode and is masked off first.
int64_t seek_in_output(void* opaque, int64_t offset, int whence)
{
    auto* file = static_cast<mxbase::fileutil::output_file*>(opaque);
    int64_t position = 0;
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
        return int64_t(file->size());
    case SEEK_SET:
        position = offset;
        break;
    case SEEK_CUR:
        position = int64_t(file->position()) + offset;
        break;
    case SEEK_END:
        position = int64_t(file->size()) + offset;
        break;
    default:
        return AVERROR(EINVAL);
    }
    // Checked while the value is still signed: the cast below would turn a negative position into
    // a huge one.
    if (position < 0)
        return AVERROR(EINVAL);
    file->seek(uint64_t(position));
    return position;
}

// The I/O context was made by hand, so freeing the format context does not free it. Its buffer is
// released through pb because libavformat may have replaced the one it was given, and pb goes
// before the context that holds it.
struct output_closer {
    void operator()(AVFormatContext* f) const
    {
        if (f->pb) {
            av_freep(&f->pb->buffer);
            avio_context_free(&f->pb);
        }
        avformat_free_context(f);
    }
};

// check_segments must succeed before write is called: it fills first_pts_, which write indexes by
// segment. The plan is held by reference and has to outlive the joiner.
class joiner {
public:
    joiner(const std::string& folder, const farm_plan& plan) : folder_(folder), plan_(plan) {}

    // Stops at the first segment that is missing, unreadable, short of pictures, of the wrong
    // length or coded unlike segment 0. No output is opened here, so a failure leaves OUTPUT as it
    // was.
    bool check_segments()
    {
        const std::string suffix = segment_suffix(plan_);
        for (std::size_t i = 0; i < plan_.segments.size(); ++i) {
            const std::string path = folder_ + "/" + segment_name(i, suffix);
            if (!something_at(path))
                return fail(i, "'" + path + "' is missing");
            input_ptr f = open_media(path);
            segment_scan scan;
            if (!f || !scan_segment(f.get(), scan))
                return fail(i, "'" + path + "' cannot be read to its end (it is incomplete)");
            const farm_segment& s = plan_.segments[i];
            if (scan.pictures != s.pictures)
                return fail(i, "'" + path + "' holds " + std::to_string(scan.pictures) + " pictures of " +
                                   std::to_string(s.pictures) + " (it is incomplete)");
            const AVStream* stream = f->streams[0];
            const double span = double(scan.end_pts - scan.first_pts) * av_q2d(stream->time_base);
            // Some containers store no duration for the last picture: its
            // span may end one picture early.
            const double picture = s.pictures > 0 ? (s.end - s.begin) / double(s.pictures) : 0.0;
            // The slack is one picture plus one and a half ticks for rounding. For 48 pictures
            // over 2 s in milliseconds that is 0.0417 + 0.0015 s: a span of 1.958 s passes, one of
            // 1.9 s does not.
            if (std::fabs(span - (s.end - s.begin)) > picture + av_q2d(stream->time_base) * 1.5 + 1e-9)
                return fail(i, "'" + path + "' lasts " + std::to_string(span) + " s, not the " +
                                   std::to_string(s.end - s.begin) + " s of its share");
            if (i > 0) {
                input_ptr first = open_media(folder_ + "/" + segment_name(0, suffix));
                if (!first || !same_coding(first->streams[0]->codecpar, stream->codecpar))
                    return fail(i, "'" + path + "' is coded unlike segment 0");
            }
            // Added only after all checks of this segment, in plan order, so entry i belongs to
            // segment i.
            first_pts_.push_back(scan.first_pts);
        }
        return true;
    }

    // Copies coded packets from the segments and the audio into a new file, ordered by time, and
    // commits it only after the trailer, the flush and the counts are in order. An earlier return
    // leaves `committed` false.
    bool write(bool& committed)
    {
        committed = false;
        const std::string suffix = segment_suffix(plan_);
        const std::string target = local_file(plan_.output);
        input_ptr audio;
        if (plan_.has_audio) {
            audio = open_media(folder_ + "/audio." + suffix);
            if (!audio)
                return error("the audio '" + folder_ + "/audio." + suffix + "' cannot be read");
        }
        // Declared before `out`, and so destroyed after it: the I/O context made below keeps a
        // pointer to this file.
        mxbase::fileutil::output_file file;
        std::string why;
        if (!file.open(target, why))
            return error(why);
        AVFormatContext* raw = nullptr;
        if (avformat_alloc_output_context2(&raw, nullptr, nullptr, target.c_str()) < 0 || !raw)
            return error("cannot tell the container of OUTPUT '" + plan_.output + "'");
        std::unique_ptr<AVFormatContext, output_closer> out(raw);
        const int buffer_size = 1 << 16;
        auto* buffer = static_cast<unsigned char*>(av_malloc(buffer_size));
        out->pb = avio_alloc_context(buffer, buffer_size, 1, &file, nullptr, write_to_output, seek_in_output);
        out->flags |= AVFMT_FLAG_CUSTOM_IO;

        input_ptr segment = open_media(folder_ + "/" + segment_name(0, suffix));
        if (!segment)
            return fail(0, "it cannot be read");
        // Kept as a copy because `segment` is closed and replaced as the join moves on.
        const AVRational video_base = segment->streams[0]->time_base;
        // The audio first, as the container exporter orders a transcode's streams.
        AVStream* audio_out = nullptr;
        if (audio) {
            audio_out = avformat_new_stream(out.get(), nullptr);
            avcodec_parameters_copy(audio_out->codecpar, audio->streams[0]->codecpar);
            // The tag belongs to the container the part came from; zero lets the output's muxer
            // choose its own.
            audio_out->codecpar->codec_tag = 0;
            audio_out->time_base = audio->streams[0]->time_base;
        }
        AVStream* video_out = avformat_new_stream(out.get(), nullptr);
        avcodec_parameters_copy(video_out->codecpar, segment->streams[0]->codecpar);
        video_out->codecpar->codec_tag = 0;
        video_out->time_base = video_base;
        // Writing the header may change the streams' time bases, so packets are later rescaled to
        // the base the output stream has then, not the one set above.
        if (avformat_write_header(out.get(), nullptr) < 0)
            return error("cannot write the header of OUTPUT '" + plan_.output + "'");

        AVPacket* video_packet = av_packet_alloc();
        AVPacket* audio_packet = av_packet_alloc();
        // Frees both packets on every way out of the function, including the error returns inside
        // the loop.
        struct packets_free {
            AVPacket** a;
            AVPacket** b;
            ~packets_free()
            {
                av_packet_free(a);
                av_packet_free(b);
            }
        } free_packets{&video_packet, &audio_packet};
        std::size_t index = 0;
        bool video_ready = false, audio_ready = false;
        int64_t pictures = 0, audio_packets = 0;
        int64_t offset = 0;
        // Puts the next picture into video_packet and opens the following segment when one runs
        // out. False after the last segment, and also when a segment no longer opens; the picture
        // count after the loop then shows what is missing.
        auto next_video = [&]() -> bool {
            while (true) {
                if (!segment) {
                    if (++index >= plan_.segments.size())
                        return false;
                    segment = open_media(folder_ + "/" + segment_name(index, suffix));
                    if (!segment)
                        return false;
                }
                const int64_t target_pts = llround(plan_.segments[index].begin / av_q2d(video_base));
                // Moves the segment from its own clock to its place in the plan. In milliseconds,
                // a segment that begins at 4 s and whose first time is 80 gets an offset of 3920,
                // so 80 becomes 4000 and 120 becomes 4040. Each offset comes from the plan and not
                // from the segment before, so rounding does not add up.
                offset = target_pts - first_pts_[index];
                if (av_read_frame(segment.get(), video_packet) >= 0)
                    break;
                segment.reset();
            }
            // A picture the segment's container gave no duration (its last)
            // lasts as long as the segment's others.
            if (video_packet->duration <= 0) {
                // With 48 pictures over 2 s and a millisecond base this gives 41.67, rounded to 42
                // ticks.
                const farm_segment& s = plan_.segments[index];
                if (s.pictures > 0)
                    video_packet->duration = llround((s.end - s.begin) / double(s.pictures) / av_q2d(video_base));
            }
            if (video_packet->pts != AV_NOPTS_VALUE)
                video_packet->pts += offset;
            if (video_packet->dts != AV_NOPTS_VALUE)
                video_packet->dts += offset;
            video_packet->stream_index = video_out->index;
            // Comes last, because the offset and the filled-in duration are counted in video_base.
            av_packet_rescale_ts(video_packet, video_base, video_out->time_base);
            return true;
        };
        // The audio was encoded in one piece, so its times need no offset, only the change of time
        // base.
        auto next_audio = [&]() -> bool {
            if (!audio || av_read_frame(audio.get(), audio_packet) < 0)
                return false;
            audio_packet->stream_index = audio_out->index;
            av_packet_rescale_ts(audio_packet, audio->streams[0]->time_base, audio_out->time_base);
            return true;
        };
        // Decoding time sets the order in the file, with presentation time where it is absent.
        // Seconds are used because the two streams may count in different ticks.
        auto time_of = [](const AVPacket* p, const AVStream* s) {
            const int64_t t = p->dts != AV_NOPTS_VALUE ? p->dts : p->pts;
            return double(t) * av_q2d(s->time_base);
        };
        // Each stream has one packet waiting, and only the one just written is replaced.
        video_ready = next_video();
        audio_ready = next_audio();
        while (video_ready || audio_ready) {
            // The earlier packet goes first, and video wins a tie: video at 0.040 s waits for
            // audio at 0.021 s. Once one stream has ended, the other is written to its end.
            const bool take_video =
                video_ready && (!audio_ready || time_of(video_packet, video_out) <= time_of(audio_packet, audio_out));
            AVPacket* packet = take_video ? video_packet : audio_packet;
            // The call takes over the packet's data and leaves the packet blank, so it can be
            // filled again without an unref.
            if (av_interleaved_write_frame(out.get(), packet) < 0)
                return error("cannot write OUTPUT '" + plan_.output + "'");
            if (take_video) {
                ++pictures;
                video_ready = next_video();
            } else {
                ++audio_packets;
                audio_ready = next_audio();
            }
        }
        if (av_write_trailer(out.get()) < 0)
            return error("cannot complete OUTPUT '" + plan_.output + "'");
        // The flush returns nothing, so a failure of these last writes shows only in pb->error.
        avio_flush(out->pb);
        if (out->pb->error < 0)
            return error("cannot write OUTPUT '" + plan_.output + "'");
        // Tested before the commit, so a join that lost or gained pictures does not become OUTPUT.
        if (pictures != plan_.pictures)
            return error("OUTPUT '" + plan_.output + "' would hold " + std::to_string(pictures) + " pictures, not " +
                         std::to_string(plan_.pictures));
        if (audio && audio_packets == 0)
            return error("the audio '" + folder_ + "/audio." + suffix + "' holds no samples");
        if (!file.commit(plan_.force, why))
            return error(why);
        committed = true;
        return true;
    }

private:
    // Always false, so that a check can store its message and return in one statement; error()
    // below does the same for faults not tied to a segment.
    bool fail(std::size_t index, const std::string& why)
    {
        error_ = "cannot join the farm job: " + segment_label(folder_, index) + ": " + why;
        return false;
    }
    bool error(const std::string& why)
    {
        error_ = "cannot join the farm job: " + why;
        return false;
    }

    std::string folder_;
    const farm_plan& plan_;
    // The earliest time of each segment, in that segment's own ticks.
    std::vector<int64_t> first_pts_;
    std::string error_;

public:
    const std::string& error_text() const { return error_; }
};

} // namespace


// Runs check, `between` and write in that order and stops at the first that fails. When `between`
// returns false, `error` is left as the caller passed it.
bool join_segments(const std::string& folder, const farm_plan& plan, const std::function<bool()>& between,
                   bool& committed, std::string& error)
{
    committed = false;
    // The command's own messages say what is wrong; libavformat's stay silent.
    av_log_set_level(AV_LOG_QUIET);
    joiner join(folder, plan);
    // The segments first: a missing one fails the join before the audio's work.
    if (!join.check_segments()) {
        error = join.error_text();
        return false;
    }
    if (!between())
        return false;
    if (!join.write(committed)) {
        error = join.error_text();
        return false;
    }
    return true;
}

} // namespace mxencode_tool
