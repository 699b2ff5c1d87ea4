// The component manager: the descriptions of the installed components and the
// components made from them.
//
// A component directory ("common.component-path") holds one folder per
// component, visited in folder-name order. A folder describes its component in
// "info.xml" (elements name, type, media and subType, and the framework's own
// implementation, priority and suffix) and in one ".tix" option file (option
// elements with id and default). Folders without "info.xml" are not
// components; a description that cannot be used is left out, and why is kept
// in getLoadErrors() and reported (category "kx").
#pragma once

#include "kx/component.h"
#include "kx/component_info.h"
#include "kx/export.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace KX::CM {

class KX_API RComponentManager {
public:
    // The process-wide manager; not owned by the caller.
    static RComponentManager* getDefault();

    // Reads the descriptions in "common.component-path" anew; 0 when every
    // one was usable, otherwise the number of errors.
    int loadComponentInformation();
    int loadComponentInformation(const CString& directory);
    std::vector<CString> getLoadErrors() const;

    // Appends the matching descriptions in the manager's order.
    void findComponents(const RComponentInfoMatch& match, std::vector<RPtr<RComponentInfo>>& found) const;
    std::vector<RPtr<RComponentInfo>> getComponents() const;

    // A new component of the description; the two flags are reserved (all
    // bits set). Null, with the reason in getLoadErrors(), when its code is
    // not compiled in.
    RPtr<RComponent> loadComponent(const RPtr<RComponentInfo>& info, uint32_t flags, uint32_t options);
    void unloadComponent(const RPtr<RComponent>& component);
    // Components loaded and not unloaded yet.
    int getLoadedCount() const noexcept { return loaded_.load(); }

private:
    RComponentManager() = default;
    mutable std::mutex mutex_;
    std::vector<RPtr<RComponentInfo>> infos_;
    std::vector<CString> errors_;
    std::atomic<int> loaded_{0};
};

} // namespace KX::CM
