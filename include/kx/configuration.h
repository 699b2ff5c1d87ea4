// Component configurations: option texts under their names, in name order,
// and the job's metadata. One class per component type.
#pragma once

#include "kx/export.h"
#include "kx/metadata.h"
#include "kx/ptr.h"
#include "kx/string.h"

#include <cstdint>
#include <map>

namespace KX::CM {

class KX_API RComponentConfiguration : public RObject {
public:
    // Integers are stored as their decimal text.
    void setInt(const CString& key, int64_t value);
    void setString(const CString& key, const CString& value);
    bool hasOption(const CString& key) const { return options_.count(key) != 0; }
    // The text, `default_value` when absent.
    CString getString(const CString& key, const CString& default_value = CString()) const;
    // The integer, `default_value` when absent or not a number.
    int64_t getInt(const CString& key, int64_t default_value) const;
    const std::map<CString, CString>& getOptions() const noexcept { return options_; }

    void setMeta(const CMetaData& meta) { meta_ = meta; }
    const CMetaData& getMeta() const noexcept { return meta_; }
    CMetaData& getMeta() noexcept { return meta_; }

    // The component type code this configuration is for ("impt", "conv"...).
    virtual uint32_t getType() const = 0;
    // A copy of the same class.
    virtual RPtr<RComponentConfiguration> copy() const = 0;

private:
    std::map<CString, CString> options_;
    CMetaData meta_;
};

#define KX_CONFIGURATION_CLASS(name, code)                                                                    \
    class KX_API name : public RComponentConfiguration {                                                     \
    public:                                                                                                   \
        uint32_t getType() const override { return code; }                                                   \
        RPtr<RComponentConfiguration> copy() const override { return RPtr<RComponentConfiguration>(new name(*this)); } \
    }

KX_CONFIGURATION_CLASS(RExporterConfiguration, 0x65787074u);     // "expt"
KX_CONFIGURATION_CLASS(RFilterConfiguration, 0x666C7472u);       // "fltr"
KX_CONFIGURATION_CLASS(RPacketizerConfiguration, 0x70636B74u);   // "pckt"
KX_CONFIGURATION_CLASS(RCompressorConfiguration, 0x636D7072u);   // "cmpr"
KX_CONFIGURATION_CLASS(RDecompressorConfiguration, 0x64636D70u); // "dcmp"
KX_CONFIGURATION_CLASS(RConverterConfiguration, 0x636F6E76u);    // "conv"

#undef KX_CONFIGURATION_CLASS

class KX_API RImporterConfiguration : public RComponentConfiguration {
public:
    uint32_t getType() const override { return 0x696D7074u; } // "impt"
    RPtr<RComponentConfiguration> copy() const override { return RPtr<RComponentConfiguration>(new RImporterConfiguration(*this)); }
    // The shared empty configuration an importer is asked to accept a source with.
    static const RImporterConfiguration& NullConfiguration();
};

// A new, empty configuration for a type code; null for an unknown code.
KX_API RPtr<RComponentConfiguration> createConfiguration(uint32_t type);

} // namespace KX::CM
