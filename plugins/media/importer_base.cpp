/*
 * Holds the set-up importers have in common: the constructor declares the interface type, the url
 * constraint and the in node, and free functions build the media-type values and the properties of
 * an audio stream.
 */
#include "importer_base.h"

#include "plugin_support.h"

#include "mxcore/constraint.h"
#include "mxcore/names.h"

namespace mxmedia {

const mxbase::ptr_refcount<const mxcore::property_fourcc>& audio_media_type()
{
    // Built on the first call and kept for the life of the program; the language makes that first
    // construction safe between threads. Callers share this one object by reference.
    static const mxbase::ptr_refcount<const mxcore::property_fourcc> type(
        new mxcore::property_fourcc(mxcore::names::media_audio));
    return type;
}

const mxbase::ptr_refcount<const mxcore::property_fourcc>& video_media_type()
{
    static const mxbase::ptr_refcount<const mxcore::property_fourcc> type(
        new mxcore::property_fourcc(mxcore::names::media_video));
    return type;
}

mxcore::properties audio_properties(uint32_t sample_rate, uint32_t channels, uint32_t bits, bool is_float,
                                    uint32_t channel_mask)
{
    mxcore::properties props{
        {mxcore::names::media_type, audio_media_type()},
        {mxcore::names::sample_rate, new mxcore::property_int(sample_rate)},
        {mxcore::names::channel_count, new mxcore::property_int(channels)},
        {mxcore::names::bit_depth, new mxcore::property_int(bits)},
        {mxcore::names::sample_format, new mxcore::property_string(is_float ? "float" : "int")},
    };
    // A mask of 0 means none is known, so the key is left out and a reader finds it absent rather
    // than 0.
    if (channel_mask)
        props.set(mxcore::names::channel_mask, new mxcore::property_int(channel_mask));
    return props;
}

importer_base::importer_base(const std::string& db_id, const std::string& graph_id)
    : mxcore::importer(db_id, graph_id)
{
    set_info_value(mxcore::names::interface_type, mxcore::names::interface_importer);
    set_configuration_constraint(mxcore::names::url, new mxcore::constraint_string);
    add_in_node(in_node);
}

// Looked up afresh on each call, so a changed connection or configuration shows at the next one.
std::string importer_base::source_url() const { return importer_url(*this, in_node); }

} // namespace mxmedia
