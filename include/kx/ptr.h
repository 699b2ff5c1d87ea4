// Intrusive reference counting of the legacy framework: RObject carries the
// count, RPtr<T> holds one reference.
//
//     class RClip : public KX::RObject { ... };
//     KX::RPtr<RClip> clip(new RClip);   // count 1
//     KX::RPtr<RClip> other = clip;      // count 2, the same object
//     clip = nullptr;                    // count 1
//     // the clip is deleted when `other` goes away
//
// Comparison is by identity. A copied object starts with a count of its own.
#pragma once

#include "kx/export.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace KX {

class KX_API RObject {
public:
    void retain() const noexcept { count_.fetch_add(1, std::memory_order_relaxed); }
    void release() const noexcept
    {
        if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }
    uint32_t getRefCount() const noexcept { return count_.load(std::memory_order_relaxed); }

protected:
    RObject() noexcept : count_(0) {}
    RObject(const RObject&) noexcept : count_(0) {}
    RObject& operator=(const RObject&) noexcept { return *this; }
    virtual ~RObject() = default;

private:
    mutable std::atomic<uint32_t> count_;
};

template <class T>
class RPtr {
public:
    RPtr() noexcept = default;
    RPtr(std::nullptr_t) noexcept {}
    RPtr(T* p) noexcept : p_(p) { if (p_) p_->retain(); }
    RPtr(const RPtr& o) noexcept : p_(o.p_) { if (p_) p_->retain(); }
    RPtr(RPtr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    RPtr(const RPtr<U>& o) noexcept : p_(o.get()) { if (p_) p_->retain(); }
    ~RPtr() { if (p_) p_->release(); }

    RPtr& operator=(RPtr o) noexcept
    {
        std::swap(p_, o.p_);
        return *this;
    }

    T* get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    T& operator*() const noexcept { return *p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    bool isNull() const noexcept { return p_ == nullptr; }

private:
    T* p_ = nullptr;
};

template <class T, class U>
bool operator==(const RPtr<T>& a, const RPtr<U>& b) noexcept
{
    return static_cast<const void*>(a.get()) == static_cast<const void*>(b.get());
}

template <class T>
bool operator==(const RPtr<T>& a, std::nullptr_t) noexcept
{
    return !a;
}

// Null when the object is not a T.
template <class T, class U>
RPtr<T> rptr_cast(const RPtr<U>& p) noexcept
{
    return RPtr<T>(dynamic_cast<T*>(p.get()));
}

} // namespace KX
