// Proxies: what a plugin calls to reach the world around it.
//
// The graph wraps every plugin in a proxy and hands it to the plugin with
// plugin::set_proxy. A plugin reaches URLs through its plugin_proxy, and a
// media plugin reads and writes frames and samples through its media_proxy
// (media::get_media_proxy()). The calls are made from the plugin's own
// thread while it runs.
#pragma once

#include "mxcore/export.h"

#include "mxbase/refcount.h"
#include "mxcore/frame.h"
#include "mxcore/properties.h"

#include <cstdint>
#include <string>

namespace mxcore {

class reader;
class writer;
class modifier;
class browser;

class media_proxy;

class MXCORE_API plugin_proxy {
public:
    virtual ~plugin_proxy() = default;
    // The proxy as a media proxy, null when it is none; a plugin asks for it
    // at every step, so it is answered without a cast.
    virtual media_proxy* as_media_proxy() { return nullptr; }
    // I/O objects set to `url` (see ioutil.h). `context` is opaque and handed
    // to the object's set_context.
    virtual mxbase::ptr_refcount<reader> get_reader(const std::string& url, void* context) = 0;
    virtual mxbase::ptr_refcount<writer> get_writer(const std::string& url, void* context) = 0;
    virtual mxbase::ptr_refcount<modifier> get_modifier(const std::string& url, void* context) = 0;
    virtual mxbase::ptr_refcount<browser> get_browser(const std::string& url, void* context) = 0;
    // Lets the process fill in values a set leaves open (process_context).
    virtual void resolve_properties(properties& props) = 0;
};

class MXCORE_API media_proxy : public plugin_proxy {
public:
    media_proxy* as_media_proxy() override { return this; }
    // The next frame of in node `in`, null when the stream was shut down. A
    // plugin may change the frame it gets (it is its own copy when shared).
    virtual mxbase::ptr_refcount<frame_base> read_frame(const std::string& in) = 0;
    // As read_frame, for a plugin that only looks at the frame.
    virtual mxbase::ptr_refcount<const frame_base> read_frame_const(const std::string& in) = 0;
    // Writes a frame to out node `out`; false when it cannot be written.
    virtual bool write_frame(const mxbase::ptr_refcount<frame_base>& frame, const std::string& out) = 0;
    // Reads up to `count` samples of in node `in` into `dst` in the node's
    // sample layout; `status` gets the signal of the frame read (frame_signal),
    // `time` and `duration` the play time and length of what was read.
    virtual uint32_t read_samples(uint8_t* dst, uint32_t count, uint32_t& status, const std::string& in,
                                  double& time, double& duration) = 0;
    virtual uint32_t read_samples(uint8_t* dst, uint32_t count, uint32_t& status, const std::string& in) = 0;
    // Writes `count` samples to out node `out`, ending with `signal`.
    virtual void write_samples(const uint8_t* src, uint32_t count, frame_signal signal, const std::string& out) = 0;
    // Prepares sample reading on `in`; `time` gets the start time.
    virtual bool init_sample_reader(const std::string& in, double& time) = 0;
    virtual bool init_sample_writer(const std::string& out, double start_time) = 0;
    // Writes a frame without data carrying `signal` (end of stream: 2).
    virtual bool write_signal(const std::string& out, frame_signal signal) = 0;
    // Asks the graph to restart buffer `buffer_id` at play time `seconds`.
    virtual void request_time(double seconds, const std::string& buffer_id) = 0;
    // Tells the graph that the current properties of out node `node` changed.
    virtual void properties_have_changed(const std::string& node) = 0;
};

} // namespace mxcore
