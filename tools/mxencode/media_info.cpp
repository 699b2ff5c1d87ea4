/*
 * Turns the property sets of a source's streams into plain descriptions. describe_media passes
 * each set to describe_stream, drops those of no known media type, and takes the container's data
 * and tags from the first one kept. Values that are missing or of an unexpected kind stay unset or
 * empty and do not fail the description.
 */
#include "media_info.h"

#include "mxcore/names.h"
#include "mxcore/property.h"

#include <algorithm>

namespace mxencode_tool {

namespace {

namespace names = mxcore::names;

// The kind is tested before the static_cast, which checks nothing itself. A real number under the
// key gives no value; nothing is rounded.
std::optional<int64_t> int_of(const mxcore::properties& props, const char* key)
{
    const auto value = props[key];
    if (!value || value->kind() != mxcore::property::kind_int)
        return std::nullopt;
    return static_cast<const mxcore::property_int&>(*value).get_value();
}

std::optional<double> real_of(const mxcore::properties& props, const char* key)
{
    const auto value = props[key];
    if (!value || value->kind() != mxcore::property::kind_real)
        return std::nullopt;
    return static_cast<const mxcore::property_real&>(*value).get_value();
}

std::string string_of(const mxcore::properties& props, const char* key)
{
    return props.get_string_value(key, std::string());
}

// A raw stream's codec by the libavcodec name of its layout.
std::string raw_codec(const stream_info& s)
{
    // Reads the type, bit depth and sample format, so these must be filled in before the call.
    // Integer audio of 24 bits gives "pcm_s24le", float of 32 bits "pcm_f32le"; 8 bits is the
    // unsigned case and has no byte order. Audio without a depth, and subtitles, give an empty
    // name.
    if (s.type == "video")
        return "rawvideo";
    if (!s.bit_depth)
        return std::string();
    if (s.sample_format == "float")
        return "pcm_f" + std::to_string(*s.bit_depth) + "le";
    if (*s.bit_depth == 8)
        return "pcm_u8";
    return "pcm_s" + std::to_string(*s.bit_depth) + "le";
}

} // namespace

// A mask decides alone, and the channel count is used only when the mask is 0. The mask 0x60F is
// FL, FR, FC, LFE, SL and SR, so "5.1"; the same with back speakers is 0x3F, "5.1(back)". Six
// channels without a mask stay unnamed, since the count cannot tell these two apart.
std::string channel_layout_name(int64_t channels, int64_t mask)
{
    struct layout {
        int64_t mask;
        const char* name;
    };
    // WAVE speaker bits: FL 0x1, FR 0x2, FC 0x4, LFE 0x8, BL 0x10, BR 0x20,
    // SL 0x200, SR 0x400.
    static const layout layouts[] = {
        {0x4, "mono"},    {0x3, "stereo"},  {0xB, "2.1"},     {0x7, "3.0"},     {0x33, "quad"},
        {0x603, "quad(side)"}, {0x37, "5.0(back)"}, {0x607, "5.0"}, {0x3F, "5.1(back)"}, {0x60F, "5.1"},
        {0x63F, "7.1"},
    };
    for (const layout& l : layouts)
        if (mask == l.mask)
            return l.name;
    if (mask == 0 && channels == 1)
        return "mono";
    if (mask == 0 && channels == 2)
        return "stereo";
    return std::string();
}

// False for a set without a media type or with another one than the three below; the output is
// then untouched. Fields that do not apply to the type keep what the caller passed in, so it
// should be a fresh object.
bool describe_stream(const mxcore::properties& props, stream_info& out)
{
    const auto type = props[names::media_type];
    const auto* fourcc = dynamic_cast<const mxcore::property_fourcc*>(type.get());
    if (!fourcc)
        return false;
    switch (fourcc->get_value()) {
    case names::media_audio: out.type = "audio"; break;
    case names::media_video: out.type = "video"; break;
    case names::media_subtitle: out.type = "subtitle"; break;
    default: return false;
    }
    out.duration = real_of(props, names::source_duration);
    out.bit_rate = int_of(props, names::source_bit_rate);
    out.language = string_of(props, names::language);
    if (out.type == "audio") {
        out.sample_rate = int_of(props, names::sample_rate);
        out.channels = int_of(props, names::channel_count);
        out.channel_layout = channel_layout_name(out.channels.value_or(0), int_of(props, names::channel_mask).value_or(0));
        out.bit_depth = int_of(props, names::bit_depth);
        // A sample format is given only along with the stream's own bit depth, and is "int" unless
        // stated. With the source's depth as fallback it stays empty.
        if (out.bit_depth)
            out.sample_format = props.get_string_value(names::sample_format, "int");
        else
            out.bit_depth = int_of(props, names::source_bit_depth);
    } else if (out.type == "video") {
        out.width = int_of(props, names::width);
        out.height = int_of(props, names::height);
        const auto num = int_of(props, names::frame_rate_num);
        const auto den = int_of(props, names::frame_rate_den);
        // Kept as two whole numbers, so 30000/1001 stays exact. A zero or negative part leaves the
        // rate unset, which spares users of the pair a division by zero.
        if (num && den && *num > 0 && *den > 0)
            out.frame_rate = std::make_pair(*num, *den);
        out.pixel_format = string_of(props, names::pixel_format);
        if (out.pixel_format.empty())
            out.pixel_format = string_of(props, names::source_pixel_format);
        out.rotation = real_of(props, names::rotation);
        out.color_range = string_of(props, names::color_range);
        out.color_primaries = string_of(props, names::color_primaries);
        out.color_transfer = string_of(props, names::color_transfer);
        out.color_space = string_of(props, names::color_space);
    }
    // Must come last, because the fallback name is built from the fields set above.
    out.codec = string_of(props, "codec");
    if (out.codec.empty())
        out.codec = raw_codec(out);
    return true;
}

media_info describe_media(const std::string& file, const std::vector<mxcore::properties>& streams)
{
    media_info info;
    info.file = file;
    for (const mxcore::properties& props : streams) {
        stream_info s;
        if (!describe_stream(props, s))
            continue;
        // Counts the streams kept, not the positions in the argument: if the first of three sets
        // is dropped, the other two get 0 and 1.
        s.index = int(info.streams.size());
        if (info.streams.empty()) {
            // The source's own description and tags are on each of its streams.
            info.container = string_of(props, names::container_format);
            info.duration = real_of(props, names::container_duration);
            info.bit_rate = int_of(props, names::container_bit_rate);
            const std::pair<const char*, const char*> tags[] = {
                {"title", names::tag_title}, {"artist", names::tag_artist},
                {"album", names::tag_album}, {"date", names::tag_date}};
            // Tags come out in the order of this table, and absent or empty ones are left out.
            for (const auto& [name, key] : tags)
                if (const std::string value = string_of(props, key); !value.empty())
                    info.tags.emplace_back(name, value);
        }
        info.streams.push_back(std::move(s));
    }
    // Without the container's own length, the longest stream's.
    if (!info.duration)
        for (const stream_info& s : info.streams)
            if (s.duration && (!info.duration || *s.duration > *info.duration))
                info.duration = s.duration;
    // When no stream was kept, the result holds just the file name.
    return info;
}

} // namespace mxencode_tool
