// The host's handle on the legacy component framework: sources become inputs
// (preflighted against the installed importers), a job of inputs, components
// and an exporter becomes a legacy chain description, which runs pass by pass
// with progress reports, or is written as a settings document.
#pragma once

#include "mxencode/export.h"

#include "kx/chain.h"
#include "kx/component_manager.h"
#include "kx/metadata.h"
#include "kx/movie_info.h"

#include "mxbase/refcount.h"
#include "mxcore/progress.h"
#include "mxcore/property.h"

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

namespace mxencode {

struct MXENCODE_API og_input : public mxbase::object_refcount {
    enum e_usage : int32_t {
        usage_video_audio = 0,
        usage_video = 1,
        usage_audio = 2,
        usage_intro = 3,
        usage_outro = 4,
        usage_watermark = 5,
    };
    // Where a point in seconds is measured from; any value but whence_start
    // measures back from the end.
    enum e_whence : int32_t {
        whence_start = 0,
        whence_end = 1,
    };

    og_input(e_usage usage, const std::string& url, KX::RPtr<KX::CM::RMovieInfo> movie_info,
             const mxcore::property_fourcc& importer, double in_point, double out_point);
    og_input(const og_input& other);
    ~og_input() override;

    e_usage usage;
    std::string url;
    KX::RPtr<KX::CM::RMovieInfo> movie_info;
    // The subtype code of the importer that accepted the source.
    mxcore::property_fourcc importer;
    // Seconds from the start of the source; -1.0 when not set.
    double in_point;
    double out_point;
    // Given to the time-range filter as "exclude-start".
    bool exclude_start;
};

struct MXENCODE_API og_component : public mxbase::object_refcount {
    explicit og_component(const std::string& name);
    og_component(const og_component& other);
    ~og_component() override;

    // The component's subtype code as text ("ftim").
    std::string name;
    // Settings passed to the component's configuration, in key order.
    std::map<std::string, std::string> options;
};

struct MXENCODE_API og_exporter : public og_component {
    og_exporter(const std::string& name, const std::string& destination);
    og_exporter(const og_exporter& other);
    ~og_exporter() override;

    // The output URL.
    std::string destination;
};

// Bounds of a run. A pass polls the chain every poll_interval seconds and
// ends it as stalled when its progress stays unchanged for stall_time
// seconds; a chain that still asks for another pass after max_passes fails.
struct MXENCODE_API og_run_limits {
    double poll_interval = 1.0;
    double reporter_interval = 2.0;
    double stall_time = 300.0;
    uint32_t max_passes = 10;
};

// The URLs that stand in for the placeholders of a settings document
// ("!SRCFILE!", "!INTRO!", "!OUTRO!", "!WATERMARK!", "!DSTPATH!"); empty for
// a placeholder the job does not use.
struct MXENCODE_API og_settings_urls {
    std::string source;
    std::string intro;
    std::string outro;
    std::string watermark;
    std::string destination;
};

class MXENCODE_API og_chain {
public:
    using input_list = std::list<mxbase::ptr_refcount<og_input>>;
    using component_list = std::list<mxbase::ptr_refcount<og_component>>;
    using metadata_map = std::map<std::string, std::string>;

    struct movie_infos {
        std::vector<KX::RPtr<KX::CM::RMovieInfo>> importer_infos;
        std::vector<KX::RPtr<KX::CM::RMovieInfo>> exporter_infos;
    };

    // Fills the framework's four paths when "common.component-path" is unset
    // and loads the installed component descriptions.
    og_chain();
    og_chain(const og_chain& other);
    og_chain& operator=(const og_chain& other);
    virtual ~og_chain();

    // Null when no importer accepts the source.
    mxbase::ptr_refcount<og_input> create_input(const std::string& url, og_input::e_usage usage) const;
    // Points in seconds; 0 or less leaves a point unset.
    mxbase::ptr_refcount<og_input> create_input(const std::string& url, og_input::e_usage usage, double in,
                                                double out, og_input::e_whence in_whence,
                                                og_input::e_whence out_whence) const;
    // Points as timecodes; an empty text leaves a point unset.
    mxbase::ptr_refcount<og_input> create_input(const std::string& url, og_input::e_usage usage,
                                                const std::string& in_timecode,
                                                const std::string& out_timecode) const;

    // The movie information of the first importer that accepts the URL (null
    // when none does); `importer` gets the subtype of the last one tried.
    KX::RPtr<KX::CM::RMovieInfo> preflight_url(const std::string& url, mxcore::property_fourcc& importer) const;
    KX::RPtr<KX::CM::RMovieInfo> preflight_url(const std::string& url, mxcore::property_fourcc& importer,
                                               bool skip_qtim) const;

    // The display name of the one installed component of that type and subtype.
    std::string get_name(uint32_t type, uint32_t sub_type) const;

    KX::RPtr<KX::CM::Sys::RComponentChainDescription>
    build_CCD(const metadata_map& metadata, input_list inputs, component_list video_filters,
              component_list audio_filters, mxbase::ptr_refcount<og_component> video_encoder,
              mxbase::ptr_refcount<og_component> audio_encoder, mxbase::ptr_refcount<og_component> video_packetizer,
              mxbase::ptr_refcount<og_component> audio_packetizer, mxbase::ptr_refcount<og_exporter> exporter) const;

    // Runs the chain to its end, as many passes as its multi-pass objects ask
    // for; every failure leaves as es::call.
    movie_infos run_CCD(KX::RPtr<KX::CM::Sys::RComponentChainDescription> chain, uint32_t a, uint32_t b,
                        mxcore::progress_callback* callback, const std::string& dot_name) const;

    // The job as a settings document, the URLs replaced by placeholders.
    std::string build_v5_xml(const metadata_map& metadata, input_list inputs, component_list video_filters,
                             component_list audio_filters, mxbase::ptr_refcount<og_component> video_encoder,
                             mxbase::ptr_refcount<og_component> audio_encoder,
                             mxbase::ptr_refcount<og_component> video_packetizer,
                             mxbase::ptr_refcount<og_component> audio_packetizer,
                             mxbase::ptr_refcount<og_exporter> exporter) const;

    // The chain a settings document describes, its placeholders replaced by
    // `urls` (each source preflighted anew); `name` names the document in
    // errors. Raises es::arg for an unknown element, a placeholder without a
    // URL or a component not installed; es::call for malformed XML.
    KX::RPtr<KX::CM::Sys::RComponentChainDescription> build_CCD_from_v5_xml(const std::string& document,
                                                                           const std::string& name,
                                                                           const og_settings_urls& urls) const;
    // The settings document of a chain description (as build_v5_xml writes it).
    static std::string v5_xml_of_CCD(const KX::CM::Sys::RComponentChainDescription& chain);

    void set_run_limits(const og_run_limits& limits) { limits_ = limits; }
    const og_run_limits& get_run_limits() const { return limits_; }

private:
    KX::CM::CMetaData metadata_;
    KX::CM::RComponentManager* manager_;
    og_run_limits limits_;
};

} // namespace mxencode
