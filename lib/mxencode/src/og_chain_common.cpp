/*
 * Turns component type codes and lists of (number, media) references into what a chain item is
 * built from: component info, a fresh configuration and named queue entries. The lookup raises
 * when nothing matches, so its callers need no null check. The entry builders keep the order,
 * numbers and media of their references and differ only in how they compose the name. Nothing is
 * kept between calls.
 */
#include "og_chain_common.h"

#include "mxencode/og_component_info.h"

#include "kx/component_info.h"

#include "mxbase/string.h"

namespace mxencode::og_chain_detail {

KX::RPtr<KX::CM::RComponentInfo> find_component_info(const KX::CM::RComponentManager& manager, uint32_t type,
                                                     uint32_t sub_type)
{
    std::vector<KX::RPtr<KX::CM::RComponentInfo>> found;
    manager.findComponents(KX::CM::RComponentInfoMatch(type, sub_type), found);
    if (found.empty())
        raise_arg(__LINE__, mxbase::string_with_format("Failed to find info for '%s':'%s'",
                                                       mxcore::property_fourcc(type).to_string().c_str(),
                                                       mxcore::property_fourcc(sub_type).to_string().c_str()));
    return found.front();
}

KX::RPtr<KX::CM::RComponentConfiguration> create_configuration(uint32_t type)
{
    using namespace KX::CM;
    using KX::RPtr;
    // The "conv" case is the one that filter_type in the header selects, so a chain's filters get
    // a converter configuration, not the "fltr" one.
    switch (type) {
    case mxcore::fourcc_code("expt"): return RPtr<RComponentConfiguration>(new RExporterConfiguration);
    case mxcore::fourcc_code("fltr"): return RPtr<RComponentConfiguration>(new RFilterConfiguration);
    case mxcore::fourcc_code("impt"): return RPtr<RComponentConfiguration>(new RImporterConfiguration);
    case mxcore::fourcc_code("pckt"): return RPtr<RComponentConfiguration>(new RPacketizerConfiguration);
    case mxcore::fourcc_code("cmpr"): return RPtr<RComponentConfiguration>(new RCompressorConfiguration);
    case mxcore::fourcc_code("conv"): return RPtr<RComponentConfiguration>(new RConverterConfiguration);
    case mxcore::fourcc_code("dcmp"): return RPtr<RComponentConfiguration>(new RDecompressorConfiguration);
    default: break;
    }
    // Any other type gets the plain configuration: the framework's base class
    // is abstract, so it is the one of no particular type.
    class plain_configuration : public RComponentConfiguration {
    public:
        // Reports 0 whatever type was asked for, so the requested code cannot be read back from
        // this configuration.
        uint32_t getType() const override { return 0; }
        RPtr<RComponentConfiguration> copy() const override { return RPtr<RComponentConfiguration>(new plain_configuration(*this)); }
    };
    return RPtr<RComponentConfiguration>(new plain_configuration);
}

std::string media_name(uint32_t media)
{
    return og_component_info::media_type_c_str(mxcore::property_fourcc(media));
}

// The name is medium and number: {3, video} becomes "video_3", and the unconnected number -1 gives
// "video_-1".
std::vector<KX::CM::Sys::QueueEntry> input_in_entries(const std::vector<queue_ref>& refs)
{
    std::vector<KX::CM::Sys::QueueEntry> entries;
    for (const auto& r : refs)
        entries.emplace_back(r.number, r.media, mxbase::string_with_format("%s_%d", media_name(r.media).c_str(), r.number));
    return entries;
}

// A name from the map goes between medium and number: {5, video} with 5 named "intro" becomes
// "video_intro_5", without a name "video_5". The number stays last, where the settings reader
// looks for it.
std::vector<KX::CM::Sys::QueueEntry> input_out_entries(const std::vector<queue_ref>& refs, const queue_names& names)
{
    std::vector<KX::CM::Sys::QueueEntry> entries;
    for (const auto& r : refs) {
        const auto named = names.find(r.number);
        entries.emplace_back(r.number, r.media,
                             named != names.end()
                                 ? mxbase::string_with_format("%s_%s_%d", media_name(r.media).c_str(),
                                                              named->second.c_str(), r.number)
                                 : mxbase::string_with_format("%s_%d", media_name(r.media).c_str(), r.number));
    }
    return entries;
}

// Here the queue's name replaces the medium instead of following it: {5, video} named "intro"
// becomes "intro_5". The entry still carries the medium as its own value.
std::vector<KX::CM::Sys::QueueEntry> component_in_entries(const std::vector<queue_ref>& refs, const queue_names& names)
{
    std::vector<KX::CM::Sys::QueueEntry> entries;
    for (const auto& r : refs) {
        const auto named = names.find(r.number);
        const std::string prefix = named != names.end() ? named->second : media_name(r.media);
        entries.emplace_back(r.number, r.media, mxbase::string_with_format("%s_%d", prefix.c_str(), r.number));
    }
    return entries;
}

std::vector<KX::CM::Sys::QueueEntry> component_out_entries(const std::vector<queue_ref>& refs)
{
    return input_in_entries(refs);
}

} // namespace mxencode::og_chain_detail
