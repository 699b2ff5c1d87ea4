// A media proxy without a graph for driving one plugin in a test: frames the
// plugin writes are collected per out node, frames it reads come from a
// queue per in node (null once the queue is empty, as a shut-down buffer).
#pragma once

#include "mxcore/frame.h"
#include "mxcore/ioutil.h"
#include "mxcore/media.h"
#include "mxcore/names.h"
#include "mxcore/property.h"
#include "mxcore/plugin_db.h"
#include "mxcore/proxy.h"

#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace mxmedia_test {

using frame_ptr = mxbase::ptr_refcount<mxcore::frame_base>;

// A frame of `samples` 16-bit stereo samples at `time` in a stream of
// `rate` samples per second; its bytes follow a fixed pattern.
inline frame_ptr pcm_frame(double time, std::size_t samples, int rate)
{
    mxbase::ptr_refcount<mxcore::standard_frame> f(new mxcore::standard_frame(samples * 4));
    for (std::size_t i = 0; i < f->data_size(); ++i)
        f->mutable_data()[i] = uint8_t(i * 13);
    f->set_property(mxcore::names::play_time, new mxcore::property_real(time));
    f->set_property(mxcore::names::duration, new mxcore::property_real(double(samples) / rate));
    return f;
}

inline frame_ptr signal_frame(mxcore::frame_signal signal)
{
    frame_ptr f(new mxcore::standard_frame);
    f->set_signal(signal);
    return f;
}

class fake_proxy : public mxcore::media_proxy {
public:
    mxbase::ptr_refcount<mxcore::reader> get_reader(const std::string& url, void*) override
    {
        return mxcore::ioutil::get_reader_for_url(url, db_);
    }
    mxbase::ptr_refcount<mxcore::writer> get_writer(const std::string& url, void*) override
    {
        return mxcore::ioutil::get_writer_for_url(url, db_);
    }
    mxbase::ptr_refcount<mxcore::modifier> get_modifier(const std::string&, void*) override { return nullptr; }
    mxbase::ptr_refcount<mxcore::browser> get_browser(const std::string&, void*) override { return nullptr; }
    void resolve_properties(mxcore::properties&) override {}

    frame_ptr read_frame(const std::string& in) override
    {
        auto& queue = inputs[in];
        if (queue.empty())
            return nullptr;
        frame_ptr f = queue.front();
        queue.pop_front();
        return f;
    }
    mxbase::ptr_refcount<const mxcore::frame_base> read_frame_const(const std::string& in) override
    {
        return read_frame(in);
    }
    bool write_frame(const frame_ptr& frame, const std::string& out) override
    {
        outputs[out].push_back(frame);
        return true;
    }
    uint32_t read_samples(uint8_t*, uint32_t, uint32_t&, const std::string&, double&, double&) override { return 0; }
    uint32_t read_samples(uint8_t*, uint32_t, uint32_t&, const std::string&) override { return 0; }
    void write_samples(const uint8_t*, uint32_t, mxcore::frame_signal, const std::string&) override {}
    bool init_sample_reader(const std::string&, double&) override { return false; }
    bool init_sample_writer(const std::string&, double) override { return false; }
    bool write_signal(const std::string& out, mxcore::frame_signal signal) override
    {
        frame_ptr f(new mxcore::standard_frame);
        f->set_signal(signal);
        outputs[out].push_back(f);
        return true;
    }
    void request_time(double seconds, const std::string& buffer_id) override
    {
        time_requests.emplace_back(seconds, buffer_id);
    }
    void properties_have_changed(const std::string& node) override { changed_nodes.push_back(node); }

    std::map<std::string, std::deque<frame_ptr>> inputs;
    std::map<std::string, std::vector<frame_ptr>> outputs;
    // What the plugin asked for: (seconds, buffer id), and the out nodes it
    // said have changed, in order.
    std::vector<std::pair<double, std::string>> time_requests;
    std::vector<std::string> changed_nodes;

private:
    mxcore::plugin_db db_;
};

} // namespace mxmedia_test
