/*
 * Stores component options as text under string keys, converting integers on the way in and out,
 * and builds the configuration class for a component type code. A missing key is no error: lookups
 * give an empty string or the caller's default.
 */
#include "kx/configuration.h"

#include "mxbase/string.h"

#include <string>

namespace KX::CM {

CString CMetaData::getMeta(const CString& key) const
{
    auto found = entries_.find(key);
    return found != entries_.end() ? found->second : CString();
}

void RComponentConfiguration::setInt(const CString& key, int64_t value)
{
    // Kept as decimal text, so after setInt(key, 25) getInt() gives 25 and getString() gives "25".
    options_[key] = std::to_string(value);
}

void RComponentConfiguration::setString(const CString& key, const CString& value)
{
    options_[key] = value;
}

CString RComponentConfiguration::getString(const CString& key, const CString& default_value) const
{
    auto found = options_.find(key);
    return found != options_.end() ? found->second : default_value;
}

int64_t RComponentConfiguration::getInt(const CString& key, int64_t default_value) const
{
    auto found = options_.find(key);
    if (found == options_.end())
        return default_value;
    // Text that does not parse as a base 10 number counts as unset: with "fast" stored,
    // getInt(key, 5) returns 5.
    try {
        return mxbase::conv::string_to_longlong(found->second, 10);
    } catch (const mxbase::es::error&) {
        return default_value;
    }
}

const RImporterConfiguration& RImporterConfiguration::NullConfiguration()
{
    // Built on first use and then shared by all callers, so the returned reference does not dangle
    // when a caller is done.
    static const RPtr<RImporterConfiguration> empty(new RImporterConfiguration);
    return *empty;
}

RPtr<RComponentConfiguration> createConfiguration(uint32_t type)
{
    switch (type) {
    case 0x65787074u: return RPtr<RComponentConfiguration>(new RExporterConfiguration);
    case 0x666C7472u: return RPtr<RComponentConfiguration>(new RFilterConfiguration);
    case 0x696D7074u: return RPtr<RComponentConfiguration>(new RImporterConfiguration);
    case 0x70636B74u: return RPtr<RComponentConfiguration>(new RPacketizerConfiguration);
    case 0x636D7072u: return RPtr<RComponentConfiguration>(new RCompressorConfiguration);
    case 0x64636D70u: return RPtr<RComponentConfiguration>(new RDecompressorConfiguration);
    case 0x636F6E76u: return RPtr<RComponentConfiguration>(new RConverterConfiguration);
    // An unlisted code, 0 included, gives null, which the caller has to check.
    default: return nullptr;
    }
}

} // namespace KX::CM
