// Requests between threads: one thread queues requests, another takes them in
// order, works on each and completes it; the first may wait for completion
// with a deadline.
//
//   requesting thread                     working thread
//   add_request(r, cb)          --->      r = wait_request()
//   wait_done(r, deadline)                ... r->set_output(...)
//                               <---      complete(r)  (then cb->request_done(r))
#pragma once

#include "mxcore/export.h"

#include "mxbase/refcount.h"
#include "mxbase/time.h"
#include "mxcore/property.h"

#include <mutex>

namespace mxcore {

class thread_comm_manager;
class thread_comm_object_callback;

// One request: an id (compared by identity with shared constants), an
// optional input, and an output the working thread sets.
class MXCORE_API thread_comm_object : public mxbase::object_refcount {
public:
    explicit thread_comm_object(mxbase::ptr_refcount<const property> id,
                                mxbase::ptr_refcount<const property> input = nullptr);

    const mxbase::ptr_refcount<const property>& get_id() const { return id_; }
    const mxbase::ptr_refcount<const property>& get_input() const { return input_; }
    // Null until set.
    mxbase::ptr_refcount<const property> get_output() const;
    void set_output(mxbase::ptr_refcount<const property> output);
    // True once completed.
    bool is_done() const;

private:
    friend class thread_comm_manager;
    const mxbase::ptr_refcount<const property> id_;
    const mxbase::ptr_refcount<const property> input_;
    mutable std::mutex mutex_;
    mxbase::ptr_refcount<const property> output_;
    bool done_ = false;
    thread_comm_object_callback* callback_ = nullptr;
};

// Told when a request is completed, on the thread that completes it.
class MXCORE_API thread_comm_object_callback {
public:
    virtual ~thread_comm_object_callback() = default;
    // True when handled.
    virtual bool request_done(const mxbase::ptr_refcount<const thread_comm_object>& request) = 0;
};

// A FIFO queue of requests, safe between threads.
//
// Besides request objects the queue holds steps: a request that carries no
// input and needs no object of its own (one unit of work, asked for again and
// again). Steps are counted in their place among the objects, so that the
// order of everything queued is kept without an allocation per step.
//
// The queue's state is shared with every thread waiting in it, so destroying
// the manager while a thread waits in wait_request does not pull the state
// away: the destructor shuts the queue down, which wakes every waiter.
class MXCORE_API thread_comm_manager {
public:
    thread_comm_manager();
    // Shuts the queue down.
    ~thread_comm_manager();
    thread_comm_manager(const thread_comm_manager&) = delete;
    thread_comm_manager& operator=(const thread_comm_manager&) = delete;

    // Queues `request`; `cb` (not owned, may be null) is told when it is
    // completed. The caller keeps the pointer to wait for it. A request added
    // after shut-down is dropped.
    void add_request(const mxbase::ptr_refcount<thread_comm_object>& request,
                     thread_comm_object_callback* cb = nullptr);
    // Queues a step after everything queued so far. A step added after
    // shut-down is dropped.
    void add_step();
    // Whether a queued request or step is not yet taken.
    bool has_request() const;
    // Blocks until a request is queued and takes the oldest. Null once the
    // queue is shut down (queued requests are then dropped). Steps queued
    // before the oldest request are passed over (dropped).
    mxbase::ptr_refcount<thread_comm_object> wait_request();
    // What wait_next took.
    enum class taken { request, step, shut_down };
    // Blocks until a request or a step is queued and takes the oldest: a
    // request is moved to `request`, a step leaves it null.
    taken wait_next(mxbase::ptr_refcount<thread_comm_object>& request);
    // The request once it is done, at once when it already is; null when the
    // deadline (a point of the UTC clock) passes first or the queue is shut
    // down before.
    mxbase::ptr_refcount<const thread_comm_object> wait_done(const mxbase::ptr_refcount<thread_comm_object>& request,
                                                             const mxbase::timestamp& deadline);
    // Takes `request` out of the queue when no thread has taken it yet, so it
    // is never worked on nor completed; true when it was. A request being
    // worked on, done, or never queued is left alone (false).
    bool cancel(const mxbase::ptr_refcount<thread_comm_object>& request);
    // Marks `request` done, wakes wait_done, then calls its callback on this
    // thread. Completing a request again does nothing.
    void complete(const mxbase::ptr_refcount<thread_comm_object>& request);

    // Wakes every waiter: wait_request gives null from now on, and wait_done
    // gives null for requests not done.
    void shutdown();
    bool is_shut_down() const;

private:
    struct state;
    mxbase::ptr_refcount<state> state_;
};

} // namespace mxcore
