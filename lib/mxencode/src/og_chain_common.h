// What the legacy chain bridge's sources share: where their errors come
// from, and the queue and component naming of chain items.
#pragma once

#include "kx/component_manager.h"
#include "kx/configuration.h"
#include "kx/queue_entry.h"

#include "mxbase/es.h"
#include "mxcore/property.h"
#include "mxcore/report.h"

#include <map>
#include <string>
#include <vector>

namespace mxencode::og_chain_detail {

inline const char* const source_path = "lib/mxencode/src/og_chain";
inline const char* const category = "og_chain";

inline constexpr uint32_t any_media = 0xFFFFFFFFu;
inline constexpr uint32_t video = mxcore::fourcc_code("vide");
inline constexpr uint32_t audio = mxcore::fourcc_code("audi");
inline constexpr uint32_t importer_type = mxcore::fourcc_code("impt");
inline constexpr uint32_t filter_type = mxcore::fourcc_code("conv");
inline constexpr uint32_t encoder_type = mxcore::fourcc_code("cmpr");
inline constexpr uint32_t packetizer_type = mxcore::fourcc_code("pckt");
inline constexpr uint32_t exporter_type = mxcore::fourcc_code("expt");

// Reports and raises es::arg with `message` as the argument of the format.
[[noreturn]] inline void raise_arg(int line, const std::string& message)
{
    mxcore::report(source_path, line, category, 2, mxcore::severity_error, "%s", message.c_str());
    mxbase::es::arg::raise(source_path, line, "%s", message.c_str());
}

// The first installed component of the type and subtype; raises "Failed to
// find info for '%s':'%s'" when there is none.
KX::RPtr<KX::CM::RComponentInfo> find_component_info(const KX::CM::RComponentManager& manager, uint32_t type,
                                                     uint32_t sub_type);

// The configuration class of a type code, new and empty.
KX::RPtr<KX::CM::RComponentConfiguration> create_configuration(uint32_t type);

// "video", "audio", "any"... of a media code.
std::string media_name(uint32_t media);

// Queue entries of a list of (number, media) references: `names` gives the
// queue's name where it has one.
struct queue_ref {
    int32_t number;
    uint32_t media;
};
using queue_names = std::map<int32_t, std::string>;
std::vector<KX::CM::Sys::QueueEntry> input_in_entries(const std::vector<queue_ref>& refs);
std::vector<KX::CM::Sys::QueueEntry> input_out_entries(const std::vector<queue_ref>& refs, const queue_names& names);
std::vector<KX::CM::Sys::QueueEntry> component_in_entries(const std::vector<queue_ref>& refs, const queue_names& names);
std::vector<KX::CM::Sys::QueueEntry> component_out_entries(const std::vector<queue_ref>& refs);

} // namespace mxencode::og_chain_detail
