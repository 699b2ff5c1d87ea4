// Threads and their synchronisation: a thread object running a thread_base
// body, a non-recursive mutex, a condition and a counting semaphore.
#pragma once

#include "mxbase/export.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace mxbase {

// The body of a thread: run() is what the thread executes.
class MXBASE_API thread_base {
public:
    virtual ~thread_base();
    // Asks the body to end; does nothing by default.
    virtual void terminate();
    virtual void run() = 0;
};

// One operating-system thread. start() may be called again after the previous
// run has ended: it joins the finished thread first. The destructor joins a
// started thread, so a body never outlives the object that runs it.
class MXBASE_API thread {
public:
    thread() = default;
    ~thread();
    thread(const thread&) = delete;
    thread& operator=(const thread&) = delete;

    // Runs body->run() on a new thread. The body is not owned.
    void start(thread_base* body);
    // Waits for the thread to end; does nothing when none was started.
    void join();
    bool joinable() const;
    // True while the body's run() has not returned.
    bool is_running() const;
    // True when called on this object's own thread.
    bool is_current() const;

private:
    std::thread thread_;
    // Shared with the running thread, which clears it when run() returns, even
    // when the body destroyed this object meanwhile.
    std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(false);
};

class condition;

// Non-recursive mutex with explicit lock and unlock and a scoped guard.
class MXBASE_API mutex {
public:
    mutex() = default;
    mutex(const mutex&) = delete;
    mutex& operator=(const mutex&) = delete;

    void lock() { m_.lock(); }
    void unlock() { m_.unlock(); }
    bool try_lock() { return m_.try_lock(); }

    class scoped_lock {
    public:
        explicit scoped_lock(mutex& m) : m_(m) { m_.lock(); }
        ~scoped_lock() { m_.unlock(); }
        scoped_lock(const scoped_lock&) = delete;
        scoped_lock& operator=(const scoped_lock&) = delete;

    private:
        mutex& m_;
    };

    // Lets std::unique_lock and std::lock_guard take this mutex.
    std::mutex& native() { return m_; }

private:
    std::mutex m_;
};

// A condition waited on with a locked mutex. Wake-ups may be spurious: the
// waiter looks at its state again after every wait.
class MXBASE_API condition {
public:
    condition() = default;
    condition(const condition&) = delete;
    condition& operator=(const condition&) = delete;

    // The caller holds `locked`; it is released while waiting and held again on return.
    void wait(mutex& locked);
    // As wait, but gives false when `microseconds` passed without a wake-up.
    bool wait_for(mutex& locked, uint64_t microseconds);
    void broadcast() { cv_.notify_all(); }
    void signal() { cv_.notify_one(); }

private:
    std::condition_variable cv_;
};

class MXBASE_API semaphore {
public:
    explicit semaphore(unsigned initial = 0) : count_(initial) {}
    semaphore(const semaphore&) = delete;
    semaphore& operator=(const semaphore&) = delete;

    void post();
    void wait();
    // Gives false when the count stayed 0 for `microseconds`.
    bool wait_for(uint64_t microseconds);

private:
    std::mutex m_;
    std::condition_variable cv_;
    unsigned count_;
};

} // namespace mxbase
