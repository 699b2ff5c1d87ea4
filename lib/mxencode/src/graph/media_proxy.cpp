// The media proxy: its thread and request loop, the work step with its play
// windows, constraints and bypass, frame and signal I/O for the plugin, and
// the plugin's access to URLs. The sample operations live in
// media_proxy_samples.cpp.
#include "mxencode/media_proxy.h"

#include <chrono>
#include <exception>
#include <thread>

#include "graph/media_proxy_report.h"
#include "graph/media_proxy_step.h"
#include "graph/play_window_trim.h"
#include "graph/sample_reader.h"
#include "graph/sample_writer.h"
#include "mxbase/es.h"
#include "mxbase/string.h"
#include "mxbase/time.h"
#include "mxcore/context.h"
#include "mxcore/ioutil.h"
#include "mxencode/graph.h"
#include "mxencode/graph_buffer.h"

namespace mxencode {

using mxbase::ptr_refcount;
using mxcore::frame_base;
using mxcore::property_fourcc;

namespace {

ptr_refcount<property_fourcc> make_command(const char (&code)[5])
{
    return ptr_refcount<property_fourcc>(new property_fourcc(mxcore::fourcc_code(code)));
}

// The sub-type resolve_properties asks the process context for.
constexpr int resolve_sub_type = 9;

// How long a connect request posted to a running thread may take, in seconds.
constexpr int64_t connect_timeout_seconds = 2;

// The proxy whose request loop runs on this thread, if any.
thread_local const media_proxy* proxy_of_this_thread = nullptr;

bool any_satisfied(const media_proxy::constraint_list& list, const mxcore::properties& props)
{
    for (const auto& c : list)
        if (c && c->constraints_satisfied(props, 0))
            return true;
    return false;
}

bool all_satisfied(const media_proxy::constraint_list& list, const mxcore::properties& props)
{
    for (const auto& c : list)
        if (!c || !c->constraints_satisfied(props, 0))
            return false;
    return true;
}

// What a finished step reports to the run controller: a 'proc' request whose
// output says whether more work may come. Steps are not objects of their own
// in the queue, so the two possible reports are made once for each proxy: its
// own, so that proxy threads do not share the reports' lock and counts.
ptr_refcount<const mxcore::thread_comm_object> make_step_report(bool more)
{
    auto report = mxbase::make_ref<mxcore::thread_comm_object>(media_proxy::cmd_process);
    report->set_output(new mxcore::property_bool(more));
    return report;
}

} // namespace

const ptr_refcount<property_fourcc> media_proxy::cmd_connect_in = make_command("cin ");
const ptr_refcount<property_fourcc> media_proxy::cmd_connect_out = make_command("cout");
const ptr_refcount<property_fourcc> media_proxy::cmd_process = make_command("proc");
const ptr_refcount<property_fourcc> media_proxy::cmd_set_time = make_command("stim");
const ptr_refcount<property_fourcc> media_proxy::cmd_stop = make_command("stop");

ptr_refcount<property_fourcc> media_proxy::process_command_id() { return cmd_process; }

media_proxy::media_proxy(graph* owner, ptr_refcount<mxcore::media> plugin)
    : graph_(owner), plugin_(std::move(plugin)), trims_(std::make_unique<play_window_trims>()),
      frame_pool_(new mxcore::frame_pool()), more_to_come_(make_step_report(true)),
      finished_(make_step_report(false))
{
    plugin_->set_proxy(this);
}

media_proxy::~media_proxy()
{
    stop();
    if (proxy_of_this_thread == this) {
        // Deleted from inside its own thread (by a callback): the thread
        // object lets the thread go on its own; nothing can wait for it here.
        requests_.shutdown();
    } else {
        if (thread_.is_running())
            wake_blocked_reads();
        requests_.shutdown();
        thread_.join();
    }
    // The plugin may outlive its proxy; it must not keep a dangling one. The
    // members then go in reverse order, which releases the plugin last.
    if (plugin_->get_proxy() == this)
        plugin_->set_proxy(nullptr);
    // Frames still held in buffers are freed when released.
    frame_pool_->close();
}

void media_proxy::wake_blocked_reads()
{
    // Taking the plugin off the readers of every buffer it reads ends a read or
    // peek of it that waits there (with a null frame) and leaves the buffer's
    // other readers alone.
    if (!graph_)
        return;
    const std::string& id = plugin_->get_id();
    for (const auto& [buffer_id, buffer] : graph_->get_buffers()) {
        if (!buffer)
            continue;
        for (const auto& [reader, position] : buffer->get_readers()) {
            if (reader.graph_id != id)
                continue;
            try {
                buffer->remove_reader(id, reader.in_node);
            } catch (const mxbase::es::error&) {
                // Removed meanwhile by its own thread: nothing waits there any more.
            }
        }
    }
}

// --- thread ---------------------------------------------------------------------

void media_proxy::start()
{
    if (thread_.joinable()) {
        // A thread of an earlier start may still wait in a read or for
        // requests: it is stopped (without a callback, so no controller hears
        // of it) and waited for.
        requests_.add_request(mxbase::make_ref<mxcore::thread_comm_object>(cmd_stop));
        release_waits(true);
        thread_.join();
    }
    release_waits(false);
    bypass_ended_.clear();
    trims_->nodes.clear();
    in_links_.clear();
    out_links_.clear();
    // Requests the earlier thread left (a second stop, a step asked for as it
    // ended) belong to that run. Nothing else takes from the queue now.
    ptr_refcount<mxcore::thread_comm_object> left;
    while (requests_.has_request())
        requests_.wait_next(left);
    {
        std::lock_guard<std::mutex> lock(failure_mutex_);
        failure_.clear();
    }
    thread_.start(this);
}

void media_proxy::release_waits(bool on)
{
    std::lock_guard<std::mutex> lock(waits_mutex_);
    waits_released_ = on;
    const std::string& id = plugin_->get_id();
    for (const auto& buffer : read_buffers_)
        buffer->set_reader_released(id, on);
    for (const auto& buffer : written_buffers_)
        buffer->set_writer_released(on);
}

void media_proxy::note_written_buffer(const ptr_refcount<graph_buffer>& buffer)
{
    std::lock_guard<std::mutex> lock(waits_mutex_);
    for (const auto& known : written_buffers_)
        if (known == buffer)
            return;
    written_buffers_.push_back(buffer);
    // A buffer first written after a stop does not wait either.
    if (waits_released_)
        buffer->set_writer_released(true);
}

bool media_proxy::has_failed() const
{
    std::lock_guard<std::mutex> lock(failure_mutex_);
    return !failure_.empty();
}

std::string media_proxy::failure() const
{
    std::lock_guard<std::mutex> lock(failure_mutex_);
    return failure_;
}

void media_proxy::set_failure(std::string text)
{
    std::lock_guard<std::mutex> lock(failure_mutex_);
    failure_ = std::move(text);
}

void media_proxy::stop()
{
    if (!is_running())
        return;
    requests_.add_request(mxbase::make_ref<mxcore::thread_comm_object>(cmd_stop), this);
    // A plugin waiting for a frame would never let the thread take the stop.
    release_waits(true);
}

void media_proxy::join()
{
    if (proxy_of_this_thread == this)
        return;
    thread_.join();
}

ptr_refcount<graph_buffer> media_proxy::connected_buffer(const std::string& buffer_id)
{
    {
        std::lock_guard<std::mutex> lock(waits_mutex_);
        auto found = connected_buffers_.find(buffer_id);
        if (found != connected_buffers_.end())
            return found->second;
    }
    // A node connected without this proxy (outside a run): the graph's map.
    ptr_refcount<graph_buffer> buffer = graph_->get_buffer(buffer_id);
    std::lock_guard<std::mutex> lock(waits_mutex_);
    connected_buffers_.emplace(buffer_id, buffer);
    ++links_version_;
    return buffer;
}

ptr_refcount<graph_buffer> media_proxy::recorded_buffer(const std::string& buffer_id)
{
    std::lock_guard<std::mutex> lock(waits_mutex_);
    auto found = connected_buffers_.find(buffer_id);
    return found == connected_buffers_.end() ? ptr_refcount<graph_buffer>() : found->second;
}

void media_proxy::record_connected_buffer(const std::string& buffer_id)
{
    const auto& buffers = graph_->get_buffers();
    auto found = buffers.find(buffer_id);
    if (found == buffers.end())
        return;
    std::lock_guard<std::mutex> lock(waits_mutex_);
    connected_buffers_[buffer_id] = found->second;
    ++links_version_;
}

bool media_proxy::is_current(const node_link& link) const
{
    // The node object is alive while the plugin's nodes are unchanged, so
    // that is looked at before the node itself.
    return link.nodes_version == plugin_->get_info().nodes_version() &&
           link.version == links_version_.load(std::memory_order_acquire) &&
           link.plugin_node->connection_count() == link.connection_count;
}

const media_proxy::node_link* media_proxy::current_link(const std::vector<node_link>& links,
                                                       const std::string& node) const
{
    for (const node_link& link : links)
        if (link.node == node)
            return is_current(link) ? &link : nullptr;
    return nullptr;
}

const mxcore::in_media_node* media_proxy::find_in_node(const std::string& name) const
{
    if (const node_link* link = current_link(in_links_, name))
        return static_cast<const mxcore::in_media_node*>(link->plugin_node);
    return plugin_->get_in_node_const(name);
}

const mxcore::out_media_node* media_proxy::find_out_node(const std::string& name) const
{
    if (const node_link* link = current_link(out_links_, name))
        return static_cast<const mxcore::out_media_node*>(link->plugin_node);
    return plugin_->get_out_node_const(name);
}

media_proxy::node_link* media_proxy::find_link(std::vector<node_link>& links, const mxcore::plugin_node& node)
{
    for (auto link = links.begin(); link != links.end(); ++link) {
        if (link->node != node.get_id())
            continue;
        if (link->plugin_node == &node && is_current(*link))
            return &*link;
        links.erase(link);
        break;
    }
    return nullptr;
}

media_proxy::node_link media_proxy::new_link(const mxcore::plugin_node& node) const
{
    node_link link;
    link.version = links_version_.load(std::memory_order_acquire);
    link.nodes_version = plugin_->get_info().nodes_version();
    link.connection_count = node.connection_count();
    link.node = node.get_id();
    link.plugin_node = &node;
    return link;
}

media_proxy::node_link& media_proxy::in_link(const mxcore::in_media_node& node)
{
    if (node_link* link = find_link(in_links_, node))
        return *link;
    node_link link = new_link(node);
    link.buffer = get_read_buffer(node.connection_id(), link.node);
    link.reader = graph_buffer::reader_handle(plugin_->get_id(), link.node);
    in_links_.push_back(std::move(link));
    return in_links_.back();
}

media_proxy::node_link& media_proxy::out_link(const mxcore::out_media_node& node)
{
    if (node_link* link = find_link(out_links_, node))
        return *link;
    node_link link = new_link(node);
    link.buffer = connected_buffer(node.connection_id());
    link.writer = graph_buffer::writer_handle(plugin_->get_id());
    note_written_buffer(link.buffer);
    out_links_.push_back(std::move(link));
    return out_links_.back();
}

double media_proxy::get_step_seconds() const
{
    // The wait first: see frame_wait's end.
    const int64_t wait = wait_since_.load();
    const int64_t step = step_since_.load();
    if (step == 0)
        return 0.0;
    const int64_t worked = (wait != 0 ? wait : steady_microseconds()) - step;
    return worked > 0 ? double(worked) / 1e6 : 0.0;
}

void media_proxy::run()
{
    proxy_of_this_thread = this;
    const mxcore::frame_pool::scope pooled(frame_pool_.get());
    running_.store(true, std::memory_order_release);
    graph_->media_proxy_started(this);
    try {
        bool stopping = false;
        while (!stopping) {
            if (!requests_.has_request())
                graph_->media_proxy_idle(this);
            ptr_refcount<mxcore::thread_comm_object> request;
            const auto taken = requests_.wait_next(request);
            // The queue was shut down: the proxy is being deleted.
            if (taken == mxcore::thread_comm_manager::taken::shut_down)
                break;
            if (taken == mxcore::thread_comm_manager::taken::step) {
                bool more = false;
                {
                    const step_timing timing(*this);
                    more = process_step();
                }
                graph_->media_proxy_cmd(this, more ? more_to_come_ : finished_);
                continue;
            }
            const mxcore::property* id = request->get_id().get();
            if (id == cmd_process.get()) {
                // A 'proc' request posted as an object works as a step.
                bool more = false;
                {
                    const step_timing timing(*this);
                    more = process_step();
                }
                request->set_output(new mxcore::property_bool(more));
            } else if (id == cmd_stop.get()) {
                stopping = true;
            } else if (id == cmd_connect_in.get()) {
                auto input = mxbase::ptr_dynamic_cast<const mxcore::properties>(request->get_input());
                if (!input)
                    mxbase::es::arg::raise(media_proxy_source_path, __LINE__, "connect request without input");
                const bool connected = plugin_->connect_in_node(input->get_string_value("node-id"),
                                                                input->get_string_value("read-id"));
                request->set_output(new mxcore::property_bool(connected));
            } else if (id == cmd_connect_out.get()) {
                auto input = mxbase::ptr_dynamic_cast<const mxcore::properties>(request->get_input());
                if (!input)
                    mxbase::es::arg::raise(media_proxy_source_path, __LINE__, "connect request without input");
                plugin_->connect_out_node(input->get_string_value("node-id"), input->get_string_value("write-id"));
            } else if (id == cmd_set_time.get()) {
                auto seconds = mxbase::ptr_dynamic_cast<const mxcore::property_real>(request->get_input());
                if (!seconds)
                    mxbase::es::arg::raise(media_proxy_source_path, __LINE__, "time request without seconds");
                plugin_->set_time(seconds->get_value());
            }
            // Any other id is taken and ignored; it is completed like the rest
            // so that nobody waits for it in vain.
            requests_.complete(request);
        }
    } catch (const mxbase::es::error& e) {
        MXENCODE_PROXY_REPORT(mxcore::severity_error, "%s exception: '%s'", e.what(), e.message().c_str());
        set_failure(mxbase::string_with_format("%s exception: '%s'", e.what(), e.message().c_str()));
    } catch (const std::exception& e) {
        MXENCODE_PROXY_REPORT(mxcore::severity_error, "exception: '%s'", e.what());
        set_failure(mxbase::string_with_format("exception: '%s'", e.what()));
    } catch (...) {
        MXENCODE_PROXY_REPORT(mxcore::severity_error, "Unspecified exception");
        set_failure("Unspecified exception");
    }
    running_.store(false, std::memory_order_release);
    // Outside a run the plugin's reads wait for frames again.
    release_waits(false);
    graph_->media_proxy_stopped(this);
    proxy_of_this_thread = nullptr;
}

bool media_proxy::request_done(const ptr_refcount<const mxcore::thread_comm_object>& request)
{
    graph_->media_proxy_cmd(this, request);
    return true;
}

// --- requests from the graph and the controllers ---------------------------------

ptr_refcount<const mxcore::thread_comm_object> media_proxy::post_connect_and_wait(
    const ptr_refcount<property_fourcc>& id, const std::string& node, const std::string& id_key,
    const std::string& buffer_id)
{
    ptr_refcount<mxcore::properties> input(new mxcore::properties());
    input->set("node-id", new mxcore::property_string(node));
    input->set(id_key, new mxcore::property_string(buffer_id));
    auto request = mxbase::make_ref<mxcore::thread_comm_object>(id, input);
    requests_.add_request(request);
    auto done = requests_.wait_done(request, mxbase::timestamp_with_utc(connect_timeout_seconds, 0));
    if (done)
        return done;
    // The caller is told the connection failed, so the plugin must not make it
    // later with a buffer the graph never recorded: the request is taken back
    // unless the thread has begun it meanwhile. One it has finished counts.
    if (!requests_.cancel(request) && request->is_done())
        return request;
    return nullptr;
}

bool media_proxy::connect_in_node(const std::string& in_node, const std::string& read_id)
{
    record_connected_buffer(read_id);
    // On the proxy thread itself (a reconnection asked for from inside the
    // plugin's work) a request would wait for this very thread: connect now.
    if (!is_running() || proxy_of_this_thread == this)
        return plugin_->connect_in_node(in_node, read_id);
    auto done = post_connect_and_wait(cmd_connect_in, in_node, "read-id", read_id);
    if (!done) {
        MXENCODE_PROXY_REPORT(mxcore::severity_error, "connect timeout to %s:%s", in_node.c_str(), read_id.c_str());
        mxbase::es::call::raise(media_proxy_source_path, __LINE__, "connect timeout to %s:%s", in_node.c_str(),
                                read_id.c_str());
    }
    auto result = mxbase::ptr_dynamic_cast<const mxcore::property_bool>(done->get_output());
    return result && result->get_value();
}

void media_proxy::connect_out_node(const std::string& out_node, const std::string& write_id)
{
    record_connected_buffer(write_id);
    if (!is_running() || proxy_of_this_thread == this) {
        plugin_->connect_out_node(out_node, write_id);
        return;
    }
    if (!post_connect_and_wait(cmd_connect_out, out_node, "write-id", write_id)) {
        MXENCODE_PROXY_REPORT(mxcore::severity_error, "connect timeout from %s:%s", out_node.c_str(),
                              write_id.c_str());
        mxbase::es::call::raise(media_proxy_source_path, __LINE__, "connect timeout from %s:%s", out_node.c_str(),
                                write_id.c_str());
    }
}

bool media_proxy::request_process()
{
    if (!is_running())
        return plugin_->process();
    requests_.add_step();
    return true;
}

bool media_proxy::post_process()
{
    if (!is_running())
        return false;
    requests_.add_step();
    return true;
}

void media_proxy::set_time(double seconds)
{
    if (!is_running()) {
        plugin_->set_time(seconds);
        return;
    }
    requests_.add_request(
        mxbase::make_ref<mxcore::thread_comm_object>(cmd_set_time, new mxcore::property_real(seconds)), this);
}

// --- play windows and constraints ------------------------------------------------

template <class Change>
void media_proxy::change_play_window(const std::string& in_node, Change change)
{
    if (in_node.empty()) {
        // A snapshot first: the walk below must not depend on the plugin's list.
        const auto inputs = plugin_->inputs();
        for (const auto& node : inputs)
            change_play_window(node->get_id(), change);
        return;
    }
    // A new window holds that one value: the change applied to an empty one.
    change(play_windows_[in_node]);
}

void media_proxy::set_looping(bool looping, const std::string& in_node)
{
    change_play_window(in_node, [looping](play_window& w) { w.looping = looping; });
}

void media_proxy::set_start_time(double seconds, const std::string& in_node)
{
    change_play_window(in_node, [seconds](play_window& w) {
        w.start_time = seconds;
        w.has_start_time = true;
    });
}

void media_proxy::set_play_length(double seconds, const std::string& in_node)
{
    change_play_window(in_node, [seconds](play_window& w) {
        w.length = seconds;
        w.has_length = true;
    });
}

void media_proxy::set_stop_time(double seconds, const std::string& in_node)
{
    change_play_window(in_node, [seconds](play_window& w) {
        w.stop_time = seconds;
        w.has_stop_time = true;
    });
}

void media_proxy::add_constraint(constraint_map& map, const ptr_refcount<mxcore::constraint_db>& c,
                                 const std::string& in_node)
{
    if (!in_node.empty()) {
        map[in_node].push_back(c);
        return;
    }
    for (const auto& node : plugin_->inputs())
        map[node->get_id()].push_back(c);
}

void media_proxy::add_frame_bypass_constraint(const ptr_refcount<mxcore::constraint_db>& c,
                                              const std::string& in_node)
{
    add_constraint(frame_bypass_constraints_, c, in_node);
}

void media_proxy::add_frame_run_constraint(const ptr_refcount<mxcore::constraint_db>& c, const std::string& in_node)
{
    add_constraint(frame_run_constraints_, c, in_node);
}

void media_proxy::add_track_bypass_constraint(const ptr_refcount<mxcore::constraint_db>& c,
                                              const std::string& in_node)
{
    add_constraint(track_bypass_constraints_, c, in_node);
}

void media_proxy::add_track_run_constraint(const ptr_refcount<mxcore::constraint_db>& c, const std::string& in_node)
{
    add_constraint(track_run_constraints_, c, in_node);
}

void media_proxy::clear_frame_bypass_constraint(const std::string& in_node)
{
    if (!in_node.empty()) {
        frame_bypass_constraints_[in_node].clear();
        return;
    }
    for (const auto& node : plugin_->inputs())
        frame_bypass_constraints_[node->get_id()].clear();
}

// --- the work step ------------------------------------------------------------------

const mxcore::in_media_node* media_proxy::connected_in_node(const std::string& name) const
{
    const mxcore::in_media_node* node = find_in_node(name);
    return node && node->is_connected() ? node : nullptr;
}

ptr_refcount<frame_base> media_proxy::peek_in_node(const mxcore::in_media_node& node)
{
    const frame_wait waiting(*this);
    node_link& link = in_link(node);
    return link.buffer->peek_frame(link.reader);
}

bool media_proxy::process_step()
{
    // Working on frames from before a seek the controller has still to make
    // would hand them on (or ask for the same time twice, and get the frames
    // after it twice): the step waits a moment instead.
    if (time_request_pending()) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        return true;
    }
    if (bypassed_ || !track_constraints_allow() || !frame_constraints_allow())
        return bypass_step();

    // Once the plugin has read the end of the stream of every window, the
    // plugin is done; a node whose end it has not read yet gives that end at
    // its next read, while the other nodes go on (an exporter of several
    // streams completes its file only after their last end).
    bool windowed = false, every_end_handed = true;
    for (const auto& [name, window] : play_windows_) {
        if (!connected_in_node(name))
            continue;
        windowed = true;
        every_end_handed = every_end_handed && trims_->nodes[name].end_handed();
    }
    if (windowed && every_end_handed)
        return false;

    bool seeked = false;
    for (const auto& [name, window] : play_windows_) {
        // A window on a node that is not connected (or no longer exists) has
        // no stream to act on.
        const mxcore::in_media_node* node = connected_in_node(name);
        if (!node)
            continue;
        play_window_trim& trim = trims_->nodes[name];
        if (trim.end_handed() || trim.ended())
            continue;
        ptr_refcount<frame_base> frame = peek_in_node(*node);
        if (!frame)
            continue;

        bool seek = false;
        if (frame->is_data()) {
            const mxcore::properties& props = frame->get_properties();
            if (!props.is_present("play-time")) {
                MXENCODE_PROXY_REPORT(mxcore::severity_error, "frame does not contain 'play-time' property");
                continue;
            }
            const double t = props.get_real_value("play-time", 0.0);
            // Once the seek to the start is made, what comes before the start
            // (from the key frame before it, or an importer's preroll) is
            // left out by the trim: seeking again would land there again.
            if (window.has_start_time && t < window.start_time && !trim.start_sought()) {
                if (!props.is_present("duration")) {
                    MXENCODE_PROXY_REPORT(mxcore::severity_error, "frame does not contain 'duration' property");
                    continue;
                }
                // A frame that reaches into the window is worked on.
                if (!(window.start_time <= t + props.get_real_value("duration", 0.0)))
                    seek = true;
            }
            if (!seek && window.has_stop_time && t > window.stop_time) {
                if (!window.looping) {
                    // The plugin reads the end of the stream (an exporter
                    // completes its output); the step after returns false.
                    trim.end();
                    continue;
                }
                seek = true;
            }
        } else if (frame->get_signal() == mxcore::frame_signal_end_of_stream && !window.has_stop_time &&
                   window.looping && !trim.loop_pending()) {
            // A loop that gave nothing before the end again is not repeated:
            // the plugin reads the end of the stream.
            seek = true;
        }

        if (seek) {
            if (window.looping)
                trim.note_loop();
            trim.note_start_sought();
            request_time(window.has_start_time ? window.start_time : 0.0, node->connection_id());
            seeked = true;
        }
    }
    if (seeked)
        return true;
    return plugin_->process();
}

bool media_proxy::frame_constraints_allow()
{
    for (const auto& [name, list] : frame_bypass_constraints_) {
        const mxcore::in_media_node* node = connected_in_node(name);
        if (!node)
            continue;
        ptr_refcount<frame_base> frame = peek_in_node(*node);
        if (!frame)
            continue;
        if (!frame->is_data())
            return true;
        const mxcore::properties& props = frame->get_properties();
        if (any_satisfied(list, props))
            return false;
        auto run = frame_run_constraints_.find(name);
        if (run != frame_run_constraints_.end() && !any_satisfied(run->second, props))
            return false;
    }
    for (const auto& [name, list] : frame_run_constraints_) {
        if (frame_bypass_constraints_.count(name) != 0)
            continue;
        const mxcore::in_media_node* node = connected_in_node(name);
        if (!node)
            continue;
        ptr_refcount<frame_base> frame = peek_in_node(*node);
        if (!frame)
            continue;
        if (!frame->is_data())
            return true;
        if (!any_satisfied(list, frame->get_properties()))
            return false;
    }
    return true;
}

bool media_proxy::track_constraints_allow()
{
    for (const auto& [name, list] : track_bypass_constraints_) {
        const mxcore::in_media_node* node = connected_in_node(name);
        if (!node)
            continue;
        const mxcore::properties& props = node->get_connection_props();
        if (any_satisfied(list, props))
            return false;
        auto run = track_run_constraints_.find(name);
        if (run != track_run_constraints_.end() && !all_satisfied(run->second, props))
            return false;
    }
    for (const auto& [name, list] : track_run_constraints_) {
        if (track_bypass_constraints_.count(name) != 0)
            continue;
        const mxcore::in_media_node* node = connected_in_node(name);
        if (!node)
            continue;
        if (!all_satisfied(list, node->get_connection_props()))
            return false;
    }
    return true;
}

bool media_proxy::bypass_step()
{
    // Each connected out node is fed by the first connected in node the plugin
    // names for it; one in node may feed several out nodes.
    std::vector<std::string> feeding;  // in order of first use
    std::map<std::string, std::vector<std::string>> fed_outs;
    for (const auto& out : plugin_->outputs()) {
        if (!out->is_connected())
            continue;
        for (const std::string& in_name : plugin_->get_in_nodes_of_out_node(out->get_id())) {
            if (!connected_in_node(in_name))
                continue;
            auto& outs = fed_outs[in_name];
            if (outs.empty())
                feeding.push_back(in_name);
            outs.push_back(out->get_id());
            break;
        }
    }

    bool passed = false;
    bool more_to_come = false;
    for (const std::string& in_name : feeding) {
        node_link& link = in_link(*connected_in_node(in_name));
        graph_buffer& buffer = *link.buffer;
        if (buffer.get_reader_position(link.reader) < 0) {
            // No frame is waiting: the step does not wait for one. A stream
            // that has not ended in a running buffer may still bring frames.
            if (!bypass_ended_[in_name] && buffer.is_running() && !buffer.is_shut_down())
                more_to_come = true;
            continue;
        }
        // One frame per in node, data or signal, goes on unchanged and shared
        // to every out node it feeds: a bypassed plugin passes its input through.
        ptr_refcount<frame_base> frame = buffer.read_frame(link.reader, false);
        if (!frame)
            continue;
        bypass_ended_[in_name] = frame->get_signal() == mxcore::frame_signal_end_of_stream;
        for (const std::string& out_name : fed_outs[in_name])
            if (write_frame(frame, out_name))
                passed = true;
    }
    // Asked again at once by the controller, the step gives the writers a chance first.
    if (!passed && more_to_come)
        std::this_thread::yield();
    return passed || more_to_come;
}

// --- frames for the plugin -------------------------------------------------------

ptr_refcount<graph_buffer> media_proxy::get_read_buffer(const std::string& buffer_id, const std::string& in_node)
{
    ptr_refcount<graph_buffer> buffer = connected_buffer(buffer_id);
    auto key = std::make_pair(buffer_id, in_node);
    if (reader_buffers_.count(key) == 0) {
        const std::string& id = plugin_->get_id();
        if (!buffer->is_reader(id, in_node))
            buffer->add_reader(id, in_node);
        reader_buffers_.insert(std::move(key));
        std::lock_guard<std::mutex> lock(waits_mutex_);
        read_buffers_.push_back(buffer);
        // A buffer first read after a stop does not wait either.
        if (waits_released_)
            buffer->set_reader_released(id, true);
    }
    return buffer;
}

ptr_refcount<frame_base> media_proxy::read_from_in_node(const std::string& in, bool private_copy)
{
    const mxcore::in_media_node* node = find_in_node(in);
    if (!node) {
        MXENCODE_PROXY_REPORT(mxcore::severity_warning, "%s is trying to read a frame from an unknown in_node (%s)",
                              plugin_->get_id().c_str(), in.c_str());
        return nullptr;
    }
    if (!node->is_connected()) {
        MXENCODE_PROXY_REPORT(mxcore::severity_warning,
                              "%s is trying to read a frame from an unconnected in_node (%s)",
                              plugin_->get_id().c_str(), in.c_str());
        return nullptr;
    }
    const auto window = play_windows_.find(in);
    if (window == play_windows_.end())
        return read_in_buffer(*node, private_copy);
    play_window_trim& trim = trims_->nodes[in];
    for (;;) {
        if (trim.ended()) {
            trim.mark_end_handed();
            return trim.end_of_window();
        }
        ptr_refcount<frame_base> frame = read_in_buffer(*node, private_copy);
        if (frame && frame->get_signal() == mxcore::frame_signal_end_of_stream)
            return trim.end_as_read(frame, window->second);
        if (!frame || !frame->is_data())
            return frame;
        switch (trim.apply(frame, window->second, node->get_connection_props())) {
        case play_window_trim::outcome::hand:
            return frame;
        case play_window_trim::outcome::end:
            trim.mark_end_handed();
            return trim.end_of_window();
        case play_window_trim::outcome::skip:
            break;
        }
    }
}

ptr_refcount<frame_base> media_proxy::read_in_buffer(const mxcore::in_media_node& node, bool private_copy)
{
    const frame_wait waiting(*this);
    node_link& link = in_link(node);
    return link.buffer->read_frame(link.reader, private_copy);
}

ptr_refcount<frame_base> media_proxy::read_frame(const std::string& in) { return read_from_in_node(in, true); }

ptr_refcount<const frame_base> media_proxy::read_frame_const(const std::string& in)
{
    return read_from_in_node(in, false);
}

bool media_proxy::write_frame(const ptr_refcount<frame_base>& frame, const std::string& out)
{
    const mxcore::out_media_node* node = find_out_node(out);
    if (!node) {
        MXENCODE_PROXY_REPORT(mxcore::severity_warning, "%s is trying to write a frame from an unknown out_node (%s)",
                              plugin_->get_id().c_str(), out.c_str());
        return false;
    }
    if (!node->is_connected()) {
        MXENCODE_PROXY_REPORT(mxcore::severity_warning,
                              "%s is trying to write a frame to an unconnected out_node (%s)",
                              plugin_->get_id().c_str(), out.c_str());
        return false;
    }
    // A buffer holds frames only; an empty reference would be read as one.
    if (!frame) {
        MXENCODE_PROXY_REPORT(mxcore::severity_warning, "%s is trying to write a null frame to out_node (%s)",
                              plugin_->get_id().c_str(), out.c_str());
        return false;
    }
    node_link& link = out_link(*node);
    link.buffer->write_frame(link.writer, frame);
    return true;
}

bool media_proxy::write_signal(const std::string& out, mxcore::frame_signal signal)
{
    const mxcore::out_media_node* node = plugin_->get_out_node_const(out);
    if (!node || !node->is_connected()) {
        MXENCODE_PROXY_REPORT(mxcore::severity_warning,
                              "%s is trying to write a signal to an unconnected out_node (%s)",
                              plugin_->get_id().c_str(), out.c_str());
        return false;
    }
    connected_buffer(node->connection_id())->write_signal(signal);
    return true;
}

// --- URLs, properties, time ------------------------------------------------------

// ioutil hands out objects already set to their URL; setting it again would
// make a writer create or truncate its output twice.

void media_proxy::set_source_reader(const std::string& url, ptr_refcount<mxcore::reader> reader)
{
    source_url_ = url;
    source_reader_ = std::move(reader);
}

ptr_refcount<mxcore::reader> media_proxy::get_reader(const std::string& url, void* context)
{
    if (source_reader_ && url == source_url_) {
        source_reader_->seek(0, mxcore::seek_from_start);
        source_reader_->set_context(context);
        return source_reader_;
    }
    ptr_refcount<mxcore::reader> r = mxcore::ioutil::get_reader_for_url(url, graph_->get_plugin_db());
    r->set_context(context);
    return r;
}

ptr_refcount<mxcore::writer> media_proxy::get_writer(const std::string& url, void* context)
{
    ptr_refcount<mxcore::writer> w = mxcore::ioutil::get_writer_for_url(url, graph_->get_plugin_db());
    w->set_context(context);
    return w;
}

ptr_refcount<mxcore::modifier> media_proxy::get_modifier(const std::string& url, void* context)
{
    ptr_refcount<mxcore::modifier> m = mxcore::ioutil::get_modifier_for_url(url, graph_->get_plugin_db());
    m->set_context(context);
    return m;
}

ptr_refcount<mxcore::browser> media_proxy::get_browser(const std::string& url, void* context)
{
    ptr_refcount<mxcore::browser> b = mxcore::ioutil::get_browser_for_url(url, graph_->get_plugin_db());
    b->set_context(context);
    return b;
}

void media_proxy::resolve_properties(mxcore::properties& props)
{
    mxcore::process_context::instance().resolve_properties(props, graph_->get_plugin_db(), resolve_sub_type);
}

void media_proxy::request_time(double seconds, const std::string& buffer_id)
{
    if (const ptr_refcount<graph_buffer> buffer = recorded_buffer(buffer_id)) {
        std::lock_guard<std::mutex> lock(time_requests_mutex_);
        pending_time_requests_[buffer_id] = {buffer.get(), buffer->get_reposition_count()};
        any_time_request_.store(true, std::memory_order_relaxed);
    }
    graph_->media_proxy_request_time(this, seconds, buffer_id);
}

bool media_proxy::time_request_pending()
{
    // Relaxed: the flag only spares the lock when nothing was asked; a
    // request made on another thread without ordering against this step may
    // as well be seen at the next one, and the map itself is read locked.
    if (!any_time_request_.load(std::memory_order_relaxed))
        return false;
    std::lock_guard<std::mutex> lock(time_requests_mutex_);
    for (auto entry = pending_time_requests_.begin(); entry != pending_time_requests_.end();) {
        const ptr_refcount<graph_buffer> buffer = recorded_buffer(entry->first);
        if (buffer.get() != entry->second.first || buffer->get_reposition_count() != entry->second.second)
            entry = pending_time_requests_.erase(entry);
        else
            ++entry;
    }
    any_time_request_.store(!pending_time_requests_.empty(), std::memory_order_relaxed);
    return !pending_time_requests_.empty();
}

void media_proxy::properties_have_changed(const std::string& node)
{
    graph_->media_proxy_properties_have_changed(this, node);
}

// --- forwarded to the plugin ------------------------------------------------------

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
