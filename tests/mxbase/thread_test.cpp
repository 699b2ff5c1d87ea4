#include "mxbase/es.h"
#include "mxbase/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

using namespace mxbase;

namespace {

// A body that counts its runs and can be held inside run() until released.
class gated_body : public thread_base {
public:
    void run() override
    {
        mutex::scoped_lock lock(m_);
        ++runs_;
        entered_ = true;
        changed_.broadcast();
        while (!released_)
            changed_.wait(m_);
        released_ = false;
    }
    void wait_entered()
    {
        mutex::scoped_lock lock(m_);
        while (!entered_)
            changed_.wait(m_);
        entered_ = false;
    }
    void release()
    {
        mutex::scoped_lock lock(m_);
        released_ = true;
        changed_.broadcast();
    }
    int runs()
    {
        mutex::scoped_lock lock(m_);
        return runs_;
    }

private:
    mutex m_;
    condition changed_;
    int runs_ = 0;
    bool entered_ = false;
    bool released_ = false;
};

class counting_body : public thread_base {
public:
    void run() override { runs.fetch_add(1); }
    std::atomic<int> runs{0};
};

class throwing_body : public thread_base {
public:
    void run() override { es::call::raise(__FILE__, __LINE__, "body failed"); }
};

} // namespace

TEST(thread, start_runs_the_body_and_join_waits_for_it)
{
    gated_body body;
    thread t;
    EXPECT_FALSE(t.joinable());
    EXPECT_FALSE(t.is_running());
    t.join(); // nothing started: nothing to wait for
    t.start(&body);
    body.wait_entered();
    EXPECT_TRUE(t.is_running());
    EXPECT_TRUE(t.joinable());
    EXPECT_FALSE(t.is_current());
    body.release();
    t.join();
    EXPECT_FALSE(t.is_running());
    EXPECT_FALSE(t.joinable());
    EXPECT_EQ(body.runs(), 1);
}

TEST(thread, start_again_after_the_run_ended_joins_the_old_thread)
{
    counting_body body;
    thread t;
    for (int i = 0; i < 5; ++i) {
        t.start(&body);
        // No join between the starts: start joins the finished thread itself.
        while (t.is_running()) {
        }
    }
    t.join();
    EXPECT_EQ(body.runs.load(), 5);
}

TEST(thread, start_while_running_is_refused)
{
    gated_body body;
    thread t;
    t.start(&body);
    body.wait_entered();
    EXPECT_THROW(t.start(&body), es::uspec);
    body.release();
    t.join();
    EXPECT_EQ(body.runs(), 1);
    EXPECT_THROW(t.start(nullptr), es::arg);
}

TEST(thread, destructor_joins_a_started_thread)
{
    counting_body body;
    {
        thread t;
        t.start(&body);
    }
    EXPECT_EQ(body.runs.load(), 1);
}

TEST(thread, an_exception_leaving_the_body_ends_the_run_not_the_process)
{
    throwing_body body;
    thread t;
    t.start(&body);
    t.join();
    EXPECT_FALSE(t.is_running());
}

TEST(condition, wait_hands_the_mutex_back_locked)
{
    mutex m;
    condition c;
    bool ready = false;
    class setter : public thread_base {
    public:
        setter(mutex& m, condition& c, bool& ready) : m_(m), c_(c), ready_(ready) {}
        void run() override
        {
            mutex::scoped_lock lock(m_);
            ready_ = true;
            c_.signal();
        }
        mutex& m_;
        condition& c_;
        bool& ready_;
    } body(m, c, ready);

    m.lock();
    thread t;
    t.start(&body);
    while (!ready)
        c.wait(m);
    // Still held: another thread cannot take it.
    std::atomic<bool> taken{false};
    class try_taker : public thread_base {
    public:
        try_taker(mutex& m, std::atomic<bool>& taken) : m_(m), taken_(taken) {}
        void run() override
        {
            if (m_.try_lock()) {
                taken_ = true;
                m_.unlock();
            }
        }
        mutex& m_;
        std::atomic<bool>& taken_;
    } taker(m, taken);
    thread t2;
    t2.start(&taker);
    t2.join();
    EXPECT_FALSE(taken.load());
    m.unlock();
    t.join();
}

TEST(condition, wait_for_times_out_without_a_wakeup)
{
    mutex m;
    condition c;
    mutex::scoped_lock lock(m);
    EXPECT_FALSE(c.wait_for(m, 1000));
}

TEST(semaphore, counts_posts_across_threads)
{
    constexpr int threads = 4;
    constexpr int posts_each = 250;
    semaphore started(0);
    class poster : public thread_base {
    public:
        explicit poster(semaphore& s) : s_(s) {}
        void run() override
        {
            for (int i = 0; i < posts_each; ++i)
                s_.post();
        }
        semaphore& s_;
    };
    std::vector<poster> bodies(threads, poster(started));
    std::vector<thread> runners(threads);
    for (int i = 0; i < threads; ++i)
        runners[i].start(&bodies[i]);
    for (int i = 0; i < threads * posts_each; ++i)
        started.wait();
    for (auto& r : runners)
        r.join();
    // Every post was taken: the count is back at 0.
    EXPECT_FALSE(started.wait_for(0));
    semaphore initial(2);
    EXPECT_TRUE(initial.wait_for(0));
    EXPECT_TRUE(initial.wait_for(0));
    EXPECT_FALSE(initial.wait_for(1000));
}
