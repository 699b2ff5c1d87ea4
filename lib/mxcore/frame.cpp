#include "mxcore/frame.h"

#include "mxcore/frame_pool.h"

#include <utility>

namespace mxcore {

void frame_base::set_property(const std::string& key, mxbase::ptr_refcount<const property> value)
{
    properties_.set(key, std::move(value));
}

standard_frame::standard_frame() = default;

standard_frame::standard_frame(property_binary* data) : data_(data) {}

standard_frame::standard_frame(const standard_frame& other) : frame_base(other), data_(other.data_) {}

standard_frame::~standard_frame() = default;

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

void standard_frame::last_release() const noexcept
{
    if (!pool_) {
        delete this;
        return;
    }
    // Nobody holds the frame now; it is made like new before it is kept.
    auto* self = const_cast<standard_frame*>(this);
    self->reset_frame_base();
    // A block another frame shares is left to it: a recycled block is written again.
    if (self->data_ && !self->data_->is_unique())
        self->data_ = nullptr;
    const std::size_t block_bytes = self->data_ ? self->data_->bytes().capacity() : 0;
    // The local reference keeps the pool alive while it takes the frame; the
    // ready frames hold none, so the pool frees them when it goes.
    const mxbase::ptr_refcount<frame_pool> pool = std::move(self->pool_);
    if (!pool->take_back(self, block_bytes))
        delete this;
}

} // namespace mxcore
