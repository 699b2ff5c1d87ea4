#include "play_window_trim.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "mxbase/string.h"
#include "mxcore/names.h"

namespace mxencode {

namespace {

// The property of coded packets that tells a key frame.
constexpr const char* key_frame = "key-frame";

using mxbase::ptr_refcount;
using mxcore::frame_base;

// Times closer than this are the same time (a picture at exactly the start).
constexpr double same_time = 1e-9;

// The sample rate and the bytes per sample frame of a PCM audio stream; false
// for any other stream. A stream of coded audio has no sample width; one that
// names its codec is PCM when the codec is.
bool pcm_audio(const mxcore::properties& stream, double& rate, std::size_t& block)
{
    const auto type = mxbase::ptr_dynamic_cast<const mxcore::property_fourcc>(stream[mxcore::names::media_type]);
    if (!type || type->get_value() != mxcore::names::media_audio)
        return false;
    const std::string codec = stream.get_string_value("codec", std::string());
    if (!codec.empty() && codec.compare(0, 4, "pcm_") != 0)
        return false;
    const int64_t sample_rate = stream.get_int_value(mxcore::names::sample_rate, 0);
    const int64_t channels = stream.get_int_value(mxcore::names::channel_count, 0);
    const int64_t bits = stream.get_int_value(mxcore::names::bit_depth, 0);
    if (sample_rate <= 0 || channels <= 0 || bits <= 0 || bits % 8 != 0)
        return false;
    rate = double(sample_rate);
    block = std::size_t(channels * (bits / 8));
    return true;
}

// A frame of `size` bytes from `data` with the properties of `from`.
ptr_refcount<frame_base> copy_of(const frame_base& from, const uint8_t* data, std::size_t size)
{
    ptr_refcount<mxcore::standard_frame> out = mxbase::make_ref<mxcore::standard_frame>(size);
    if (size)
        std::memcpy(out->mutable_data(), data, size);
    for (const auto& [key, value] : from.get_properties())
        out->set_property(key, value);
    return out;
}

// `frame` with another play time, its bytes shared when it holds a block.
ptr_refcount<frame_base> retimed(const ptr_refcount<frame_base>& frame, double play_time)
{
    ptr_refcount<frame_base> out;
    if (const auto* standard = dynamic_cast<const mxcore::standard_frame*>(frame.get())) {
        out = mxbase::make_ref<mxcore::standard_frame>(standard->get_binary().get());
        for (const auto& [key, value] : frame->get_properties())
            out->set_property(key, value);
    } else {
        out = frame->clone();
    }
    out->set_property(mxcore::names::play_time, new mxcore::property_real(play_time));
    return out;
}

} // namespace

ptr_refcount<frame_base> play_window_trim::end_of_stream()
{
    ptr_refcount<mxcore::standard_frame> eos = mxbase::make_ref<mxcore::standard_frame>();
    eos->set_signal(mxcore::frame_signal_end_of_stream);
    return eos;
}

ptr_refcount<frame_base> play_window_trim::end_of_window() const
{
    ptr_refcount<frame_base> eos = end_of_stream();
    if (!refusal_.empty())
        eos->set_property(mxcore::names::stream_error, new mxcore::property_string(refusal_));
    return eos;
}

ptr_refcount<frame_base> play_window_trim::end_as_read(const ptr_refcount<frame_base>& eos,
                                                    const play_window& window) const
{
    if (handed_any_ || !window.has_start_time || window.start_time <= 0.0 ||
        eos->get_properties().is_present(mxcore::names::stream_error))
        return eos;
    ptr_refcount<frame_base> out = eos->clone();
    out->set_property(mxcore::names::stream_error,
                      new mxcore::property_string(mxbase::string_with_format(
                          "the stream ends before the start of the play window at %g s", window.start_time)));
    return out;
}

play_window_trim::outcome play_window_trim::apply(ptr_refcount<frame_base>& frame, const play_window& window,
                                                  const mxcore::properties& stream)
{
    if (ended_)
        return outcome::end;
    const mxcore::properties& props = frame->get_properties();
    if (!props.is_present(mxcore::names::play_time))
        return outcome::hand;  // nothing to place it by
    const double t = props.get_real_value(mxcore::names::play_time, 0.0);
    double rate = 0.0;
    std::size_t block = 0;
    const bool audio = pcm_audio(stream, rate, block) && frame->data_size() % block == 0;

    double first = t;       // play time of what is handed, before the offset
    double length = props.get_real_value(mxcore::names::duration, 0.0);
    if (audio) {
        const int64_t count = int64_t(frame->data_size() / block);
        const auto sample_at = [&](double seconds) {
            return std::clamp<int64_t>(std::llround((seconds - t) * rate), 0, count);
        };
        const int64_t head = window.has_start_time ? sample_at(window.start_time) : 0;
        int64_t keep = window.has_stop_time ? sample_at(window.stop_time) : count;
        // Once the stream has begun, its samples follow one another: the
        // window ends a whole number of samples after the first one, however
        // coarse the frames' times are (a container's milliseconds).
        if (window.has_stop_time && !window.looping && handed_any_)
            keep = std::clamp<int64_t>(head + std::llround((window.stop_time - first_raw_) * rate) - samples_, 0,
                                       count);
        const int64_t limit = window.has_length ? std::llround(window.length * rate) : 0;
        if (window.has_length)
            keep = std::min(keep, head + std::max<int64_t>(limit - samples_, 0));
        if (keep <= head) {
            if (window.has_length && samples_ >= limit) {
                ended_ = true;
                return outcome::end;
            }
            if (window.has_stop_time && t + same_time >= window.stop_time) {
                if (window.looping)
                    return outcome::hand;  // the step seeks back before the next one
                // After a seek to the start, samples begin at the start: a
                // frame past the stop before any was handed came before the
                // seek took effect, and ending here would leave the window
                // empty.
                if (start_sought_ && !handed_any_)
                    return outcome::skip;
                ended_ = true;
                return outcome::end;
            }
            return outcome::skip;
        }
        if (head > 0 || keep < count) {
            frame = copy_of(*frame, frame->data() + std::size_t(head) * block, std::size_t(keep - head) * block);
            first = t + double(head) / rate;
            length = double(keep - head) / rate;
            frame->set_property(mxcore::names::play_time, new mxcore::property_real(first));
            frame->set_property(mxcore::names::duration, new mxcore::property_real(length));
        }
        samples_ += keep - head;
    } else {
        if (window.has_start_time && t + same_time < window.start_time)
            return outcome::skip;
        if (window.has_stop_time && t + same_time >= window.stop_time) {
            if (window.looping)
                return outcome::hand;
            ended_ = true;
            return outcome::end;
        }
        // The packets of a coded stream depend on the key frame before them.
        if (!handed_any_ && window.has_start_time && window.start_time > 0.0 && props.is_present(key_frame) &&
            !props.get_bool_value(key_frame, false)) {
            refusal_ = mxbase::string_with_format(
                "a copied stream can begin only at a key frame, and its first packet in the play window "
                "(at %g s, for a window from %g s) is not one; re-encode the stream or start at a key frame",
                t, window.start_time);
            ended_ = true;
            return outcome::end;
        }
    }

    if (loop_pending_ && handed_any_)
        offset_ = last_end_ - first;
    loop_pending_ = false;
    const double placed = first + offset_;
    if (!audio && window.has_length && handed_any_ && placed + same_time >= first_time_ + window.length) {
        ended_ = true;
        return outcome::end;
    }
    if (offset_ != 0.0)
        frame = retimed(frame, placed);
    if (!handed_any_) {
        first_time_ = placed;
        first_raw_ = first;
    }
    handed_any_ = true;
    last_end_ = placed + length;
    return outcome::hand;
}

} // namespace mxencode
