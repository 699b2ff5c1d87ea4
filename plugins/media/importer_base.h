// The part every stock importer shares: its "in" node, its "url"
// configuration, the progress a host reads, and the media-type values.
#pragma once

#include "media_plugins.h"

#include "mxcore/media.h"
#include "mxcore/property.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace mxmedia {

// The shared media-type values 'audi' and 'vide'.
const mxbase::ptr_refcount<const mxcore::property_fourcc>& audio_media_type();
const mxbase::ptr_refcount<const mxcore::property_fourcc>& video_media_type();

// The out-node properties of an audio stream.
mxcore::properties audio_properties(uint32_t sample_rate, uint32_t channels, uint32_t bits, bool is_float,
                                    uint32_t channel_mask);

class importer_base : public mxcore::importer, public mxcore::progress_source {
public:
    double progress() const override { return progress_.load(std::memory_order_relaxed); }

protected:
    static constexpr const char* in_node = "in";

    importer_base(const std::string& db_id, const std::string& graph_id);

    // The URL read now (in node connection or configuration), "" for none.
    std::string source_url() const;
    void set_progress(double part) { progress_.store(part, std::memory_order_relaxed); }

private:
    std::atomic<double> progress_{0.0};
};

} // namespace mxmedia
