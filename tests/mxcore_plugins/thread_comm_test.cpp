/*
 * Exercises thread_comm_manager as the queue between threads that post requests and a worker that
 * takes and completes them. A request goes in through add_request, comes out of wait_request or
 * wait_next in posting order, and is marked done by complete, which is what wait_done waits for.
 * Steps from add_step hold a place in the same queue but carry no request; wait_next reports them
 * while wait_request passes over them. A request still queued can be taken back with cancel, and
 * shutdown empties the queue and releases blocked threads. Each test builds its own manager, so no
 * state passes between them.
 */
#include "mxcore/thread_comm.h"

#include "mxbase/time.h"
#include "mxcore/property.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using mxbase::ptr_refcount;
using mxcore::thread_comm_manager;
using mxcore::thread_comm_object;

namespace {

// Makes a new object on each call, with a new fourcc as its id, so two calls with the same code
// still give two separate requests.
ptr_refcount<thread_comm_object> request(const char* code)
{
    return ptr_refcount<thread_comm_object>(new thread_comm_object(new mxcore::property_fourcc(code)));
}

// Keeps what the manager reports. There is no lock, so the fields may be read only once the
// completing thread has been joined, or on that same thread.
struct recording_callback : mxcore::thread_comm_object_callback {
    bool request_done(const ptr_refcount<const thread_comm_object>& r) override
    {
        done.push_back(r);
        thread = std::this_thread::get_id();
        return true;
    }
    std::vector<ptr_refcount<const thread_comm_object>> done;
    // Overwritten at each call, so it holds the thread of the last one.
    std::thread::id thread;
};

} // namespace

TEST(thread_comm_manager, requests_come_out_in_fifo_order)
{
    thread_comm_manager manager;
    EXPECT_FALSE(manager.has_request());
    auto a = request("proc"), b = request("stim"), c = request("stop");
    manager.add_request(a);
    manager.add_request(b);
    manager.add_request(c);
    EXPECT_TRUE(manager.has_request());
    // Three requests allow exactly three waits; a fourth on the empty queue would block the test.
    EXPECT_EQ(manager.wait_request(), a);
    EXPECT_EQ(manager.wait_request(), b);
    EXPECT_EQ(manager.wait_request(), c);
    EXPECT_FALSE(manager.has_request());
}

TEST(thread_comm_manager, wait_done_gives_null_when_the_deadline_passes_and_the_request_once_done)
{
    thread_comm_manager manager;
    auto r = request("proc");
    manager.add_request(r);
    // The first deadline has already passed and the second lies a little ahead; both give null
    // because nothing has completed the request yet.
    EXPECT_FALSE(manager.wait_done(r, mxbase::timestamp_with_utc(-1, 0)));
    EXPECT_FALSE(manager.wait_done(r, mxbase::timestamp_with_utc(0, 20000000)));
    EXPECT_FALSE(r->is_done());

    // The request is still queued after the failed waits, so wait_request returns it without
    // blocking.
    manager.complete(manager.wait_request());
    EXPECT_TRUE(r->is_done());
    // Already done: at once, whatever the deadline.
    EXPECT_EQ(manager.wait_done(r, mxbase::timestamp_with_utc(-1, 0)), r);
}

TEST(thread_comm_manager, complete_wakes_the_waiter_and_calls_back_on_the_completing_thread)
{
    thread_comm_manager manager;
    recording_callback callback;
    auto r = request("cin ");
    manager.add_request(r, &callback);

    std::thread worker([&] {
        auto taken = manager.wait_request();
        // The output must be in place before complete, since the waiter may read it as soon as it
        // wakes.
        taken->set_output(new mxcore::property_bool(true));
        manager.complete(taken);
        manager.complete(taken);  // a second completion changes nothing
    });
    auto done = manager.wait_done(r, mxbase::timestamp_with_utc(60, 0));
    // Read before join: a joined std::thread no longer reports the id of the thread it ran.
    const std::thread::id worker_id = worker.get_id();
    // The waiter may wake while the worker is still busy with the callback or the second complete,
    // so the callback's fields are checked only after the join.
    worker.join();

    ASSERT_EQ(done, r);
    ASSERT_TRUE(done->get_output());
    EXPECT_EQ(done->get_output()->to_string(), "true");
    // Two calls of complete, one callback.
    ASSERT_EQ(callback.done.size(), 1u);
    EXPECT_EQ(callback.done[0], r);
    EXPECT_EQ(callback.thread, worker_id);
}

TEST(thread_comm_manager, shutdown_wakes_a_blocked_worker_and_every_waiter)
{
    thread_comm_manager manager;
    auto pending = request("proc");
    // Starts out non-null, so a null afterwards must come from wait_request.
    ptr_refcount<thread_comm_object> taken = request("stop");
    std::thread worker([&] { taken = manager.wait_request(); });
    // May run before or after the worker blocks; wait_request gives null either way.
    manager.shutdown();
    worker.join();
    EXPECT_FALSE(taken);

    manager.add_request(pending);
    EXPECT_FALSE(manager.has_request());
    EXPECT_FALSE(manager.wait_done(pending, mxbase::timestamp_with_utc(60, 0)));
}

// A cancelled request never reaches the worker; one already taken or done stays.
TEST(thread_comm_manager, cancel_takes_back_only_a_request_still_queued)
{
    thread_comm_manager manager;
    recording_callback callback;
    auto taken = request("proc"), cancelled = request("cin "), kept = request("stop");
    manager.add_request(taken, &callback);
    manager.add_request(cancelled, &callback);
    manager.add_request(kept, &callback);

    EXPECT_EQ(manager.wait_request(), taken);
    EXPECT_FALSE(manager.cancel(taken));
    EXPECT_TRUE(manager.cancel(cancelled));
    // The first cancel took it out of the queue, so there is nothing left to take back.
    EXPECT_FALSE(manager.cancel(cancelled));
    EXPECT_FALSE(manager.cancel(nullptr));
    EXPECT_EQ(manager.wait_request(), kept);
    EXPECT_FALSE(manager.has_request());

    manager.complete(taken);
    EXPECT_FALSE(manager.cancel(taken));
    EXPECT_FALSE(cancelled->is_done());
    // Only the completed request is reported: the cancelled one gets no callback, and the third
    // was taken but not completed.
    EXPECT_EQ(callback.done.size(), 1u);
}

namespace {

using taken = thread_comm_manager::taken;

// What wait_next gives, in order, until the queue is empty: a request's code
// or "step".
std::vector<std::string> drain(thread_comm_manager& manager)
{
    std::vector<std::string> out;
    // Guards the wait: on an empty queue that is not shut down, wait_next would block.
    while (manager.has_request()) {
        ptr_refcount<thread_comm_object> r;
        const taken what = manager.wait_next(r);
        if (what == taken::step) {
            EXPECT_FALSE(r);
            out.push_back("step");
        } else if (what == taken::request) {
            // The cast holds because the ids come from request(), which makes them
            // property_fourcc.
            const auto* id = static_cast<const mxcore::property_fourcc*>(r->get_id().get());
            out.push_back(id->to_string());
        } else {
            out.push_back("shut down");
            break;
        }
    }
    return out;
}

} // namespace

TEST(thread_comm_manager, steps_keep_their_place_among_the_requests)
{
    thread_comm_manager manager;
    manager.add_step();
    EXPECT_TRUE(manager.has_request());
    manager.add_request(request("cin "));
    manager.add_step();
    manager.add_step();
    manager.add_request(request("stim"));
    manager.add_request(request("stop"));
    manager.add_step();
    // The two adjacent steps come out as two entries; they are not merged into one.
    EXPECT_EQ(drain(manager), (std::vector<std::string>{"step", "cin ", "step", "step", "stim", "stop", "step"}));
    EXPECT_FALSE(manager.has_request());
}

TEST(thread_comm_manager, a_cancelled_request_leaves_the_steps_after_it_in_place)
{
    struct cancel_case {
        const char* name;
        int cancelled;  // index of the request taken back
        std::vector<std::string> left;
    };
    const cancel_case cases[] = {
        {"first", 0, {"step", "step", "stim", "step"}},
        {"second", 1, {"step", "cin ", "step", "step"}},
    };
    for (const cancel_case& c : cases) {
        SCOPED_TRACE(c.name);
        thread_comm_manager manager;
        const ptr_refcount<thread_comm_object> requests[] = {request("cin "), request("stim")};
        manager.add_step();
        manager.add_request(requests[0]);
        manager.add_step();
        manager.add_request(requests[1]);
        manager.add_step();
        // The full queue is step, cin, step, stim, step. Taking back index 0 leaves step, step,
        // stim, step, so the steps on either side of the gap both survive.
        EXPECT_TRUE(manager.cancel(requests[c.cancelled]));
        EXPECT_EQ(drain(manager), c.left);
    }
}

TEST(thread_comm_manager, steps_end_with_the_queue)
{
    thread_comm_manager manager;
    manager.add_step();
    manager.add_step();
    // wait_request takes requests only: the steps before one are passed over.
    manager.add_request(request("stop"));
    const auto stop = manager.wait_request();
    ASSERT_TRUE(stop);
    // The two steps ahead of the request were removed along with it: nothing is left although
    // wait_request returned only once.
    EXPECT_FALSE(manager.has_request());

    manager.add_step();
    // Drops the step still queued, and the add_step after it is ignored.
    manager.shutdown();
    EXPECT_FALSE(manager.has_request());
    manager.add_step();
    EXPECT_FALSE(manager.has_request());
    ptr_refcount<thread_comm_object> r;
    EXPECT_EQ(manager.wait_next(r), taken::shut_down);
    EXPECT_FALSE(r);
}

TEST(thread_comm_manager, a_worker_blocked_in_wait_next_wakes_for_a_step)
{
    thread_comm_manager manager;
    // Set to a value other than the expected one, so the final check proves that wait_next
    // returned a step.
    taken what = taken::shut_down;
    std::thread worker([&] {
        ptr_refcount<thread_comm_object> r;
        what = manager.wait_next(r);
    });
    manager.add_step();
    worker.join();
    EXPECT_EQ(what, taken::step);
}
