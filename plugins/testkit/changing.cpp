/*
 * Two plugins that act in the middle of a stream: a source that switches its sample rate and a
 * sink that asks for another time. Both count frames over repeated process() calls, and when the
 * configured count is reached they spend one whole step on the event and move no frame in it. A
 * flag in each makes the event happen once per instance. The source builds its node's properties
 * in one helper, both for its first announcement and for the changed one, while the sink leaves
 * reading and counting to sink_plugin.
 */
#include "testkit.h"

#include "mxcore/frame.h"
#include "mxcore/names.h"
#include "mxcore/proxy.h"

namespace mxtestkit {

namespace {

const char* const out_node = "audio";

mxcore::properties audio_props(int64_t rate)
{
    return mxcore::properties{{mxcore::names::media_type, audio_type()},
                              {mxcore::names::channel_count, new mxcore::property_int(2)},
                              {mxcore::names::bit_depth, new mxcore::property_int(16)},
                              {mxcore::names::sample_rate, new mxcore::property_int(rate)}};
}

} // namespace

changing_source_plugin::changing_source_plugin(const std::string& db_id, const std::string& graph_id)
    : mxcore::importer(db_id, graph_id)
{
    set_info_value(mxcore::names::interface_type, mxcore::names::interface_importer);
    set_configuration_constraint("frame-count", new mxcore::constraint_range_int(0, 1000000));
    set_configuration_constraint("change-after", new mxcore::constraint_range_int(0, 1000000));
    set_configuration_constraint("rate", new mxcore::constraint_range_int(1, 768000));
    set_configuration_constraint("new-rate", new mxcore::constraint_range_int(1, 768000));
    add_out_node(out_node);
    update();
}

void changing_source_plugin::update()
{
    // After the switch a further update() must not announce the old "rate" again, so the node
    // keeps what process() set.
    if (!changed_)
        set_current(out_node, audio_props(get_configuration().get_int_value("rate", 48000)));
}

bool changing_source_plugin::process()
{
    mxcore::media_proxy* proxy = get_media_proxy();
    if (!proxy)
        return false;
    const mxcore::properties& cfg = get_configuration();
    // With the defaults the first call writes the frame at 0.0, the second only switches to 44100,
    // the third and fourth write 0.04 and 0.08, and the fifth ends the stream. This test comes
    // before the end test, so a "change-after" equal to "frame-count" still switches before the
    // end; a larger one never does.
    if (!changed_ && frames_written_ == cfg.get_int_value("change-after", 1)) {
        changed_ = true;
        // The new properties are set before the proxy is told, so that they are in place when it
        // handles the notice.
        set_current(out_node, audio_props(cfg.get_int_value("new-rate", 44100)));
        proxy->properties_have_changed(out_node);
        return true;
    }
    if (frames_written_ >= cfg.get_int_value("frame-count", 3)) {
        proxy->write_signal(out_node, mxcore::frame_signal_end_of_stream);
        return false;
    }
    mxbase::ptr_refcount<mxcore::standard_frame> frame(new mxcore::standard_frame(16));
    frame->set_property(mxcore::names::play_time, new mxcore::property_real(double(frames_written_) * 0.04));
    frame->set_property(mxcore::names::duration, new mxcore::property_real(0.04));
    proxy->write_frame(frame, out_node);
    ++frames_written_;
    return true;
}

time_requester_plugin::time_requester_plugin(const std::string& db_id, const std::string& graph_id)
    : sink_plugin(db_id, graph_id)
{
}

// Replaces the sink's update(), which would turn "request-after" and the other keys into demands
// on the input's properties.
void time_requester_plugin::update()
{
    // Its own keys are no requirements.
    mxcore::in_media_node::group_map none;
    set_requirement_groups("in", none);
}

bool time_requester_plugin::process()
{
    const mxcore::properties& cfg = get_configuration();
    // Only data frames count here, so signals do not bring the request nearer. With a
    // "request-after" of 0 the request goes out before anything is read.
    if (!requested_ && frames_received() >= cfg.get_int_value("request-after", 1)) {
        requested_ = true;
        const std::string buffer = cfg.is_present("request-buffer") ? cfg.get_string_value("request-buffer")
                                                                      : get_in_node_const("in")->connection_id();
        get_media_proxy()->request_time(cfg.get_real_value("request-time", 0.0), buffer);
        return true;
    }
    return sink_plugin::process();
}

} // namespace mxtestkit
