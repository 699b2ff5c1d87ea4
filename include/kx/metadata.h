// Key and value texts describing a job or a movie (title, author...), in key
// order.
#pragma once

#include "kx/export.h"
#include "kx/string.h"

#include <map>

namespace KX::CM {

class KX_API CMetaData {
public:
    // Adds or replaces the entry.
    void addMeta(const CString& key, const CString& value) { entries_[key] = value; }
    // Replaces every entry by those of `other`.
    void setMeta(const CMetaData& other) { entries_ = other.entries_; }
    // The value, "" when absent.
    CString getMeta(const CString& key) const;
    const std::map<CString, CString>& getEntries() const noexcept { return entries_; }
    bool empty() const noexcept { return entries_.empty(); }
    bool operator==(const CMetaData& other) const { return entries_ == other.entries_; }

private:
    std::map<CString, CString> entries_;
};

} // namespace KX::CM
