// The container exporter: muxes coded (or raw PCM / raw picture) streams into
// the container the output's extension names, with libavformat. libavformat
// writes through an output_file of the platform layer, so nothing is at the
// target until a clean end.
#include "av_frames.h"
#include "av_plugins.h"
#include "av_support.h"
#include "av_time.h"
#include "factories.h"
#include "stream_metadata.h"
#include "subtitle_recoder.h"

#include "media/importer_base.h"
#include "media/plugin_support.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/imgutils.h>
#include <libavutil/mathematics.h>
}

#include "mxbase/es.h"
#include "mxbase/file.h"
#include "mxbase/output_file.h"
#include "mxbase/string.h"
#include "mxbase/url.h"
#include "mxcore/constraint.h"
#include "mxcore/frame.h"
#include "mxcore/ioutil.h"
#include "mxcore/names.h"
#include "mxcore/proxy.h"
#include "mxcore/report.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>
#include <map>

namespace mxav {

namespace {

const char* const source_path = "plugins/av/av_exporter";
constexpr AVRational microseconds{1, 1000000};

// The kinds of stream a container holds, and the in nodes of each: "audio",
// "audio1", ... as many as the configuration's count asks for.
enum class stream_kind { audio, video, subtitle };
constexpr stream_kind stream_kinds[] = {stream_kind::audio, stream_kind::video, stream_kind::subtitle};

const char* kind_name(stream_kind kind)
{
    return kind == stream_kind::audio ? "audio" : kind == stream_kind::video ? "video" : "subtitle";
}

// The configuration key of the count of in nodes of a kind.
const char* count_key(stream_kind kind)
{
    return kind == stream_kind::audio ? "audio-streams" : kind == stream_kind::video ? "video-streams"
                                                                                     : "subtitle-streams";
}

constexpr int64_t max_streams_per_kind = 16;

std::string kind_node(stream_kind kind, int64_t n)
{
    return n == 0 ? std::string(kind_name(kind)) : kind_name(kind) + std::to_string(n);
}

const mxbase::ptr_refcount<const mxcore::property_fourcc>& kind_media_type(stream_kind kind)
{
    static const mxbase::ptr_refcount<const mxcore::property_fourcc> subtitle(
        new mxcore::property_fourcc(mxcore::names::media_subtitle));
    return kind == stream_kind::audio ? mxmedia::audio_media_type()
           : kind == stream_kind::video ? mxmedia::video_media_type()
                                        : subtitle;
}

// The containers by output extension, with the codecs each is offered, in
// order of preference: the first one it takes is what a stream is encoded
// to when it cannot be stored as it comes.
// libavformat has the last word (avformat_query_codec) where it knows.
struct container {
    const char* suffix;
    const char* format;
    std::vector<const char*> audio;
    std::vector<const char*> video;
    std::vector<const char*> subtitle;
};

const std::vector<container>& containers()
{
    static const std::vector<const char*> matroska_audio = {
        "flac", "opus", "vorbis", "aac", "mp3", "alac", "ac3", "pcm_s16le", "pcm_s24le", "pcm_s32le", "pcm_f32le",
        "pcm_f64le", "pcm_u8"};
    static const std::vector<const char*> matroska_video = {"h264", "ffv1", "vp9", "vp8", "hevc", "av1", "mpeg4",
                                                            "theora"};
    static const std::vector<const char*> mp4_audio = {"aac", "mp3", "alac", "ac3", "opus"};
    static const std::vector<const char*> mp4_video = {"h264", "hevc", "mpeg4", "av1", "vp9"};
    static const std::vector<const char*> ogg_audio = {"vorbis", "opus", "flac", "speex"};
    // Text subtitles a container does not hold are recoded into one it does
    // (subtitle_target, subtitle_recoder).
    static const std::vector<const char*> matroska_subtitle = {
        "subrip", "ass", "ssa", "webvtt", "mov_text", "text", "dvd_subtitle", "hdmv_pgs_subtitle", "dvb_subtitle"};
    static const std::vector<const char*> mp4_subtitle = {"mov_text", "subrip", "ass", "ssa", "webvtt", "text"};
    static const std::vector<container> list = {
        {"mkv", "matroska", matroska_audio, matroska_video, matroska_subtitle},
        {"mka", "matroska", matroska_audio, {}, {}},
        {"webm", "webm", {"opus", "vorbis"}, {"vp9", "vp8", "av1"}, {"webvtt", "subrip", "ass", "mov_text", "text"}},
        {"mp4", "mp4", mp4_audio, mp4_video, mp4_subtitle},
        {"m4a", "mp4", mp4_audio, {}, {}},
        {"mov", "mov", mp4_audio, mp4_video, mp4_subtitle},
        {"ogg", "ogg", ogg_audio, {"theora"}, {}},
        {"oga", "ogg", ogg_audio, {}, {}},
        {"opus", "ogg", {"opus"}, {}, {}},
        {"flac", "flac", {"flac"}, {}, {}},
        {"mp3", "mp3", {"mp3"}, {}, {}},
        {"aac", "adts", {"aac"}, {}, {}},
        {"wav", "wav", {"pcm_s16le", "pcm_s24le", "pcm_s32le", "pcm_f32le", "pcm_f64le", "pcm_u8"}, {}, {}},
    };
    return list;
}

// The container of an extension (without the dot, any case), null when unknown.
const container* container_of_suffix(std::string suffix)
{
    std::transform(suffix.begin(), suffix.end(), suffix.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    for (const container& c : containers())
        if (suffix == c.suffix && av_guess_format(c.format, nullptr, nullptr))
            return &c;
    return nullptr;
}

// The container of an output path by its extension, null when unknown.
const container* container_of_path(const std::string& path)
{
    const std::size_t dot = path.find_last_of("./\\");
    if (dot == std::string::npos || path[dot] != '.')
        return nullptr;
    return container_of_suffix(path.substr(dot + 1));
}

// The codec text subtitles become in a container that does not hold them as
// they are: the first text codec it holds (mov_text in MP4, SubRip in
// Matroska, WebVTT in WebM); AV_CODEC_ID_NONE when it holds them or holds no text.
AVCodecID subtitle_target(const AVOutputFormat* format, AVCodecID input)
{
    if (!format || !is_text_subtitle(input) || avformat_query_codec(format, input, FF_COMPLIANCE_NORMAL) == 1 ||
        !avcodec_find_decoder(input))
        return AV_CODEC_ID_NONE;
    for (const AVCodecID target : {AV_CODEC_ID_MOV_TEXT, AV_CODEC_ID_SUBRIP, AV_CODEC_ID_WEBVTT, AV_CODEC_ID_ASS})
        if (avformat_query_codec(format, target, FF_COMPLIANCE_NORMAL) == 1 && avcodec_find_encoder(target))
            return target;
    return AV_CODEC_ID_NONE;
}

std::vector<std::string> codecs_taken(const container& c, stream_kind kind)
{
    const AVOutputFormat* format = av_guess_format(c.format, nullptr, nullptr);
    std::vector<std::string> names;
    const auto& list = kind == stream_kind::audio ? c.audio : kind == stream_kind::video ? c.video : c.subtitle;
    for (const char* name : list) {
        const AVCodecDescriptor* desc = avcodec_descriptor_get_by_name(name);
        if (desc && format &&
            (avformat_query_codec(format, desc->id, FF_COMPLIANCE_NORMAL) != 0 ||
             subtitle_target(format, desc->id) != AV_CODEC_ID_NONE))
            names.emplace_back(name);
    }
    return names;
}

// The PCM codec of a raw stream's layout.
AVCodecID pcm_codec(const mxcore::properties& props)
{
    const bool is_float = props.get_string_value(mxcore::names::sample_format, "int") == "float";
    switch (props.get_int_value(mxcore::names::bit_depth, 0)) {
    case 8: return AV_CODEC_ID_PCM_U8;
    case 16: return AV_CODEC_ID_PCM_S16LE;
    case 24: return AV_CODEC_ID_PCM_S24LE;
    case 32: return is_float ? AV_CODEC_ID_PCM_F32LE : AV_CODEC_ID_PCM_S32LE;
    case 64: return is_float ? AV_CODEC_ID_PCM_F64LE : AV_CODEC_ID_NONE;
    default: return AV_CODEC_ID_NONE;
    }
}

// The layout of a PCM codec name the exporter stores.
bool pcm_layout(const std::string& name, int64_t& bits, bool& is_float)
{
    is_float = name == "pcm_f32le" || name == "pcm_f64le";
    bits = name == "pcm_u8" ? 8 : name == "pcm_s16le" ? 16 : name == "pcm_s24le" ? 24 : name == "pcm_f64le" ? 64 : 32;
    return name == "pcm_u8" || name == "pcm_s16le" || name == "pcm_s24le" || name == "pcm_s32le" || is_float;
}

bool is_raw(const mxcore::properties& props, stream_kind kind)
{
    return kind != stream_kind::subtitle &&
           props.is_present(kind == stream_kind::video ? mxcore::names::pixel_format : mxcore::names::bit_depth);
}

// libavformat's write callback takes const bytes from version 61 on.
#if LIBAVFORMAT_VERSION_MAJOR >= 61
using packet_bytes = const uint8_t*;
#else
using packet_bytes = uint8_t*;
#endif

constexpr int io_buffer_size = 1 << 16;

struct output_stream {
    std::string node;
    stream_kind kind = stream_kind::audio;
    // Whether a packet of data was written: an audio or video stream
    // without one would be a stream lost in silence.
    bool has_packets = false;
    AVStream* stream = nullptr;
    // Text subtitles recoded for the container, null when copied.
    std::shared_ptr<subtitle_recoder> recoder;
    bool raw_audio = false;
    int block = 0;
    int sample_rate = 0;
    double last_time = -1e300;
    bool ended = false;
    // Added to the stamps: Matroska counts an Opus stream's blocks from its
    // codec delay, so the priming starts at 0 rather than before.
    int64_t delay_shift = 0;
};

// What the configuration asks of a stream: a format the converters give
// before the encoder, or a setting of the encoder (the stream carries it).
struct stream_setting {
    const char* config_key;
    const char* stream_key;
    bool video;
    bool encoder; // false: a format, also asked of raw PCM stored as it comes
    mxbase::ptr_refcount<mxcore::constraint> (*constraint)();
};

mxbase::ptr_refcount<mxcore::constraint> positive_int()
{
    return mxbase::make_ref<mxcore::constraint_range_int>(1, INT32_MAX);
}
mxbase::ptr_refcount<mxcore::constraint> any_int()
{
    return mxbase::make_ref<mxcore::constraint_range_int>(0, INT32_MAX);
}
mxbase::ptr_refcount<mxcore::constraint> any_string() { return mxbase::make_ref<mxcore::constraint_string>(); }

const std::vector<stream_setting>& stream_settings()
{
    static const std::vector<stream_setting> list = {
        {mxcore::names::sample_rate, mxcore::names::sample_rate, false, false, positive_int},
        {mxcore::names::channel_count, mxcore::names::channel_count, false, false, positive_int},
        {mxcore::names::width, mxcore::names::width, true, false, positive_int},
        {mxcore::names::height, mxcore::names::height, true, false, positive_int},
        // A constant rate: a frame rate converter places the pictures.
        {mxcore::names::frame_rate_num, mxcore::names::frame_rate_num, true, false, positive_int},
        {mxcore::names::frame_rate_den, mxcore::names::frame_rate_den, true, false, positive_int},
        {"audio-bit-rate", "bit-rate", false, true, positive_int},
        {"video-bit-rate", "bit-rate", true, true, positive_int},
        {"audio-quality", "quality", false, true, any_int},
        {"video-quality", "quality", true, true, any_int},
        {"audio-preset", "preset", false, true, any_string},
        {"video-preset", "preset", true, true, any_string},
    };
    return list;
}

class av_exporter : public mxcore::media, public mxmedia::exporter_counts {
public:
    av_exporter(const std::string& db_id, const std::string& graph_id) : mxcore::media(db_id, graph_id)
    {
        set_info_value(mxcore::names::interface_type, mxcore::names::interface_exporter);
        set_configuration_constraint(mxcore::names::url, new mxcore::constraint_string);
        set_configuration_constraint(mxcore::names::overwrite, new mxcore::constraint_bool);
        set_configuration_constraint(container_key, new mxcore::constraint_string);
        set_configuration_constraint(audio_codec_key, new mxcore::constraint_string);
        set_configuration_constraint(video_codec_key, new mxcore::constraint_string);
        for (const stream_setting& setting : stream_settings())
            set_configuration_constraint(setting.config_key, setting.constraint());
        for (const stream_kind kind : stream_kinds)
            set_configuration_constraint(count_key(kind), new mxcore::constraint_range_int(0, max_streams_per_kind));
        set_required_configuration({mxcore::names::url});
        add_in_node(kind_node(stream_kind::audio, 0));
        add_in_node(kind_node(stream_kind::video, 0));
        update();
    }

    ~av_exporter() override { discard(); }

    // The first free node of the offered stream's kind, whatever its codec
    // ("" when every node of the kind is taken, or the container holds none).
    std::string select_in_node(const mxcore::properties& offered) const override
    {
        const auto type = offered[mxcore::names::media_type];
        stream_kind kind = stream_kind::audio;
        for (const stream_kind k : stream_kinds)
            if (type && *type == *kind_media_type(k))
                kind = k;
        for (int64_t n = 0; n < max_streams_per_kind; ++n) {
            const mxcore::in_media_node* node = get_in_node_const(kind_node(kind, n));
            if (!node)
                break;
            if (!node->is_connected())
                return node->get_id();
        }
        return std::string();
    }

    // Only a source's coded stream may be taken as it comes ("coded"): a
    // stream an encoder of the graph made, or a raw one, is taken as the
    // "encoded" (or "raw") group asks, so that the search inserts the
    // encoder the container is to get, not any whose codec it holds.
    std::vector<mxcore::properties> evaluate_in_node(const std::string& in, const mxcore::properties& offered,
                                                     unsigned flags) override
    {
        mxcore::in_media_node* node = get_in_node(in);
        if (!node)
            return {mxcore::properties()};
        node->set_evaluation(offered);
        mxcore::in_media_node::group_map groups = node->get_active_requirement_groups();
        const bool source_coded = offered.is_present(codec_key) && !offered.get_bool_value(encoded_key, false);
        if (!source_coded && groups.count("encoded"))
            groups.erase("coded");
        return unmet_requirements(groups, offered, flags);
    }

    void update() override
    {
        const std::string url = get_configuration().get_string_value(mxcore::names::url, std::string());
        const container* format = url.empty() ? nullptr : configured_container();
        if (!url.empty() && !format)
            fail_config(__LINE__, "'" + mxbase::url_without_password(url) +
                                      "': no container for this extension (mkv, mka, webm, mp4, m4a, mov, ogg, "
                                      "oga, opus, flac, wav)");
        for (const stream_kind kind : stream_kinds) {
            // One node of audio and video unless configured; subtitles only
            // where a container can hold them.
            const int64_t wanted = get_configuration().get_int_value(count_key(kind), kind == stream_kind::subtitle
                                                                                          ? (format ? 1 : 0)
                                                                                          : 1);
            for (int64_t n = 0; n < max_streams_per_kind; ++n) {
                const std::string node = kind_node(kind, n);
                mxcore::in_media_node::group_map groups;
                if (format)
                    groups = groups_for(*format, kind, node);
                if (n >= wanted || (format && groups.empty())) {
                    if (get_in_node_const(node))
                        remove_in_node(node);
                    continue;
                }
                add_in_node(node);
                set_requirement_groups(node, groups);
            }
        }
    }

    bool init() override
    {
        reset_counts();
        discard();
        std::string why;
        if (open_output(why))
            return true;
        discard();
        mxcore::report(source_path, __LINE__, report_category, 3, mxcore::severity_error, "%s: %s", name().c_str(),
                       why.c_str());
        return false;
    }

    bool process() override
    {
        mxcore::media_proxy* proxy = get_media_proxy();
        if (!proxy || done_)
            return false;
        if (!context_) {
            std::string why;
            if (!open_output(why))
                fail(__LINE__, why);
        }
        // Read the stream that is furthest behind, so the packets go out in
        // time order and no stream waits on another one's buffer.
        output_stream* next = nullptr;
        for (output_stream& s : streams_)
            if (!s.ended && (!next || s.last_time < next->last_time))
                next = &s;
        if (!next) {
            commit();
            return false;
        }
        mxbase::ptr_refcount<const mxcore::frame_base> frame = proxy->read_frame_const(next->node);
        if (!frame) {
            done_ = true;
            discard();
            return false;
        }
        if (frame->get_signal() == mxcore::frame_signal_end_of_stream) {
            if (const auto error = frame->get_properties()[mxcore::names::stream_error])
                fail(__LINE__, "the input failed: " + error->to_string());
            next->ended = true;
            // The last stream's end completes the file at once: a controller
            // may stop the plugin once every input it reads has ended.
            if (std::all_of(streams_.begin(), streams_.end(), [](const output_stream& s) { return s.ended; })) {
                commit();
                return false;
            }
            return true;
        }
        if (frame->is_data() && (frame->data_size() > 0 || frame->get_properties().is_present(new_extradata_key))) {
            write_packet(*next, *frame);
            count_frame(*frame, get_in_node_const(next->node)->get_input_props());
        }
        return true;
    }

private:
    static constexpr const char* container_key = "container";
    static constexpr const char* audio_codec_key = "audio-codec";
    static constexpr const char* video_codec_key = "video-codec";

    std::string name() const { return "av exporter '" + get_id() + "'"; }

    // The requirement groups of one in node: "coded" takes the codecs the
    // container takes (or the configured one), "raw" raw PCM for containers
    // that store PCM when no other codec is configured.
    mxcore::in_media_node::group_map groups_for(const container& format, stream_kind kind, const std::string& node_name)
    {
        const bool video = kind == stream_kind::video;
        mxcore::in_media_node::group_map groups;
        std::vector<std::string> names = codecs_taken(format, kind);
        if (names.empty())
            return groups;
        const char* key = video ? video_codec_key : audio_codec_key;
        const bool subtitle = kind == stream_kind::subtitle;
        // Subtitles are copied (text recoded where the container needs it).
        const std::string configured = subtitle ? std::string() : get_configuration().get_string_value(key, std::string());
        const bool copy = configured == "copy";
        if (!configured.empty() && !copy && std::find(names.begin(), names.end(), configured) == names.end())
            fail_config(__LINE__, "'." + std::string(format.suffix) + "' files cannot hold " + (video ? "video" : "audio") +
                                      " codec '" + configured + "'");
        // What the configuration asks of this stream.
        std::vector<std::pair<const char*, mxbase::ptr_refcount<const mxcore::property>>> formats, settings;
        for (const stream_setting& setting : stream_settings()) {
            const auto value = get_configuration()[setting.config_key];
            if (!value || subtitle || setting.video != video)
                continue;
            (setting.encoder ? settings : formats).emplace_back(setting.stream_key, value);
        }
        const bool encoder_settings = !settings.empty();
        const bool as_it_comes = configured.empty() && formats.empty() && !encoder_settings;
        const auto type = kind_media_type(kind);
        const auto pin = [](mxcore::constraint_db& group, const char* stream_key,
                            const mxbase::ptr_refcount<const mxcore::property>& value) {
            group.set_constraint(stream_key, mxbase::make_ref<mxcore::constraint_equal>(value));
        };
        // Once the output is started, its stream's values are required too.
        const auto started = started_with_.find(node_name);
        const auto pin_started = [&](mxcore::constraint_db& group) {
            if (started != started_with_.end())
                for (const auto& [pinned_key, value] : started->second)
                    group.set_constraint(pinned_key, mxbase::make_ref<mxcore::constraint_equal>(value));
        };
        // As it comes: any codec the container takes, when nothing asks for
        // another codec, format or encoder.
        if (copy || as_it_comes) {
            auto coded = mxbase::make_ref<mxcore::constraint_db>();
            coded->set_constraint(mxcore::names::media_type, mxbase::make_ref<mxcore::constraint_equal>(type));
            std::vector<mxbase::ptr_refcount<const mxcore::property>> values;
            for (const std::string& n : names)
                values.push_back(codec_value(n));
            coded->set_constraint(codec_key, mxbase::make_ref<mxcore::constraint_one_of>(values));
            pin_started(*coded);
            groups["coded"] = coded;
        }
        // Encoded to the configured codec, else to the container's first.
        const std::string wanted = copy || configured.empty() ? names.front() : configured;
        const bool pcm_wanted = wanted.rfind("pcm_", 0) == 0;
        if (!subtitle && !copy && !pcm_wanted) {
            auto encoded = mxbase::make_ref<mxcore::constraint_db>();
            encoded->set_constraint(mxcore::names::media_type, mxbase::make_ref<mxcore::constraint_equal>(type));
            pin(*encoded, codec_key, codec_value(wanted));
            pin(*encoded, encoded_key, mxbase::make_ref<mxcore::property_bool>(true));
            for (const auto& [stream_key, value] : formats)
                pin(*encoded, stream_key, value);
            for (const auto& [stream_key, value] : settings)
                pin(*encoded, stream_key, value);
            pin_started(*encoded);
            groups["encoded"] = encoded;
        }
        const bool pcm = kind == stream_kind::audio && std::find(names.begin(), names.end(), "pcm_s16le") != names.end();
        const bool pcm_configured = configured.rfind("pcm_", 0) == 0;
        if (pcm && (as_it_comes || copy || (pcm_configured && !encoder_settings))) {
            // Raw PCM is stored as it comes; a configured PCM codec pins its
            // layout and takes the formats asked for.
            auto raw = mxbase::make_ref<mxcore::constraint_db>();
            raw->set_constraint(mxcore::names::media_type, mxbase::make_ref<mxcore::constraint_equal>(type));
            int64_t bits = 0;
            bool is_float = false;
            if (pcm_configured && pcm_layout(configured, bits, is_float)) {
                raw->set_constraint(mxcore::names::bit_depth,
                                    mxbase::make_ref<mxcore::constraint_equal>(new mxcore::property_int(bits)));
                raw->set_constraint(mxcore::names::sample_format,
                                    mxbase::make_ref<mxcore::constraint_equal>(
                                        new mxcore::property_string(is_float ? "float" : "int")));
            } else {
                raw->set_constraint(mxcore::names::bit_depth,
                                    mxbase::make_ref<mxcore::constraint_one_of>(
                                        std::vector<mxbase::ptr_refcount<const mxcore::property>>{
                                            new mxcore::property_int(16), new mxcore::property_int(24),
                                            new mxcore::property_int(32), new mxcore::property_int(8),
                                            new mxcore::property_int(64)}));
            }
            for (const auto& [stream_key, value] : formats)
                pin(*raw, stream_key, value);
            pin_started(*raw);
            groups["raw"] = raw;
        }
        // Unchanged groups keep their objects: compare by content.
        for (auto& [group_name, group] : groups) {
            const mxcore::in_media_node* node = get_in_node_const(node_name);
            if (!node)
                continue;
            const auto& old = node->get_active_requirement_groups();
            const auto found = old.find(group_name);
            if (found != old.end() && same_requirements(found->second.get(), group.get()))
                group = found->second;
        }
        return groups;
    }

    // The container the configuration names ("container", an extension such
    // as "mkv", for a url without one), else the url's extension; null when
    // neither names a known one.
    const container* configured_container() const
    {
        const std::string name = get_configuration().get_string_value(container_key, std::string());
        if (!name.empty())
            return container_of_suffix(name);
        const std::string url = get_configuration().get_string_value(mxcore::names::url, std::string());
        const std::string path = mxcore::ioutil::file_path_of_url(url);
        return container_of_path(path.empty() ? url : path);
    }

    bool open_output(std::string& why)
    {
        if (!started_with_.empty()) {
            started_with_.clear();
            update();
        }
        done_ = false;
        wrote_data_ = false;
        streams_.clear();
        const std::string url = get_configuration().get_string_value(mxcore::names::url, std::string());
        target_ = mxcore::ioutil::file_path_of_url(url);
        if (target_.empty())
            target_ = mxbase::url_without_password(url);
        if (url.empty()) {
            why = "no url configured";
            return false;
        }
        const container* chosen = configured_container();
        const AVOutputFormat* format = chosen ? av_guess_format(chosen->format, nullptr, nullptr) : nullptr;
        if (!format) {
            why = "'" + target_ + "': no container for this extension";
            return false;
        }
        AVFormatContext* context = nullptr;
        if (avformat_alloc_output_context2(&context, format, nullptr, nullptr) < 0 || !context) {
            why = "no memory for the muxer";
            return false;
        }
        context_ = context;
        for (const stream_kind kind : stream_kinds) {
            for (int64_t n = 0; n < max_streams_per_kind; ++n) {
                const std::string node = kind_node(kind, n);
                const mxcore::in_media_node* in = get_in_node_const(node);
                if (!in || !in->is_connected())
                    continue;
                if (!add_stream(node, in->get_input_props(), kind, why))
                    return false;
            }
        }
        for (const output_stream& s : streams_)
            apply_tags(get_in_node_const(s.node)->get_input_props(), *context_);
        if (streams_.empty()) {
            why = "no stream is connected";
            return false;
        }
        if (!mxmedia::open_url_output(file_, url, why))
            return false;
        io_error_.clear();
        const bool stream = file_.is_stream();
        auto* buffer = static_cast<unsigned char*>(av_malloc(io_buffer_size));
        context_->pb = buffer ? avio_alloc_context(buffer, io_buffer_size, 1, this, nullptr, &write_bytes,
                                                   stream ? nullptr : &seek_to)
                              : nullptr;
        if (!context_->pb) {
            av_free(buffer);
            why = "no memory for the muxer";
            return false;
        }
        AVDictionary* options = nullptr;
        if (stream) {
            // A stream cannot go back: the muxers write their streamable
            // form (Matroska without cues, MP4 in fragments).
            context_->pb->seekable = 0;
            const std::string_view name = context_->oformat->name;
            if (name == "mp4" || name == "mov")
                av_dict_set(&options, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
        }
        // Bit-exact: no random segment ids, times of day or library versions
        // in the file, so that the same job always writes the same bytes.
        context_->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_BITEXACT;
        keep_stream_starts(*context_);
        const int code = avformat_write_header(context_, &options);
        av_dict_free(&options);
        if (code < 0) {
            why = "'" + target_ + "': cannot write the header: " + error_text(code);
            return false;
        }
        pin_started_streams();
        return true;
    }

    // Matroska stores an encoder's priming as a delay of its own (Opus) or
    // before the stream's start; libavformat would otherwise shift every
    // stream by the priming, moving the pictures off the source's start.
    // The shift of an Opus stream's stamps in Matroska: its priming, in the
    // stream's time base (which the muxer sets with the header).
    int64_t codec_delay_shift(const AVStream& stream) const
    {
        const std::string_view format = context_->oformat->name;
        const AVCodecParameters& par = *stream.codecpar;
        if ((format != "matroska" && format != "webm") || par.codec_id != AV_CODEC_ID_OPUS ||
            par.initial_padding <= 0)
            return 0;
        return av_rescale_q(par.initial_padding, AVRational{1, 48000}, stream.time_base);
    }

    static void keep_stream_starts(AVFormatContext& context)
    {
        const std::string_view format = context.oformat->name;
        if (format == "matroska" || format == "webm")
            context.avoid_negative_ts = AVFMT_AVOID_NEG_TS_DISABLED;
    }

    // The streams are written in the format the header gives to the end of
    // the file: a chain built again during the run (a source whose format
    // changed) must deliver it, so the in nodes now require it.
    void pin_started_streams()
    {
        started_with_.clear();
        for (const output_stream& s : streams_) {
            const mxcore::properties& input = get_in_node_const(s.node)->get_input_props();
            mxcore::properties pinned;
            for (const char* key : {codec_key, mxcore::names::sample_rate, mxcore::names::channel_count,
                                    mxcore::names::width, mxcore::names::height, mxcore::names::bit_depth,
                                    mxcore::names::sample_format})
                if (const auto value = input[key])
                    pinned.set(key, value);
            started_with_[s.node] = pinned;
        }
        update();
    }

    bool add_stream(const std::string& node, const mxcore::properties& input, stream_kind kind, std::string& why)
    {
        const bool video = kind == stream_kind::video;
        const container* chosen = configured_container();
        output_stream s;
        s.node = node;
        s.delay_shift = INT64_MIN;
        s.kind = kind;
        codec_parameters_ptr par;
        if (is_raw(input, kind)) {
            par.reset(avcodec_parameters_alloc());
            if (video) {
                why = "node '" + node + "': raw pictures cannot be muxed; encode them first";
                return false;
            }
            par->codec_type = AVMEDIA_TYPE_AUDIO;
            par->codec_id = pcm_codec(input);
            par->sample_rate = int(input.get_int_value(mxcore::names::sample_rate, 0));
            const int channels = int(input.get_int_value(mxcore::names::channel_count, 0));
            const uint64_t mask = uint64_t(input.get_int_value(mxcore::names::channel_mask, 0));
            if (mask && av_popcount64(mask) == channels)
                av_channel_layout_from_mask(&par->ch_layout, mask);
            else
                av_channel_layout_default(&par->ch_layout, channels);
            const int bits = int(input.get_int_value(mxcore::names::bit_depth, 0));
            par->bits_per_coded_sample = bits;
            par->block_align = channels * bits / 8;
            if (par->codec_id == AV_CODEC_ID_NONE || par->sample_rate <= 0 || channels <= 0) {
                why = "node '" + node + "': the raw audio has no usable layout";
                return false;
            }
            s.raw_audio = true;
            s.block = par->block_align;
            s.sample_rate = par->sample_rate;
        } else {
            par = codec_parameters_of(input, why);
            if (!par) {
                why = "node '" + node + "': " + why;
                return false;
            }
        }
        const std::vector<std::string> taken = chosen ? codecs_taken(*chosen, kind) : std::vector<std::string>();
        if (std::find(taken.begin(), taken.end(), avcodec_get_name(par->codec_id)) == taken.end()) {
            why = "node '" + node + "': '" + context_->oformat->name + "' cannot hold codec '" +
                  avcodec_get_name(par->codec_id) + "'";
            return false;
        }
        if (const AVCodecID target = subtitle_target(context_->oformat, par->codec_id); target != AV_CODEC_ID_NONE) {
            codec_parameters_ptr recoded(avcodec_parameters_alloc());
            s.recoder = std::make_shared<subtitle_recoder>();
            if (!recoded || !s.recoder->open(*par, target, *recoded, why)) {
                why = "node '" + node + "': " + (recoded ? why : std::string("no memory for a stream"));
                return false;
            }
            par = std::move(recoded);
        }
        if (video)
            apply_color(input, *par);
        s.stream = avformat_new_stream(context_, nullptr);
        if (!s.stream || avcodec_parameters_copy(s.stream->codecpar, par.get()) < 0) {
            why = "no memory for a stream";
            return false;
        }
        s.stream->codecpar->codec_tag = 0;
        // The stream's own time base where the input has one: the muxer
        // takes it as a hint and the stamps rescale exactly.
        const AVRational base = time_base_of(input);
        s.stream->time_base = base.num > 0 ? base : microseconds;
        apply_stream_metadata(input, *s.stream);
        if (video) {
            const int64_t num = input.get_int_value(mxcore::names::frame_rate_num, 0);
            const int64_t den = input.get_int_value(mxcore::names::frame_rate_den, 0);
            if (num > 0 && den > 0 && num <= INT32_MAX && den <= INT32_MAX)
                s.stream->avg_frame_rate = AVRational{int(num), int(den)};
        }
        streams_.push_back(s);
        return true;
    }

    void write_packet(output_stream& s, const mxcore::frame_base& frame)
    {
        const mxcore::properties& props = frame.get_properties();
        if (frame.data_size() > std::size_t(INT32_MAX))
            fail(__LINE__, "a packet too large to mux");
        // A demuxer's or an encoder's packet is muxed from its own bytes.
        packet_ptr packet(av_packet_alloc());
        if (!packet || !packet_bytes_of(frame, *packet))
            fail(__LINE__, "no memory for a packet");
        if (frame.data_size())
            s.has_packets = true;
        if (const auto extra = props[new_extradata_key]; extra && extra->kind() == mxcore::property::kind_binary) {
            const auto& bytes = static_cast<const mxcore::property_binary&>(*extra);
            uint8_t* side = av_packet_new_side_data(packet.get(), AV_PKT_DATA_NEW_EXTRADATA, bytes.size());
            if (!side)
                fail(__LINE__, "no memory for a packet");
            std::memcpy(side, bytes.data(), bytes.size());
        }
        const double time = props.get_real_value(mxcore::names::play_time, s.last_time > -1e299 ? s.last_time : 0.0);
        double duration = props.get_real_value(mxcore::names::duration, 0.0);
        if (s.raw_audio) {
            if (frame.data_size() % std::size_t(s.block) != 0)
                fail(__LINE__, mxbase::string_with_format("node '%s': a frame of %zu bytes is not whole samples",
                                                          s.node.c_str(), frame.data_size()));
            duration = double(frame.data_size() / std::size_t(s.block)) / s.sample_rate;
        }
        const double decode = props.get_real_value(decode_time_key, time);
        const auto to_base = [&s](double seconds) {
            return av_rescale_q(std::llround(seconds * 1e6), microseconds, s.stream->time_base);
        };
        if (!apply_packet_timing(props, *packet, s.stream->time_base)) {
            packet->pts = to_base(time);
            packet->dts = to_base(decode);
        }
        if (s.delay_shift == INT64_MIN)
            s.delay_shift = codec_delay_shift(*s.stream);
        for (int64_t* stamp : {&packet->pts, &packet->dts})
            if (*stamp != AV_NOPTS_VALUE)
                *stamp += s.delay_shift;
        packet->duration = to_base(duration);
        if (props.get_bool_value(key_frame_key, s.raw_audio))
            packet->flags |= AV_PKT_FLAG_KEY;
        packet->stream_index = s.stream->index;
        s.last_time = std::max(s.last_time, decode);
        if (s.recoder) {
            std::string why;
            if (!s.recoder->recode(*packet, why))
                fail(__LINE__, "node '" + s.node + "': " + why);
            if (packet->size == 0)
                return;
        }
        wrote_data_ = wrote_data_ || frame.data_size() > 0;
        const int code = av_interleaved_write_frame(context_, packet.get());
        if (code < 0)
            fail(__LINE__, "'" + target_ + "': cannot write a packet: " + error_text(code));
    }

    void commit()
    {
        done_ = true;
        // A container without a single packet of data is no media file to
        // its readers (a Matroska file without a cluster does not open).
        if (!wrote_data_)
            fail(__LINE__, "'" + target_ + "': the streams are empty, no media file is written");
        for (const output_stream& s : streams_)
            if (!s.has_packets && s.kind != stream_kind::subtitle)
                fail(__LINE__, "'" + target_ + "': the stream of in node '" + s.node +
                                   "' got no data, so the file is not written");
        int code = av_write_trailer(context_);
        if (code >= 0) {
            avio_flush(context_->pb);
            code = context_->pb->error;
        }
        if (!io_error_.empty())
            fail(__LINE__, io_error_);
        if (code < 0)
            fail(__LINE__, "'" + target_ + "': cannot complete the file: " + error_text(code));
        close_muxer();
        std::string why;
        if (!file_.commit(get_configuration().get_bool_value(mxcore::names::overwrite, false), why))
            fail(__LINE__, why);
        mark_stream_ended();
    }

    // libavformat's writes, at the output file's position.
    static int write_bytes(void* opaque, packet_bytes data, int size)
    {
        auto* self = static_cast<av_exporter*>(opaque);
        if (!self->io_error_.empty() || !self->file_.write(data, std::size_t(size), self->io_error_))
            return AVERROR(EIO);
        return size;
    }

    static int64_t seek_to(void* opaque, int64_t offset, int whence)
    {
        auto* self = static_cast<av_exporter*>(opaque);
        const int64_t size = int64_t(self->file_.size());
        if (whence & AVSEEK_SIZE)
            return size;
        int64_t position = offset;
        switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET: break;
        case SEEK_CUR: position += int64_t(self->file_.position()); break;
        case SEEK_END: position += size; break;
        default: return AVERROR(EINVAL);
        }
        if (position < 0)
            return AVERROR(EINVAL);
        self->file_.seek(uint64_t(position));
        return position;
    }

    // Frees the muxer and its I/O context (the file stays open).
    void close_muxer()
    {
        if (!context_)
            return;
        if (context_->pb) {
            av_freep(&context_->pb->buffer);
            avio_context_free(&context_->pb);
        }
        avformat_free_context(context_);
        context_ = nullptr;
    }

    // Closes the muxer and removes the unfinished file.
    void discard()
    {
        close_muxer();
        file_.discard();
    }

    [[noreturn]] void fail(int line, const std::string& what)
    {
        done_ = true;
        discard();
        mxcore::report(source_path, line, report_category, 3, mxcore::severity_error, "%s: %s", name().c_str(),
                       what.c_str());
        mxbase::es::call::raise(source_path, line, "%s: %s", name().c_str(), what.c_str());
    }

    [[noreturn]] void fail_config(int line, const std::string& what)
    {
        mxcore::report(source_path, line, report_category, 3, mxcore::severity_error, "%s: %s", name().c_str(),
                       what.c_str());
        mxbase::es::arg::raise(source_path, line, "%s: %s", name().c_str(), what.c_str());
    }

    AVFormatContext* context_ = nullptr;
    std::vector<output_stream> streams_;
    // Per in node, the values its stream was started with (pin_started_streams).
    std::map<std::string, mxcore::properties> started_with_;
    std::string target_;
    mxbase::fileutil::output_file file_;
    std::string io_error_; // the first failed write: the system's reason
    bool done_ = false;
    bool wrote_data_ = false; // a packet with data was muxed
};

} // namespace

plugin_ptr make_av_exporter(const std::string& db_id, const std::string& graph_id)
{
    return plugin_ptr(new av_exporter(db_id, graph_id));
}

} // namespace mxav
