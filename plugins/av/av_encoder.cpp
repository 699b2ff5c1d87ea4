// The encoders: raw PCM or planar pictures in, coded packets out, with
// libavcodec. One plugin per encoder this libavcodec has (encoder_table).
#include "av_encoders.h"
#include "av_frames.h"
#include "av_plugins.h"
#include "av_support.h"
#include "av_time.h"
#include "stream_metadata.h"

#include "media/importer_base.h"
#include "media/plugin_support.h"

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "mxbase/es.h"
#include "mxbase/string.h"
#include "mxcore/constraint.h"
#include "mxcore/frame.h"
#include "mxcore/names.h"
#include "mxcore/proxy.h"
#include "mxcore/report.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

namespace mxav {

namespace {

// Turns raw audio or planar pictures into coded packets with one media class, which a table row
// adapts to a particular libavcodec encoder. update() describes the coded stream for the current
// input and, once the in node is connected, opens an encoder to obtain its parameters; init()
// takes over that same encoder if input and configuration are still equal. process() then sends
// audio through a resampler and a sample queue, and pictures by reference or by copy, into send(),
// which drains the packets and hands them to write_packet(). The open context, the start time and
// the next stamp are shared by all these steps. The queue and the encoder have to be flushed, in
// that order, before a finished stream's context is dropped.
const char* const source_path = "plugins/av/av_encoder";
const char* const in_node = "in";
const char* const out_node = "out";
constexpr int64_t max_dimension = mxcore::names::max_picture_dimension;
// Samples per frame sent to encoders that take any number.
constexpr int variable_frame_samples = 4096;

using value_list = std::vector<mxbase::ptr_refcount<const mxcore::property>>;

struct swr_deleter {
    // swr_free() wants the address of the pointer so that it can null it; here it nulls the
    // parameter, which is a copy, while unique_ptr clears its own pointer.
    void operator()(SwrContext* c) const { swr_free(&c); }
};
struct fifo_deleter {
    void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};

mxbase::ptr_refcount<const mxcore::constraint> ints(std::initializer_list<int64_t> values)
{
    value_list list;
    for (const int64_t v : values)
        list.emplace_back(new mxcore::property_int(v));
    return mxbase::ptr_refcount<const mxcore::constraint>(new mxcore::constraint_one_of(list));
}

mxbase::ptr_refcount<const mxcore::constraint> strings(const std::vector<std::string>& values)
{
    value_list list;
    for (const std::string& v : values)
        list.emplace_back(new mxcore::property_string(v));
    return mxbase::ptr_refcount<const mxcore::constraint>(new mxcore::constraint_one_of(list));
}

// What the encoder reads: raw audio or raw pictures in the layouts it takes.
mxbase::ptr_refcount<const mxcore::constraint_db> requirements_of(const AVCodec& codec)
{
    auto group = mxbase::make_ref<mxcore::constraint_db>();
    if (codec.type == AVMEDIA_TYPE_AUDIO) {
        group->set_constraint(mxcore::names::media_type,
                              mxbase::make_ref<mxcore::constraint_equal>(mxmedia::audio_media_type()));
        group->set_constraint(mxcore::names::bit_depth, ints({16, 32, 8}));
        group->set_constraint(mxcore::names::sample_format, strings({"int", "float"}));
        // The list ends with 0 and may be null when the encoder names no rates, so the pointer is
        // tested before its first entry is read. A list that is empty counts as no list.
        if (codec.supported_samplerates && codec.supported_samplerates[0]) {
            value_list rates;
            for (const int* r = codec.supported_samplerates; *r; ++r)
                rates.emplace_back(new mxcore::property_int(*r));
            // The highest rate first: what a search proposes.
            std::reverse(rates.begin(), rates.end());
            group->set_constraint(mxcore::names::sample_rate, mxbase::make_ref<mxcore::constraint_one_of>(rates));
        } else {
            group->set_constraint(mxcore::names::sample_rate, mxbase::make_ref<mxcore::constraint_range_int>(1, 655350));
        }
        // open_encoder() refuses more than 8 channels as well, so the two limits have to be
        // changed together.
        group->set_constraint(mxcore::names::channel_count, mxbase::make_ref<mxcore::constraint_range_int>(1, 8));
    } else {
        group->set_constraint(mxcore::names::media_type,
                              mxbase::make_ref<mxcore::constraint_equal>(mxmedia::video_media_type()));
        std::vector<std::string> formats;
        // A null list skips the loop, and a format for which planar_format_name() has no name is
        // left out, because a stream could not name it either.
        for (const AVPixelFormat* f = codec.pix_fmts; f && *f != AV_PIX_FMT_NONE; ++f)
            if (const char* name = planar_format_name(*f))
                formats.emplace_back(name);
        // Without this the constraint would be built from an empty list whenever the encoder lists
        // no formats or none that has a name here.
        if (formats.empty())
            formats.emplace_back("yuv420p");
        group->set_constraint(mxcore::names::pixel_format, strings(formats));
        group->set_constraint(mxcore::names::width, mxbase::make_ref<mxcore::constraint_range_int>(1, max_dimension));
        group->set_constraint(mxcore::names::height, mxbase::make_ref<mxcore::constraint_range_int>(1, max_dimension));
    }
    return group;
}

// Gives the packed format of the incoming bytes. The sample format is looked at before the depth,
// so "float" means 32-bit float whatever the depth says; an integer stream of any depth but 8 and
// 32 is read as 16 bits.
AVSampleFormat interleaved_format(const mxcore::properties& input)
{
    if (input.get_string_value(mxcore::names::sample_format, "int") == "float")
        return AV_SAMPLE_FMT_FLT;
    switch (input.get_int_value(mxcore::names::bit_depth, 16)) {
    case 8: return AV_SAMPLE_FMT_U8;
    case 32: return AV_SAMPLE_FMT_S32;
    default: return AV_SAMPLE_FMT_S16;
    }
}

// The encoder's sample format for an input: the input's own when the
// encoder takes it, else the first the encoder lists.
AVSampleFormat encoder_sample_format(const AVCodec& codec, AVSampleFormat input)
{
    // A null list means the encoder states no limits, so the input's format is kept and the
    // resampler has nothing to convert.
    const AVSampleFormat* formats = codec.sample_fmts;
    if (!formats)
        return input;
    // The searches run from the closest match to the loosest. With an encoder that lists S16P and
    // then FLTP, S16 input gets S16P from the second loop, S32 input gets FLTP from the third, and
    // U8 input falls through to the first entry, S16P.
    for (const AVSampleFormat* f = formats; *f != AV_SAMPLE_FMT_NONE; ++f)
        if (*f == input)
            return *f;
    // Prefer the same width in another arrangement (planar), then any.
    for (const AVSampleFormat* f = formats; *f != AV_SAMPLE_FMT_NONE; ++f)
        if (av_get_packed_sample_fmt(*f) == input)
            return *f;
    // 32-bit integers go to float before the first listed format is considered, since a float
    // keeps 24 bits of precision and a 16-bit first entry would keep fewer.
    if (input == AV_SAMPLE_FMT_S32)
        for (const AVSampleFormat* f = formats; *f != AV_SAMPLE_FMT_NONE; ++f)
            if (av_get_packed_sample_fmt(*f) == AV_SAMPLE_FMT_FLT)
                return *f;
    return formats[0];
}

// Codes one stream at a time. A null context_ means that no encoder is open, and the next data
// frame then opens one from the in node's current properties; process(), set_time() and
// output_for() all rely on this to start a new coded stream.
class av_encoder : public mxcore::media {
public:
    // The entry is kept by reference, so the caller's row must outlive the plugin; the rows of
    // encoder_table() do, being static. codec_ points to libavcodec's own static description and
    // is not freed. It is null if this libavcodec was built without the encoder, so the check has
    // to come before any use of it.
    av_encoder(const std::string& db_id, const std::string& graph_id, const encoder_entry& entry)
        : mxcore::media(db_id, graph_id), entry_(entry), codec_(avcodec_find_encoder_by_name(entry.encoder))
    {
        if (!codec_)
            mxbase::es::arg::raise(source_path, __LINE__, "this libavcodec has no encoder '%s'", entry.encoder);
        set_info_value(mxcore::names::interface_type, "encoder");
        codec_value_ = codec_value(avcodec_get_name(codec_->id));
        media_type_ = codec_->type == AVMEDIA_TYPE_AUDIO ? mxmedia::audio_media_type() : mxmedia::video_media_type();
        set_info_value(encoder_media_info_key, codec_->type == AVMEDIA_TYPE_AUDIO ? "audio" : "video");
        requirements_ = requirements_of(*codec_);
        // The constraints also serve as the list of settings this encoder takes: configure()
        // refuses a key that has none, and settings_of() takes the suggested values from them.
        if (entry_.bit_rate)
            set_configuration_constraint(bit_rate_key, mxbase::make_ref<mxcore::constraint_range_int>(1000, 500000000));
        // A row with equal limits, such as 0 and 0 for flac, has no quality setting. For vp8 the
        // values 4 to 63 are accepted.
        if (entry_.quality_max > entry_.quality_min)
            set_configuration_constraint(quality_key, mxbase::make_ref<mxcore::constraint_range_int>(
                                                          entry_.quality_min, entry_.quality_max));
        if (!entry_.presets.empty())
            set_configuration_constraint(preset_key, strings(entry_.presets));
        add_in_node(in_node);
        add_out_node(out_node);
        // Comes last because update() reads the in node, writes to the out node and uses
        // codec_value_, media_type_ and requirements_, all of which have to exist by then.
        update();
    }

    void configure(const mxcore::properties& cfg) override
    {
        // The three settings are checked before the base class sees the configuration, so a
        // refused value leaves the previous configuration in force. The first bad key ends the
        // check. Keys other than these three are passed on unchecked here.
        for (const char* key : {bit_rate_key, quality_key, preset_key}) {
            const auto value = cfg[key];
            if (!value)
                continue;
            const mxcore::constraint* c = get_info().configuration_constraints().get_constraint(key).get();
            if (c && c->is_valid(value.get(), 0))
                continue;
            std::string reason;
            if (c)
                c->invalid_reason(value.get(), reason, 0);
            else
                reason = "is not taken by this encoder";
            const std::string shown = value->to_string();
            mxcore::report(source_path, __LINE__, report_category, 3, mxcore::severity_error,
                           "%s: configuration '%s' = '%s' %s", name().c_str(), key, shown.c_str(), reason.c_str());
            mxbase::es::arg::raise(source_path, __LINE__, "%s: configuration '%s' = '%s' %s", name().c_str(), key,
                                   shown.c_str(), reason.c_str());
        }
        mxcore::media::configure(cfg);
    }

    // No converter makes pictures of sound: the search does not try an
    // encoder on a stream of the other kind, nor on one it just encoded.
    std::string select_in_node(const mxcore::properties& offered) const override
    {
        // A stream without a media type is left for the base class to judge. The encoded flag
        // needs its own test because described_output() keeps the media type: coded audio is still
        // audio and would pass the type comparison.
        const auto type = offered[mxcore::names::media_type];
        if ((type && !(*type == *media_type_)) || offered.get_bool_value(encoded_key, false))
            return std::string();
        return mxcore::media::select_in_node(offered);
    }

    void update() override
    {
        const mxcore::properties& input = get_in_node_const(in_node)->get_input_props();
        // This may do more than describe: with a connected in node, output_for() can open an
        // encoder and replace context_.
        mxcore::properties output = output_for(input);
        set_current(out_node, output);
        const auto encoded = mxbase::make_ref<mxcore::property_bool>(true);
        set_fixed(out_node, mxcore::properties{
                                {mxcore::names::media_type, media_type_}, {codec_key, codec_value_}, {encoded_key, encoded}});
        set_generates(out_node, mxcore::properties{{codec_key, codec_value_}, {encoded_key, encoded}});
        set_configurable(out_node, settings_of(get_configuration()));
        // Collects the keys that input and output both have with different values, for example a
        // codec the input already named. Keys that the encoder adds or removes are not counted as
        // changes.
        mxcore::properties changes;
        for (const auto& [key, value] : output)
            if (const auto before = input[key]; before && !(*before == *value))
                changes.set(key, value);
        set_changes_properties(out_node, changes);
        set_generates_properties(out_node, mxcore::properties{{codec_key, codec_value_}});
        set_requirement_group(in_node, "default", requirements_);
    }

    float get_quality_change() const override { return entry_.lossless ? 1.0f : entry_.lossy_quality; }
    float get_data_mass_change() const override { return entry_.data_mass; }

    bool init() override
    {
        // Cleared first, so that an instance whose last run ended or failed can run again.
        ended_ = false;
        const mxcore::properties& input = get_in_node_const(in_node)->get_input_props();
        // The encoder opened to describe this very stream has coded nothing
        // yet: it is the one the run uses.
        if (context_ && unused_context_ && parameters_input_.equals(input) &&
            parameters_config_.equals(get_configuration()))
            return true;
        // Reached when no encoder is open, when the open one has already coded something, or when
        // input or configuration differ from those it was opened for. A failure here is reported
        // and returned as false, while process() raises for the same failure.
        std::string why;
        if (open_encoder(input, why))
            return true;
        mxcore::report(source_path, __LINE__, report_category, 3, mxcore::severity_error, "%s: %s", name().c_str(),
                       why.c_str());
        return false;
    }

    bool process() override
    {
        mxcore::media_proxy* proxy = get_media_proxy();
        if (!proxy || ended_)
            return false;
        mxbase::ptr_refcount<const mxcore::frame_base> frame = proxy->read_frame_const(in_node);
        // A null frame ends the work without flushing the encoder and without an end frame on the
        // out node.
        if (!frame) {
            ended_ = true;
            return false;
        }
        if (frame->get_signal() == mxcore::frame_signal_end_of_stream) {
            ended_ = true;
            // An end that carries a stream error skips the flush, but is still forwarded with its
            // error. Otherwise the queued samples go first, because the encoder takes no more
            // frames after the null one, and the end frame goes last, so that it follows the final
            // packets. context_ is null here if no encoder was opened since the last change or
            // seek.
            if (!frame->get_properties().is_present(mxcore::names::stream_error) && context_) {
                if (audio())
                    send_samples(true);
                send(nullptr);
            }
            forward_end(*frame);
            return false;
        }
        if (frame->get_signal() == mxcore::frame_signal_properties_changed) {
            // The stream changes after this frame: the coded stream so far is
            // completed, and the next frame opens an encoder anew.
            if (context_) {
                if (audio())
                    send_samples(true);
                send(nullptr);
                // A drained encoder takes no further frames, so it is dropped. The start time is
                // forgotten with it: the next audio encoder counts from sample 0 again, and its
                // packets need the play time of its own first frame.
                context_.reset();
                started_time_ = false;
            }
            forward_end(*frame);
            return true;
        }
        // Other signals are consumed here and not passed to the out node.
        if (!frame->is_data())
            return true;
        // The context is missing after a change of properties, after set_time(), or when update()
        // described a new input while coding. fail() does not return, so the code below can rely
        // on an open encoder.
        if (!context_) {
            std::string why;
            if (!open_encoder(get_in_node_const(in_node)->get_input_props(), why))
                fail(__LINE__, why);
        }
        if (audio())
            take_samples(*frame);
        else
            take_picture(*frame);
        return true;
    }

    // Starts a new coded stream at the next frame, without the samples held
    // for the old position, and asks for the same time on the input.
    void set_time(double seconds) override
    {
        // Packets still inside the encoder are discarded with it, not drained. The resampler may
        // stay, since open_encoder() replaces it before it is used again.
        context_.reset();
        fifo_.reset();
        started_time_ = false;
        ended_ = false;
        mxmedia::request_input_time(*this, in_node, seconds);
    }

private:
    bool audio() const { return codec_->type == AVMEDIA_TYPE_AUDIO; }
    std::string name() const { return get_info().get(mxcore::names::db_id) + " '" + get_id() + "'"; }

    // The encoder settings a stream carries, so that an exporter can ask for
    // them and the search configures the encoder: the configured ones, and
    // every key this encoder takes (with its default) for `configurable`.
    mxcore::properties settings_of(const mxcore::properties& cfg) const
    {
        mxcore::properties settings;
        // A configured value wins over the constraint's suggestion. A key with neither is left
        // out, so the result names just the settings this encoder can be given.
        const auto& keys = get_info().configuration_constraints();
        for (const char* key : {bit_rate_key, quality_key, preset_key})
            if (const auto value = cfg[key])
                settings.set(key, value);
            else if (const auto c = keys.get_constraint(key); c && c->suggest_value())
                settings.set(key, c->suggest_value());
        return settings;
    }

    // The coded stream for `input`: its rates and sizes and the codec, known
    // from the codec and the configuration without opening an encoder, and,
    // once the in node is connected in a graph, the parameters of the encoder
    // opened for it (what an exporter writes in its header). A search only
    // offers streams to an instance that no graph connects, so it never opens
    // one. Empty while nothing is offered.
    mxcore::properties output_for(const mxcore::properties& input)
    {
        const auto type = input[mxcore::names::media_type];
        // An empty result also covers input of the other kind, so audio offered to a picture
        // encoder describes no coded stream.
        if (!type || !(*type == *media_type_))
            return mxcore::properties();
        // Described once per configuration and input.
        const std::string key = get_configuration().structured_type_encode() + '\n' + input.structured_type_encode();
        auto described = descriptions_.find(key);
        if (described == descriptions_.end())
            described = descriptions_.emplace(key, described_output(input)).first;
        mxcore::properties output = described->second;
        if (!get_in_node_const(in_node)->is_connected())
            return output;
        // The parameters need an opened encoder; one that cannot be opened
        // for this input leaves them out (init() reports why). It stays open
        // for the run, unless an encoder was already coding: then the next
        // frame opens one anew, as after any change of the stream.
        if (!(parameters_input_.equals(input) && parameters_config_.equals(get_configuration()))) {
            // Has to be read before open_encoder(), which drops the current context and would make
            // this false.
            const bool coding = context_ && !unused_context_;
            parameters_ = nullptr;
            std::string why;
            if (open_encoder(input, why)) {
                // The parameters are copied after the encoder is open because libavcodec fills in
                // the global header during opening, and that header is part of what the parameters
                // carry. If this step fails, parameters_ stays null and the output simply lacks
                // the key.
                codec_parameters_ptr par(avcodec_parameters_alloc());
                if (par && avcodec_parameters_from_context(par.get(), context_.get()) >= 0)
                    parameters_ = mxbase::make_ref<mxcore::property_binary>(pack_codec_parameters(*par));
            }
            // The encoder just opened served to get the parameters and is dropped again, so
            // unused_context_ becomes false below and process() opens another for the next data
            // frame.
            if (coding)
                context_.reset();
            unused_context_ = context_ != nullptr;
            // Recorded even when opening failed, so that repeated calls with the same input and
            // configuration do not try again; parameters_ then remains null until one of them
            // changes.
            parameters_input_ = input;
            parameters_config_ = get_configuration();
        }
        if (parameters_)
            output.set(codec_parameters_key, parameters_);
        return output;
    }

    // The coded stream for `input` (of this encoder's kind) but for the
    // parameters of an opened encoder.
    mxcore::properties described_output(const mxcore::properties& input) const
    {
        // Starts from a copy so that rate, channels, size and other properties carry over, then
        // removes what describes raw data. Codec parameters from the input are removed too, as
        // they belong to some other encoder; output_for() adds this one's own.
        mxcore::properties output = input;
        for (const char* raw : {mxcore::names::bit_depth, mxcore::names::sample_format, mxcore::names::pixel_format,
                                codec_key, codec_parameters_key})
            output.erase(raw);
        output.set(codec_key, codec_value_);
        output.set(encoded_key, new mxcore::property_bool(true));
        // Configured values are copied without filling in defaults, unlike in settings_of(): a
        // setting left open stays absent from the described stream.
        for (const char* key : {bit_rate_key, quality_key, preset_key})
            if (const auto value = get_configuration()[key])
                output.set(key, value);
        if (const AVRational base = time_base_for(input); base.num > 0) {
            set_time_base(output, base);
        } else {
            // The copy of the input could still hold a time base that is not known to fit the
            // packets, so both of its keys are removed when none can be derived.
            output.erase(time_base_num_key);
            output.erase(time_base_den_key);
        }
        return output;
    }

    // The time base of the coded stream: a sample for audio; for pictures the
    // input's own, so that a variable rate keeps every picture's stamp, else
    // one frame period. {0, 1} when the input has neither.
    AVRational time_base_for(const mxcore::properties& input) const
    {
        if (audio()) {
            // At 48000 samples per second the base is 1/48000. A missing rate, or one too large
            // for an int, gives {0, 1}, whose zero numerator callers test for.
            const int64_t rate = input.get_int_value(mxcore::names::sample_rate, 0);
            return rate > 0 && rate <= INT32_MAX ? AVRational{1, int(rate)} : AVRational{0, 1};
        }
        if (const AVRational base = time_base_of(input); base.num > 0)
            return base;
        int64_t num = input.get_int_value(mxcore::names::frame_rate_num, 0);
        int64_t den = input.get_int_value(mxcore::names::frame_rate_den, 0);
        // A fraction that is missing or does not fit an int is replaced by the real-valued rate,
        // turned into a fraction: 29.97 becomes 2997/100. With no rate at all, 0.0 becomes 0/1,
        // which the last line turns into the unknown base.
        if (num <= 0 || den <= 0 || num > INT32_MAX || den > INT32_MAX) {
            const AVRational q = av_d2q(input.get_real_value(mxcore::names::frame_rate, 0.0), 1000000);
            num = q.num;
            den = q.den;
        }
        // The period is the rate turned upside down: 30000/1001 frames per second give a base of
        // 1001/30000 seconds.
        return num > 0 && den > 0 ? AVRational{int(den), int(num)} : AVRational{0, 1};
    }

    void apply_configuration(AVCodecContext& context)
    {
        const mxcore::properties& cfg = get_configuration();
        // A default of 0, as for h264 and vp9, is written to the context like any other value.
        if (entry_.bit_rate)
            context.bit_rate = cfg.get_int_value(bit_rate_key, entry_.default_bit_rate);
        // Without a configured quality nothing is set here, and the encoder's own default applies.
        if (cfg.is_present(quality_key) && entry_.quality_option) {
            const int64_t quality = cfg.get_int_value(quality_key, 0);
            // global_quality is a field of the context and not a private option of the encoder, so
            // it is set directly. The flag makes the encoder work from it, and the value is scaled
            // to libavcodec's lambda units: quality 5 becomes 5 * 118 = 590.
            if (std::string(entry_.quality_option) == "global_quality") {
                context.flags |= AV_CODEC_FLAG_QSCALE;
                context.global_quality = int(quality * FF_QP2LAMBDA);
            } else {
                av_opt_set_int(context.priv_data, entry_.quality_option, quality, 0);
                // The prefix matches both libvpx and libvpx-vp9. With a quality and no configured
                // bit rate, vp8's default of 1000000 set above is taken back to 0; a bit rate that
                // was configured stays in force beside the quality.
                if (std::string(entry_.encoder).rfind("libvpx", 0) == 0 && !cfg.is_present(bit_rate_key))
                    context.bit_rate = 0;  // constant quality
            }
        }
        // The option is passed on when a preset was configured; otherwise the encoder keeps its
        // own default.
        if (entry_.preset_option) {
            const std::string preset = cfg.get_string_value(preset_key, entry_.presets.empty() ? "" : entry_.presets[0]);
            if (!preset.empty() && cfg.is_present(preset_key))
                av_opt_set(context.priv_data, entry_.preset_option, preset.c_str(), 0);
        }
    }

    bool open_encoder(const mxcore::properties& input, std::string& why)
    {
        // The old encoder goes first and the new one is built in a local variable that moves into
        // context_ at the very end, so any failure leaves context_ null and its reason in why.
        // Samples still in the queue are lost here; a caller that wants them coded has to call
        // send_samples(true) beforehand.
        context_.reset();
        resampler_.reset();
        fifo_.reset();
        // Audio counts samples from 0; pictures may start at any stamp.
        next_pts_ = audio() ? 0 : INT64_MIN;
        durations_.clear();
        codec_context_ptr context(avcodec_alloc_context3(codec_));
        if (!context) {
            why = "no memory for an encoder";
            return false;
        }
        // Bit-exact: the same input always gives the same packets (no
        // version strings in the headers).
        context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER | AV_CODEC_FLAG_BITEXACT;
        if (audio()) {
            const int64_t rate = input.get_int_value(mxcore::names::sample_rate, 0);
            const int64_t channels = input.get_int_value(mxcore::names::channel_count, 0);
            if (rate <= 0 || rate > INT32_MAX || channels <= 0 || channels > 8) {
                why = "the input has no usable sample rate and channel count";
                return false;
            }
            input_format_ = interleaved_format(input);
            context->sample_rate = int(rate);
            // With a base of one sample, stamps are plain sample counts, as send_samples()
            // assumes.
            context->time_base = AVRational{1, int(rate)};
            // The mask is used if it names as many speakers as there are channels: 0x3F has 6 bits
            // and fits 6 channels. With 2 channels it would contradict the count, so libavcodec's
            // default layout for 2 is taken.
            const uint64_t mask = uint64_t(input.get_int_value(mxcore::names::channel_mask, 0));
            if (mask && av_popcount64(mask) == channels)
                av_channel_layout_from_mask(&context->ch_layout, mask);
            else
                av_channel_layout_default(&context->ch_layout, int(channels));
            context->sample_fmt = encoder_sample_format(*codec_, input_format_);
            // Tells the encoder how many bits of a sample count. The test reads the declared
            // depth, not input_format_, so it applies to 32-bit float input as well.
            if (input.get_int_value(mxcore::names::bit_depth, 16) == 32 && context->sample_fmt != AV_SAMPLE_FMT_FLT)
                context->bits_per_raw_sample = 24;
            sample_rate_ = int(rate);
            channels_ = int(channels);
        } else {
            const int64_t width = input.get_int_value(mxcore::names::width, 0);
            const int64_t height = input.get_int_value(mxcore::names::height, 0);
            const std::string pixel_format = input.get_string_value(mxcore::names::pixel_format, "");
            const AVPixelFormat planar = planar_av_format(pixel_format);
            const char* format = planar != AV_PIX_FMT_NONE ? planar_format_name(planar) : nullptr;
            if (format)
                pixel_format_ = planar;
            int64_t num = input.get_int_value(mxcore::names::frame_rate_num, 0);
            int64_t den = input.get_int_value(mxcore::names::frame_rate_den, 0);
            // The rate is worked out here again because time_base_for() may return the input's own
            // base, which says nothing about frames per second.
            if (num <= 0 || den <= 0 || num > INT32_MAX || den > INT32_MAX) {
                const AVRational q = av_d2q(input.get_real_value(mxcore::names::frame_rate, 0.0), 1000000);
                num = q.num;
                den = q.den;
            }
            // Checked before the casts to int below, and before the buffer size is computed from
            // these values.
            if (width <= 0 || height <= 0 || width > max_dimension || height > max_dimension || !format) {
                why = "the input has no usable picture size and pixel format";
                return false;
            }
            // A time base alone is not enough to open the encoder: the frame rate and the key
            // frame distance below both need a rate.
            if (num <= 0 || den <= 0) {
                why = "the input has no frame rate";
                return false;
            }
            context->width = int(width);
            context->height = int(height);
            context->pix_fmt = pixel_format_;
            // May be much finer than one frame period, for example 1/90000 for 30 pictures per
            // second, so the nominal rate is given separately in framerate.
            context->time_base = time_base_for(input);
            context->framerate = AVRational{int(num), int(den)};
            // Without a usable aspect the context keeps libavcodec's 0/1, which stands for
            // unknown.
            const int64_t an = input.get_int_value(mxcore::names::aspect_num, 0);
            const int64_t ad = input.get_int_value(mxcore::names::aspect_den, 0);
            if (an > 0 && ad > 0 && an <= INT32_MAX && ad <= INT32_MAX)
                context->sample_aspect_ratio = AVRational{int(an), int(ad)};
            // The longest distance between key frames is about two seconds: 25/1 gives 50 and
            // 30000/1001 gives 60. At 1/10 frames per second the product 0.2 rounds to 0, which
            // the lower bound raises to 1.
            context->gop_size = std::max(1, int(std::lround(double(num) / double(den) * 2.0)));
            apply_color(input, *context);
            // Alignment 1 means rows and planes without padding, the layout take_picture()
            // expects. A 640x480 yuv420p picture has 460800 bytes.
            picture_size_ = av_image_get_buffer_size(pixel_format_, int(width), int(height), 1);
        }
        // Has to come before avcodec_open2(), which is when the encoder reads its options, and
        // after the general fields, so that the configuration has the last word.
        apply_configuration(*context);
        // A picture encoder uses libavcodec's own threads (slices, frames).
        if (codec_->type == AVMEDIA_TYPE_VIDEO)
            context->thread_count = picture_codec_threads;
        const int code = avcodec_open2(context.get(), codec_, nullptr);
        if (code < 0) {
            why = "cannot open the " + std::string(codec_->name) + " encoder: " + error_text(code);
            return false;
        }
        packet_.reset(av_packet_alloc());
        if (!packet_) {
            why = "no memory for the encoder";
            return false;
        }
        if (audio()) {
            SwrContext* swr = nullptr;
            // Rate and layout are the same on both sides, so only the sample format and its
            // arrangement change. Nothing is held back for rate conversion, which is why
            // take_samples() can insist on getting out as many samples as it put in.
            int ok = swr_alloc_set_opts2(&swr, &context->ch_layout, context->sample_fmt, sample_rate_,
                                         &context->ch_layout, input_format_, sample_rate_, 0, nullptr);
            // Handed to the owner before the result is checked, so that a failure below still
            // frees it.
            resampler_.reset(swr);
            if (ok >= 0)
                ok = swr_init(swr);
            // The size given is just the first allocation; the queue grows when more samples are
            // written to it.
            fifo_.reset(av_audio_fifo_alloc(context->sample_fmt, channels_, variable_frame_samples));
            if (ok < 0 || !fifo_) {
                why = "cannot prepare the samples for the encoder";
                return false;
            }
            // A fixed-size encoder gets its own frame size, such as 1024 for aac. Those that take
            // any number, or state none, get 4096.
            frame_samples_ = context->frame_size > 0 && !(codec_->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE)
                                 ? context->frame_size
                                 : variable_frame_samples;
        }
        context_ = std::move(context);
        return true;
    }

    void take_samples(const mxcore::frame_base& frame)
    {
        // input_format_ is a packed format, so one block holds a sample of each channel: 4 bytes
        // for 16-bit stereo. A frame of 10 bytes would then be 2 blocks and a half, and is
        // refused.
        const int block = av_get_bytes_per_sample(input_format_) * channels_;
        if (frame.data_size() % std::size_t(block) != 0)
            fail(__LINE__, mxbase::string_with_format("a frame of %zu bytes is not whole samples of %d bytes",
                                                      frame.data_size(), block));
        const int samples = int(frame.data_size() / std::size_t(block));
        // An empty frame returns before the start time is taken, so the clock starts with the
        // first real samples.
        if (samples == 0)
            return;
        // Play time is read once for each coded stream. Later packets are timed by counting
        // samples from here, so a jump in the play times of later frames does not show in the
        // packets.
        if (!started_time_) {
            start_time_ = frame.get_properties().get_real_value(mxcore::names::play_time, 0.0);
            started_time_ = true;
        }
        frame_ptr converted(av_frame_alloc());
        converted->nb_samples = samples;
        converted->format = context_->sample_fmt;
        av_channel_layout_copy(&converted->ch_layout, &context_->ch_layout);
        if (av_frame_get_buffer(converted.get(), 0) < 0)
            fail(__LINE__, "no memory for the samples");
        // Packed input has a single plane, whereas the output may have one per channel, hence
        // extended_data on that side.
        const uint8_t* src[1] = {frame.data()};
        if (swr_convert(resampler_.get(), converted->extended_data, samples, src, samples) != samples ||
            av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(converted->extended_data), samples) != samples)
            fail(__LINE__, "cannot prepare the samples for the encoder");
        send_samples(false);
    }

    // Sends whole encoder frames from the queue; at the end also the rest.
    void send_samples(bool at_end)
    {
        // With a frame size of 1024 and 2500 queued samples, two frames go out and 452 samples
        // wait. More input completes them, or at_end sends them as a last, shorter frame.
        while (av_audio_fifo_size(fifo_.get()) >= frame_samples_ || (at_end && av_audio_fifo_size(fifo_.get()) > 0)) {
            const int available = std::min(av_audio_fifo_size(fifo_.get()), frame_samples_);
            // Padding is for encoders with a fixed frame size that accept neither a short last
            // frame nor varying sizes. The 452 samples of the example then go out in a frame of
            // 1024.
            const bool pad = available < frame_samples_ && context_->frame_size > 0 &&
                             !(codec_->capabilities &
                               (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE));
            frame_ptr frame(av_frame_alloc());
            frame->nb_samples = pad ? frame_samples_ : available;
            frame->format = context_->sample_fmt;
            frame->sample_rate = sample_rate_;
            av_channel_layout_copy(&frame->ch_layout, &context_->ch_layout);
            if (av_frame_get_buffer(frame.get(), 0) < 0)
                fail(__LINE__, "no memory for the samples");
            // The whole frame is silenced first and the read below overwrites its beginning, which
            // leaves silence after the last real sample.
            if (pad)
                av_samples_set_silence(frame->extended_data, 0, frame->nb_samples, channels_, context_->sample_fmt);
            av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(frame->extended_data), available);
            frame->pts = next_pts_;
            // Advances by the real samples and not by the padding, so the count stays that of the
            // input.
            next_pts_ += available;
            send(frame.get());
        }
    }

    void take_picture(const mxcore::frame_base& frame)
    {
        // The size must match exactly, as the bytes are interpreted without any row padding.
        if (frame.data_size() != std::size_t(picture_size_))
            fail(__LINE__, mxbase::string_with_format("a frame of %zu bytes is not one %dx%d picture (%d bytes)",
                                                      frame.data_size(), context_->width, context_->height,
                                                      picture_size_));
        // Called once per picture, because each call moves next_pts_ forward and may record a
        // duration.
        const int64_t pts = picture_stamp(frame.get_properties());
        frame_ptr picture = shared_picture(frame);
        if (!picture) {
            picture.reset(av_frame_alloc());
            if (!picture)
                fail(__LINE__, "no memory for a picture");
            picture->format = pixel_format_;
            picture->width = context_->width;
            picture->height = context_->height;
            if (av_frame_get_buffer(picture.get(), 0) < 0)
                fail(__LINE__, "no memory for a picture");
            // These pointers lead into the incoming frame's bytes and are only read; the cast is
            // there because the libavutil call takes non-const pointers. Alignment 1 matches the
            // one used for picture_size_.
            const uint8_t* planes[4] = {};
            int strides[4] = {};
            av_image_fill_arrays(const_cast<uint8_t**>(planes), strides, frame.data(), pixel_format_,
                                 context_->width, context_->height, 1);
            av_image_copy(picture->data, picture->linesize, planes, strides, pixel_format_, context_->width,
                          context_->height);
        }
        picture->pts = pts;
        send(picture.get());
    }

    // A decoder's picture in the encoder's format and size, taken by
    // reference to its planes; null for any other frame.
    frame_ptr shared_picture(const mxcore::frame_base& frame) const
    {
        // Frames of other types have only their bytes to offer, so null sends them to the copying
        // path in take_picture().
        const auto* decoded = dynamic_cast<const av_picture_frame*>(&frame);
        if (!decoded)
            return nullptr;
        const AVFrame& picture = decoded->picture();
        if (picture.format != pixel_format_ || picture.width != context_->width ||
            picture.height != context_->height)
            return nullptr;
        return decoded->shared_planes();
    }

    // The stamp of a picture in the encoder's time base: its own stamp where
    // it has one (then the packets' play times are the stamps' own), else its
    // play time after the first picture's. Stamps only increase; the length
    // is kept for the packet, which encoders leave without one.
    int64_t picture_stamp(const mxcore::properties& props)
    {
        const AVRational base = context_->time_base;
        const AVRational from = time_base_of(props);
        const int64_t own = stamp_of(props, time_stamp_key);
        const double time = props.get_real_value(mxcore::names::play_time, 0.0);
        // Own stamps are absolute, so the start is 0 and a packet's play time is simply its stamp
        // times the base. Without them the first picture's play time becomes the start and stamps
        // count from 0.
        if (!started_time_) {
            start_time_ = own != AV_NOPTS_VALUE && from.num > 0 ? 0.0 : time;
            started_time_ = true;
        }
        // An own stamp of 3003 in 1/90000 becomes 1001 in a base of 1/30000. Without own stamps, a
        // play time of 10.04 after a start of 10.0 gives stamp 1 in a base of 1/25.
        int64_t pts = own != AV_NOPTS_VALUE && from.num > 0
                          ? av_rescale_q(own, from, base)
                          : std::llround((time - start_time_) / av_q2d(base));
        // Two pictures that land on the same stamp, or one that goes back, are moved up: 7 becomes
        // 8 if 7 was used before. The first picture passes unchanged, since open_encoder() sets
        // the limit to the lowest possible value.
        pts = std::max(pts, next_pts_);
        next_pts_ = pts + 1;
        // Kept under the stamp, which is unique because stamps strictly increase. A known duration
        // counts as at least one unit, and an unknown one leaves no entry.
        const double duration = props.get_real_value(mxcore::names::duration, 0.0);
        if (duration > 0.0)
            durations_[pts] = std::max<int64_t>(1, std::llround(duration / av_q2d(base)));
        return pts;
    }

    // Sends a frame (null: the end) and writes the packets that come out.
    void send(AVFrame* frame)
    {
        // From the first call on, even one that only flushes, init() must not take this encoder
        // for a fresh one.
        unused_context_ = false;
        int code = avcodec_send_frame(context_.get(), frame);
        // AVERROR_EOF means the encoder was already told to finish, which is accepted. Since each
        // call below drains the encoder until it wants input, it has room for the next frame.
        if (code < 0 && code != AVERROR_EOF)
            fail(__LINE__, "encoding failed: " + error_text(code));
        // One frame can yield no packet, one or several, because encoders may hold frames back.
        // EAGAIN means that more input is needed, and EOF that the flush is complete.
        for (;;) {
            code = avcodec_receive_packet(context_.get(), packet_.get());
            if (code == AVERROR(EAGAIN) || code == AVERROR_EOF)
                return;
            if (code < 0)
                fail(__LINE__, "encoding failed: " + error_text(code));
            // packet_ is reused for the next packet, so write_packet() has to take its own
            // reference or copy before the unref below.
            write_packet(*packet_);
            av_packet_unref(packet_.get());
        }
    }

    void write_packet(const AVPacket& packet)
    {
        std::size_t extradata_size = 0;
        const uint8_t* extradata = av_packet_get_side_data(&packet, AV_PKT_DATA_NEW_EXTRADATA, &extradata_size);
        // A packet without data or new extradata carries nothing for the stream.
        if (packet.size <= 0 && !extradata)
            return;
        const double tb = av_q2d(context_->time_base);
        int64_t duration = packet.duration;
        // Packets can leave in another order than the pictures went in, so the length is looked up
        // by stamp. A duration set by the encoder wins; the entry is erased either way, which
        // keeps the map from growing with the stream.
        if (const auto found = durations_.find(packet.pts); found != durations_.end()) {
            if (duration <= 0)
                duration = found->second;
            durations_.erase(found);
        }
        // The packet's bytes go on by reference.
        mxbase::ptr_refcount<mxcore::frame_base> out = packet_frame_of(packet);
        // Null means that the bytes could not be taken over by reference, and they are copied
        // instead. A packet with nothing but new extradata gives an empty frame.
        if (!out) {
            auto copy = mxbase::make_ref<mxcore::standard_frame>(std::size_t(std::max(packet.size, 0)));
            if (packet.size > 0)
                std::memcpy(copy->mutable_data(), packet.data, std::size_t(packet.size));
            out = copy;
        }
        if (extradata && extradata_size)
            out->set_property(new_extradata_key, mxbase::make_ref<mxcore::property_binary>(extradata, extradata_size));
        const int64_t pts = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
        out->set_property(mxcore::names::play_time,
                          mxbase::make_ref<mxcore::property_real>(start_time_ + double(pts) * tb));
        out->set_property(mxcore::names::duration, mxbase::make_ref<mxcore::property_real>(double(duration) * tb));
        out->set_property(key_frame_key, mxbase::make_ref<mxcore::property_bool>((packet.flags & AV_PKT_FLAG_KEY) != 0));
        // The decode time is set when it differs from the presentation stamp, as with reordered
        // pictures; its absence means that the two are equal or the decode stamp is unknown.
        if (packet.dts != AV_NOPTS_VALUE && packet.dts != packet.pts)
            out->set_property(decode_time_key,
                              mxbase::make_ref<mxcore::property_real>(start_time_ + double(packet.dts) * tb));
        set_stamps(*out, packet);
        if (mxcore::media_proxy* proxy = get_media_proxy())
            proxy->write_frame(out, out_node);
    }

    // The packet's exact stamps, counted from the same start as its play
    // time, and the samples to drop that the encoder marks on it.
    void set_stamps(mxcore::frame_base& out, const AVPacket& packet) const
    {
        const AVRational base = context_->time_base;
        // The start is turned into units of the time base: 2.0 seconds at 1/48000 give an offset
        // of -96000. Pictures with their own stamps start at 0 and get no offset.
        set_packet_timing(out, packet, base, -std::llround(start_time_ / av_q2d(base)));
    }

    void forward_end(const mxcore::frame_base& end)
    {
        // The incoming frame is const, so a new one carries its signal and all its properties,
        // including a stream error, to the out node.
        auto copy = mxbase::make_ref<mxcore::standard_frame>();
        copy->set_signal(end.get_signal());
        for (const auto& [key, value] : end.get_properties())
            copy->set_property(key, value);
        if (mxcore::media_proxy* proxy = get_media_proxy())
            proxy->write_frame(copy, out_node);
    }

    [[noreturn]] void fail(int line, const std::string& what)
    {
        // Set before raising, so that a further call of process() returns false and does not touch
        // the failed encoder.
        ended_ = true;
        mxmedia::fail_stream(get_media_proxy(), out_node, source_path, line, name() + ": " + what);
    }

    const encoder_entry& entry_;
    const AVCodec* codec_;
    mxbase::ptr_refcount<const mxcore::property> codec_value_;
    mxbase::ptr_refcount<const mxcore::property_fourcc> media_type_;
    mxbase::ptr_refcount<const mxcore::constraint_db> requirements_;
    // The codec parameters of the last input described, and for what.
    mxbase::ptr_refcount<const mxcore::property> parameters_;
    // Input and configuration that context_ was last opened for by output_for(); init() compares
    // both before it takes that encoder over.
    mxcore::properties parameters_input_;
    mxcore::properties parameters_config_;
    // Configuration and input (encoded) to the stream described for them.
    std::map<std::string, mxcore::properties> descriptions_;
    // The context was opened to describe the stream and has coded nothing.
    bool unused_context_ = false;

    codec_context_ptr context_;
    packet_ptr packet_;
    std::unique_ptr<SwrContext, swr_deleter> resampler_;
    std::unique_ptr<AVAudioFifo, fifo_deleter> fifo_;
    // This and the following fields up to picture_size_ are set by open_encoder() and hold for the
    // encoder in context_; an audio encoder leaves the picture fields alone, and a picture encoder
    // the audio ones.
    AVSampleFormat input_format_ = AV_SAMPLE_FMT_S16;
    AVPixelFormat pixel_format_ = AV_PIX_FMT_YUV420P;
    int sample_rate_ = 0;
    int channels_ = 0;
    int frame_samples_ = variable_frame_samples;
    int picture_size_ = 0;
    // For audio the index of the next sample to send, for pictures the lowest stamp the next one
    // may have.
    int64_t next_pts_ = 0;
    // Picture stamp to its length in the time base, until its packet is out.
    std::map<int64_t, int64_t> durations_;
    // In seconds, and meaningful while started_time_ is true. write_packet() adds it to each stamp
    // to get the play time.
    double start_time_ = 0.0;
    bool started_time_ = false;
    bool ended_ = false;
};

} // namespace

const std::vector<encoder_entry>& encoder_table()
{
    // Plugins keep references to these rows, so the table is built once and not changed
    // afterwards. The last two numbers of a row feed get_quality_change() and
    // get_data_mass_change(). A row for an encoder that this libavcodec lacks does no harm until a
    // plugin is made from it, when the constructor raises.
    static const std::vector<encoder_entry> table = {
        // plugin name, encoder, lossless, bit rate?, default bit rate, quality option and range, presets
        {"flac", "flac", true, false, 0, nullptr, 0, 0, nullptr, {}, 1.0f, 0.6f},
        {"ffv1", "ffv1", true, false, 0, nullptr, 0, 0, nullptr, {}, 1.0f, 0.5f},
        {"opus", "libopus", false, true, 128000, nullptr, 0, 0, nullptr, {}, 0.9f, 0.08f},
        {"vorbis", "libvorbis", false, true, 160000, "global_quality", 0, 10, nullptr, {}, 0.9f, 0.1f},
        {"aac", "aac", false, true, 160000, nullptr, 0, 0, nullptr, {}, 0.9f, 0.1f},
        {"mp3", "libmp3lame", false, true, 192000, "global_quality", 0, 9, nullptr, {}, 0.9f, 0.1f},
        {"h264", "libx264", false, true, 0, "crf", 0, 51, "preset",
         {"medium", "ultrafast", "superfast", "veryfast", "faster", "fast", "slow", "slower", "veryslow"}, 0.9f,
         0.02f},
        {"vp8", "libvpx", false, true, 1000000, "crf", 4, 63, "deadline", {"good", "best", "realtime"}, 0.85f, 0.02f},
        {"vp9", "libvpx-vp9", false, true, 0, "crf", 0, 63, "deadline", {"good", "best", "realtime"}, 0.9f, 0.02f},
    };
    return table;
}

// The entry must outlive the plugin returned, so pass a row of encoder_table() and not a
// temporary.
mxbase::ptr_refcount<mxcore::plugin> make_av_encoder(const std::string& db_id, const std::string& graph_id,
                                                     const encoder_entry& entry)
{
    return mxbase::ptr_refcount<mxcore::plugin>(new av_encoder(db_id, graph_id, entry));
}

} // namespace mxav
