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
class null_exporter : public mxcore::media, public null_exporter_counts {
public:
    null_exporter(const std::string& db_id, const std::string& graph_id) : mxcore::media(db_id, graph_id)
    {
        set_info_value(mxcore::names::interface_type, mxcore::names::interface_exporter);
        set_configuration_constraint(mxcore::names::url, new mxcore::constraint_string);
        add_in_node("in");
    }

    bool init() override
    {
        frames_ = 0;
        bytes_ = 0;
        ended_ = false;
        return true;
    }

    bool process() override
    {
        mxcore::media_proxy* proxy = get_media_proxy();
        if (!proxy || ended_)
            return false;
        mxbase::ptr_refcount<const mxcore::frame_base> frame = proxy->read_frame_const("in");
        if (!frame)
            return false;
        if (frame->get_signal() == mxcore::frame_signal_end_of_stream) {
            ended_ = true;
            return false;
        }
        if (frame->is_data()) {
            frames_.fetch_add(1, std::memory_order_relaxed);
            bytes_.fetch_add(int64_t(frame->data_size()), std::memory_order_relaxed);
        }
        return true;
    }

    int64_t frames_received() const override { return frames_.load(std::memory_order_relaxed); }
    int64_t bytes_received() const override { return bytes_.load(std::memory_order_relaxed); }
    bool stream_ended() const override { return ended_.load(); }

private:
    std::atomic<int64_t> frames_{0};
    std::atomic<int64_t> bytes_{0};
    std::atomic<bool> ended_{false};
};

} // namespace

plugin_ptr make_null_exporter(const std::string& db_id, const std::string& graph_id)
{
    return plugin_ptr(new null_exporter(db_id, graph_id));
}

} // namespace mxmedia
