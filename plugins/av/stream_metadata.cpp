/*
 * Moves a stream's descriptive data from libavformat into node properties and from there onto an
 * encoder or muxer. describe_metadata fills the properties on the reading side, copy_metadata
 * hands them from node to node, and the apply functions write them out. A value that is unknown or
 * unspecified is left out as a property, so the writing side treats absence as "leave the target
 * alone". Colours travel as libavutil's names and are turned back into its enum values by
 * color_values.
 */
#include "stream_metadata.h"

extern "C" {
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
}

#include "mxcore/names.h"
#include "mxcore/property.h"

#include <cmath>
#include <cstring>
#include <string>

namespace mxav {

namespace {

// Node property names of the source's tags, by libavformat's tag key.
struct tag_name {
    const char* property;
    const char* key;
};
// Read by describe_metadata and written back by apply_tags, so a tag uses the same key both ways.
// A new entry also needs its property in metadata_names, or copy_metadata will not pass it on.
constexpr tag_name tag_names[] = {
    {mxcore::names::tag_title, "title"},
    {mxcore::names::tag_artist, "artist"},
    {mxcore::names::tag_album, "album"},
    {mxcore::names::tag_date, "date"},
};

const char* const metadata_names[] = {
    mxcore::names::tag_title,      mxcore::names::tag_artist,      mxcore::names::tag_album,
    mxcore::names::tag_date,       mxcore::names::language,        mxcore::names::rotation,
    mxcore::names::color_range,    mxcore::names::color_primaries, mxcore::names::color_transfer,
    mxcore::names::color_space,
};

// Drops null as well as empty values, which lets callers pass a failed tag lookup or the null that
// libavutil's name functions give for an unknown value.
void set_string(mxcore::properties& props, const char* name, const char* value)
{
    if (value && *value)
        props.set(name, new mxcore::property_string(value));
}

// A metadata value of the dictionary; a tag's other spellings ("TITLE",
// "DATE" for Vorbis comments, "year" and "creation_time" for a date) count.
const char* find_tag(const AVDictionary* dictionary, const char* key)
{
    if (const AVDictionaryEntry* e = av_dict_get(dictionary, key, nullptr, 0))
        return e->value;
    // av_dict_get ignores case by default, so only differently named keys need a second try. The
    // order matters: a file with both gets its "year".
    if (std::strcmp(key, "date") == 0) {
        for (const char* other : {"year", "creation_time"})
            if (const AVDictionaryEntry* e = av_dict_get(dictionary, other, nullptr, 0))
                return e->value;
    }
    return nullptr;
}

// Gives a negative number both for a missing property and for a name libavutil does not know,
// where the lookup returns an error code. Callers therefore test for >= 0 and not for -1; 0 itself
// is a real value, such as RGB among the colour spaces.
int color_value(const mxcore::properties& props, const char* name, int (*from_name)(const char*))
{
    const std::string text = props.get_string_value(name, std::string());
    return text.empty() ? -1 : from_name(text.c_str());
}

int range_from_name(const char* name)
{
    // The two names must match those describe_metadata writes.
    return std::strcmp(name, "limited") == 0 ? AVCOL_RANGE_MPEG : std::strcmp(name, "full") == 0 ? AVCOL_RANGE_JPEG : -1;
}

// The colour description of `props` as libavutil's values, -1 where not named.
struct color_values {
    int range, primaries, transfer, space;
    explicit color_values(const mxcore::properties& props)
        : range(color_value(props, mxcore::names::color_range, range_from_name)),
          primaries(color_value(props, mxcore::names::color_primaries, av_color_primaries_from_name)),
          transfer(color_value(props, mxcore::names::color_transfer, av_color_transfer_from_name)),
          space(color_value(props, mxcore::names::color_space, av_color_space_from_name))
    {
    }
};

} // namespace

void describe_metadata(const AVFormatContext& context, const AVStream& st, mxcore::properties& props)
{
    for (const tag_name& t : tag_names) {
        // The container's tag wins over the stream's when both are there.
        const char* value = find_tag(context.metadata, t.key);
        // Ogg and some others keep the tags on the stream.
        set_string(props, t.property, value ? value : find_tag(st.metadata, t.key));
    }
    // "und" is the ISO 639-2 code for an undetermined language, so it is treated like no language.
    if (const AVDictionaryEntry* e = av_dict_get(st.metadata, "language", nullptr, 0);
        e && std::strcmp(e->value, "und") != 0)
        set_string(props, mxcore::names::language, e->value);
    const AVCodecParameters& par = *st.codecpar;
    if (par.codec_type != AVMEDIA_TYPE_VIDEO)
        return;
    size_t size = 0;
    // The size is checked because av_display_rotation_get reads nine 32-bit integers, 36 bytes,
    // whatever the side data holds.
    if (const uint8_t* matrix = av_stream_get_side_data(&st, AV_PKT_DATA_DISPLAYMATRIX, &size);
        matrix && size >= 9 * sizeof(int32_t)) {
        const double degrees = av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
        // The angle is NaN for a matrix that cannot be resolved into a rotation. An angle of 0 is
        // not stored, since apply_stream_metadata takes a missing property as 0.
        if (std::isfinite(degrees) && degrees != 0.0)
            props.set(mxcore::names::rotation, new mxcore::property_real(degrees));
    }
    if (par.color_range == AVCOL_RANGE_MPEG || par.color_range == AVCOL_RANGE_JPEG)
        set_string(props, mxcore::names::color_range, par.color_range == AVCOL_RANGE_JPEG ? "full" : "limited");
    if (par.color_primaries != AVCOL_PRI_UNSPECIFIED)
        set_string(props, mxcore::names::color_primaries, av_color_primaries_name(par.color_primaries));
    if (par.color_trc != AVCOL_TRC_UNSPECIFIED)
        set_string(props, mxcore::names::color_transfer, av_color_transfer_name(par.color_trc));
    if (par.color_space != AVCOL_SPC_UNSPECIFIED)
        set_string(props, mxcore::names::color_space, av_color_space_name(par.color_space));
}

void copy_metadata(const mxcore::properties& from, mxcore::properties& to)
{
    // Properties missing in the source are skipped, so what the target already has under those
    // names stays.
    for (const char* name : metadata_names)
        if (const auto value = from[name])
            to.set(name, value);
}

void apply_color(const mxcore::properties& props, AVCodecContext& context)
{
    // Overwrites the context's fields with the named values, unlike the overload for codec
    // parameters, which only fills gaps.
    const color_values c(props);
    if (c.range >= 0)
        context.color_range = AVColorRange(c.range);
    if (c.primaries >= 0)
        context.color_primaries = AVColorPrimaries(c.primaries);
    if (c.transfer >= 0)
        context.color_trc = AVColorTransferCharacteristic(c.transfer);
    if (c.space >= 0)
        context.colorspace = AVColorSpace(c.space);
}

void apply_color(const mxcore::properties& props, AVCodecParameters& par)
{
    const color_values c(props);
    if (c.range >= 0 && par.color_range == AVCOL_RANGE_UNSPECIFIED)
        par.color_range = AVColorRange(c.range);
    if (c.primaries >= 0 && par.color_primaries == AVCOL_PRI_UNSPECIFIED)
        par.color_primaries = AVColorPrimaries(c.primaries);
    if (c.transfer >= 0 && par.color_trc == AVCOL_TRC_UNSPECIFIED)
        par.color_trc = AVColorTransferCharacteristic(c.transfer);
    if (c.space >= 0 && par.color_space == AVCOL_SPC_UNSPECIFIED)
        par.color_space = AVColorSpace(c.space);
}

void apply_stream_metadata(const mxcore::properties& props, AVStream& st)
{
    const std::string language = props.get_string_value(mxcore::names::language, std::string());
    if (!language.empty())
        av_dict_set(&st.metadata, "language", language.c_str(), 0);
    const double degrees = props.get_real_value(mxcore::names::rotation, 0.0);
    // Only video streams get a matrix, and an unrotated one gets none.
    if (degrees != 0.0 && std::isfinite(degrees) && st.codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
        // The negated angle makes the round trip hold: 90 is stored as a matrix made from -90,
        // which av_display_rotation_get reads as 90 again.
        auto* matrix = reinterpret_cast<int32_t*>(
            av_stream_new_side_data(&st, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
        // The matrix is made from a clockwise angle.
        if (matrix)
            av_display_rotation_set(matrix, -degrees);
    }
}

void apply_tags(const mxcore::properties& props, AVFormatContext& context)
{
    for (const tag_name& t : tag_names) {
        const std::string value = props.get_string_value(t.property, std::string());
        // A tag set on the container earlier is kept, so explicit values must be set before this
        // call.
        if (!value.empty() && !av_dict_get(context.metadata, t.key, nullptr, 0))
            av_dict_set(&context.metadata, t.key, value.c_str(), 0);
    }
}

} // namespace mxav
