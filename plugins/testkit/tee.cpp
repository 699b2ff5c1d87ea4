#include "testkit.h"

#include "mxcore/frame.h"
#include "mxcore/proxy.h"

namespace mxtestkit {

tee_plugin::tee_plugin(const std::string& db_id, const std::string& graph_id) : pass_plugin(db_id, graph_id)
{
    add_out_node("out2");
}

void tee_plugin::update()
{
    const mxcore::properties& input = get_in_node_const("in")->get_input_props();
    set_current("out", input);
    set_current("out2", input);
}

bool tee_plugin::process()
{
    mxcore::media_proxy* proxy = get_media_proxy();
    if (!proxy)
        return false;
    mxbase::ptr_refcount<mxcore::frame_base> frame = proxy->read_frame("in");
    if (!frame || frame->get_signal() == mxcore::frame_signal_end_of_stream) {
        proxy->write_signal("out", mxcore::frame_signal_end_of_stream);
        proxy->write_signal("out2", mxcore::frame_signal_end_of_stream);
        return false;
    }
    proxy->write_frame(frame, "out");
    proxy->write_frame(frame, "out2");
    return true;
}

} // namespace mxtestkit
