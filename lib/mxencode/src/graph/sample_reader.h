// The sample side of an in node: cuts the audio frames of the node's buffer
// into runs of any number of samples and keeps the play time of the next
// sample. A sample is one interleaved group of all channels, "bytes per
// sample" bytes long.
//
// Used only on its proxy's thread; frames reach it through the buffer.
#pragma once

#include "mxbase/refcount.h"
#include "mxcore/frame.h"
#include "mxencode/graph_buffer.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace mxencode {

class sample_reader : public mxbase::object_refcount {
public:
    // Status of a read that ended because no frame came (the buffer was shut
    // down or the reader was removed), and of a read that could not be made.
    static constexpr uint32_t status_no_frame = 3;

    // `id` is the reading plugin's graph id, registered with `in_node` as a
    // reader of `buffer`. Raises es::arg when the layout has no whole byte per sample or
    // a sample rate of 0; callers check the layout first.
    sample_reader(const std::string& id, mxbase::ptr_refcount<graph_buffer> buffer, uint32_t channel_count,
                  uint32_t bit_depth, uint32_t sample_rate, const std::string& in_node = std::string());

    // Sets `time` to the play time of the next frame (looking at the next
    // frame of the buffer without taking it when no frame is being cut).
    // Leaves `time` as it is when no frame is there, at a signal frame, or when
    // the frame has no "play-time" (reported).
    void peek_time(double& time);

    // Copies up to `count` samples into `destination`, taking frames as
    // needed. Stops early at a signal frame (its signal goes to `status`) or
    // when no frame comes (status_no_frame); otherwise status is 0. `time` gets
    // the play time of the first sample copied, `duration` the length of the
    // samples copied. Returns the number of whole samples copied.
    uint32_t read(uint8_t* destination, uint32_t count, uint32_t& status, double& time, double& duration);

    uint32_t get_bytes_per_sample() const { return bytes_per_sample_; }
    double get_current_time() const { return current_time_; }

private:
    std::string id_;
    std::string in_node_;
    mxbase::ptr_refcount<graph_buffer> buffer_;
    graph_buffer::reader_handle reader_;
    uint32_t channel_count_;
    uint32_t bit_depth_;
    std::size_t bytes_left_ = 0;
    uint32_t sample_rate_;
    double sample_duration_;
    uint32_t bytes_per_sample_;
    double current_time_ = 0.0;
    // The frame being cut; null once its bytes are all delivered.
    mxbase::ptr_refcount<mxcore::frame_base> current_frame_;
};

} // namespace mxencode
