#include "mxcore/frame.h"

#include <utility>

namespace mxcore {

void frame_base::set_property(const std::string& key, mxbase::ptr_refcount<const property> value)
{
    properties_.set(key, std::move(value));
}

standard_frame::standard_frame(property_binary* data) : data_(data) {}

standard_frame::standard_frame(std::size_t size) : data_(new property_binary(size)) {}

mxbase::ptr_refcount<frame_base> standard_frame::clone() const
{
    // The copy shares the property values (never changed once shared) but gets
    // bytes of its own, so its owner may change them.
    auto* copy = new standard_frame(*this);
    mxbase::ptr_refcount<frame_base> result(copy);
    if (data_)
        copy->data_ = mxbase::make_ref<property_binary>(data_->data(), data_->size());
    return result;
}

} // namespace mxcore
