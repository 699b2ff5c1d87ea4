// Descriptions of installed legacy components in the plugin framework's
// terms: component and media types as fourccs, configuration options as
// constraints with defaults.
//
// A component directory holds one folder per component with an "info.xml"
// (elements name, type, media and subType) and one ".tix" option file (option
// elements with id, title, type, default, min, max and item children with
// value and title).
#pragma once

#include "mxencode/export.h"

#include "mxbase/refcount.h"
#include "mxcore/constraint.h"
#include "mxcore/property.h"

#include <map>
#include <string>
#include <vector>

namespace mxencode {

struct MXENCODE_API og_component_config_option {
    // The option's id as written in the option file.
    std::string name;
    std::string title;
    mxbase::ptr_refcount<const mxcore::constraint> constraint;
    mxbase::ptr_refcount<const mxcore::property> default_value;
    // Item title to item value text.
    std::map<std::string, std::string> choices;
};

class MXENCODE_API og_component_info : public mxbase::object_refcount {
public:
    og_component_info(const std::string& name, const mxcore::property_fourcc& alias, mxcore::property_fourcc type,
                      mxcore::property_fourcc media_type);
    og_component_info(const og_component_info& other);
    ~og_component_info() override;

    const std::string& get_name() const { return name_; }
    const mxcore::property_fourcc& get_alias() const { return alias_; }
    const mxcore::property_fourcc& get_type() const { return type_; }
    const mxcore::property_fourcc& get_media_type() const { return media_type_; }
    const std::map<std::string, og_component_config_option>& get_config_info() const { return config_; }

    // Stores a copy under the option's interface name, replacing an option
    // stored there.
    void add_config_option(const og_component_config_option& option);
    // The option stored under exactly `interface_name`; raises es::arg "No such option".
    const og_component_config_option& get_config_option(const std::string& interface_name) const;

    // Writes a readable description through the trace sink (mxcore::trace).
    void print() const;
    // The text print() writes.
    std::string print_text() const;

    // "filter", "encoder", "importer", "exporter", "packetizer", "decoder" or "unknown".
    static const char* component_type_c_str(const mxcore::property_fourcc& type);
    // "video", "audio", "any", "movie", "text", "hint" or "unknown".
    static const char* media_type_c_str(const mxcore::property_fourcc& media_type);
    // 0 for a name not listed.
    static mxcore::property_fourcc fourcc_from_component_type_name(const std::string& name);
    static mxcore::property_fourcc fourcc_from_media_type(const std::string& name);
    // Lower case, with every "_" turned into "-": Bit_Rate gives bit-rate.
    static std::string config_real_name_to_interface_name(const std::string& name);

private:
    std::string name_;
    mxcore::property_fourcc alias_;
    mxcore::property_fourcc type_;
    mxcore::property_fourcc media_type_;
    std::map<std::string, og_component_config_option> config_;
};

// Reads every component folder of `directory` whose name contains `filter`
// (every folder when it is empty), in name order. Entries that are not
// folders, folders without an option file and folders whose "info.xml" is
// missing, unreadable or incomplete are left out. Errors of the directory
// listing (Boost.Filesystem's) and of an option file end the load.
MXENCODE_API std::vector<mxbase::ptr_refcount<og_component_info>> load_component_info(const std::string& directory,
                                                                                      const std::string& filter);

} // namespace mxencode
