#include "graph/sample_reader.h"

#include "mxbase/es.h"
#include "mxcore/names.h"
#include "mxcore/report.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>
#include "../report_codes.h"

namespace mxencode {

namespace {


// 0 for a layout whose sample does not fit 32 bits either.
uint32_t bytes_per_sample_of(uint32_t channel_count, uint32_t bit_depth)
{
    const uint64_t bytes = uint64_t(channel_count) * bit_depth / 8;
    return bytes > std::numeric_limits<uint32_t>::max() ? 0 : static_cast<uint32_t>(bytes);
}

} // namespace

sample_reader::sample_reader(const std::string& id, mxbase::ptr_refcount<graph_buffer> buffer,
                             uint32_t channel_count, uint32_t bit_depth, uint32_t sample_rate,
                             const std::string& in_node)
    : id_(id), in_node_(in_node), buffer_(std::move(buffer)), reader_(id, in_node), channel_count_(channel_count), bit_depth_(bit_depth),
      sample_rate_(sample_rate),
      sample_duration_(sample_rate == 0 ? 0.0 : 1.0 / static_cast<double>(sample_rate)),
      bytes_per_sample_(bytes_per_sample_of(channel_count, bit_depth))
{
    if (!buffer_) {
        mxcore::report(sample_reader_source_path, __LINE__, "media_proxy", report_kind_lookup, mxcore::severity_error,
                       "sample_reader '%s' has no buffer", id_.c_str());
        mxbase::es::arg::raise(sample_reader_source_path, __LINE__, "sample_reader '%s' has no buffer", id_.c_str());
    }
    if (bytes_per_sample_ == 0 || sample_rate_ == 0) {
        mxcore::report(sample_reader_source_path, __LINE__, "media_proxy", report_kind_lookup, mxcore::severity_error,
                       "sample_reader '%s' can't read %u channel(s) of %u bit(s) at %u samples per second",
                       id_.c_str(), channel_count_, bit_depth_, sample_rate_);
        mxbase::es::arg::raise(sample_reader_source_path, __LINE__,
                               "sample_reader '%s' can't read %u channel(s) of %u bit(s) at %u samples per second",
                               id_.c_str(), channel_count_, bit_depth_, sample_rate_);
    }
}

void sample_reader::peek_time(double& time)
{
    mxbase::ptr_refcount<const mxcore::frame_base> frame = current_frame_;
    if (!frame)
        frame = buffer_->peek_frame(reader_);
    if (!frame || !frame->is_data())
        return;
    const mxcore::properties& props = frame->get_properties();
    if (!props.is_present(mxcore::names::play_time)) {
        mxcore::report(sample_reader_source_path, __LINE__, "media_proxy", report_kind_lookup,
                       mxcore::severity_warning, "sample_reader '%s' read frame without 'play-time' property",
                       id_.c_str());
        return;
    }
    current_time_ = props.get_real_value(mxcore::names::play_time, current_time_);
    time = current_time_;
}

uint32_t sample_reader::read(uint8_t* destination, uint32_t count, uint32_t& status, double& time,
                             double& duration)
{
    status = mxcore::frame_signal_data;
    time = current_time_;
    // 64 bits: count samples of several bytes each may pass 4 GiB.
    uint64_t needed = uint64_t(bytes_per_sample_) * count;
    uint64_t copied = 0;
    // The first bytes of a sample whose frame ended inside it; the sample goes
    // to the destination only once the next frame completes it, so that a read
    // stopped by a signal copies no more than the whole samples it counts.
    std::vector<uint8_t> partial;
    while (needed > 0) {
        if (bytes_left_ == 0) {
            current_frame_ = buffer_->read_frame(reader_, false);
            if (!current_frame_) {
                // The buffer was shut down: no more samples will come, which a
                // plugin must not mistake for data still flowing.
                status = status_no_frame;
                break;
            }
            status = current_frame_->get_signal();
            if (!current_frame_->is_data()) {
                current_frame_.reset();
                break;
            }
            bytes_left_ = current_frame_->data_size();
            current_time_ =
                current_frame_->get_properties().get_real_value(mxcore::names::play_time, current_time_);
            if (bytes_left_ == 0) {
                current_frame_.reset();
                continue;
            }
        }
        const uint8_t* source = current_frame_->data() + (current_frame_->data_size() - bytes_left_);
        std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(bytes_left_, needed));
        if (!partial.empty()) {
            n = std::min<std::size_t>(n, bytes_per_sample_ - partial.size());
            partial.insert(partial.end(), source, source + n);
            if (partial.size() == bytes_per_sample_) {
                std::memcpy(destination + copied, partial.data(), partial.size());
                copied += partial.size();
                partial.clear();
            }
        } else {
            // needed and copied are whole samples here, so only a frame that
            // ends inside a sample leaves a tail.
            const std::size_t whole = n - n % bytes_per_sample_;
            std::memcpy(destination + copied, source, whole);
            copied += whole;
            partial.assign(source + whole, source + n);
        }
        bytes_left_ -= n;
        needed -= n;
        // A frame used up is released at once rather than at the next read.
        if (bytes_left_ == 0)
            current_frame_.reset();
    }
    // Only whole samples count: bytes of a sample cut short by a signal are
    // not a sample, and are dropped.
    const uint32_t samples = static_cast<uint32_t>(copied / bytes_per_sample_);
    duration = samples * sample_duration_;
    current_time_ = time + duration;
    return samples;
}

} // namespace mxencode
