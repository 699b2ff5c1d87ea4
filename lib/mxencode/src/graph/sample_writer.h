// The sample side of an out node: packs written samples into frames of a
// fixed number of samples, stamps each with its play time and duration
// ("play-time", "duration", in seconds) and writes it to the node's buffer.
// A partial frame is flushed before a signal.
//
// Used only on its proxy's thread; frames leave it through the buffer.
#pragma once

#include "mxbase/refcount.h"
#include "mxcore/frame.h"
#include "mxcore/property.h"
#include "mxencode/graph_buffer.h"

#include <cstdint>
#include <string>

namespace mxencode {

class sample_writer : public mxbase::object_refcount {
public:
    // The number of samples of every full frame the proxy's writers make.
    static constexpr uint32_t default_samples_per_frame = 1600;

    // `id` is the writing plugin's graph id, the writer of `buffer`; the first
    // frame plays at `start_time`. Raises es::arg when the layout has no whole
    // byte per sample, a sample rate of 0 or 0 samples per frame; callers check
    // the layout first.
    sample_writer(const std::string& id, mxbase::ptr_refcount<graph_buffer> buffer, uint32_t channel_count,
                  uint32_t bit_depth, double start_time, uint32_t sample_rate, uint32_t samples_per_frame);

    // Appends `count` samples from `source`, writing every frame that fills
    // up. A signal other than 0 then flushes the partial frame and writes a
    // signal frame.
    void write(const uint8_t* source, uint32_t count, mxcore::frame_signal signal);

    uint32_t get_frame_bytes() const { return frame_bytes_; }
    uint32_t get_bytes_per_sample() const { return bytes_per_sample_; }
    double get_frame_duration() const { return frame_duration_; }
    uint32_t get_sample_rate() const { return sample_rate_; }
    double get_current_time() const { return current_time_; }

private:
    // Writes the bytes filled so far as a data frame lasting `duration`.
    void emit(double duration);

    std::string id_;
    mxbase::ptr_refcount<graph_buffer> buffer_;
    uint32_t channel_count_;
    uint32_t bit_depth_;
    double current_time_;
    uint32_t sample_rate_;
    uint32_t frame_bytes_;
    uint32_t filled_ = 0;
    // The bytes of the frame being filled, allocated at its full size up front.
    mxbase::ptr_refcount<mxcore::property_binary> data_;
    uint32_t bytes_per_sample_;
    double frame_duration_;
};

} // namespace mxencode
