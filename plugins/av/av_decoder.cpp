// The decoder: turns coded audio and video packets into the raw PCM and
// planar pictures the stock exporters and converters take, with libavcodec
// (and libswresample / libswscale where the decoder's own layout is another).
#include "av_frames.h"
#include "av_plugins.h"
#include "av_support.h"
#include "av_time.h"
#include "stream_metadata.h"
#include "factories.h"

#include "media/importer_base.h"
#include "media/plugin_support.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "mxbase/es.h"
#include "mxbase/string.h"
#include "mxcore/constraint.h"
#include "mxcore/frame.h"
#include "mxcore/frame_pool.h"
#include "mxcore/names.h"
#include "mxcore/proxy.h"
#include "mxcore/report.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <vector>

namespace mxav {

namespace {

const char* const source_path = "plugins/av/av_decoder";
const char* const in_node = "in";
const char* const out_node = "out";
// Coded bytes per raw byte assumed when the stream gives no bit rate.
constexpr float assumed_audio_mass = 10.0f;
constexpr float assumed_video_mass = 50.0f;

// The names of every codec this libavcodec decodes.
mxbase::ptr_refcount<const mxcore::constraint> decodable_codecs()
{
    // Built on the first call and shared by later ones, since walking the codec list gives the
    // same answer each time. The set matters because several decoders can serve one codec id:
    // their common name is kept once, and the names come out sorted.
    static const mxbase::ptr_refcount<const mxcore::constraint> codecs = [] {
        std::set<std::string> names;
        void* state = nullptr;
        // The iterator keeps its position in state, which has to start as null, and returns null
        // after the last codec.
        while (const AVCodec* codec = av_codec_iterate(&state))
            if (av_codec_is_decoder(codec) &&
                (codec->type == AVMEDIA_TYPE_AUDIO || codec->type == AVMEDIA_TYPE_VIDEO))
                names.insert(avcodec_get_name(codec->id));
        std::vector<mxbase::ptr_refcount<const mxcore::property>> values;
        for (const std::string& name : names)
            values.emplace_back(new mxcore::property_string(name));
        return mxbase::ptr_refcount<const mxcore::constraint>(new mxcore::constraint_one_of(values));
    }();
    return codecs;
}

// What the in node asks of a stream: audio or video as media type, and a codec name out of
// decodable_codecs. Like that list, it is made once and shared by all decoders.
mxbase::ptr_refcount<const mxcore::constraint_db> decoder_requirements()
{
    static const mxbase::ptr_refcount<const mxcore::constraint_db> group = [] {
        auto db = mxbase::make_ref<mxcore::constraint_db>();
        db->set_constraint(mxcore::names::media_type,
                           mxbase::make_ref<mxcore::constraint_one_of>(
                               std::vector<mxbase::ptr_refcount<const mxcore::property>>{
                                   mxmedia::audio_media_type(), mxmedia::video_media_type()}));
        db->set_constraint(codec_key, decodable_codecs());
        return mxbase::ptr_refcount<const mxcore::constraint_db>(db);
    }();
    return group;
}

// The interleaved sample format the output carries for a decoder's own format.
AVSampleFormat output_sample_format(int decoded)
{
    // Planar and packed variants are folded together first, so planar 16-bit gives S16. 64-bit
    // integers are narrowed to 32 bits. Float and an unknown format, such as the -1 that
    // output_for passes without parameters, both end in the default, FLT.
    switch (av_get_packed_sample_fmt(AVSampleFormat(decoded))) {
    case AV_SAMPLE_FMT_U8: return AV_SAMPLE_FMT_U8;
    case AV_SAMPLE_FMT_S16: return AV_SAMPLE_FMT_S16;
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_S64: return AV_SAMPLE_FMT_S32;
    case AV_SAMPLE_FMT_DBL: return AV_SAMPLE_FMT_DBL;
    default: return AV_SAMPLE_FMT_FLT;
    }
}

// The planar layout the output carries for a decoder's own pixel format:
// the same chroma subsampling where a planar layout has it, 10 bits for
// deeper samples (12-bit ones are reduced).
AVPixelFormat output_pixel_format(int decoded)
{
    // An unknown format, -1 included, has no descriptor and is taken as 8-bit 4:2:0.
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(AVPixelFormat(decoded));
    if (!desc)
        return AV_PIX_FMT_YUV420P;
    // The first component's depth decides for the whole picture: 8 bits or fewer stay at 8, while
    // 10, 12 or 16 bits all become 10.
    const bool deep = desc->comp[0].depth > 8;
    // One or two components mean gray, with or without alpha; the alpha is not carried on. Palette
    // formats are kept out because their single plane holds indexes, not brightness.
    if (desc->nb_components <= 2 && !(desc->flags & AV_PIX_FMT_FLAG_PAL))
        return deep ? AV_PIX_FMT_GRAY10LE : AV_PIX_FMT_GRAY8;
    // RGB has no subsampled chroma to match, so it goes to 4:4:4, as do formats whose two chroma
    // shifts are both 0.
    if ((desc->flags & AV_PIX_FMT_FLAG_RGB) || (desc->log2_chroma_w == 0 && desc->log2_chroma_h == 0))
        return deep ? AV_PIX_FMT_YUV444P10LE : AV_PIX_FMT_YUV444P;
    // The shifts are powers of two: a width shift of 1 with a height shift of 0 halves the chroma
    // horizontally, which is 4:2:2.
    if (desc->log2_chroma_w == 1 && desc->log2_chroma_h == 0)
        return deep ? AV_PIX_FMT_YUV422P10LE : AV_PIX_FMT_YUV422P;
    // This layout is used for 8-bit samples alone; deeper 4:1:1 falls through to 10-bit 4:2:0,
    // like the remaining subsamplings.
    if (desc->log2_chroma_w == 2 && desc->log2_chroma_h == 0 && !deep)
        return AV_PIX_FMT_YUV411P;
    return deep ? AV_PIX_FMT_YUV420P10LE : AV_PIX_FMT_YUV420P;
}

// Falls back to the same layout as pixel_format_of, so a format without a name and a name without
// a format both end at yuv420p.
const char* pixel_format_name(AVPixelFormat format)
{
    const char* name = planar_format_name(format);
    return name ? name : "yuv420p";
}

AVPixelFormat pixel_format_of(const std::string& name)
{
    const AVPixelFormat format = planar_av_format(name);
    return format != AV_PIX_FMT_NONE ? format : AV_PIX_FMT_YUV420P;
}

struct swr_deleter {
    // swr_free wants the address of the pointer so it can clear it; here it clears the deleter's
    // own parameter.
    void operator()(SwrContext* c) const { swr_free(&c); }
};
struct sws_deleter {
    void operator()(SwsContext* c) const { sws_freeContext(c); }
};

// A graph node with one input for coded packets and one output for raw frames. process reads a
// packet, decode sends it to libavcodec, and receive_frames passes each result to emit_audio or
// emit_video, which end in write. A stream whose real format differs from its description goes
// through announce: output is then held until connect_out_node runs. The format members describe
// what the out node carries and must change together with its properties.
class av_decoder : public mxcore::media {
public:
    av_decoder(const std::string& db_id, const std::string& graph_id) : mxcore::media(db_id, graph_id)
    {
        set_info_value(mxcore::names::interface_type, "decoder");
        // The nodes have to exist before update, which looks both of them up by name.
        add_in_node(in_node);
        add_out_node(out_node);
        update();
    }

    // A stream an encoder of the graph made is never decoded again: the
    // search does not go back through what it just encoded.
    std::string select_in_node(const mxcore::properties& offered) const override
    {
        return offered.get_bool_value(encoded_key, false) ? std::string() : mxcore::media::select_in_node(offered);
    }

    // Derives the out node's whole description from the input's properties, or from
    // changed_output_ when that is set. It must run again after either changes, because
    // open_decoder and the emit methods read the out node's current properties.
    void update() override
    {
        const mxcore::properties& input = get_in_node_const(in_node)->get_input_props();
        // After the decoded stream changed its format, the out node keeps
        // describing the new one.
        const mxcore::properties output = changed_output_.empty() ? output_for(input) : changed_output_;
        mxcore::properties generates;
        // Both are false until an input with a media type is offered. The conditions below then
        // both hold, so the audio and the video properties are listed together.
        const bool audio = is_audio(input), video = is_video(input);
        if (audio || !video) {
            generates.set(mxcore::names::bit_depth, new mxcore::property_int(16));
            generates.set(mxcore::names::sample_format, new mxcore::property_string("int"));
        }
        if (video || !audio)
            generates.set(mxcore::names::pixel_format, new mxcore::property_string("yuv420p"));
        mxcore::properties changes, generated;
        // Sorts each output property by comparison with the input: absent there, it is generated;
        // present with another value, it is changed; equal, it is in neither list. A width of 1920
        // on both sides is thus not mentioned, while a pixel format the input lacks counts as
        // generated.
        for (const auto& [key, value] : output) {
            const auto before = input[key];
            if (!before)
                generated.set(key, value);
            else if (!(*before == *value))
                changes.set(key, value);
        }
        set_current(out_node, output);
        set_fixed(out_node, mxcore::properties());
        set_configurable(out_node, mxcore::properties());
        set_generates(out_node, generates);
        set_changes_properties(out_node, changes);
        set_generates_properties(out_node, generated);
        set_requirement_group(in_node, "default", decoder_requirements());
    }

    float get_quality_change() const override { return 1.0f; }

    // Estimates how much the data grows as raw bits per second divided by the coded bit rate.
    // Stereo at 48000 Hz and 16 bits is 1536000 bits per second, so a 128000 bit stream gives a
    // factor of 12.
    float get_data_mass_change() const override
    {
        const mxcore::properties& input = get_in_node_const(in_node)->get_input_props();
        const mxcore::properties& output = get_out_node_const(out_node)->get_current();
        std::string why;
        const codec_parameters_ptr par = codec_parameters_of(input, why);
        double raw = 0.0;
        if (is_audio(input))
            raw = double(output.get_int_value(mxcore::names::sample_rate, 0)) *
                  double(output.get_int_value(mxcore::names::channel_count, 0)) *
                  double(output.get_int_value(mxcore::names::bit_depth, 0));
        else if (is_video(input))
            raw = double(output.get_int_value(mxcore::names::width, 0)) *
                  double(output.get_int_value(mxcore::names::height, 0)) * 8.0 *
                  (output.get_string_value(mxcore::names::pixel_format, "") == "gray" ? 1.0 : 1.5) *
                  output.get_real_value(mxcore::names::frame_rate, 25.0);
        // Without a bit rate or a complete output description there is nothing to divide, so the
        // fixed estimates are used.
        if (!par || par->bit_rate <= 0 || raw <= 0.0)
            return is_video(input) ? assumed_video_mass : assumed_audio_mass;
        // The lower bound of 1 keeps decoding from being reported as shrinking the data.
        return float(std::clamp(raw / double(par->bit_rate), 1.0, 1000.0));
    }

    // Prepares a run from the start and clears what an earlier run may have left. Returns false,
    // after reporting the reason, when no decoder can be opened.
    bool init() override
    {
        ended_ = false;
        drop_until_ = -1.0;
        awaiting_connection_ = false;
        held_.clear();
        // A format found during an earlier run no longer applies. The out node has to describe the
        // input again before open_decoder, which takes its expected sizes and sample format from
        // there.
        if (!changed_output_.empty()) {
            changed_output_ = mxcore::properties();
            update();
        }
        std::string why;
        if (open_decoder(why))
            return true;
        mxcore::report(source_path, __LINE__, report_category, 3, mxcore::severity_error, "%s: %s", name().c_str(),
                       why.c_str());
        return false;
    }

    // Handles one input frame per call. True asks to be called again, false says that the stream
    // has ended; a failure leaves through fail instead.
    bool process() override
    {
        mxcore::media_proxy* proxy = get_media_proxy();
        if (!proxy || ended_)
            return false;
        // Nothing in a new format before the chain behind is built for it.
        if (awaiting_connection_)
            return true;
        mxbase::ptr_refcount<const mxcore::frame_base> frame = proxy->read_frame_const(in_node);
        // No frame at all ends the stream without draining and without an end signal to pass on.
        if (!frame) {
            ended_ = true;
            return false;
        }
        if (frame->get_signal() == mxcore::frame_signal_end_of_stream) {
            // Frames that draining puts on hold for a new format are not lost by this:
            // connect_out_node sends them without looking at ended_.
            ended_ = true;
            if (!frame->get_properties().is_present(mxcore::names::stream_error) && context_) {
                // Draining: what the decoder still holds comes out now.
                avcodec_send_packet(context_.get(), nullptr);
                receive_frames();
            }
            // Sent after the drained frames and through write as well, so it keeps its place
            // behind them even while they are held.
            forward_end(*frame);
            return false;
        }
        if (frame->get_signal() == mxcore::frame_signal_properties_changed) {
            // The stream changes after this frame: what the decoder holds
            // comes out first, and the next packet opens a decoder anew.
            if (context_) {
                // A null packet tells libavcodec that no more input follows, so it releases the
                // pictures or samples it kept back for reordering.
                avcodec_send_packet(context_.get(), nullptr);
                receive_frames();
                // A drained decoder takes no further packets. With the context gone, the next data
                // packet finds it null and opens a new one from the input properties of that
                // moment.
                context_.reset();
            }
            forward_end(*frame);
            return true;
        }
        // An empty packet would start the decoder's draining.
        if (!frame->is_data() || frame->data_size() == 0)
            return true;
        // Reached after a properties change; init has already opened the decoder for the first
        // packet.
        if (!context_) {
            std::string why;
            if (!open_decoder(why))
                fail(__LINE__, why);
        }
        decode(*frame);
        return true;
    }

    // The frames decoded in a new format since the change was announced go
    // out once the out node is connected again.
    void connect_out_node(const std::string& out, const std::string& write_id) override
    {
        // The base class connects first, so that the frames written below have somewhere to go.
        mxcore::media::connect_out_node(out, write_id);
        // Ordinary connections, made while no format change is pending, need nothing more.
        if (out != out_node || !awaiting_connection_)
            return;
        // Has to be cleared before the loop, or write would put each frame straight back into
        // held_.
        awaiting_connection_ = false;
        std::vector<mxbase::ptr_refcount<mxcore::frame_base>> held;
        // Swapping empties held_ before anything is written, so the loop walks a list that a new
        // format change cannot alter.
        held.swap(held_);
        for (const auto& frame : held)
            write(frame);
    }

    // Starts decoding anew and asks for the same time on the input, which
    // gives packets from a key frame at or before it: what is decoded before
    // `seconds` is dropped, and audio is cut to the exact sample.
    void set_time(double seconds) override
    {
        // Discards the pictures and samples still inside the decoder, which belong to the old
        // position, and lets it take packets again after draining.
        if (context_)
            avcodec_flush_buffers(context_.get());
        // Forgets where the last frame ended, so the first one after the jump takes its own
        // timestamp instead of being joined to the old position.
        next_time_ = -1.0;
        drop_until_ = seconds;
        // Lets process run again when the seek comes after the end of the stream.
        ended_ = false;
        mxmedia::request_input_time(*this, in_node, seconds);
    }

private:
    static bool is_audio(const mxcore::properties& props)
    {
        // The property may be missing, in which case the pointer is null and must not be compared
        // through.
        const auto type = props[mxcore::names::media_type];
        return type && *type == *mxmedia::audio_media_type();
    }
    static bool is_video(const mxcore::properties& props)
    {
        const auto type = props[mxcore::names::media_type];
        return type && *type == *mxmedia::video_media_type();
    }

    std::string name() const { return get_info().get(mxcore::names::db_id) + " '" + get_id() + "'"; }

    // What the out node gives for `input` (nothing before an input is offered).
    mxcore::properties output_for(const mxcore::properties& input) const
    {
        if (!is_audio(input) && !is_video(input))
            return mxcore::properties();
        std::string why;
        const codec_parameters_ptr par = codec_parameters_of(input, why);
        // Without codec parameters the format is unknown, and the two output_ functions answer -1
        // with float samples and 8-bit 4:2:0.
        const int decoded = par ? par->format : -1;
        if (is_audio(input)) {
            const AVSampleFormat format = output_sample_format(decoded);
            // The depth follows from the format chosen: 2 bytes for S16 give 16 bits, 4 bytes for
            // FLT give 32.
            const int bits = av_get_bytes_per_sample(format) * 8;
            mxcore::properties output = mxmedia::audio_properties(
                uint32_t(input.get_int_value(mxcore::names::sample_rate, 0)),
                uint32_t(input.get_int_value(mxcore::names::channel_count, 0)), uint32_t(bits),
                format == AV_SAMPLE_FMT_FLT || format == AV_SAMPLE_FMT_DBL,
                uint32_t(input.get_int_value(mxcore::names::channel_mask, 0)));
            copy_metadata(input, output);
            return output;
        }
        // Pictures keep the input's size, frame rate and other properties. The two codec entries
        // go because the output is no longer coded, and the pixel format is replaced by the one
        // that will be written.
        mxcore::properties output = input;
        output.erase(codec_key);
        output.erase(codec_parameters_key);
        output.set(mxcore::names::pixel_format,
                   new mxcore::property_string(pixel_format_name(output_pixel_format(decoded))));
        return output;
    }

    // Opens a decoder for the input's current properties and sets the format members from the out
    // node's. On failure it returns false with the reason in why.
    bool open_decoder(std::string& why)
    {
        // Converters and the running time belong to the previous stream, so they go along with its
        // decoder.
        context_.reset();
        resampler_.reset();
        scaler_.reset();
        next_time_ = -1.0;
        const mxcore::properties& input = get_in_node_const(in_node)->get_input_props();
        const mxcore::properties& output = get_out_node_const(out_node)->get_current();
        const codec_parameters_ptr par = codec_parameters_of(input, why);
        if (!par)
            return false;
        const AVCodec* codec = avcodec_find_decoder(par->codec_id);
        if (!codec) {
            why = "no decoder for codec '" + input.get_string_value(codec_key, std::string()) + "'";
            return false;
        }
        // Kept in a local until everything has succeeded, so a non-null context_ means that the
        // decoder, packet_ and decoded_ are ready for use.
        codec_context_ptr context(avcodec_alloc_context3(codec));
        if (!context) {
            why = "no memory for a decoder";
            return false;
        }
        // The order is fixed by libavcodec: the stream's parameters are copied in first, then the
        // time base and thread count are set, and opening comes last because it reads them.
        int code = avcodec_parameters_to_context(context.get(), par.get());
        if (code >= 0) {
            // The stream's own time base, in which the packets' stamps and
            // the skips of encoder delay and edit lists are exact.
            base_ = time_base_of(input);
            // A stream without a usable time base is counted in microseconds.
            if (base_.num <= 0)
                base_ = AVRational{1, 1000000};
            context->pkt_timebase = base_;
            // A picture decoder uses libavcodec's own threads: one plugin
            // thread alone cannot keep up with large pictures.
            if (codec->type == AVMEDIA_TYPE_VIDEO)
                context->thread_count = picture_codec_threads;
            code = avcodec_open2(context.get(), codec, nullptr);
        }
        if (code < 0) {
            why = "cannot open the " + std::string(codec->name) + " decoder: " + error_text(code);
            return false;
        }
        audio_ = is_audio(input);
        if (audio_) {
            // These are the values promised to the chain behind. emit_audio compares each decoded
            // frame with the rate and channel count and announces a new format when they differ.
            sample_rate_ = int(output.get_int_value(mxcore::names::sample_rate, 0));
            channels_ = int(output.get_int_value(mxcore::names::channel_count, 0));
            const int bits = int(output.get_int_value(mxcore::names::bit_depth, 0));
            const bool is_float = output.get_string_value(mxcore::names::sample_format, "int") == "float";
            // Turns the depth and type back into a libavutil format: int 16 gives S16, float 32
            // gives FLT. Integer depths other than 8 and 16 are carried as S32.
            sample_format_ = is_float ? (bits == 64 ? AV_SAMPLE_FMT_DBL : AV_SAMPLE_FMT_FLT)
                                      : (bits == 8 ? AV_SAMPLE_FMT_U8
                                                   : (bits == 16 ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_S32));
            if (sample_rate_ <= 0 || channels_ <= 0) {
                why = "the stream has no sample rate or channel count";
                return false;
            }
        } else {
            width_ = int(output.get_int_value(mxcore::names::width, 0));
            height_ = int(output.get_int_value(mxcore::names::height, 0));
            pixel_format_ = pixel_format_of(output.get_string_value(mxcore::names::pixel_format, ""));
            const double rate = output.get_real_value(mxcore::names::frame_rate, 0.0);
            // The length of a picture whose packet gives none: 0.04 s at 25 pictures a second, or
            // 0 when the rate is unknown.
            period_ = rate > 0.0 ? 1.0 / rate : 0.0;
            // An alignment of 1 packs the rows without padding: 1920x1080 in yuv420p takes 3110400
            // bytes. emit_video lays out its planes with the same alignment, and the two must
            // agree.
            picture_size_ = av_image_get_buffer_size(pixel_format_, width_, height_, 1);
            if (width_ <= 0 || height_ <= 0 || picture_size_ <= 0) {
                why = "the stream has no picture size";
                return false;
            }
        }
        // One packet and one frame serve the whole stream; they are emptied between uses instead
        // of being allocated anew.
        packet_.reset(av_packet_alloc());
        decoded_.reset(av_frame_alloc());
        if (!packet_ || !decoded_) {
            why = "no memory for the decoder";
            return false;
        }
        context_ = std::move(context);
        return true;
    }

    // Fills packet_ with one input frame's bytes and timing, sends it and writes whatever comes
    // out. That can be nothing, or several frames from earlier packets. It needs an open context_
    // and a frame that is not empty.
    void decode(const mxcore::frame_base& frame)
    {
        const mxcore::properties& props = frame.get_properties();
        // Releases the previous packet's data and resets its timing fields before they are filled
        // again.
        av_packet_unref(packet_.get());
        // A demuxer's packet is decoded from its own bytes.
        if (!packet_bytes_of(frame, *packet_))
            fail(__LINE__, "no memory for a packet");
        // Goes through whole microseconds to the stream's base: 0.04 s is 40000 microseconds,
        // which is 3600 in a base of 1/90000.
        const auto to_base = [this](double seconds) {
            return av_rescale_q(std::llround(seconds * 1e6), AVRational{1, 1000000}, base_);
        };
        // Times in seconds are the fallback for packets that carry no timing of their own in the
        // stream's base. Without a decoding time, the presentation time stands in for it.
        if (!apply_packet_timing(props, *packet_, base_)) {
            if (props.is_present(mxcore::names::play_time))
                packet_->pts = to_base(props.get_real_value(mxcore::names::play_time, 0.0));
            packet_->dts = props.is_present(decode_time_key) ? to_base(props.get_real_value(decode_time_key, 0.0))
                                                             : packet_->pts;
        }
        // A missing duration becomes 0, which picture_duration takes as unknown.
        packet_->duration = to_base(props.get_real_value(mxcore::names::duration, 0.0));
        if (props.get_bool_value(key_frame_key, false))
            packet_->flags |= AV_PKT_FLAG_KEY;
        // Kept in a member because describe puts it on each frame that comes out while this packet
        // is handled; -1 means that the packet gave none.
        progress_ = props.get_real_value(mxcore::names::progress, -1.0);
        const int code = avcodec_send_packet(context_.get(), packet_.get());
        if (code < 0 && code != AVERROR(EAGAIN))
            fail(__LINE__, mxbase::string_with_format("the packet at %.3f s cannot be decoded: %s",
                                                      props.get_real_value(mxcore::names::play_time, 0.0),
                                                      error_text(code).c_str()));
        // Reading until the decoder has nothing more to give leaves it room for the next packet.
        receive_frames();
    }

    void receive_frames()
    {
        for (;;) {
            const int code = avcodec_receive_frame(context_.get(), decoded_.get());
            // Neither code is a failure: EAGAIN means that more input is needed, and EOF that
            // draining is complete.
            if (code == AVERROR(EAGAIN) || code == AVERROR_EOF)
                return;
            if (code < 0)
                fail(__LINE__, "decoding failed: " + error_text(code));
            if (audio_)
                emit_audio(*decoded_);
            else
                emit_video(*decoded_);
            av_frame_unref(decoded_.get());
        }
    }

    static int64_t stamp_of_frame(const AVFrame& frame)
    {
        // The best effort stamp is libavcodec's own estimate from the packet and frame stamps, so
        // it can be present where pts is not.
        return frame.best_effort_timestamp != AV_NOPTS_VALUE ? frame.best_effort_timestamp : frame.pts;
    }

    // Gives the start in seconds: stamp 3600 in a base of 1/90000 is 0.04. A frame without a stamp
    // starts where the last one ended, or at 0 if there is none.
    double time_of(const AVFrame& frame) const
    {
        const int64_t stamp = stamp_of_frame(frame);
        if (stamp != AV_NOPTS_VALUE)
            return double(stamp) * av_q2d(base_);
        return next_time_ >= 0.0 ? next_time_ : 0.0;
    }

    // A picture's own length: its packet's, else the nominal frame period.
    double picture_duration(const AVFrame& frame) const
    {
#if LIBAVUTIL_VERSION_MAJOR >= 58
        // The frame's length field has another name from libavutil 58 on; both count in base_.
        const int64_t length = frame.duration;
#else
        const int64_t length = frame.pkt_duration;
#endif
        return length > 0 ? double(length) * av_q2d(base_) : period_;
    }

    // Writes one decoded frame as interleaved samples in sample_format_. A new rate or channel
    // count is announced first, so the samples are then held for the rebuilt chain.
    void emit_audio(const AVFrame& frame)
    {
        if (frame.sample_rate != sample_rate_ || frame.ch_layout.nb_channels != channels_) {
            if (frame.sample_rate <= 0 || frame.ch_layout.nb_channels <= 0)
                fail(__LINE__, mxbase::string_with_format("a decoded frame of %d Hz, %d channels",
                                                          frame.sample_rate, frame.ch_layout.nb_channels));
            sample_rate_ = frame.sample_rate;
            channels_ = frame.ch_layout.nb_channels;
            resampler_.reset();
            next_time_ = -1.0;
            // The bit depth and sample type stay as they were, so sample_format_ remains valid;
            // the rate and channel count are what change.
            const mxcore::properties& now = get_out_node_const(out_node)->get_current();
            announce(mxmedia::audio_properties(uint32_t(sample_rate_), uint32_t(channels_),
                                               uint32_t(now.get_int_value(mxcore::names::bit_depth, 16)),
                                               now.get_string_value(mxcore::names::sample_format, "int") == "float",
                                               0));
        }
        if (frame.nb_samples <= 0)
            return;
        // Bytes of one sample across all channels: 4 for 16-bit stereo.
        const int block = av_get_bytes_per_sample(sample_format_) * channels_;
        const double duration = double(frame.nb_samples) / sample_rate_;
        // Timestamps of consecutive frames: the end of the last one, unless
        // the decoder's time jumps (a gap in the stream).
        double time = time_of(frame);
        // Small rounding errors in the stamps would otherwise show up as tiny gaps. 1024 samples
        // at 48000 Hz last 21.3 ms, so a stamp 4 ms off is moved to the previous end, while one 15
        // ms off is kept as a real jump.
        if (next_time_ >= 0.0 && std::abs(time - next_time_) < 0.5 * duration)
            time = next_time_;
        auto out = make_frame(std::size_t(frame.nb_samples) * std::size_t(block), time, duration);
        // Planar formats have values of their own, so equality means that the samples are
        // interleaved in the first plane. The output's size sets the length, as the decoder's
        // buffer may be padded.
        if (frame.format == sample_format_) {
            std::memcpy(out->mutable_data(), frame.data[0], out->data_size());
        } else {
            // A change of rate or channel count has already dropped the resampler, so what remains
            // to compare here is the sample format.
            if (!resampler_ || resampler_format_ != frame.format) {
                AVChannelLayout layout{};
                // A decoder may know the number of channels but not their positions; the usual
                // layout for that number is then assumed on both sides.
                if (frame.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
                    av_channel_layout_default(&layout, channels_);
                else
                    av_channel_layout_copy(&layout, &frame.ch_layout);
                SwrContext* swr = nullptr;
                int code = swr_alloc_set_opts2(&swr, &layout, sample_format_, sample_rate_, &layout,
                                               AVSampleFormat(frame.format), sample_rate_, 0, nullptr);
                av_channel_layout_uninit(&layout);
                // Ownership is taken before the result is checked, so the context is released even
                // when fail leaves the method.
                resampler_.reset(swr);
                if (code >= 0)
                    code = swr_init(swr);
                if (code < 0)
                    fail(__LINE__, "cannot convert the decoded samples: " + error_text(code));
                resampler_format_ = frame.format;
            }
            uint8_t* dst[1] = {out->mutable_data()};
            // The rate is the same on both sides, so as many samples must come out as go in;
            // another count is treated as a failure.
            const int done = swr_convert(resampler_.get(), dst, frame.nb_samples,
                                         const_cast<const uint8_t**>(frame.extended_data), frame.nb_samples);
            if (done != frame.nb_samples)
                fail(__LINE__, "cannot convert the decoded samples");
        }
        // Taken from the whole frame, before any cut, so the next frame still joins on correctly.
        next_time_ = time + duration;
        write(cut_before(out, time, block));
    }

    // The part of an audio frame at or after the time seeked to; null when
    // all of it lies before.
    mxbase::ptr_refcount<mxcore::standard_frame> cut_before(const mxbase::ptr_refcount<mxcore::standard_frame>& frame,
                                                           double time, int block)
    {
        // No seek is pending, so the frame passes through untouched.
        if (drop_until_ < 0.0)
            return frame;
        const uint64_t samples = frame->data_size() / std::size_t(block);
        // After a seek to 1.0 s, a frame of 1024 samples at 48000 Hz that starts at 0.99 s loses
        // its first 480 samples. The remaining 544 start at 1.0 s.
        const uint64_t skip = std::min(samples, mxmedia::unit_at_time(drop_until_ - time, sample_rate_));
        // The target lies further on, so drop_until_ stays set for the next frame; write ignores
        // the null.
        if (skip == samples)
            return nullptr;
        // This frame reaches the target, and those after it must pass uncut.
        drop_until_ = -1.0;
        if (skip == 0)
            return frame;
        const double start = time + double(skip) / sample_rate_;
        auto cut = make_frame(std::size_t(samples - skip) * std::size_t(block), start,
                              double(samples - skip) / sample_rate_);
        std::memcpy(cut->mutable_data(), frame->data() + skip * std::size_t(block), cut->data_size());
        return cut;
    }

    // Writes the picture; one already in the output's layout goes on as
    // the decoder's own reference, leaving `frame` empty.
    void emit_video(AVFrame& frame)
    {
        if (frame.width != width_ || frame.height != height_) {
            // The new size is checked before any member changes, so a picture with unusable
            // dimensions leaves the old description in place.
            const int size = av_image_get_buffer_size(pixel_format_, frame.width, frame.height, 1);
            if (size <= 0)
                fail(__LINE__, mxbase::string_with_format("a decoded picture of %dx%d", frame.width, frame.height));
            width_ = frame.width;
            height_ = frame.height;
            picture_size_ = size;
            // width_ and height_ are already the new ones, so the next conversion builds a scaler
            // for them.
            scaler_.reset();
            mxcore::properties output = get_out_node_const(out_node)->get_current();
            output.set(mxcore::names::width, new mxcore::property_int(width_));
            output.set(mxcore::names::height, new mxcore::property_int(height_));
            announce(output);
        }
        const double time = time_of(frame);
        const double duration = picture_duration(frame);
        // Pictures that end before the time seeked to are decoded (later
        // ones depend on them) but not written.
        if (drop_until_ >= 0.0) {
            // The small tolerance keeps rounding from letting through a picture that ends just at
            // the target. At 25 pictures a second and a seek to 1.0 s, the one at 0.96 s is
            // dropped. One at 0.98 s reaches past the target and is written whole, since pictures
            // are not cut.
            if (time + duration <= drop_until_ + 1e-9 * std::max(1.0, drop_until_))
                return;
            drop_until_ = -1.0;
        }
        // Read now because building an av_picture_frame below empties frame.
        const int64_t stamp = stamp_of_frame(frame);
        mxbase::ptr_refcount<mxcore::frame_base> out;
        // Passing the picture on without a copy needs a buffer that is reference counted, which
        // buf[0] shows.
        if (frame.format == pixel_format_ && frame.buf[0]) {
            out = mxbase::make_ref<av_picture_frame>(frame);
            describe(*out, time, duration);
        } else {
            auto converted = make_frame(std::size_t(picture_size_), time, duration);
            out = converted;
            // The plane pointers lead into the new frame's single block, so the scaler writes
            // straight into the output.
            uint8_t* planes[4] = {};
            int strides[4] = {};
            av_image_fill_arrays(planes, strides, converted->mutable_data(), pixel_format_, width_, height_, 1);
            // Reuses the old scaler while the formats and size are the same; otherwise it frees
            // that one and makes another. release gives the pointer up first, so it is not freed
            // twice. Both sizes are equal, which leaves the pixel layout to convert.
            SwsContext* sws = sws_getCachedContext(scaler_.release(), width_, height_, AVPixelFormat(frame.format),
                                                   width_, height_, pixel_format_, SWS_BICUBIC, nullptr, nullptr,
                                                   nullptr);
            scaler_.reset(sws);
            if (!sws)
                fail(__LINE__, mxbase::string_with_format("cannot convert pictures of pixel format '%s'",
                                                          av_get_pix_fmt_name(AVPixelFormat(frame.format))));
            sws_scale(sws, frame.data, frame.linesize, 0, height_, planes, strides);
        }
        // The picture's exact stamp goes on to an encoder.
        if (stamp != AV_NOPTS_VALUE) {
            // The stamp is a bare count and means nothing without its base, so both are set
            // together. They avoid the rounding of a time in seconds.
            set_time_base(*out, base_);
            out->set_property(time_stamp_key, mxbase::make_ref<mxcore::property_int>(stamp));
        }
        next_time_ = time + duration;
        write(out);
    }

    mxbase::ptr_refcount<mxcore::standard_frame> make_frame(std::size_t size, double time, double duration) const
    {
        auto frame = mxcore::make_standard_frame(size);
        describe(*frame, time, duration);
        return frame;
    }

    // Puts the timing shared by copied, converted and passed-on frames on the frame; progress is
    // left out when the packet gave none.
    void describe(mxcore::frame_base& frame, double time, double duration) const
    {
        frame.set_property(mxcore::names::play_time, mxbase::make_ref<mxcore::property_real>(time));
        frame.set_property(mxcore::names::duration, mxbase::make_ref<mxcore::property_real>(duration));
        if (progress_ >= 0.0)
            frame.set_property(mxcore::names::progress, mxbase::make_ref<mxcore::property_real>(progress_));
    }

    // The decoded stream has a new format from here on: the out node
    // describes it and the proxy is told, so that the chain behind is built
    // again; frames are held until the node is connected again.
    void announce(const mxcore::properties& output)
    {
        // Has to be set before update, which prefers it to the description derived from the input.
        changed_output_ = output;
        update();
        // Set before the proxy is told, so that a reconnection made during that call can clear it
        // again. Set afterwards, it would stay on and hold back every later frame.
        awaiting_connection_ = true;
        if (mxcore::media_proxy* proxy = get_media_proxy())
            proxy->properties_have_changed(out_node);
    }

    // Decoded frames and signals all leave through here, which keeps them in order: while a
    // reconnection is pending, they queue in held_ together. A null frame, as cut_before returns,
    // is ignored.
    void write(const mxbase::ptr_refcount<mxcore::frame_base>& frame)
    {
        if (!frame)
            return;
        if (awaiting_connection_) {
            held_.push_back(frame);
            return;
        }
        if (mxcore::media_proxy* proxy = get_media_proxy())
            proxy->write_frame(frame, out_node);
    }

    // Passes a signal frame on with its properties ("stream-error").
    void forward_end(const mxcore::frame_base& end)
    {
        // The incoming frame is const, so its signal and properties are put on a new one.
        auto copy = mxbase::make_ref<mxcore::standard_frame>();
        copy->set_signal(end.get_signal());
        for (const auto& [key, value] : end.get_properties())
            copy->set_property(key, value);
        write(copy);
    }

    [[noreturn]] void fail(int line, const std::string& what)
    {
        // Set first because the next call does not return. process then answers false until init
        // or set_time clears it.
        ended_ = true;
        mxmedia::fail_stream(get_media_proxy(), out_node, source_path, line, name() + ": " + what);
    }

    codec_context_ptr context_;
    packet_ptr packet_;
    frame_ptr decoded_;
    std::unique_ptr<SwrContext, swr_deleter> resampler_;
    // The decoded sample format that resampler_ was built for; emit_audio compares each frame with
    // it.
    int resampler_format_ = -1;
    std::unique_ptr<SwsContext, sws_deleter> scaler_;
    bool audio_ = false;
    // From here to picture_size_: the format the out node describes at present, set by
    // open_decoder and adjusted when decoded frames turn out otherwise.
    int sample_rate_ = 0;
    int channels_ = 0;
    AVSampleFormat sample_format_ = AV_SAMPLE_FMT_S16;
    int width_ = 0;
    int height_ = 0;
    AVPixelFormat pixel_format_ = AV_PIX_FMT_YUV420P;
    int picture_size_ = 0;
    double period_ = 0.0;
    // The unit of packet and frame stamps, in seconds per tick.
    AVRational base_{1, 1000000};
    // Where the last written frame ended, in seconds; negative when there is none to continue
    // from.
    double next_time_ = -1.0;
    // After a seek: what plays before this time is not written; -1 for none.
    double drop_until_ = -1.0;
    double progress_ = -1.0;
    bool ended_ = false;
    // After a change of the decoded format: the out node's description, and
    // the frames decoded while the chain behind is built again.
    mxcore::properties changed_output_;
    bool awaiting_connection_ = false;
    // In the order in which they were produced, signal frames included.
    std::vector<mxbase::ptr_refcount<mxcore::frame_base>> held_;
};

} // namespace

plugin_ptr make_av_decoder(const std::string& db_id, const std::string& graph_id)
{
    return plugin_ptr(new av_decoder(db_id, graph_id));
}

} // namespace mxav
