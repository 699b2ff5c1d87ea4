// Descriptions of installed components, as the component manager read them
// from the component directory.
#pragma once

#include "kx/export.h"
#include "kx/ptr.h"
#include "kx/string.h"

#include <cstdint>
#include <map>
#include <set>

namespace KX::CM {

inline constexpr uint32_t any_code = 0xFFFFFFFFu;

class KX_API RComponentInfoBase : public RObject {
public:
    RComponentInfoBase(CString name, uint32_t type, uint32_t sub_type, uint32_t media)
        : name_(std::move(name)), type_(type), sub_type_(sub_type), media_(media)
    {
    }
    const CString& getName() const noexcept { return name_; }
    // "impt", "conv", "cmpr", "pckt", "expt", "dcmp".
    uint32_t getType() const noexcept { return type_; }
    // The component's own code.
    uint32_t getSubType() const noexcept { return sub_type_; }
    uint32_t getMedia() const noexcept { return media_; }

private:
    CString name_;
    uint32_t type_;
    uint32_t sub_type_;
    uint32_t media_;
};

class KX_API RComponentInfo : public RComponentInfoBase {
public:
    RComponentInfo(CString name, uint32_t type, uint32_t sub_type, uint32_t media, CString implementation,
                   CString folder, int priority)
        : RComponentInfoBase(std::move(name), type, sub_type, media), implementation_(std::move(implementation)),
          folder_(std::move(folder)), priority_(priority)
    {
    }
    // The name of the compiled-in factory that makes the component.
    const CString& getImplementation() const noexcept { return implementation_; }
    // The folder the description came from.
    const CString& getFolder() const noexcept { return folder_; }
    // Importers are tried smallest first.
    int getPriority() const noexcept { return priority_; }
    // Option defaults from the description's option file, by option name.
    const std::map<CString, CString>& getOptionDefaults() const noexcept { return defaults_; }
    void setOptionDefault(const CString& name, const CString& value) { defaults_[name] = value; }

private:
    CString implementation_;
    CString folder_;
    int priority_;
    std::map<CString, CString> defaults_;
};

class KX_API RImporterInfo : public RComponentInfo {
public:
    using RComponentInfo::RComponentInfo;
    // Suffixes without the dot, compared without regard to ASCII case.
    void addFileExtension(const CString& suffix);
    bool supportsFileExtension(const CString& suffix) const;

private:
    std::set<CString> suffixes_;
};

// What findComponents looks for; any_code (all bits set) matches any value.
struct KX_API RComponentInfoMatch {
    RComponentInfoMatch() = default;
    RComponentInfoMatch(uint32_t match_type, uint32_t match_sub_type, uint32_t match_media = any_code)
        : type(match_type), sub_type(match_sub_type), media(match_media)
    {
    }
    bool matches(const RComponentInfoBase& info) const;

    uint32_t type = any_code;
    uint32_t sub_type = any_code;
    uint32_t media = any_code;
};

// The text of a four-character code ("vide"); "0x%08x" when not printable.
KX_API CString fourccText(uint32_t code);

} // namespace KX::CM
