#include "mxencode/media_proxy.h"

namespace mxencode {

media_proxy::media_proxy(graph* owner, mxbase::ptr_refcount<mxcore::media> plugin)
    : graph_(owner), plugin_(std::move(plugin))
{
}

media_proxy::~media_proxy() = default;

bool media_proxy::connect_in_node(const std::string& in_node, const std::string& read_id)
{
    return plugin_->connect_in_node(in_node, read_id);
}

void media_proxy::connect_out_node(const std::string& out_node, const std::string& write_id)
{
    plugin_->connect_out_node(out_node, write_id);
}

const mxcore::out_media_node* media_proxy::get_out_node(const std::string& name) const
{
    return plugin_->get_out_node_const(name);
}

std::string media_proxy::select_in_node(const mxcore::properties& offered) const
{
    return plugin_->select_in_node(offered);
}

std::string media_proxy::select_out_node(const mxcore::properties& wanted) const
{
    return plugin_->select_out_node(wanted);
}

void media_proxy::update() { plugin_->update(); }

bool media_proxy::is_auto_inserted() const { return plugin_->is_auto_inserted(); }

void media_proxy::set_auto_inserted() { plugin_->set_auto_inserted(); }

} // namespace mxencode
