/*
 * Common part of the converters that turn PCM audio from one layout into another. start reads both
 * layouts and resets the clock, then convert handles one frame at a time: it counts the samples,
 * makes an output frame of the matching size, lets transform fill it and emits it. The running
 * time next_time_ links successive frames, standing in where a frame has no play time of its own.
 */
#include "audio_converter.h"

#include "media/importer_base.h"

#include "mxbase/string.h"
#include "mxcore/names.h"

namespace mxconvert {

mxbase::ptr_refcount<const mxcore::constraint_db> audio_requirements(int64_t min_rate, int64_t max_rate,
                                                                    int64_t max_channels)
{
    using mxcore::property_int;
    auto group = mxbase::make_ref<mxcore::constraint_db>();
    group->set_constraint(mxcore::names::media_type,
                          mxbase::make_ref<mxcore::constraint_equal>(mxmedia::audio_media_type()));
    group->set_constraint(mxcore::names::sample_rate, mxbase::make_ref<mxcore::constraint_range_int>(min_rate, max_rate));
    group->set_constraint(mxcore::names::channel_count, mxbase::make_ref<mxcore::constraint_range_int>(1, max_channels));
    // A set and not a range, so depths in between, such as 12 or 20, do not meet it.
    group->set_constraint(mxcore::names::bit_depth,
                          mxbase::make_ref<mxcore::constraint_one_of>(std::vector<mxbase::ptr_refcount<const mxcore::property>>{
                              new property_int(8), new property_int(16), new property_int(24), new property_int(32),
                              new property_int(64)}));
    return group;
}

audio_converter::audio_converter(const std::string& db_id, const std::string& graph_id, std::vector<option> options,
                                 mxbase::ptr_refcount<const mxcore::constraint_db> requirements,
                                 mxcore::properties generates)
    : stream_converter(db_id, graph_id, mxmedia::audio_media_type(), std::move(options), std::move(requirements),
                       std::move(generates))
{
}

// prepare comes last, when both layouts and the clock are set; a false return means the converter
// is not ready for frames.
bool audio_converter::start(const mxcore::properties& input, const mxcore::properties& output, std::string& why)
{
    std::string problem;
    if (!pcm_layout_of(input, in_, problem)) {
        why = "cannot read the input: " + problem;
        return false;
    }
    if (!pcm_layout_of(output, out_, problem)) {
        why = "cannot write the output: " + problem;
        return false;
    }
    next_time_ = 0.0;
    return prepare(why);
}

std::size_t audio_converter::samples_in(const mxcore::frame_base& frame)
{
    const std::size_t size = frame.data_size();
    // With blocks of 4 bytes, 4408 bytes are 1102 samples, while 4410 leave 2 bytes over and fail.
    if (size % in_.block() != 0)
        fail(__LINE__, mxbase::string_with_format("a frame of %zu bytes is not whole samples of %u bytes (%s)", size,
                                                  unsigned(in_.block()), in_.describe().c_str()));
    return size / in_.block();
}

double audio_converter::play_time_of(const mxcore::frame_base& frame) const
{
    // A frame without a play time is taken to follow the previous one directly.
    return frame.get_properties().get_real_value(mxcore::names::play_time, next_time_);
}

double audio_converter::progress_of(const mxcore::frame_base& frame)
{
    return frame.get_properties().get_real_value(mxcore::names::progress, -1.0);
}

void audio_converter::convert(const mxcore::frame_base& frame)
{
    // An empty frame emits nothing and leaves the clock where it is.
    const std::size_t samples = samples_in(frame);
    if (samples == 0)
        return;
    const double time = play_time_of(frame);
    const double duration = double(samples) / out_.sample_rate;
    // The sample count is the same on both sides, only the block size differs: 4096 bytes in
    // blocks of 4 are 1024 samples, which need 6144 bytes in blocks of 6.
    auto out = make_frame(samples * out_.block(), time, duration, progress_of(frame));
    transform(frame.data(), samples, out->mutable_data());
    // Counted from this frame's own time, so a jump in the input's play times carries over to
    // later frames that have none.
    next_time_ = time + duration;
    emit(out);
}

} // namespace mxconvert
