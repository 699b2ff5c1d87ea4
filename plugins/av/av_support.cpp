/*
 * Packs libav codec parameters into a byte block that can travel as a binary node property, and
 * rebuilds them with range checks. Both directions walk one field list. Logging goes through a
 * callback installed once per process and a per-thread pointer to the innermost watch, which gets
 * the first error logged on its thread. The remaining functions provide shared codec name values,
 * version and error texts, and planar format lookups.
 */
#include "av_support.h"

#include "mxcore/report.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include "mxcore/property.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <type_traits>

namespace mxav {

namespace {

constexpr uint8_t parameters_tag[8] = {'m', 'x', 'a', 'v', 'p', 'a', 'r', '1'};
// The most extradata a stream may carry: far above any real codec's.
constexpr int64_t max_extradata = 16 * 1024 * 1024;
constexpr int64_t max_dimension = 1 << 16;
constexpr int64_t max_channels = 1024;

// The fields in block order. Reading and writing go through the same list,
// so the two cannot drift apart.
template <typename Visit>
void visit_fields(AVCodecParameters& par, uint64_t& channel_mask, int64_t& channel_order, Visit&& visit)
{
    // The block stores no field names, so adding, removing or moving a line shifts what later
    // fields read. These 29 fields take 232 bytes; with the tag and the extradata size the
    // smallest block is 248.
    visit(par.codec_type, -1, AVMEDIA_TYPE_NB);
    visit(par.codec_id, 0, INT32_MAX);
    visit(par.codec_tag, 0, UINT32_MAX);
    visit(par.format, -1, INT32_MAX);
    visit(par.bit_rate, 0, INT64_MAX);
    visit(par.bits_per_coded_sample, 0, 1024);
    visit(par.bits_per_raw_sample, 0, 1024);
    visit(par.profile, INT32_MIN, INT32_MAX);
    visit(par.level, INT32_MIN, INT32_MAX);
    visit(par.width, 0, max_dimension);
    visit(par.height, 0, max_dimension);
    visit(par.sample_aspect_ratio.num, 0, INT32_MAX);
    visit(par.sample_aspect_ratio.den, 0, INT32_MAX);
    visit(par.field_order, 0, INT32_MAX);
    visit(par.color_range, 0, AVCOL_RANGE_NB);
    visit(par.color_primaries, 0, AVCOL_PRI_NB);
    visit(par.color_trc, 0, AVCOL_TRC_NB);
    visit(par.color_space, 0, AVCOL_SPC_NB);
    visit(par.chroma_location, 0, AVCHROMA_LOC_NB);
    visit(par.video_delay, 0, INT32_MAX);
    visit(channel_order, 0, 3);
    visit(par.ch_layout.nb_channels, 0, max_channels);
    visit(channel_mask, 0, UINT64_MAX);
    visit(par.sample_rate, 0, INT32_MAX);
    visit(par.block_align, 0, INT32_MAX);
    visit(par.frame_size, 0, INT32_MAX);
    visit(par.initial_padding, 0, INT32_MAX);
    visit(par.trailing_padding, 0, INT32_MAX);
    visit(par.seek_preroll, 0, INT32_MAX);
}

void put_int(std::vector<uint8_t>& out, int64_t value)
{
    // Unsigned, so that negative values shift cleanly: -1 becomes eight 0xff bytes, which get_int
    // turns back into -1.
    const auto u = uint64_t(value);
    for (int i = 0; i < 8; ++i)
        out.push_back(uint8_t(u >> (8 * i)));
}

int64_t get_int(const uint8_t* p)
{
    uint64_t u = 0;
    for (int i = 0; i < 8; ++i)
        u |= uint64_t(p[i]) << (8 * i);
    return int64_t(u);
}

} // namespace

std::vector<uint8_t> pack_codec_parameters(const AVCodecParameters& source)
{
    AVCodecParameters par = source;
    // The layout's mask shares a union with other data, so it is read only in native order; any
    // other order is packed as unspecified with just its channel count.
    uint64_t mask = par.ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? par.ch_layout.u.mask : 0;
    int64_t order = par.ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? AV_CHANNEL_ORDER_NATIVE : AV_CHANNEL_ORDER_UNSPEC;
    std::vector<uint8_t> out(std::begin(parameters_tag), std::end(parameters_tag));
    visit_fields(par, mask, order, [&out](auto& field, int64_t, uint64_t) { put_int(out, int64_t(field)); });
    const int64_t extra = par.extradata && par.extradata_size > 0 ? par.extradata_size : 0;
    put_int(out, extra);
    if (extra)
        out.insert(out.end(), par.extradata, par.extradata + extra);
    return out;
}

bool unpack_codec_parameters(const uint8_t* data, std::size_t size, AVCodecParameters& par, std::string& why)
{
    if (!data || size < sizeof parameters_tag || std::memcmp(data, parameters_tag, sizeof parameters_tag) != 0) {
        why = "the codec parameters are not in a known form";
        return false;
    }
    std::size_t at = sizeof parameters_tag;
    uint64_t mask = 0;
    int64_t order = 0;
    bool ok = true;
    // The first failure turns the remaining visits into no-ops. The position moves only after 8
    // bytes are known to be left, so size - at cannot wrap around.
    visit_fields(par, mask, order, [&](auto& field, int64_t low, uint64_t high) {
        if (!ok || size - at < 8) {
            ok = false;
            return;
        }
        const int64_t value = get_int(data + at);
        at += 8;
        using field_type = std::remove_reference_t<decltype(field)>;
        // Only the channel mask has this type. With its top bit set it would read as a negative
        // int64, so it skips the range check.
        if constexpr (std::is_same_v<field_type, uint64_t>) {
            field = field_type(uint64_t(value));
            return;
        }
        // For example, a width of 65536 passes and 65537 fails.
        if (value < low || (high <= uint64_t(INT64_MAX) && value > int64_t(high))) {
            ok = false;
            return;
        }
        field = field_type(value);
    });
    if (!ok || size - at < 8) {
        why = "the codec parameters are damaged";
        return false;
    }
    const int64_t extra = get_int(data + at);
    at += 8;
    // The extradata has to fill the rest of the block exactly, so trailing bytes are refused just
    // like a short block.
    if (extra < 0 || extra > max_extradata || uint64_t(extra) != size - at) {
        why = "the codec parameters' extradata size does not match";
        return false;
    }
    // Saved first, as the uninit call zeroes the layout whose count the visitor has just written.
    const int channels = par.ch_layout.nb_channels;
    av_channel_layout_uninit(&par.ch_layout);
    // A mask counts only when its bits match the channel count: 0x3 with 2 channels gives a native
    // stereo layout, 0x3 with 6 an unspecified layout of 6. With no channels the layout stays
    // empty.
    if (order == AV_CHANNEL_ORDER_NATIVE && mask && av_popcount64(mask) == channels)
        av_channel_layout_from_mask(&par.ch_layout, mask);
    else if (channels > 0) {
        par.ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
        par.ch_layout.nb_channels = channels;
    }
    av_freep(&par.extradata);
    par.extradata_size = 0;
    if (extra > 0) {
        // libavcodec's readers may run past the end of the data, so zeroed padding follows it, not
        // counted in extradata_size. The libav allocator is needed because avcodec_parameters_free
        // releases the buffer.
        par.extradata = static_cast<uint8_t*>(av_mallocz(std::size_t(extra) + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!par.extradata) {
            why = "no memory for the codec parameters";
            return false;
        }
        std::memcpy(par.extradata, data + at, std::size_t(extra));
        par.extradata_size = int(extra);
    }
    return true;
}

codec_parameters_ptr codec_parameters_of(const mxcore::properties& props, std::string& why)
{
    const auto value = props[codec_parameters_key];
    if (!value || value->kind() != mxcore::property::kind_binary) {
        why = "the stream has no codec parameters";
        return nullptr;
    }
    const auto& bytes = static_cast<const mxcore::property_binary&>(*value);
    codec_parameters_ptr par(avcodec_parameters_alloc());
    if (!par || !unpack_codec_parameters(bytes.data(), bytes.size(), *par, why))
        return nullptr;
    return par;
}

mxbase::ptr_refcount<const mxcore::property> codec_value(const std::string& name)
{
    static std::mutex mutex;
    static std::map<std::string, mxbase::ptr_refcount<const mxcore::property>> values;
    const std::lock_guard<std::mutex> lock(mutex);
    // A new name enters an empty reference here, filled just below. Entries are never removed, so
    // later calls with the same name return the same object.
    auto& value = values[name];
    if (!value)
        value = mxbase::make_ref<mxcore::property_string>(name);
    return value;
}

std::string error_text(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

namespace {

thread_local log_error_watch* current_watch = nullptr;

void watching_log(void* context, int level, const char* format, va_list args)
{
    // Lower levels are more severe, so this takes errors and worse. The callback sees messages
    // before the level filter, which is why a watch gets errors even while only fatal ones are
    // printed.
    if (current_watch && level <= AV_LOG_ERROR && current_watch->first_error().empty()) {
        // Formatting uses up a va_list, and the default callback below still needs the original.
        va_list copy;
        va_copy(copy, args);
        char text[512] = {};
        std::vsnprintf(text, sizeof text, format, copy);
        va_end(copy);
        current_watch->note(text);
    }
    av_log_default_callback(context, level, format, args);
}

} // namespace

// Watches form a stack through outer_, so they have to be destroyed in reverse order of creation,
// on the thread that made them.
log_error_watch::log_error_watch() : outer_(current_watch) { current_watch = this; }

log_error_watch::~log_error_watch() { current_watch = outer_; }

void log_error_watch::note(const std::string& text)
{
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ' || line.back() == '.'))
        line.pop_back();
    if (!line.empty())
        first_error_ = line;
}

std::string library_versions()
{
    const std::pair<const char*, unsigned> libraries[] = {{"libavformat", avformat_version()},
                                                         {"libavcodec", avcodec_version()},
                                                         {"libavutil", avutil_version()}};
    std::string text;
    // Minor and micro sit in the two low bytes with the major number above them: 3873636 gives
    // 59.27.100.
    for (const auto& [name, version] : libraries)
        text += std::string(text.empty() ? "" : ", ") + name + " " + std::to_string(version >> 16) + "." +
                std::to_string((version >> 8) & 0xff) + "." + std::to_string(version & 0xff);
    return text;
}

void quiet_libav_log()
{
    static std::once_flag once;
    // The plugins report their own failures, naming the file and the stream;
    // libav's own lines (an encoder refusing a layout while the search tries
    // it, say) print only on the debug channel "av:debug". Errors logged
    // while a log_error_watch lives go to the watch as well.
    std::call_once(once, [] {
        // The channel is looked at just this once; switching it on later does not change the
        // level.
        av_log_set_level(mxcore::ds::is_enabled("av:debug") ? AV_LOG_VERBOSE : AV_LOG_FATAL);
        av_log_set_callback(watching_log);
    });
}

namespace {

struct planar_entry {
    AVPixelFormat format;
    const char* name;
};
// Serves both lookups, so a format or a name must not appear twice. The 10-bit formats are the
// little-endian ones, and their names here lack libav's "le" ending.
constexpr planar_entry planar_entries[] = {
    {AV_PIX_FMT_YUV420P, "yuv420p"},         {AV_PIX_FMT_YUV422P, "yuv422p"},
    {AV_PIX_FMT_YUV444P, "yuv444p"},         {AV_PIX_FMT_GRAY8, "gray"},
    {AV_PIX_FMT_YUV411P, "yuv411p"},         {AV_PIX_FMT_YUV420P10LE, "yuv420p10"},
    {AV_PIX_FMT_YUV422P10LE, "yuv422p10"},   {AV_PIX_FMT_YUV444P10LE, "yuv444p10"},
    {AV_PIX_FMT_GRAY10LE, "gray10"},
};

} // namespace

const char* planar_format_name(AVPixelFormat format)
{
    for (const planar_entry& e : planar_entries)
        if (e.format == format)
            return e.name;
    return nullptr;
}

AVPixelFormat planar_av_format(const std::string& name)
{
    for (const planar_entry& e : planar_entries)
        if (name == e.name)
            return e.format;
    return AV_PIX_FMT_NONE;
}

} // namespace mxav
