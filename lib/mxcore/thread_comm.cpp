#include "mxcore/thread_comm.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>

namespace mxcore {

thread_comm_object::thread_comm_object(mxbase::ptr_refcount<const property> id, mxbase::ptr_refcount<const property> input)
    : id_(std::move(id)), input_(std::move(input))
{
}

mxbase::ptr_refcount<const property> thread_comm_object::get_output() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return output_;
}

void thread_comm_object::set_output(mxbase::ptr_refcount<const property> output)
{
    std::lock_guard<std::mutex> lock(mutex_);
    output_ = std::move(output);
}

bool thread_comm_object::is_done() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return done_;
}

namespace {

int64_t to_microseconds(const mxbase::timestamp& t)
{
    if (t.per_second == 0)
        return 0;
    const uint64_t seconds = t.count / t.per_second;
    const uint64_t rest = t.count % t.per_second;
    return static_cast<int64_t>(seconds * 1000000u + rest * 1000000u / t.per_second);
}

} // namespace

// Shared by the manager and every thread waiting in it.
struct thread_comm_manager::state : mxbase::object_refcount {
    mutable std::mutex mutex;
    std::condition_variable queued;  // a request was added, or shut-down
    std::condition_variable done;    // a request was completed, or shut-down
    std::deque<mxbase::ptr_refcount<thread_comm_object>> requests;
    bool shut_down = false;
};

thread_comm_manager::thread_comm_manager() : state_(new state) {}

thread_comm_manager::~thread_comm_manager() { shutdown(); }

void thread_comm_manager::add_request(const mxbase::ptr_refcount<thread_comm_object>& request,
                                      thread_comm_object_callback* cb)
{
    if (!request)
        return;
    mxbase::ptr_refcount<state> s = state_;
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        if (s->shut_down)
            return;
        {
            std::lock_guard<std::mutex> object_lock(request->mutex_);
            request->callback_ = cb;
        }
        s->requests.push_back(request);
    }
    s->queued.notify_one();
}

bool thread_comm_manager::has_request() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return !state_->requests.empty();
}

mxbase::ptr_refcount<thread_comm_object> thread_comm_manager::wait_request()
{
    // Only the local reference is used from here on: the manager may be
    // destroyed while this thread waits.
    mxbase::ptr_refcount<state> s = state_;
    std::unique_lock<std::mutex> lock(s->mutex);
    s->queued.wait(lock, [&] { return s->shut_down || !s->requests.empty(); });
    if (s->shut_down)
        return nullptr;
    mxbase::ptr_refcount<thread_comm_object> request = std::move(s->requests.front());
    s->requests.pop_front();
    return request;
}

mxbase::ptr_refcount<const thread_comm_object> thread_comm_manager::wait_done(
    const mxbase::ptr_refcount<thread_comm_object>& request, const mxbase::timestamp& deadline)
{
    if (!request)
        return nullptr;
    mxbase::ptr_refcount<state> s = state_;
    const std::chrono::system_clock::time_point until{std::chrono::microseconds(to_microseconds(deadline))};

    std::unique_lock<std::mutex> lock(s->mutex);
    const bool done = s->done.wait_until(lock, until, [&] { return request->is_done() || s->shut_down; });
    if (done && request->is_done())
        return request;
    return nullptr;
}

bool thread_comm_manager::cancel(const mxbase::ptr_refcount<thread_comm_object>& request)
{
    if (!request)
        return false;
    mxbase::ptr_refcount<state> s = state_;
    std::lock_guard<std::mutex> lock(s->mutex);
    auto queued = std::find(s->requests.begin(), s->requests.end(), request);
    if (queued == s->requests.end())
        return false;
    s->requests.erase(queued);
    return true;
}

void thread_comm_manager::complete(const mxbase::ptr_refcount<thread_comm_object>& request)
{
    if (!request)
        return;
    mxbase::ptr_refcount<state> s = state_;
    thread_comm_object_callback* cb = nullptr;
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        std::lock_guard<std::mutex> object_lock(request->mutex_);
        if (request->done_)
            return;
        request->done_ = true;
        cb = request->callback_;
    }
    s->done.notify_all();
    if (cb)
        cb->request_done(request);
}

void thread_comm_manager::shutdown()
{
    mxbase::ptr_refcount<state> s = state_;
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        s->shut_down = true;
        s->requests.clear();
    }
    s->queued.notify_all();
    s->done.notify_all();
}

bool thread_comm_manager::is_shut_down() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->shut_down;
}

} // namespace mxcore
