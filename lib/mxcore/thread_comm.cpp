/*
 * Passes requests and bare steps from the threads that add them to the threads that take them, and
 * reports completion back. Both kinds wait in one queue in order of arrival; a taker gets them
 * from wait_request or wait_next and calls complete, which wakes wait_done and runs the request's
 * callback. The queue lives in a reference-counted state, so a waiting call can hold it beyond the
 * manager's life. Shut-down empties the queue and ends the waits. Where both mutexes are needed,
 * the manager's is taken before the request's.
 */
#include "mxcore/thread_comm.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <iterator>

namespace mxcore {

thread_comm_object::thread_comm_object(mxbase::ptr_refcount<const property> id, mxbase::ptr_refcount<const property> input)
    : id_(std::move(id)), input_(std::move(input))
{
}

// The pointer is copied under the lock, so the caller holds its own reference even if set_output
// replaces the output right after.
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

// Whole seconds and the remainder are scaled apart, so that a large count is not multiplied by a
// million and overflowed. Count 2500 at 1000 per second gives 2 seconds and rest 500, so 2000000 +
// 500000 = 2500000. A rate of zero gives 0, the epoch, which as a deadline has already passed.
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
    // A queued request and the steps queued after it, before the next one.
    struct entry {
        mxbase::ptr_refcount<thread_comm_object> request;
        uint64_t steps_after = 0;
    };
    // Steps are kept as counts, not as entries. The order step, R1, step, step, R2 is stored as
    // leading_steps 1 followed by the entries {R1, 2} and {R2, 0}.
    std::deque<entry> requests;
    // Steps queued before the oldest request.
    uint64_t leading_steps = 0;
    bool shut_down = false;

    bool empty() const { return leading_steps == 0 && requests.empty(); }
    // Needs the lock held and a request in the queue. The steps behind the request become the
    // leading ones and overwrite the old count, so steps still ahead of it are dropped when
    // wait_request takes it.
    mxbase::ptr_refcount<thread_comm_object> pop_request()
    {
        mxbase::ptr_refcount<thread_comm_object> request = std::move(requests.front().request);
        leading_steps = requests.front().steps_after;
        requests.pop_front();
        return request;
    }
};

thread_comm_manager::thread_comm_manager() : state_(new state) {}

thread_comm_manager::~thread_comm_manager() { shutdown(); }

// A null request is ignored, and so is one added after shut-down: its callback is then neither
// stored nor called.
void thread_comm_manager::add_request(const mxbase::ptr_refcount<thread_comm_object>& request,
                                      thread_comm_object_callback* cb)
{
    if (!request)
        return;
    mxbase::ptr_refcount<state> s = state_;
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        // Tested under the lock that shutdown() holds while clearing, so nothing can enter the
        // queue after it was emptied.
        if (s->shut_down)
            return;
        {
            std::lock_guard<std::mutex> object_lock(request->mutex_);
            request->callback_ = cb;
        }
        s->requests.push_back({request, 0});
    }
    s->queued.notify_one();
}

void thread_comm_manager::add_step()
{
    mxbase::ptr_refcount<state> s = state_;
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        if (s->shut_down)
            return;
        // The step is counted behind the newest request, which keeps its place in the order
        // without an entry of its own.
        if (s->requests.empty())
            ++s->leading_steps;
        else
            ++s->requests.back().steps_after;
    }
    s->queued.notify_one();
}

// Steps alone make this true as well. The answer may be outdated as soon as the lock is released.
bool thread_comm_manager::has_request() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return !state_->empty();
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
    return s->pop_request();
}

// Hands out the queue strictly in order, one step or one request per call. For step, R1, step,
// three calls return step, request with R1, and step. The request argument is null unless
// taken::request is returned.
thread_comm_manager::taken thread_comm_manager::wait_next(mxbase::ptr_refcount<thread_comm_object>& request)
{
    request = nullptr;
    mxbase::ptr_refcount<state> s = state_;
    std::unique_lock<std::mutex> lock(s->mutex);
    s->queued.wait(lock, [&] { return s->shut_down || !s->empty(); });
    if (s->shut_down)
        return taken::shut_down;
    if (s->leading_steps != 0) {
        --s->leading_steps;
        return taken::step;
    }
    request = s->pop_request();
    return taken::request;
}

// The deadline is a point in time on the system clock, not a duration; if it has passed, the call
// answers at once from the present state.
mxbase::ptr_refcount<const thread_comm_object> thread_comm_manager::wait_done(
    const mxbase::ptr_refcount<thread_comm_object>& request, const mxbase::timestamp& deadline)
{
    if (!request)
        return nullptr;
    mxbase::ptr_refcount<state> s = state_;
    const std::chrono::system_clock::time_point until{std::chrono::microseconds(to_microseconds(deadline))};

    std::unique_lock<std::mutex> lock(s->mutex);
    const bool done = s->done.wait_until(lock, until, [&] { return request->is_done() || s->shut_down; });
    // Shut-down ends the wait too, so completion is asked again: a finished request is still
    // returned after shut-down, an unfinished one gives null.
    if (done && request->is_done())
        return request;
    return nullptr;
}

// Works only while the request is queued; once taken, it gives false. The request is not marked
// done and its callback is not called, so a wait_done on it runs on to its deadline or to
// shut-down. With {R1, 2} and {R2, 1} queued, cancelling R2 leaves {R1, 3}.
bool thread_comm_manager::cancel(const mxbase::ptr_refcount<thread_comm_object>& request)
{
    if (!request)
        return false;
    mxbase::ptr_refcount<state> s = state_;
    std::lock_guard<std::mutex> lock(s->mutex);
    auto queued = std::find_if(s->requests.begin(), s->requests.end(),
                               [&](const state::entry& e) { return e.request == request; });
    if (queued == s->requests.end())
        return false;
    // The steps queued after it keep their place.
    if (queued == s->requests.begin())
        s->leading_steps += queued->steps_after;
    else
        std::prev(queued)->steps_after += queued->steps_after;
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
        // done_ changes under the manager's mutex too, so it cannot slip in between the test and
        // the sleep of wait_done, which would miss the wake-up.
        std::lock_guard<std::mutex> lock(s->mutex);
        std::lock_guard<std::mutex> object_lock(request->mutex_);
        // Only the first completion counts, so the callback runs at most once for a request.
        if (request->done_)
            return;
        request->done_ = true;
        cb = request->callback_;
    }
    s->done.notify_all();
    // Called with neither mutex held, so the callback may use the manager or the request again. It
    // must still be alive at this point.
    if (cb)
        cb->request_done(request);
}

// Requests still queued are dropped without being marked done and without a callback. One already
// taken can still be completed. A second call does no harm, so the destructor may follow an
// explicit shut-down.
void thread_comm_manager::shutdown()
{
    mxbase::ptr_refcount<state> s = state_;
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        s->shut_down = true;
        s->requests.clear();
        s->leading_steps = 0;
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
