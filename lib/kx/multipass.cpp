/*
 * Keeps named objects, a restart flag and a work folder behind one mutex, which each method holds
 * while it reads or writes.
 */
#include "kx/multipass.h"

namespace KX::CM {

RPtr<RMultipassObject> RMultipass::get_object(const CString& name)
{
    std::lock_guard lock(mutex_);
    // operator[] adds an empty entry for a new name; filling it through the reference makes later
    // calls return the same object.
    RPtr<RMultipassObject>& object = objects_[name];
    if (!object)
        object = RPtr<RMultipassObject>(new RMultipassObject);
    return object;
}

std::map<CString, RPtr<RMultipassObject>> RMultipass::get_object_map() const
{
    std::lock_guard lock(mutex_);
    return objects_;
}

void RMultipass::set_restart(bool restart)
{
    std::lock_guard lock(mutex_);
    restart_ = restart;
}

bool RMultipass::get_restart() const
{
    std::lock_guard lock(mutex_);
    return restart_;
}

void RMultipass::set_work_directory(const CString& folder)
{
    std::lock_guard lock(mutex_);
    work_directory_ = folder;
}

CString RMultipass::get_work_directory() const
{
    std::lock_guard lock(mutex_);
    return work_directory_;
}

} // namespace KX::CM
