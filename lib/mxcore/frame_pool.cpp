/*
 * Reuses released frames and their byte blocks instead of allocating each time. A frame made here
 * carries a reference to its pool, and its last release passes it to take_back, which keeps it or
 * tells the caller to delete it. One mutex guards the ready list, its byte total and the closed
 * flag. A scope names the calling thread's pool, which make_standard_frame draws from.
 */
#include "mxcore/frame_pool.h"

#include <cstring>
#include <utility>

namespace mxcore {

namespace {

// Borrowed, not counted: the pool must outlive the scope that names it.
thread_local frame_pool* thread_pool = nullptr;

} // namespace

frame_pool::frame_pool(std::size_t max_frames, std::size_t max_bytes, std::size_t max_frame_bytes)
    : max_frames_(max_frames), max_bytes_(max_bytes), max_frame_bytes_(max_frame_bytes)
{
    // Taking a frame back never allocates.
    ready_.reserve(max_frames_);
}

frame_pool::~frame_pool()
{
    // Ready frames hold no reference to the pool; nobody else holds them.
    for (standard_frame* frame : ready_)
        delete frame;
}

mxbase::ptr_refcount<standard_frame> frame_pool::make(std::size_t size, frame_bytes bytes)
{
    standard_frame* frame = nullptr;
    if (size <= max_frame_bytes_) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!ready_.empty() && !closed_) {
            frame = ready_.back();
            ready_.pop_back();
            // Subtracts the capacity, the same measure last_release passes to take_back; the size
            // would let the total drift.
            ready_bytes_ -= frame->data_ ? frame->data_->bytes().capacity() : 0;
        }
    }
    if (!frame) {
        mxbase::ptr_refcount<standard_frame> made(new standard_frame(size));
        if (size <= max_frame_bytes_)
            made->pool_ = this;
        return made;
    }
    mxbase::ptr_refcount<standard_frame> handed(frame);
    frame->pool_ = this;
    if (!frame->data_) {
        frame->data_ = new property_binary(size);
    } else {
        // A recycled block may still hold the bytes of its last use, so only frame_bytes::zero
        // promises cleared content.
        frame->data_->resize(size);
        if (bytes == frame_bytes::zero && size != 0)
            std::memset(frame->data_->data(), 0, size);
    }
    return handed;
}

bool frame_pool::take_back(standard_frame* frame, std::size_t block_bytes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // With max_bytes_ 100 and 80 bytes ready, a block of 20 is kept and one of 30 refused.
    if (closed_ || ready_.size() >= max_frames_ || ready_bytes_ + block_bytes > max_bytes_)
        return false;
    ready_.push_back(frame);
    ready_bytes_ += block_bytes;
    return true;
}

std::size_t frame_pool::ready_count() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return ready_.size();
}

void frame_pool::close()
{
    std::vector<standard_frame*> freed;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        freed.swap(ready_);
        ready_bytes_ = 0;
    }
    // Deleted after the lock is released; frames still in use are refused by take_back later and
    // delete themselves.
    for (standard_frame* frame : freed)
        delete frame;
}

bool frame_pool::is_closed() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
}

frame_pool* frame_pool::current() { return thread_pool; }

frame_pool::scope::scope(frame_pool* pool) : previous_(thread_pool) { thread_pool = pool; }

frame_pool::scope::~scope() { thread_pool = previous_; }

mxbase::ptr_refcount<standard_frame> make_standard_frame(std::size_t size, frame_bytes bytes)
{
    if (frame_pool* pool = frame_pool::current())
        return pool->make(size, bytes);
    return mxbase::ptr_refcount<standard_frame>(new standard_frame(size));
}

} // namespace mxcore
