// The framework's process-wide configuration: text values under dotted keys
// ("common.component-path"). Safe from any thread.
#pragma once

#include "kx/export.h"
#include "kx/string.h"

#include <map>
#include <mutex>

namespace KX::CM {

class KX_API sys_conf {
public:
    static sys_conf& instance();

    // The value, or `default_value` when the key is unset.
    CString get_value(const CString& key, const CString& default_value) const;
    void set_value(const CString& key, const CString& value);
    // Marks the configuration as filled by its host.
    void set_loaded();
    bool is_loaded() const;
    // Forgets every value; for hosts and tests that set up anew.
    void clear();

private:
    sys_conf() = default;
    mutable std::mutex mutex_;
    std::map<CString, CString> values_;
    bool loaded_ = false;
};

} // namespace KX::CM
