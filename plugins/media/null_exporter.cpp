/*
 * Consumes a stream without storing it: each process() call reads one frame, counts it if it
 * carries data and lets it go. The stream_ended() flag kept with the counts also decides whether
 * process() still reads.
 */
#include "factories.h"
#include "media_plugins.h"

#include "mxcore/constraint.h"
#include "mxcore/frame.h"
#include "mxcore/media.h"
#include "mxcore/names.h"
#include "mxcore/proxy.h"

#include <atomic>

namespace mxmedia {

namespace {

// Takes any stream, counts its data frames and bytes, and drops them.
class null_exporter : public mxcore::media, public exporter_counts {
public:
    null_exporter(const std::string& db_id, const std::string& graph_id) : mxcore::media(db_id, graph_id)
    {
        set_info_value(mxcore::names::interface_type, mxcore::names::interface_exporter);
        // A url is accepted but not required, and nothing in this class opens it.
        set_configuration_constraint(mxcore::names::url, new mxcore::constraint_string);
        add_in_node("in");
    }

    bool init() override
    {
        reset_counts();
        return true;
    }

    bool process() override
    {
        mxcore::media_proxy* proxy = get_media_proxy();
        if (!proxy || stream_ended())
            return false;
        mxbase::ptr_refcount<const mxcore::frame_base> frame = proxy->read_frame_const("in");
        // No frame means the input stopped early; the stream is not marked as ended, so
        // stream_ended() tells this case from a real end.
        if (!frame)
            return false;
        if (frame->get_signal() == mxcore::frame_signal_end_of_stream) {
            mark_stream_ended();
            return false;
        }
        // The input's properties go along because count_frame() tells pictures from audio by their
        // media type.
        if (frame->is_data())
            count_frame(*frame, get_in_node_const("in")->get_input_props());
        return true;
    }

};

} // namespace

plugin_ptr make_null_exporter(const std::string& db_id, const std::string& graph_id)
{
    return plugin_ptr(new null_exporter(db_id, graph_id));
}

} // namespace mxmedia
