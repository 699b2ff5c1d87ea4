#include "mxbase/thread.h"

#include "mxbase/es.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <system_error>

namespace {
// Where this file's reports and errors say they come from.
const char* const source_path = "lib/mxbase/thread";
} // namespace

namespace mxbase {

namespace {

// Waits longer than a century are treated as a century, so that adding the
// wait to the clock's current time cannot overflow.
std::chrono::microseconds bounded_wait(uint64_t microseconds)
{
    constexpr uint64_t century = 100ULL * 366 * 24 * 3600 * 1000000;
    return std::chrono::microseconds(static_cast<int64_t>(std::min(microseconds, century)));
}

} // namespace

thread_base::~thread_base() = default;

void thread_base::terminate() {}

thread::~thread()
{
    if (!thread_.joinable())
        return;
    // A body that destroys its own thread object cannot wait for itself.
    if (is_current())
        thread_.detach();
    else
        thread_.join();
}

void thread::start(thread_base* body)
{
    if (!body)
        es::arg::raise(source_path, __LINE__, "thread started without a body");
    if (running_->load(std::memory_order_acquire))
        es::uspec::raise(source_path, __LINE__, "thread started while it is still running");
    join();
    running_->store(true, std::memory_order_release);
    try {
        thread_ = std::thread([running = running_, body] {
            try {
                body->run();
            } catch (const es::error& e) {
                std::fprintf(stderr, "mxbase::thread: uncaught %s exception in a thread body: '%s' (%s:%d)\n",
                             e.what(), e.message().c_str(), e.file().c_str(), e.line());
            } catch (const std::exception& e) {
                // Nothing above this frame could catch it: the process would end.
                std::fprintf(stderr, "mxbase::thread: uncaught exception in a thread body: %s\n",
                             e.what());
            } catch (...) {
                std::fprintf(stderr, "mxbase::thread: uncaught exception in a thread body\n");
            }
            running->store(false, std::memory_order_release);
        });
    } catch (const std::system_error& e) {
        running_->store(false, std::memory_order_release);
        es::call::raise(source_path, __LINE__, "cannot start a thread: %s", e.what());
    }
}

void thread::join()
{
    if (!thread_.joinable())
        return;
    if (is_current())
        es::uspec::raise(source_path, __LINE__, "a thread cannot join itself");
    thread_.join();
}

bool thread::joinable() const { return thread_.joinable(); }

bool thread::is_running() const { return running_->load(std::memory_order_acquire); }

bool thread::is_current() const { return thread_.get_id() == std::this_thread::get_id(); }

void condition::wait(mutex& locked)
{
    // The caller already holds the mutex: adopt it for the wait, then hand it back locked.
    std::unique_lock<std::mutex> lock(locked.native(), std::adopt_lock);
    cv_.wait(lock);
    lock.release();
}

bool condition::wait_for(mutex& locked, uint64_t microseconds)
{
    std::unique_lock<std::mutex> lock(locked.native(), std::adopt_lock);
    const bool woken = cv_.wait_for(lock, bounded_wait(microseconds)) == std::cv_status::no_timeout;
    lock.release();
    return woken;
}

void semaphore::post()
{
    {
        std::lock_guard<std::mutex> lock(m_);
        ++count_;
    }
    cv_.notify_one();
}

void semaphore::wait()
{
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [this] { return count_ > 0; });
    --count_;
}

bool semaphore::wait_for(uint64_t microseconds)
{
    std::unique_lock<std::mutex> lock(m_);
    if (!cv_.wait_for(lock, bounded_wait(microseconds), [this] { return count_ > 0; }))
        return false;
    --count_;
    return true;
}

} // namespace mxbase
