// Multi-pass runs: components that analyse their input first register an
// object under their name and mark it done once the analysis is complete; the
// chain runs again until every object is done.
#pragma once

#include "kx/export.h"
#include "kx/ptr.h"
#include "kx/string.h"

#include <atomic>
#include <map>
#include <mutex>

namespace KX::CM {

class KX_API RMultipassObject : public RObject {
public:
    bool get_analysis_done() const noexcept { return done_.load(); }
    void set_analysis_done(bool done) noexcept { done_.store(done); }

private:
    std::atomic<bool> done_{false};
};

class KX_API RMultipass : public RObject {
public:
    // The object under `name`, made when there is none yet.
    RPtr<RMultipassObject> get_object(const CString& name);
    std::map<CString, RPtr<RMultipassObject>> get_object_map() const;
    void set_restart(bool restart);
    bool get_restart() const;
    // A private folder (0700) for what passes hand on to later ones (an
    // encoder's statistics); it exists for the whole run and is removed after
    // it. "" when the host gave none.
    void set_work_directory(const CString& folder);
    CString get_work_directory() const;

private:
    mutable std::mutex mutex_;
    std::map<CString, RPtr<RMultipassObject>> objects_;
    bool restart_ = false;
    CString work_directory_;
};

} // namespace KX::CM
