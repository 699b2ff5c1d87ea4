/*
 * Matches component descriptions against search criteria and file extensions, and turns four-byte
 * codes into readable text.
 */
#include "kx/component_info.h"

#include "mxbase/string.h"

namespace KX::CM {

void RImporterInfo::addFileExtension(const CString& suffix)
{
    suffixes_.insert(mxbase::to_lowercase(suffix));
}

bool RImporterInfo::supportsFileExtension(const CString& suffix) const
{
    return suffixes_.count(mxbase::to_lowercase(suffix)) != 0;
}

bool RComponentInfoMatch::matches(const RComponentInfoBase& info) const
{
    // The media test is wild on both sides: a component registered for any_code also matches a
    // request for video. Type and sub-type are wild only in the request.
    return (type == any_code || type == info.getType()) && (sub_type == any_code || sub_type == info.getSubType()) &&
           (media == any_code || media == info.getMedia() || info.getMedia() == any_code);
}

CString fourccText(uint32_t code)
{
    std::string text;
    // Bytes are taken from the highest down: 0x76696465 gives "vide", while a code with an
    // unprintable byte, such as 0, is shown whole as 0x00000000.
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((code >> shift) & 0xFF);
        if (c < 0x20 || c > 0x7E)
            return mxbase::string_with_format("0x%08x", static_cast<unsigned>(code));
        text += c;
    }
    return text;
}

} // namespace KX::CM
