// The concatenating filter: one stream out of the streams of several inputs,
// played one after the other.
//
// It is a filter with an in node per input rather than an importer that
// opens the inputs itself: each input then has an importer of its own in the
// graph, and the connection into each in node goes through the graph's
// search like any other, so the converters (a decoder, a resampler, a
// scaler) that bring an input to the first one's format are inserted per
// input. An importer reading the inputs inside itself would hide them from
// the search and would have to convert on its own.
//
// The first in node takes any raw stream; once it is connected, every other
// in node requires the first one's format (concat_requirements), so the
// search converts the later inputs to it. The frames of input k are moved in
// time by the play time the inputs before it ended at, less input k's own
// first play time: no gap, no overlap, whatever time each source starts at.
// Frames of the container plugins also give their time as integer stamps of
// a time base, which their exporter prefers to the play time: the stamps move
// with it.
#include "factories.h"
#include "media_plugins.h"

#include "mxcore/constraint.h"
#include "mxcore/constraint_db.h"
#include "mxcore/frame.h"
#include "mxcore/media.h"
#include "mxcore/names.h"
#include "mxcore/proxy.h"
#include "mxcore/run_status.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>

namespace mxmedia {

namespace {

const char* const time_base_num = "time-base-num";
const char* const time_base_den = "time-base-den";
const char* const time_stamp = "time-stamp";
const char* const decode_stamp = "decode-stamp";

// Sets the frame's stamps to play at `play_time`, the decoding stamp by as
// much as the presentation stamp.
void move_stamps(mxcore::frame_base& frame, double play_time)
{
    const mxcore::properties& props = frame.get_properties();
    const int64_t num = props.get_int_value(time_base_num, 0);
    const int64_t den = props.get_int_value(time_base_den, 0);
    if (num <= 0 || den <= 0 || !props.is_present(time_stamp))
        return;
    const int64_t before = props.get_int_value(time_stamp, 0);
    const int64_t after = std::llround(play_time * double(den) / double(num));
    if (props.is_present(decode_stamp))
        frame.set_property(decode_stamp,
                           new mxcore::property_int(props.get_int_value(decode_stamp, 0) + (after - before)));
    frame.set_property(time_stamp, new mxcore::property_int(after));
}

class concat_filter : public mxcore::media, public mxcore::progress_source {
public:
    concat_filter(const std::string& db_id, const std::string& graph_id) : mxcore::media(db_id, graph_id)
    {
        set_info_value(mxcore::names::interface_type, "filter");
        set_configuration_constraint(concat_input_count,
                                     new mxcore::constraint_range_int(1, concat_max_inputs));
        add_out_node(concat_out_node);
        update();
    }

    void update() override
    {
        const int64_t count = input_count();
        for (int64_t i = 0; i < count; ++i)
            add_in_node(concat_in_node(i));
        for (int64_t i = count; get_in_node_const(concat_in_node(i)); ++i)
            remove_in_node(concat_in_node(i));

        const mxcore::properties& first = get_in_node_const(concat_in_node(0))->get_input_props();
        const mxcore::in_media_node::group_map open = concat_open_requirements();
        set_requirement_groups(concat_in_node(0), open);
        for (int64_t i = 1; i < count; ++i) {
            if (first.empty()) {
                set_requirement_groups(concat_in_node(i), open);
                continue;
            }
            mxcore::in_media_node::group_map groups;
            groups["default"] = concat_requirements(first);
            set_requirement_groups(concat_in_node(i), groups);
        }
        set_current(concat_out_node, first);
    }

    bool init() override
    {
        current_ = 0;
        started_input_ = false;
        shift_ = 0.0;
        end_ = 0.0;
        progress_.store(0.0, std::memory_order_relaxed);
        return true;
    }

    bool process() override
    {
        mxcore::media_proxy* proxy = get_media_proxy();
        if (!proxy)
            return false;
        const int64_t count = input_count();
        if (current_ >= count) {
            proxy->write_signal(concat_out_node, mxcore::frame_signal_end_of_stream);
            return false;
        }
        mxbase::ptr_refcount<mxcore::frame_base> frame = proxy->read_frame(concat_in_node(current_));
        if (!frame)
            return false; // the run is being stopped
        if (frame->get_signal() == mxcore::frame_signal_end_of_stream) {
            // A failed input ends the joined stream with its error.
            if (frame->get_properties().is_present(mxcore::names::stream_error)) {
                proxy->write_frame(frame, concat_out_node);
                return false;
            }
            ++current_;
            started_input_ = false;
            progress_.store(double(current_) / double(count), std::memory_order_relaxed);
            return true;
        }
        if (!frame->is_data()) {
            proxy->write_frame(frame, concat_out_node);
            return true;
        }
        const mxcore::properties& props = frame->get_properties();
        const double play_time = props.get_real_value(mxcore::names::play_time, 0.0);
        const double duration = props.get_real_value(mxcore::names::duration, 0.0);
        if (!started_input_) {
            started_input_ = true;
            shift_ = current_ == 0 ? 0.0 : end_ - play_time;
        }
        const double moved = play_time + shift_;
        end_ = std::max(end_, moved + duration);
        if (current_ != 0) {
            frame->set_property(mxcore::names::play_time, new mxcore::property_real(moved));
            move_stamps(*frame, moved);
        }
        const double part = std::clamp(props.get_real_value(mxcore::names::progress, 0.0), 0.0, 1.0);
        const double whole = (double(current_) + part) / double(count);
        progress_.store(whole, std::memory_order_relaxed);
        frame->set_property(mxcore::names::progress, new mxcore::property_real(whole));
        proxy->write_frame(frame, concat_out_node);
        return true;
    }

    double progress() const override { return progress_.load(std::memory_order_relaxed); }

private:
    int64_t input_count() const { return get_configuration().get_int_value(concat_input_count, 2); }

    // Read and written on the plugin's thread only.
    int64_t current_ = 0;
    bool started_input_ = false;
    double shift_ = 0.0;
    double end_ = 0.0;
    std::atomic<double> progress_{0.0};
};

} // namespace

std::string concat_in_node(int64_t index) { return "in" + std::to_string(index); }

mxcore::in_media_node::group_map concat_open_requirements()
{
    mxcore::in_media_node::group_map groups;
    mxbase::ptr_refcount<mxcore::constraint_db> audio(new mxcore::constraint_db);
    audio->set_constraint(mxcore::names::media_type,
                          new mxcore::constraint_equal(new mxcore::property_fourcc(mxcore::names::media_audio)));
    audio->set_constraint(mxcore::names::bit_depth, new mxcore::constraint_range_int(1, 64));
    audio->set_constraint(mxcore::names::sample_format, new mxcore::constraint_string);
    groups["audio"] = audio;
    mxbase::ptr_refcount<mxcore::constraint_db> video(new mxcore::constraint_db);
    video->set_constraint(mxcore::names::media_type,
                          new mxcore::constraint_equal(new mxcore::property_fourcc(mxcore::names::media_video)));
    video->set_constraint(mxcore::names::pixel_format, new mxcore::constraint_string);
    groups["video"] = video;
    mxbase::ptr_refcount<mxcore::constraint_db> subtitle(new mxcore::constraint_db);
    subtitle->set_constraint(mxcore::names::media_type,
                             new mxcore::constraint_equal(new mxcore::property_fourcc(mxcore::names::media_subtitle)));
    groups["subtitle"] = subtitle;
    return groups;
}

mxbase::ptr_refcount<const mxcore::constraint_db> concat_requirements(const mxcore::properties& first)
{
    static const char* const audio_keys[] = {mxcore::names::sample_rate, mxcore::names::channel_count,
                                             mxcore::names::bit_depth, mxcore::names::sample_format};
    static const char* const video_keys[] = {mxcore::names::width, mxcore::names::height,
                                             mxcore::names::pixel_format, mxcore::names::frame_rate_num,
                                             mxcore::names::frame_rate_den};
    static const char* const subtitle_keys[] = {"codec"};
    mxbase::ptr_refcount<mxcore::constraint_db> group(new mxcore::constraint_db);
    const auto media_type = first[mxcore::names::media_type];
    if (!media_type)
        return group;
    group->set_constraint(mxcore::names::media_type, new mxcore::constraint_equal(media_type));
    const auto fourcc = mxbase::ptr_dynamic_cast<const mxcore::property_fourcc>(media_type);
    const uint32_t kind = fourcc ? fourcc->get_value() : 0;
    const auto require = [&](const auto& keys) {
        for (const char* key : keys)
            if (const auto value = first[key])
                group->set_constraint(key, new mxcore::constraint_equal(value));
    };
    if (kind == mxcore::names::media_audio)
        require(audio_keys);
    else if (kind == mxcore::names::media_video)
        require(video_keys);
    else if (kind == mxcore::names::media_subtitle)
        require(subtitle_keys);
    return group;
}

plugin_ptr make_concat_filter(const std::string& db_id, const std::string& graph_id)
{
    return plugin_ptr(new concat_filter(db_id, graph_id));
}

} // namespace mxmedia
