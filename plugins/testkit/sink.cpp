/*
 * A sink that turns its configuration into requirements on the input and records what arrives.
 * update() sorts the keys into groups and hands over the whole set at once, while process() takes
 * one frame per call until the end. The record may be read from another thread, so the times are
 * guarded by a mutex and the count is atomic.
 */
#include "testkit.h"

#include "mxcore/constraint.h"
#include "mxcore/constraint_db.h"
#include "mxcore/frame.h"
#include "mxcore/names.h"
#include "mxcore/proxy.h"

#include <map>

namespace mxtestkit {

sink_plugin::sink_plugin(const std::string& db_id, const std::string& graph_id) : mxcore::media(db_id, graph_id)
{
    set_info_value(mxcore::names::interface_type, mxcore::names::interface_exporter);
    add_in_node("in");
}

void sink_plugin::update()
{
    std::map<std::string, mxbase::ptr_refcount<mxcore::constraint_db>> building;
    for (const auto& [key, value] : get_configuration()) {
        if (key == mxcore::names::url)
            continue;
        std::string group = "default";
        std::string name = key;
        // For "alt.hd.width" the second dot is at index 6, which gives group "hd" and property
        // "width". Only that dot splits, so further dots stay in the property name.
        if (key.compare(0, 4, "alt.") == 0) {
            const auto dot = key.find('.', 4);
            // Skips "alt.hd", "alt..width" and "alt.hd.", which then set no requirement at all,
            // not even in the default group.
            if (dot == std::string::npos || dot == 4 || dot + 1 == key.size())
                continue;  // not of the form alt.<group>.<prop>
            group = key.substr(4, dot - 4);
            name = key.substr(dot + 1);
        }
        auto& db = building[group];
        if (!db)
            db = mxbase::ptr_refcount<mxcore::constraint_db>(new mxcore::constraint_db);
        db->set_constraint(name, new mxcore::constraint_equal(value));
    }

    mxcore::in_media_node::group_map groups;
    for (auto& [group, db] : building)
        groups.emplace(group, db);
    set_requirement_groups("in", groups);
}

bool sink_plugin::process()
{
    mxcore::media_proxy* proxy = get_media_proxy();
    if (!proxy)
        return false;
    mxbase::ptr_refcount<const mxcore::frame_base> frame = proxy->read_frame_const("in");
    if (!frame || frame->get_signal() == mxcore::frame_signal_end_of_stream)
        return false;
    if (frame->is_data()) {
        {
            std::lock_guard<std::mutex> lock(play_times_mutex_);
            // A frame without a play time is kept as -1.0, so the list has one entry for each data
            // frame.
            play_times_.push_back(frame->get_properties().get_real_value(mxcore::names::play_time, -1.0));
        }
        // Counted after the time is stored, so whoever sees a count of n finds at least n times in
        // the list.
        ++frames_received_;
    }
    return true;
}

std::vector<double> sink_plugin::play_times_received() const
{
    // The copy is made under the lock, so the caller's list does not change while more frames
    // arrive.
    std::lock_guard<std::mutex> lock(play_times_mutex_);
    return play_times_;
}

} // namespace mxtestkit
