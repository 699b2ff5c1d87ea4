// The timing of a proxy's steps, for stall detection: a step's time runs
// while it works, not while it waits for frames of other plugins.
#pragma once

#include "mxencode/graph_buffer.h"
#include "mxencode/media_proxy.h"

#include <chrono>
#include <cstdint>

namespace mxencode {

inline int64_t steady_microseconds()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Times one step of the thread, for stall detection.
class media_proxy::step_timing {
public:
    explicit step_timing(media_proxy& proxy) : proxy_(proxy) { proxy_.step_since_.store(steady_microseconds()); }
    ~step_timing() { proxy_.step_since_.store(0); }
    step_timing(const step_timing&) = delete;
    step_timing& operator=(const step_timing&) = delete;

private:
    media_proxy& proxy_;
};

// A step's wait for frames: the plugin waits for others, it is not stuck.
// The wait begins when the buffer tells that the read waits, so that a read
// that finds its frame there reads no clock.
class media_proxy::frame_wait : public graph_buffer::wait_observer {
public:
    explicit frame_wait(media_proxy& proxy) : proxy_(proxy)
    {
        // Only a step's own reads are in a step: they run on its thread.
        owner_ = proxy_.step_since_.load() != 0 && proxy_.wait_since_.load() == 0;
        if (owner_)
            previous_ = graph_buffer::observe_waits(this);
    }
    ~frame_wait()
    {
        if (!owner_)
            return;
        graph_buffer::observe_waits(previous_);
        if (!waited_)
            return;
        // The step's start moves on by the wait before the wait ends, so that
        // a reader of both never counts the wait as work.
        proxy_.step_since_.fetch_add(steady_microseconds() - proxy_.wait_since_.load());
        proxy_.wait_since_.store(0);
    }
    frame_wait(const frame_wait&) = delete;
    frame_wait& operator=(const frame_wait&) = delete;

    void read_waits() override
    {
        if (waited_)
            return;
        waited_ = true;
        proxy_.wait_since_.store(steady_microseconds());
    }

private:
    media_proxy& proxy_;
    bool owner_ = false;
    bool waited_ = false;
    graph_buffer::wait_observer* previous_ = nullptr;
};

} // namespace mxencode
