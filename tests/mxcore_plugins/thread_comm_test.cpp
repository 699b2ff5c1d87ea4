#include "mxcore/thread_comm.h"

#include "mxbase/time.h"
#include "mxcore/property.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using mxbase::ptr_refcount;
using mxcore::thread_comm_manager;
using mxcore::thread_comm_object;

namespace {

ptr_refcount<thread_comm_object> request(const char* code)
{
    return ptr_refcount<thread_comm_object>(new thread_comm_object(new mxcore::property_fourcc(code)));
}

struct recording_callback : mxcore::thread_comm_object_callback {
    bool request_done(const ptr_refcount<const thread_comm_object>& r) override
    {
        done.push_back(r);
        thread = std::this_thread::get_id();
        return true;
    }
    std::vector<ptr_refcount<const thread_comm_object>> done;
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
    EXPECT_FALSE(manager.wait_done(r, mxbase::timestamp_with_utc(-1, 0)));
    EXPECT_FALSE(manager.wait_done(r, mxbase::timestamp_with_utc(0, 20000000)));
    EXPECT_FALSE(r->is_done());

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
        taken->set_output(new mxcore::property_bool(true));
        manager.complete(taken);
        manager.complete(taken);  // a second completion changes nothing
    });
    auto done = manager.wait_done(r, mxbase::timestamp_with_utc(60, 0));
    const std::thread::id worker_id = worker.get_id();
    worker.join();

    ASSERT_EQ(done, r);
    ASSERT_TRUE(done->get_output());
    EXPECT_EQ(done->get_output()->to_string(), "true");
    ASSERT_EQ(callback.done.size(), 1u);
    EXPECT_EQ(callback.done[0], r);
    EXPECT_EQ(callback.thread, worker_id);
}

TEST(thread_comm_manager, shutdown_wakes_a_blocked_worker_and_every_waiter)
{
    thread_comm_manager manager;
    auto pending = request("proc");
    ptr_refcount<thread_comm_object> taken = request("stop");
    std::thread worker([&] { taken = manager.wait_request(); });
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
    EXPECT_FALSE(manager.cancel(cancelled));
    EXPECT_FALSE(manager.cancel(nullptr));
    EXPECT_EQ(manager.wait_request(), kept);
    EXPECT_FALSE(manager.has_request());

    manager.complete(taken);
    EXPECT_FALSE(manager.cancel(taken));
    EXPECT_FALSE(cancelled->is_done());
    EXPECT_EQ(callback.done.size(), 1u);
}
