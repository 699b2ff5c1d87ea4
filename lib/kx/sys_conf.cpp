/*
 * Keeps one process-wide table of text settings and a loaded flag behind one mutex; storing a
 * value leaves the flag alone.
 */
#include "kx/sys_conf.h"

namespace KX::CM {

sys_conf& sys_conf::instance()
{
    // Built on the first call; C++ guarantees that threads racing here get one finished object.
    static sys_conf conf;
    return conf;
}

CString sys_conf::get_value(const CString& key, const CString& default_value) const
{
    std::lock_guard lock(mutex_);
    auto found = values_.find(key);
    return found != values_.end() ? found->second : default_value;
}

void sys_conf::set_value(const CString& key, const CString& value)
{
    std::lock_guard lock(mutex_);
    values_[key] = value;
}

void sys_conf::set_loaded()
{
    std::lock_guard lock(mutex_);
    loaded_ = true;
}

bool sys_conf::is_loaded() const
{
    std::lock_guard lock(mutex_);
    return loaded_;
}

void sys_conf::clear()
{
    std::lock_guard lock(mutex_);
    values_.clear();
    loaded_ = false;
}

} // namespace KX::CM
