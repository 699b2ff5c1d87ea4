// The wrapper of one plugin of a graph. The graph creates one proxy per
// plugin, owns it and deletes it; connections of the plugin's nodes go
// through it.
#pragma once

#include <string>

#include "mxbase/refcount.h"
#include "mxcore/media.h"

namespace mxencode {

class graph;

class media_proxy {
public:
    media_proxy(graph* owner, mxbase::ptr_refcount<mxcore::media> plugin);
    ~media_proxy();
    media_proxy(const media_proxy&) = delete;
    media_proxy& operator=(const media_proxy&) = delete;

    bool is_running() const { return running_; }

    // Connects a node of the plugin to a buffer. While the proxy's thread is
    // not running this is the plugin's own call.
    bool connect_in_node(const std::string& in_node, const std::string& read_id);
    void connect_out_node(const std::string& out_node, const std::string& write_id);

    void set_bypassed(bool on) { bypassed_ = on; }
    bool is_bypassed() const { return bypassed_; }
    void set_disabled(bool on) { disabled_ = on; }
    bool is_disabled() const { return disabled_; }

    mxbase::ptr_refcount<mxcore::media> get_plugin() const { return plugin_; }
    const std::string& get_id() const { return plugin_->get_id(); }
    const mxcore::out_media_node* get_out_node(const std::string& name) const;
    std::string select_in_node(const mxcore::properties& offered) const;
    std::string select_out_node(const mxcore::properties& wanted) const;
    void update();
    bool is_auto_inserted() const;
    void set_auto_inserted();

private:
    graph* graph_;
    mxbase::ptr_refcount<mxcore::media> plugin_;
    bool running_ = false;
    bool disabled_ = false;
    bool bypassed_ = false;
};

} // namespace mxencode
