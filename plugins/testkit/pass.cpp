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

void pass_plugin::update() { set_current("out", get_in_node_const("in")->get_input_props()); }

bool pass_plugin::process()
{
    mxcore::media_proxy* proxy = get_media_proxy();
    if (!proxy)
        return false;
    mxbase::ptr_refcount<mxcore::frame_base> frame = proxy->read_frame("in");
    if (!frame || frame->get_signal() == mxcore::frame_signal_end_of_stream) {
        proxy->write_signal("out", mxcore::frame_signal_end_of_stream);
        return false;
    }
    proxy->write_frame(frame, "out");
    return true;
}

} // namespace mxtestkit
