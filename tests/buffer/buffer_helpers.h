// Frames and waits shared by the buffer tests.
#pragma once

#include "mxcore/frame.h"
#include "mxencode/graph_buffer.h"

#include <cstddef>
#include <thread>

namespace buffer_test {

using frame_ptr = mxencode::graph_buffer::frame_ptr;

// A data frame of `size` bytes stamped with its play time and duration.
inline frame_ptr data_frame(std::size_t size, double play_time = 0.0, double duration = 1.0)
{
    auto frame = mxbase::make_ref<mxcore::standard_frame>(size);
    frame->set_property("play-time", new mxcore::property_real(play_time));
    frame->set_property("duration", new mxcore::property_real(duration));
    return frame;
}

inline frame_ptr signal_frame(mxcore::frame_signal signal = mxcore::frame_signal_end_of_stream)
{
    auto frame = mxbase::make_ref<mxcore::standard_frame>();
    frame->set_signal(signal);
    return frame;
}

inline double play_time(const frame_ptr& frame)
{
    return frame->get_properties().get_real_value("play-time", -1.0);
}

// Blocks until `count` reads or peeks wait on the buffer. Yields instead of
// sleeping: the buffer itself says when a reader has started to wait.
inline void wait_for_waiting_readers(const mxencode::graph_buffer& buffer, uint32_t count)
{
    while (buffer.waiting_readers() != count)
        std::this_thread::yield();
}

} // namespace buffer_test
