/*
 * Reads two inputs in step but forwards only the data frames of "a"; those of "b" are counted and
 * dropped. Each input has its own end flag and counter, and the output ends only when both inputs
 * have, so a longer "b" keeps the plugin running after "a" is done.
 */
#include "testkit.h"

#include "mxcore/frame.h"
#include "mxcore/names.h"
#include "mxcore/proxy.h"

namespace mxtestkit {

mix_plugin::mix_plugin(const std::string& db_id, const std::string& graph_id) : mxcore::media(db_id, graph_id)
{
    set_info_value(mxcore::names::interface_type, "filter");
    add_in_node("a");
    add_in_node("b");
    add_out_node("out");
}

void mix_plugin::update() { set_current("out", get_in_node_const("a")->get_input_props()); }

int64_t mix_plugin::frames_received(const std::string& in_node) const
{
    // The counters are atomic, so another thread may ask while process() runs. An unknown node
    // name gives 0.
    return in_node == "a" ? received_a_.load() : in_node == "b" ? received_b_.load() : 0;
}

bool mix_plugin::process()
{
    mxcore::media_proxy* proxy = get_media_proxy();
    if (!proxy)
        return false;
    // Holds references, so the loop below updates the plugin's own flags and counters through a
    // const entry.
    struct input {
        const char* node;
        bool& ended;
        std::atomic<int64_t>& received;
    };
    const input inputs[] = {{"a", ended_a_, received_a_}, {"b", ended_b_, received_b_}};
    for (const input& in : inputs) {
        if (in.ended)
            continue;
        mxbase::ptr_refcount<mxcore::frame_base> frame = proxy->read_frame(in.node);
        if (!frame || frame->get_signal() == mxcore::frame_signal_end_of_stream) {
            in.ended = true;
            continue;
        }
        // Signals other than the end are neither counted nor forwarded.
        if (!frame->is_data())
            continue;
        ++in.received;
        if (&in == &inputs[0])
            proxy->write_frame(frame, "out");
    }
    // With two frames on "a" and three on "b", the third call finds the end of "a" and the fourth
    // that of "b", and only then is the end written.
    if (ended_a_ && ended_b_) {
        proxy->write_signal("out", mxcore::frame_signal_end_of_stream);
        return false;
    }
    return true;
}

} // namespace mxtestkit
