/*
 * Copies one input to every out node, both its properties in update() and its frames in process().
 * Both loop over outputs() rather than name "out", so a derived plugin that adds a node has it
 * served without further code.
 */
#include "testkit.h"

#include "mxcore/frame.h"
#include "mxcore/names.h"
#include "mxcore/proxy.h"

namespace mxtestkit {

pass_plugin::pass_plugin(const std::string& db_id, const std::string& graph_id) : mxcore::media(db_id, graph_id)
{
    set_info_value(mxcore::names::interface_type, "filter");
    add_in_node("in");
    add_out_node("out");
}

// Every out node gives what "in" takes (the tee adds a second one).
void pass_plugin::update()
{
    const mxcore::properties& input = get_in_node_const("in")->get_input_props();
    for (const auto& out : outputs())
        set_current(out->get_id(), input);
}

bool pass_plugin::process()
{
    mxcore::media_proxy* proxy = get_media_proxy();
    if (!proxy)
        return false;
    mxbase::ptr_refcount<mxcore::frame_base> frame = proxy->read_frame("in");
    // A null frame counts as the end too, so the out nodes still get their end-of-stream signal.
    const bool ended = !frame || frame->get_signal() == mxcore::frame_signal_end_of_stream;
    for (const auto& out : outputs()) {
        if (ended)
            proxy->write_signal(out->get_id(), mxcore::frame_signal_end_of_stream);
        else
            proxy->write_frame(frame, out->get_id());
    }
    return !ended;
}

} // namespace mxtestkit
