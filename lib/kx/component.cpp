/*
 * Supplies the base behaviour of components: setup and stream are merely stored, no media
 * information is reported, and a mutex guards the error text shared between threads.
 */
#include "kx/component.h"

namespace KX::CM {

int RComponent::initialize(const RComponentSetup& setup)
{
    setup_ = setup;
    return 0;
}

void RComponent::config(RMultipass*) {}

RPtr<RMovieInfo> RComponent::getMovieInformation() const
{
    return nullptr;
}

CString RComponent::getError() const
{
    std::lock_guard lock(error_mutex_);
    return error_;
}

void RComponent::setError(const CString& reason)
{
    std::lock_guard lock(error_mutex_);
    error_ = reason;
}

void RComponent::destroy()
{
    // The atomic exchange lets one caller through, so onDestroy() runs once even if several
    // threads call destroy().
    if (destroyed_.exchange(true))
        return;
    onDestroy();
}

int RImporter::init(const CStreamP& stream, const std::vector<Sys::QueueEntry>&)
{
    stream_ = stream;
    return 0;
}

} // namespace KX::CM
