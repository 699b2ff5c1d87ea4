// The container importer: opens its source with libavformat and offers one
// out node per audio and video stream, writing the stream's packets as frames.
#include "av_frames.h"
#include "av_plugins.h"
#include "av_support.h"
#include "av_time.h"
#include "factories.h"
#include "matroska_end.h"
#include "mpeg_audio_frame.h"
#include "ogg_end.h"
#include "riff_end.h"
#include "stream_metadata.h"

#include "media/importer_base.h"
#include "media/plugin_support.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "mxbase/es.h"
#include "mxbase/string.h"
#include "mxbase/url.h"
#include "mxcore/frame.h"
#include "mxcore/names.h"
#include "mxcore/proxy.h"
#include "mxcore/report.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string_view>
#include <vector>

namespace mxav {

namespace {

const char* const source_path = "plugins/av/av_importer";
const char* const what = "media file";
// Play time a stream may fall short of the duration the file declares before
// the file counts as cut short: an eighth of its longest packet, within these
// bounds (declared durations are rounded, to the millisecond in some
// containers). A cut loses at least the last packet, which may be short.
constexpr double truncation_tolerance = 0.25;
constexpr double least_tolerance = 0.005;

// The reader behind a container's own I/O context, with the first bytes of
// the source as read (for the checks of a container's declared end) and how
// far reading has come (the size of a pipe once it is read to its end).
struct container_source {
    static constexpr std::size_t head_size = 256;

    mxbase::ptr_refcount<mxcore::reader> reader;
    std::vector<uint8_t> head;
    uint64_t position = 0;
    uint64_t furthest = 0;
};

// Closes the container, and the I/O context it reads through.
struct format_closer {
    void operator()(AVFormatContext* context) const
    {
        AVIOContext* io = context->pb;
        avformat_close_input(&context);
        free_io(io);
    }
    static void free_io(AVIOContext* io)
    {
        if (!io)
            return;
        delete static_cast<container_source*>(io->opaque);
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
};
using format_ptr = std::unique_ptr<AVFormatContext, format_closer>;

constexpr int io_buffer_size = 64 * 1024;

int read_source(void* opaque, uint8_t* dst, int size)
{
    container_source& source = *static_cast<container_source*>(opaque);
    const std::size_t got = size > 0 ? source.reader->read(dst, std::size_t(size)) : 0;
    if (got == 0)
        return AVERROR_EOF;
    // The head only as one run from the start.
    if (source.position == source.head.size() && source.position < container_source::head_size) {
        const std::size_t n = std::min(got, container_source::head_size - std::size_t(source.position));
        source.head.insert(source.head.end(), dst, dst + n);
    }
    source.position += got;
    source.furthest = std::max(source.furthest, source.position);
    return int(got);
}

int64_t seek_source(void* opaque, int64_t offset, int whence)
{
    container_source& source = *static_cast<container_source*>(opaque);
    mxcore::reader& r = *source.reader;
    if (whence & AVSEEK_SIZE) {
        const int64_t known = mxmedia::source_size(r);
        return known >= 0 ? known : AVERROR(ENOSYS);
    }
    int origin;
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: origin = mxcore::seek_from_start; break;
    case SEEK_CUR: origin = mxcore::seek_from_current; break;
    case SEEK_END: origin = mxcore::seek_from_end; break;
    default: return AVERROR(EINVAL);
    }
    const int64_t at = r.seek(offset, origin);
    if (at < 0)
        return AVERROR(EIO);
    source.position = uint64_t(at);
    return at;
}

// Opens the source behind `r`, read from its start, and reads the stream
// information; false with `error`. libavformat reads the source through `r`
// (a pipe is not opened again) and opens no source itself; a playlist or
// reference inside the container reaches plain files only, not the network
// or other protocols.
bool open_container(const mxbase::ptr_refcount<mxcore::reader>& r, format_ptr& out, std::string& error)
{
    if (!r) {
        error = "cannot be read";
        return false;
    }
    // Over a source that cannot seek (a pipe), libavformat reads forward only.
    const bool seekable = r->seek(0, mxcore::seek_from_end) >= 0;
    if (r->seek(0, mxcore::seek_from_start) != 0) {
        error = "cannot be read from its start";
        return false;
    }
    auto* buffer = static_cast<uint8_t*>(av_malloc(io_buffer_size));
    auto* source = buffer ? new container_source : nullptr;
    if (source)
        source->reader = r;
    AVIOContext* io = buffer ? avio_alloc_context(buffer, io_buffer_size, 0, source, read_source, nullptr,
                                                  seekable ? seek_source : nullptr)
                             : nullptr;
    AVFormatContext* context = io ? avformat_alloc_context() : nullptr;
    if (!context) {
        if (io) {
            format_closer::free_io(io);
        } else {
            av_free(buffer);
            delete source;
        }
        error = "no memory to open it";
        return false;
    }
    context->pb = io;
    context->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    // On failure libavformat frees the context, not the I/O context.
    int code = avformat_open_input(&context, nullptr, nullptr, &options);
    av_dict_free(&options);
    if (code < 0) {
        format_closer::free_io(io);
        error = "cannot be opened as a media file: " + error_text(code);
        return false;
    }
    out.reset(context);
    code = avformat_find_stream_info(context, nullptr);
    if (code < 0) {
        error = "cannot read the stream information: " + error_text(code);
        out.reset();
        return false;
    }
    return true;
}

// The WAV layouts the stock plugins carry as raw PCM: codec id to bits and float.
bool raw_audio_layout(AVCodecID id, uint32_t& bits, bool& is_float)
{
    is_float = false;
    switch (id) {
    case AV_CODEC_ID_PCM_U8: bits = 8; return true;
    case AV_CODEC_ID_PCM_S16LE: bits = 16; return true;
    case AV_CODEC_ID_PCM_S24LE: bits = 24; return true;
    case AV_CODEC_ID_PCM_S32LE: bits = 32; return true;
    case AV_CODEC_ID_PCM_F32LE: bits = 32; is_float = true; return true;
    case AV_CODEC_ID_PCM_F64LE: bits = 64; is_float = true; return true;
    default: return false;
    }
}

// One exported stream.
struct stream_entry {
    int index = -1;
    std::string node;
    mxcore::properties props;
    AVRational time_base{0, 1};
    // Raw PCM: bytes per sample frame and the rate; raw pictures: bytes per picture.
    uint32_t block = 0;
    uint32_t sample_rate = 0;
    std::size_t picture_size = 0;
    bool raw_audio = false;
    bool raw_video = false;
    // Subtitles come sparse: a stream may have no packet at all, or end long
    // before the file.
    bool subtitle = false;
    double frame_period = 0.0;
};

mxbase::ptr_refcount<mxcore::property> codec_parameters_property(const AVCodecParameters& par)
{
    return mxbase::ptr_refcount<mxcore::property>(new mxcore::property_binary(pack_codec_parameters(par)));
}

// The description of an audio stream; false when it lacks what a stream needs.
bool describe_audio(const AVStream& st, stream_entry& entry)
{
    const AVCodecParameters& par = *st.codecpar;
    const int channels = par.ch_layout.nb_channels;
    if (par.sample_rate <= 0 || channels <= 0)
        return false;
    const uint64_t mask = par.ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? par.ch_layout.u.mask : 0;
    // WAVE speaker masks are the first 18 positions.
    const uint32_t wave_mask = mask && mask < (uint64_t(1) << 18) ? uint32_t(mask) : 0;
    uint32_t bits = 0;
    bool is_float = false;
    entry.sample_rate = uint32_t(par.sample_rate);
    if (raw_audio_layout(par.codec_id, bits, is_float)) {
        entry.raw_audio = true;
        entry.block = uint32_t(channels) * (bits / 8);
        entry.props = mxmedia::audio_properties(uint32_t(par.sample_rate), uint32_t(channels), bits, is_float,
                                                wave_mask);
    } else {
        entry.props = mxcore::properties{
            {mxcore::names::media_type, mxmedia::audio_media_type()},
            {mxcore::names::sample_rate, new mxcore::property_int(par.sample_rate)},
            {mxcore::names::channel_count, new mxcore::property_int(channels)},
        };
        if (wave_mask)
            entry.props.set(mxcore::names::channel_mask, new mxcore::property_int(wave_mask));
    }
    return true;
}

bool describe_video(const AVStream& st, stream_entry& entry)
{
    const AVCodecParameters& par = *st.codecpar;
    if (par.width <= 0 || par.height <= 0)
        return false;
    entry.props = mxcore::properties{
        {mxcore::names::media_type, mxmedia::video_media_type()},
        {mxcore::names::width, new mxcore::property_int(par.width)},
        {mxcore::names::height, new mxcore::property_int(par.height)},
    };
    AVRational rate = st.avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0)
        rate = st.r_frame_rate;
    if (rate.num > 0 && rate.den > 0) {
        entry.props.set(mxcore::names::frame_rate, new mxcore::property_real(av_q2d(rate)));
        entry.props.set(mxcore::names::frame_rate_num, new mxcore::property_int(rate.num));
        entry.props.set(mxcore::names::frame_rate_den, new mxcore::property_int(rate.den));
        entry.frame_period = av_q2d(av_inv_q(rate));
    }
    AVRational aspect = st.sample_aspect_ratio.num > 0 ? st.sample_aspect_ratio : par.sample_aspect_ratio;
    if (aspect.num > 0 && aspect.den > 0) {
        av_reduce(&aspect.num, &aspect.den, aspect.num, aspect.den, INT32_MAX);
        entry.props.set(mxcore::names::aspect, new mxcore::property_real(av_q2d(aspect)));
        entry.props.set(mxcore::names::aspect_num, new mxcore::property_int(aspect.num));
        entry.props.set(mxcore::names::aspect_den, new mxcore::property_int(aspect.den));
    }
    switch (par.field_order) {
    case AV_FIELD_PROGRESSIVE:
        entry.props.set(mxcore::names::interlace, new mxcore::property_string("progressive"));
        break;
    case AV_FIELD_TT:
    case AV_FIELD_TB:
        entry.props.set(mxcore::names::interlace, new mxcore::property_string("top-first"));
        break;
    case AV_FIELD_BB:
    case AV_FIELD_BT:
        entry.props.set(mxcore::names::interlace, new mxcore::property_string("bottom-first"));
        break;
    default:
        break;
    }
    const char* raw = par.codec_id == AV_CODEC_ID_RAWVIDEO ? planar_format_name(AVPixelFormat(par.format)) : nullptr;
    if (raw) {
        const int size = av_image_get_buffer_size(AVPixelFormat(par.format), par.width, par.height, 1);
        if (size > 0) {
            entry.raw_video = true;
            entry.picture_size = std::size_t(size);
            entry.props.set(mxcore::names::pixel_format, new mxcore::property_string(raw));
        }
    }
    return true;
}

// The description of a subtitle stream: its kind alone beside the codec.
bool describe_subtitle(const AVStream& st, stream_entry& entry)
{
    if (st.codecpar->codec_id == AV_CODEC_ID_NONE)
        return false;
    static const mxbase::ptr_refcount<const mxcore::property_fourcc> type(
        new mxcore::property_fourcc(mxcore::names::media_subtitle));
    entry.props = mxcore::properties{{mxcore::names::media_type, type}};
    entry.subtitle = true;
    return true;
}

// The node name of the `n`th stream of a kind: "audio", "audio1", "audio2", ...
std::string node_name(const char* kind, int n)
{
    return n == 0 ? std::string(kind) : kind + std::to_string(n);
}

// What the container declares of itself and of the stream: its format,
// lengths, bit rates and the coded samples' bits, where known.
void describe_source(const AVFormatContext& context, const AVStream& st, mxcore::properties& props)
{
    namespace names = mxcore::names;
    if (context.iformat && context.iformat->name)
        props.set(names::container_format, new mxcore::property_string(context.iformat->name));
    if (context.duration != AV_NOPTS_VALUE && context.duration > 0)
        props.set(names::container_duration, new mxcore::property_real(double(context.duration) / AV_TIME_BASE));
    if (context.bit_rate > 0)
        props.set(names::container_bit_rate, new mxcore::property_int(context.bit_rate));
    if (st.duration != AV_NOPTS_VALUE && st.duration > 0 && st.time_base.den > 0)
        props.set(names::source_duration, new mxcore::property_real(double(st.duration) * av_q2d(st.time_base)));
    const AVCodecParameters& par = *st.codecpar;
    if (par.bit_rate > 0)
        props.set(names::source_bit_rate, new mxcore::property_int(par.bit_rate));
    const int bits = par.bits_per_raw_sample > 0 ? par.bits_per_raw_sample : 0;
    if (bits > 0 && !props.is_present(names::bit_depth))
        props.set(names::source_bit_depth, new mxcore::property_int(bits));
    if (par.codec_type == AVMEDIA_TYPE_VIDEO && !props.is_present(names::pixel_format))
        if (const char* layout = av_get_pix_fmt_name(AVPixelFormat(par.format)))
            props.set(names::source_pixel_format, new mxcore::property_string(layout));
}

// The streams of an open container, with their node names: "audio", "video"
// and "subtitle" for the first of each kind, "audio1", "audio2", ... for the
// others.
std::vector<stream_entry> describe_streams(const AVFormatContext& context)
{
    std::vector<stream_entry> entries;
    int audio = 0, video = 0, subtitle = 0;
    for (unsigned i = 0; i < context.nb_streams; ++i) {
        const AVStream& st = *context.streams[i];
        const AVCodecParameters& par = *st.codecpar;
        stream_entry entry;
        entry.index = int(i);
        entry.time_base = st.time_base;
        bool ok = false;
        if (par.codec_type == AVMEDIA_TYPE_AUDIO) {
            ok = describe_audio(st, entry);
            if (ok)
                entry.node = audio == 0 ? "audio" : "audio" + std::to_string(audio);
            audio += ok ? 1 : 0;
        } else if (par.codec_type == AVMEDIA_TYPE_VIDEO && !(st.disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            ok = describe_video(st, entry);
            if (ok)
                entry.node = video == 0 ? "video" : "video" + std::to_string(video);
            video += ok ? 1 : 0;
        } else if (par.codec_type == AVMEDIA_TYPE_SUBTITLE) {
            ok = describe_subtitle(st, entry);
            if (ok)
                entry.node = node_name("subtitle", subtitle++);
        }
        if (!ok || entry.time_base.num <= 0 || entry.time_base.den <= 0)
            continue;
        entry.props.set(codec_key, new mxcore::property_string(avcodec_get_name(par.codec_id)));
        entry.props.set(codec_parameters_key, codec_parameters_property(par));
        set_time_base(entry.props, entry.time_base);
        describe_metadata(context, st, entry.props);
        describe_source(context, st, entry.props);
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Whether the streams hold one of audio or video: subtitles alone are no media file.
bool has_media(const std::vector<stream_entry>& streams)
{
    return std::any_of(streams.begin(), streams.end(), [](const stream_entry& s) { return !s.subtitle; });
}

class av_importer : public mxmedia::importer_base {
public:
    av_importer(const std::string& db_id, const std::string& graph_id) : mxmedia::importer_base(db_id, graph_id)
    {
        set_info_value(libraries_info_key, library_versions());
        update();
    }

    bool preflight(const std::string&, const mxbase::ptr_refcount<mxcore::reader>& r) override
    {
        if (!r)
            return false;
        format_ptr context;
        std::string error;
        return open_container(r, context, error) && has_media(describe_streams(*context));
    }

    void update() override
    {
        const std::string url = source_url();
        if (url.empty()) {
            parsed_url_.clear();
            streams_.clear();
            // Before a source is known: the nodes a typical file has, typed only.
            set_nodes({{"audio", mxcore::properties{{mxcore::names::media_type, mxmedia::audio_media_type()}}},
                       {"video", mxcore::properties{{mxcore::names::media_type, mxmedia::video_media_type()}}}});
            return;
        }
        if (url != parsed_url_) {
            parsed_url_.clear();
            load(url);
            parsed_url_ = url;
        }
        std::vector<std::pair<std::string, mxcore::properties>> nodes;
        for (const stream_entry& s : streams_)
            nodes.emplace_back(s.node, s.props);
        set_nodes(nodes);
    }

    bool init() override
    {
        context_.reset();
        packet_.reset();
        pending_ = nullptr;
        ended_ = false;
        reached_.clear();
        seeking_ = false;
        seek_pending_.clear();
        set_progress(0.0);
        return true;
    }

    bool process() override
    {
        mxcore::media_proxy* proxy = get_media_proxy();
        if (!proxy || ended_)
            return false;
        if (!context_)
            start();
        // One packet is held back: at the end of the source the check for a
        // cut-short file runs before the last packet, which a cut leaves
        // partial, reaches a decoder.
        for (;;) {
            av_packet_unref(packet_.get());
            int code = 0;
            {
                // The demuxer steps over a premature end or a damaged page,
                // telling of it only in its log.
                log_error_watch watch;
                code = av_read_frame(context_.get(), packet_.get());
                if (!watch.first_error().empty())
                    fail(proxy, mxbase::string_with_format("damaged or cut short near byte %lld: %s",
                                                           static_cast<long long>(read_position()),
                                                           watch.first_error().c_str()));
            }
            if (code == AVERROR_EOF) {
                finish(proxy);
                return false;
            }
            if (code < 0)
                fail(proxy, "cannot read the streams: " + error_text(code));
            const auto found = by_index_.find(packet_->stream_index);
            if (found == by_index_.end())
                continue;
            const stream_entry& stream = streams_[found->second];
            const mxcore::out_media_node* node = get_out_node_const(stream.node);
            if (!node || !node->is_connected()) {
                // Streams that are not read still show where the file ends.
                packet_timing(stream);
                continue;
            }
            auto frame = frame_of_packet(proxy, stream);
            if (seeking_ && !(frame = trim_to_seek(stream, frame)))
                continue;
            write_pending(proxy);
            pending_ = std::move(frame);
            pending_node_ = stream.node;
            return true;
        }
    }

    void set_time(double seconds) override
    {
        mxmedia::check_seek_time(source_path, __LINE__, what, parsed_url_, seconds);
        if (!context_)
            start();
        seek_to(get_media_proxy(), seconds);
    }

private:
    // Compressed audio is sought this much earlier, so that the decoder has
    // the frames that the first one at the time overlaps.
    static constexpr double audio_preroll = 0.2;

    // Moves the container to the key frame at or before `seconds`. Raw
    // streams are cut here to the exact time (trim_to_seek); a decoder drops
    // what it decodes before the time. The time counts as reached by every
    // stream, for the checks of a cut-short file at its end.
    void seek_to(mxcore::media_proxy* proxy, double seconds)
    {
        if (!context_->pb || !(context_->pb->seekable & AVIO_SEEKABLE_NORMAL))
            fail(proxy, mxbase::string_with_format("cannot seek to %g s: the source cannot seek (a pipe)", seconds));
        bool compressed_audio = false;
        for (const stream_entry& s : streams_)
            compressed_audio = compressed_audio || (!s.raw_audio && !s.raw_video &&
                                                    context_->streams[s.index]->codecpar->codec_type ==
                                                        AVMEDIA_TYPE_AUDIO);
        const double from = std::max(0.0, seconds - (compressed_audio ? audio_preroll : 0.0));
        // In the time base of the stream libavformat seeks by, rounded down:
        // a stamp rounded up could land after the time.
        const int index = av_find_default_stream_index(context_.get());
        const AVRational base = context_->streams[index]->time_base;
        const int64_t stamp = int64_t(std::floor((from + start_time_) * double(base.den) / double(base.num)));
        const int code = avformat_seek_file(context_.get(), index, INT64_MIN, stamp, stamp, 0);
        if (code < 0)
            fail(proxy, mxbase::string_with_format("cannot seek to %g s: %s", seconds, error_text(code).c_str()));
        pending_ = nullptr;
        ended_ = false;
        seeking_ = true;
        seek_time_ = seconds;
        seek_pending_.clear();
        for (const stream_entry& s : streams_) {
            seek_pending_.insert(s.index);
            reach& r = reached_[s.index];
            r.end = std::max(r.end, seconds);
        }
    }

    // The part of a raw stream's frame at or after the time sought: null
    // while the frames end before it, the samples before it cut off the
    // first PCM frame. Compressed frames pass as they are.
    mxbase::ptr_refcount<mxcore::frame_base> trim_to_seek(const stream_entry& stream,
                                                          mxbase::ptr_refcount<mxcore::frame_base> frame)
    {
        if (!seek_pending_.count(stream.index))
            return frame;
        if (!stream.raw_audio && !stream.raw_video) {
            done_seeking(stream.index);
            return frame;
        }
        const mxcore::properties& props = frame->get_properties();
        const double time = props.get_real_value(mxcore::names::play_time, 0.0);
        const double duration = props.get_real_value(mxcore::names::duration, 0.0);
        if (stream.raw_video) {
            if (time + duration <= seek_time_ + 1e-9 * std::max(1.0, seek_time_))
                return nullptr;
            done_seeking(stream.index);
            return frame;
        }
        const std::size_t samples = frame->data_size() / stream.block;
        const std::size_t skip = std::size_t(std::min<uint64_t>(samples, mxmedia::unit_at_time(seek_time_ - time,
                                                                                            stream.sample_rate)));
        if (skip == samples)
            return nullptr;
        done_seeking(stream.index);
        if (skip == 0)
            return frame;
        mxbase::ptr_refcount<mxcore::standard_frame> cut(
            new mxcore::standard_frame((samples - skip) * std::size_t(stream.block)));
        std::memcpy(cut->mutable_data(), frame->data() + skip * stream.block, cut->data_size());
        for (const auto& [key, value] : props)
            cut->set_property(key, value);
        cut->set_property(mxcore::names::play_time,
                          new mxcore::property_real(time + double(skip) / stream.sample_rate));
        cut->set_property(mxcore::names::duration,
                          new mxcore::property_real(double(samples - skip) / stream.sample_rate));
        return cut;
    }

    void done_seeking(int index)
    {
        seek_pending_.erase(index);
        seeking_ = !seek_pending_.empty();
    }

    // Makes the out nodes exactly `nodes`, in that order of properties.
    void set_nodes(const std::vector<std::pair<std::string, mxcore::properties>>& nodes)
    {
        std::set<std::string> wanted;
        for (const auto& [name, props] : nodes) {
            wanted.insert(name);
            add_out_node(name);
            set_current(name, props);
        }
        for (const auto& node : get_out_nodes())
            if (!wanted.count(node->get_id()))
                remove_out_node(node->get_id());
    }

    void load(const std::string& url)
    {
        format_ptr context;
        std::string error;
        if (!open_container(mxmedia::open_reader(*this, url), context, error))
            mxmedia::fail_source(source_path, __LINE__, what, url, error);
        std::vector<stream_entry> streams = describe_streams(*context);
        if (!has_media(streams))
            mxmedia::fail_source(source_path, __LINE__, what, url, "has no audio or video stream");
        streams_ = std::move(streams);
        by_index_.clear();
        for (std::size_t i = 0; i < streams_.size(); ++i)
            by_index_[streams_[i].index] = i;
    }

    // Opens the source for the run.
    void start()
    {
        if (parsed_url_.empty())
            mxbase::es::arg::raise(source_path, __LINE__, "av importer '%s' has no url", get_id().c_str());
        std::string error;
        format_ptr context;
        if (!open_container(mxmedia::open_reader(*this, parsed_url_), context, error))
            mxmedia::fail_source(source_path, __LINE__, what, parsed_url_, error);
        if (describe_streams(*context).size() != streams_.size())
            mxmedia::fail_source(source_path, __LINE__, what, parsed_url_, "changed since it was opened");
        context_ = std::move(context);
        packet_.reset(av_packet_alloc());
        if (!packet_)
            mxmedia::fail_source(source_path, __LINE__, what, parsed_url_, "no memory for a packet");
        size_ = context_->pb ? avio_size(context_->pb) : -1;
        start_time_ = context_->start_time != AV_NOPTS_VALUE ? double(context_->start_time) / AV_TIME_BASE : 0.0;
        mp3_file_ = std::strcmp(context_->iformat->name, "mp3") == 0;
    }

    void write_pending(mxcore::media_proxy* proxy)
    {
        if (!pending_)
            return;
        const double part = pending_->get_properties().get_real_value(mxcore::names::progress, 0.0);
        set_progress(part);
        proxy->write_frame(pending_, pending_node_);
        pending_ = nullptr;
    }

    int64_t read_position() const { return context_->pb ? avio_tell(context_->pb) : -1; }

    // The play time of the packet just read, with its duration in `duration_out`;
    // notes where its stream has reached.
    double packet_timing(const stream_entry& stream, double* duration_out = nullptr)
    {
        const AVPacket& pkt = *packet_;
        double duration = double(pkt.duration) * av_q2d(stream.time_base);
        if (stream.raw_audio && stream.block)
            duration = double(std::size_t(std::max(pkt.size, 0)) / stream.block) / stream.sample_rate;
        if (duration <= 0.0)
            duration = stream.frame_period;
        const int64_t stamp = pkt.pts != AV_NOPTS_VALUE ? pkt.pts : pkt.dts;
        reach& r = reached_[stream.index];
        const double time = stamp != AV_NOPTS_VALUE ? double(stamp) * av_q2d(stream.time_base) - start_time_
                                                    : r.end;
        r.end = std::max(r.end, time + duration);
        r.longest_packet = std::max(r.longest_packet, duration);
        if (duration_out)
            *duration_out = duration;
        return time;
    }

    // The frame of the packet just read, checked against its stream.
    mxbase::ptr_refcount<mxcore::frame_base> frame_of_packet(mxcore::media_proxy* proxy,
                                                             const stream_entry& stream)
    {
        const AVPacket& pkt = *packet_;
        if (pkt.flags & AV_PKT_FLAG_CORRUPT)
            fail(proxy, mxbase::string_with_format("stream %d: damaged or cut-short data near byte %lld",
                                                   stream.index, static_cast<long long>(pkt.pos)));
        if (pkt.size < 0 || (pkt.size > 0 && !pkt.data))
            fail(proxy, mxbase::string_with_format("stream %d: a packet without data", stream.index));
        std::size_t size = std::size_t(pkt.size);
        // The MP3 demuxer's packets run on to the next frame; what follows
        // the frame (padding, a tag, damage) is no audio, and a cut there
        // must not change the packet. A packet without a frame header is
        // damage the demuxer stepped over.
        if (mp3_file_) {
            if (!is_mpeg_audio_header(pkt.data, size))
                fail(proxy, mxbase::string_with_format("stream %d: damaged data without a frame header near byte "
                                                       "%lld",
                                                       stream.index, static_cast<long long>(pkt.pos)));
            const std::size_t whole = mpeg_audio_frame_size(pkt.data, size);
            if (whole > 0 && whole < size)
                size = whole;
        }
        if (stream.raw_audio && size % stream.block != 0)
            fail(proxy, mxbase::string_with_format("stream %d: a packet of %zu bytes is not whole samples of "
                                                   "%u bytes",
                                                   stream.index, size, unsigned(stream.block)));
        if (stream.raw_video && size != stream.picture_size)
            fail(proxy, mxbase::string_with_format("stream %d: a picture of %zu bytes, %zu expected", stream.index,
                                                   size, stream.picture_size));
        double duration = 0.0;
        const double time = packet_timing(stream, &duration);
        // A whole packet goes on as the demuxer's own bytes; a part of one
        // is copied, so that the bytes after it are padding as a decoder
        // expects.
        mxbase::ptr_refcount<mxcore::frame_base> frame;
        if (size == std::size_t(pkt.size))
            frame = packet_frame_of(pkt);
        if (!frame) {
            mxbase::ptr_refcount<mxcore::standard_frame> copy(new mxcore::standard_frame(size));
            if (size)
                std::memcpy(copy->mutable_data(), pkt.data, size);
            frame = copy;
        }
        frame->set_property(mxcore::names::play_time, new mxcore::property_real(time));
        frame->set_property(mxcore::names::duration, new mxcore::property_real(duration));
        frame->set_property(key_frame_key, new mxcore::property_bool((pkt.flags & AV_PKT_FLAG_KEY) != 0));
        if (pkt.dts != AV_NOPTS_VALUE && pkt.dts != pkt.pts)
            frame->set_property(decode_time_key, new mxcore::property_real(double(pkt.dts) *
                                                                              av_q2d(stream.time_base) -
                                                                          start_time_));
        const int64_t start = context_->start_time != AV_NOPTS_VALUE
                                  ? av_rescale_q(context_->start_time, AV_TIME_BASE_Q, stream.time_base)
                                  : 0;
        set_packet_timing(*frame, pkt, stream.time_base, start);
        const double part = size_ > 0 && pkt.pos >= 0 ? std::min(1.0, double(pkt.pos + pkt.size) / double(size_))
                                                      : progress();
        frame->set_property(mxcore::names::progress, new mxcore::property_real(part));
        return frame;
    }

    static double tolerance_of(const double longest_packet)
    {
        return std::clamp(longest_packet / 8, least_tolerance, truncation_tolerance);
    }

    // The end of the source: a file is cut short when a stream has no
    // packet, when a stream ends before the play time the file declares for
    // it, when the streams without a length of their own all end before the
    // container's, when an Ogg file's last page is cut or closes nothing,
    // when a Matroska file does not end where its segment does, when an AVI
    // file ends inside its RIFF chunk, or when the last frame of an MP3 file
    // is shorter than its header says.
    void finish(mxcore::media_proxy* proxy)
    {
        if (context_->pb && context_->pb->error < 0 && context_->pb->error != AVERROR_EOF)
            fail(proxy, "cannot read the streams: " + error_text(context_->pb->error));
        const long long end_byte = static_cast<long long>(read_position());
        for (const stream_entry& s : streams_)
            if (!s.subtitle && !reached_.count(s.index))
                fail(proxy, mxbase::string_with_format("truncated: stream %d ends before its first packet, at byte "
                                                       "%lld",
                                                       s.index, end_byte));
        const bool declared = context_->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE;
        double reached = 0.0, longest = 0.0;
        bool unmeasured = false;
        for (const stream_entry& s : streams_) {
            const AVStream& st = *context_->streams[s.index];
            const reach& r = reached_[s.index];
            // A cue may run past the other streams, and the container's length with it.
            if (s.subtitle) {
                reached = std::max(reached, r.end);
                continue;
            }
            if (!declared || st.duration == AV_NOPTS_VALUE || st.duration <= 0) {
                reached = std::max(reached, r.end);
                longest = std::max(longest, r.longest_packet);
                unmeasured = true;
                continue;
            }
            // Demuxers count the duration from the stream's start or from
            // zero; the earlier of the two ends holds for both.
            const int64_t start = st.start_time != AV_NOPTS_VALUE ? std::min<int64_t>(st.start_time, 0) : 0;
            const double length = double(start + st.duration) * av_q2d(st.time_base) - start_time_;
            // Some demuxers count the encoder's priming samples in the duration.
            const double priming = st.codecpar->sample_rate > 0
                                       ? double(st.codecpar->initial_padding) / st.codecpar->sample_rate
                                       : 0.0;
            if (r.end + priming + tolerance_of(r.longest_packet) < length)
                fail(proxy, mxbase::string_with_format("truncated: stream %d ends at %.3f s of the %.3f s the "
                                                       "file declares for it, at byte %lld",
                                                       s.index, r.end, length, end_byte));
        }
        if (declared && unmeasured && context_->duration != AV_NOPTS_VALUE && context_->duration > 0) {
            const double length = double(context_->duration) / AV_TIME_BASE;
            if (reached + tolerance_of(longest) < length)
                fail(proxy, mxbase::string_with_format("truncated: the streams end at %.3f s of the %.3f s "
                                                       "the file declares",
                                                       reached, length));
        }
        if (context_->pb && (context_->pb->seekable & AVIO_SEEKABLE_NORMAL) &&
            std::strcmp(context_->iformat->name, "ogg") == 0 && !ogg_ends_with_last_page(context_->pb))
            fail(proxy, mxbase::string_with_format("truncated: the last Ogg page is cut short or ends no stream, "
                                                   "at byte %lld",
                                                   end_byte));
        const auto* source = context_->pb ? static_cast<const container_source*>(context_->pb->opaque) : nullptr;
        const int64_t file_end = size_ >= 0 ? size_ : source ? int64_t(source->furthest) : -1;
        if (source && std::string_view(context_->iformat->name).starts_with("matroska")) {
            const int64_t segment_end = matroska_segment_end(source->head.data(), source->head.size());
            if (segment_end == matroska_no_segment)
                fail(proxy, "damaged: no segment follows the EBML header");
            if (segment_end > file_end)
                fail(proxy, mxbase::string_with_format("truncated: the file ends at byte %lld inside its "
                                                       "segment, which ends at byte %lld",
                                                       static_cast<long long>(file_end),
                                                       static_cast<long long>(segment_end)));
            // The demuxer reads on past the segment, so a cut there would
            // go unseen: what follows the segment is damage.
            if (segment_end >= 0 && segment_end < file_end)
                fail(proxy, mxbase::string_with_format("damaged: the segment ends at byte %lld, before the "
                                                       "end of the file at byte %lld",
                                                       static_cast<long long>(segment_end),
                                                       static_cast<long long>(file_end)));
        }
        if (source && std::strcmp(context_->iformat->name, "avi") == 0) {
            const int64_t riff_end = riff_chunk_end(source->head.data(), source->head.size());
            if (riff_end > file_end)
                fail(proxy, mxbase::string_with_format("truncated: the file ends at byte %lld inside its RIFF "
                                                       "chunk, which ends at byte %lld",
                                                       static_cast<long long>(file_end),
                                                       static_cast<long long>(riff_end)));
        }
        if (pending_ && mp3_file_) {
            const std::size_t held = pending_->data_size();
            const std::size_t whole = mpeg_audio_frame_size(pending_->data(), held);
            if (whole > held)
                fail(proxy, mxbase::string_with_format("truncated: the last frame holds %zu of its %zu bytes, at "
                                                       "byte %lld",
                                                       held, whole, static_cast<long long>(file_end)));
        }
        write_pending(proxy);
        ended_ = true;
        set_progress(1.0);
        for (const stream_entry& s : streams_)
            if (const mxcore::out_media_node* node = get_out_node_const(s.node); node && node->is_connected())
                proxy->write_signal(s.node, mxcore::frame_signal_end_of_stream);
    }

    // Ends every connected stream with `problem` as its "stream-error", and raises.
    [[noreturn]] void fail(mxcore::media_proxy* proxy, const std::string& problem)
    {
        ended_ = true;
        const std::string message = std::string(what) + ": '" + mxbase::url_without_password(parsed_url_) + "': " +
                                    problem;
        mxcore::report(source_path, __LINE__, report_category, 3, mxcore::severity_error, "%s", message.c_str());
        for (const stream_entry& s : streams_) {
            const mxcore::out_media_node* node = get_out_node_const(s.node);
            if (!node || !node->is_connected())
                continue;
            mxbase::ptr_refcount<mxcore::standard_frame> end(new mxcore::standard_frame);
            end->set_signal(mxcore::frame_signal_end_of_stream);
            end->set_property(mxcore::names::stream_error, new mxcore::property_string(message));
            proxy->write_frame(end, s.node);
        }
        mxbase::es::call::raise(source_path, __LINE__, "%s", message.c_str());
    }

    std::string parsed_url_;
    std::vector<stream_entry> streams_;
    std::map<int, std::size_t> by_index_;
    format_ptr context_;
    packet_ptr packet_;
    // The packet held back, and the node it goes to.
    mxbase::ptr_refcount<mxcore::frame_base> pending_;
    std::string pending_node_;
    int64_t size_ = -1;
    double start_time_ = 0.0;
    // The source is a bare MP3 stream: one frame a packet.
    bool mp3_file_ = false;
    // Per stream index: where its packets ended, and the longest one.
    struct reach {
        double end = 0.0;
        double longest_packet = 0.0;
    };
    std::map<int, reach> reached_;
    bool ended_ = false;
    // After a seek: the time sought, and the streams not yet past it.
    bool seeking_ = false;
    double seek_time_ = 0.0;
    std::set<int> seek_pending_;
};

} // namespace

plugin_ptr make_av_importer(const std::string& db_id, const std::string& graph_id)
{
    return plugin_ptr(new av_importer(db_id, graph_id));
}

} // namespace mxav
