/*
 * Packs interleaved samples of any run length into equal frames and passes them to a graph buffer.
 * Each write copies into one block; when the block is full, emit stamps it with the running play
 * time, hands it on and starts a new one, and write then moves the time forward. Samples that fill
 * no whole frame stay in the block between writes until later samples or a signal push them out.
 */
#include "graph/sample_writer.h"

#include "mxbase/es.h"
#include "mxcore/names.h"
#include "mxcore/report.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>
#include "../report_codes.h"

namespace mxencode {

namespace {


// 0 for a layout whose sample does not fit 32 bits either.
uint32_t bytes_per_sample_of(uint32_t channel_count, uint32_t bit_depth)
{
    // Two channels of 16 bits give 4 bytes; one channel of 4 bits gives 0, which the constructor
    // refuses.
    const uint64_t bytes = uint64_t(channel_count) * bit_depth / 8;
    return bytes > std::numeric_limits<uint32_t>::max() ? 0 : static_cast<uint32_t>(bytes);
}

} // namespace

sample_writer::sample_writer(const std::string& id, mxbase::ptr_refcount<graph_buffer> buffer,
                             uint32_t channel_count, uint32_t bit_depth, double start_time,
                             uint32_t sample_rate, uint32_t samples_per_frame)
    : id_(id), buffer_(std::move(buffer)), channel_count_(channel_count), bit_depth_(bit_depth),
      current_time_(start_time), sample_rate_(sample_rate), frame_bytes_(0),
      bytes_per_sample_(bytes_per_sample_of(channel_count, bit_depth)),
      frame_duration_(sample_rate == 0 ? 0.0 : double(samples_per_frame) / double(sample_rate))
{
    // Tests the member, since the parameter has already been moved from.
    if (!buffer_) {
        mxcore::report(sample_writer_source_path, __LINE__, "media_proxy", report_kind_lookup, mxcore::severity_error,
                       "sample_writer '%s' has no buffer", id_.c_str());
        mxbase::es::arg::raise(sample_writer_source_path, __LINE__, "sample_writer '%s' has no buffer", id_.c_str());
    }
    // A frame holds whole samples, so that its duration matches its bytes.
    const uint64_t frame_bytes = uint64_t(bytes_per_sample_) * samples_per_frame;
    // A zero frame size also catches 0 samples per frame; with it, the loop in write would never
    // advance.
    if (bytes_per_sample_ == 0 || sample_rate_ == 0 || frame_bytes == 0 ||
        frame_bytes > std::numeric_limits<uint32_t>::max()) {
        mxcore::report(sample_writer_source_path, __LINE__, "media_proxy", report_kind_lookup, mxcore::severity_error,
                       "sample_writer '%s' can't write %u channel(s) of %u bit(s) at %u samples per second in "
                       "frames of %u samples",
                       id_.c_str(), channel_count_, bit_depth_, sample_rate_, samples_per_frame);
        mxbase::es::arg::raise(sample_writer_source_path, __LINE__,
                               "sample_writer '%s' can't write %u channel(s) of %u bit(s) at %u samples per "
                               "second in frames of %u samples",
                               id_.c_str(), channel_count_, bit_depth_, sample_rate_, samples_per_frame);
    }
    frame_bytes_ = static_cast<uint32_t>(frame_bytes);
    data_ = mxbase::make_ref<mxcore::property_binary>(frame_bytes_);
}

void sample_writer::write(const uint8_t* source, uint32_t count, mxcore::frame_signal signal)
{
    // 64 bits: count samples of several bytes each may pass 4 GiB.
    uint64_t remaining = uint64_t(count) * bytes_per_sample_;
    // With frames of 6400 bytes and 6000 filled, 1000 more bytes take two passes: 400 complete the
    // frame, 600 start the next.
    while (remaining > 0) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(frame_bytes_ - filled_, remaining));
        std::memcpy(data_->data() + filled_, source, n);
        source += n;
        filled_ += n;
        remaining -= n;
        if (filled_ == frame_bytes_) {
            // emit stamps the frame with current_time_, so the time may advance only after it.
            emit(frame_duration_);
            current_time_ += frame_duration_;
        }
    }
    // Without a signal the partial frame stays in data_ for the next call.
    if (signal == mxcore::frame_signal_data)
        return;
    if (filled_ != 0) {
        // Cuts the block to the bytes in use before emit puts it in a frame. For 4-byte samples at
        // 48000 per second, 1920 bytes last 0.01 s.
        data_->resize(filled_);
        const double duration = double(filled_) / double(sample_rate_) / double(bytes_per_sample_);
        emit(duration);
        current_time_ += duration;
    }
    // Written after the flush, so that a reader gets the last samples before the signal.
    auto signal_frame = mxbase::make_ref<mxcore::standard_frame>();
    signal_frame->set_signal(signal);
    buffer_->write_frame(id_, signal_frame);
}

void sample_writer::emit(double duration)
{
    auto frame = mxbase::make_ref<mxcore::standard_frame>(data_.get());
    frame->set_property(mxcore::names::play_time, mxbase::make_ref<mxcore::property_real>(current_time_));
    frame->set_property(mxcore::names::duration, mxbase::make_ref<mxcore::property_real>(duration));
    // The frame now owns the bytes; the next frame is filled in a new block.
    data_ = mxbase::make_ref<mxcore::property_binary>(frame_bytes_);
    filled_ = 0;
    buffer_->write_frame(id_, frame);
}

} // namespace mxencode
