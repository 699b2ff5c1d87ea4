// Intrusive, thread-safe reference counting for every shared object of the
// framework: frames, buffers, properties, constraint databases, plugins.
#pragma once

#include "mxbase/export.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <utility>

namespace mxbase {

// Base class of every shared object. The count starts at 0; the first
// ptr_refcount that takes the object raises it to 1, and the release that
// brings it back to 0 deletes the object.
//
// A copy of an object starts with its own count of 0, and assignment keeps the
// target's count: the count belongs to the object's identity, not its value.
class MXBASE_API object_refcount {
public:
    void retain() const noexcept { count_.fetch_add(1, std::memory_order_relaxed); }
    void release() const noexcept
    {
        if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1)
            last_release();
    }
    // Number of holders right now; for diagnostics and tests only.
    uint32_t refcount() const noexcept { return count_.load(std::memory_order_relaxed); }
    // Whether the caller's reference is the only one, seeing every access
    // made before the other holders released theirs.
    bool is_unique() const noexcept { return count_.load(std::memory_order_acquire) == 1; }

protected:
    // Called by the release that brings the count to 0: deletes the object.
    // A class whose objects are recycled (a pool of frames) takes them back
    // instead.
    virtual void last_release() const noexcept { delete this; }

    object_refcount() noexcept : count_(0) {}
    object_refcount(const object_refcount&) noexcept : count_(0) {}
    object_refcount& operator=(const object_refcount&) noexcept { return *this; }
    virtual ~object_refcount() = default;

private:
    mutable std::atomic<uint32_t> count_;
};

// Shared pointer over an object_refcount. Comparison is by identity: two
// pointers are equal when they hold the same object.
template <class T>
class ptr_refcount {
public:
    using element_type = T;

    ptr_refcount() noexcept = default;
    ptr_refcount(std::nullptr_t) noexcept {}
    ptr_refcount(T* p) noexcept : p_(p) { if (p_) p_->retain(); }
    ptr_refcount(const ptr_refcount& o) noexcept : p_(o.p_) { if (p_) p_->retain(); }
    ptr_refcount(ptr_refcount&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    ptr_refcount(const ptr_refcount<U>& o) noexcept : p_(o.get()) { if (p_) p_->retain(); }
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    ptr_refcount(ptr_refcount<U>&& o) noexcept : p_(o.detach()) {}
    ~ptr_refcount() { if (p_) p_->release(); }

    ptr_refcount& operator=(const ptr_refcount& o) noexcept
    {
        ptr_refcount(o).swap(*this);
        return *this;
    }
    ptr_refcount& operator=(ptr_refcount&& o) noexcept
    {
        ptr_refcount(std::move(o)).swap(*this);
        return *this;
    }
    ptr_refcount& operator=(std::nullptr_t) noexcept
    {
        reset();
        return *this;
    }

    T* get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    T& operator*() const noexcept { return *p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }

    void reset() noexcept { ptr_refcount().swap(*this); }
    void swap(ptr_refcount& o) noexcept { std::swap(p_, o.p_); }

    // Gives up ownership without releasing; used by the converting move.
    T* detach() noexcept
    {
        T* p = p_;
        p_ = nullptr;
        return p;
    }

private:
    T* p_ = nullptr;
};

template <class T, class U>
bool operator==(const ptr_refcount<T>& a, const ptr_refcount<U>& b) noexcept
{
    return static_cast<const void*>(a.get()) == static_cast<const void*>(b.get());
}
template <class T, class U>
bool operator!=(const ptr_refcount<T>& a, const ptr_refcount<U>& b) noexcept
{
    return !(a == b);
}
template <class T>
bool operator==(const ptr_refcount<T>& a, std::nullptr_t) noexcept { return !a; }
template <class T>
bool operator!=(const ptr_refcount<T>& a, std::nullptr_t) noexcept { return static_cast<bool>(a); }
template <class T, class U>
bool operator<(const ptr_refcount<T>& a, const ptr_refcount<U>& b) noexcept
{
    return std::less<const void*>()(a.get(), b.get());
}

// Null when the object is not a T.
template <class T, class U>
ptr_refcount<T> ptr_dynamic_cast(const ptr_refcount<U>& p) noexcept
{
    return ptr_refcount<T>(dynamic_cast<T*>(p.get()));
}

template <class T, class U>
ptr_refcount<T> ptr_const_cast(const ptr_refcount<U>& p) noexcept
{
    return ptr_refcount<T>(const_cast<T*>(p.get()));
}

// Builds a new shared object: make_ref<standard_frame>(...).
template <class T, class... Args>
ptr_refcount<T> make_ref(Args&&... args)
{
    return ptr_refcount<T>(new T(std::forward<Args>(args)...));
}

} // namespace mxbase
