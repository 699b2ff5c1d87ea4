#include "mxencode/runtimecontroller_push.h"

#include "buffer_drawing.h"
#include "buffer_shares.h"
#include "run_shutdown.h"

#include "mxbase/es.h"
#include "mxbase/file.h"
#include "mxbase/string.h"
#include "mxbase/time.h"
#include "mxcore/report.h"
#include "mxencode/graph.h"
#include "mxencode/graph_buffer.h"
#include "mxencode/media_proxy.h"

#include <algorithm>
#include <vector>
#include "report_codes.h"

namespace mxencode {

namespace {

const char* const source_path = runtimecontroller_push_source_path;
const char* const error_channel = "RTC:error";

// With nothing held back the loop only watches for the end of the run.
constexpr uint64_t idle_wait_microseconds = 100000;
// While importers are held back the loop looks at them again after this, or
// as soon as a filter or exporter finished a step (and so may have taken a frame).
constexpr uint64_t held_wait_microseconds = 10000;

double now_seconds()
{
    const mxbase::timestamp now = mxbase::timestamp_with_utc(0, 0);
    return double(now.count) / double(now.per_second);
}

uint64_t total_bytes_held(const graph& g)
{
    uint64_t total = 0;
    for (const auto& [id, buffer] : g.get_buffers())
        total += buffer->get_size_in_bytes();
    return total;
}

// Whether a read waits on an empty buffer the plugin writes: an importer held
// back then would wait for a reader that waits for it.
bool read_waits_on_writer(const graph& g, const std::string& writer)
{
    for (const auto& [id, buffer] : g.get_buffers())
        if (buffer->get_writer() == writer && buffer->waiting_readers() != 0)
            return true;
    return false;
}

// Clears the graph's controller pointer and forgets the graph on every way out of run.
class run_registration {
public:
    run_registration(graph* g, runtimecontroller* controller, std::atomic<graph*>& remembered)
        : graph_(g), remembered_(remembered)
    {
        graph_->set_runtimecontroller(controller);
        remembered_.store(g);
    }
    ~run_registration() { end(); }
    run_registration(const run_registration&) = delete;
    run_registration& operator=(const run_registration&) = delete;

    void end()
    {
        if (ended_)
            return;
        ended_ = true;
        graph_->set_runtimecontroller(nullptr);
        remembered_.store(nullptr);
    }

private:
    graph* graph_;
    std::atomic<graph*>& remembered_;
    bool ended_ = false;
};

} // namespace

runtimecontroller_push::~runtimecontroller_push() = default;

void runtimecontroller_push::media_proxy_started(media_proxy*)
{
    started_.post();
}

void runtimecontroller_push::media_proxy_stopped(media_proxy*)
{
    // An exporter that ended, or a plugin that failed, may end the run.
    wake_run_loop();
}

void runtimecontroller_push::media_proxy_idle(media_proxy* proxy)
{
    graph* g = graph_.load();
    if (!g)
        return;
    if (!is_importer(proxy)) {
        // A filter or exporter asking for work has just finished a step and may
        // have freed the memory a held importer waits for: wake the run loop
        // when it has, rather than on every step.
        if (held_count_.load() != 0 && total_bytes_held(*g) <= max_memory_.load())
            wake_run_loop();
        proxy->request_process();
        return;
    }

    const uint64_t total = total_bytes_held(*g);
    // A buffer holds no more than its share but for a frame larger than the
    // share, or frames a waiting reader needs; neither holds an importer back
    // that a reader waits for.
    const uint64_t limit = read_waits_on_writer(*g, proxy->get_id()) ? total : max_memory_.load();
    bool process = false;
    bool newly_held = false;
    {
        mxbase::mutex::scoped_lock hold(lock_);
        auto entry = held_importers_.begin();
        while (entry != held_importers_.end() && entry->second != proxy)
            ++entry;
        if (entry != held_importers_.end()) {
            if (limit >= total) {
                held_importers_.erase(entry);
                held_count_.store(held_importers_.size());
                process = true;
            }
        } else if (limit < total) {
            held_importers_.emplace_back(now_seconds(), proxy);
            held_count_.store(held_importers_.size());
            newly_held = true;
        } else {
            process = true;
        }
    }
    if (newly_held)
        wake_run_loop();
    if (process)
        proxy->request_process();
}

void runtimecontroller_push::media_proxy_cmd(media_proxy* proxy,
                                             mxbase::ptr_refcount<const mxcore::thread_comm_object> request)
{
    // The 'proc' constant lives as long as the library; it is recognised by identity.
    static const mxcore::property* const process_id = media_proxy::process_command_id().get();
    if (!request || request->get_id().get() != process_id)
        return;
    // A step that answered false has nothing more to do: its thread ends. A
    // step that raised has no output; its thread ends by itself.
    // Looked at by its kind: this runs after every step.
    const mxbase::ptr_refcount<const mxcore::property> output = request->get_output();
    const mxcore::property* done = output.get();
    if (done && done->kind() == mxcore::property::kind_bool &&
        !static_cast<const mxcore::property_bool*>(done)->get_value())
        proxy->stop();
}

// This controller neither moves streams nor rebuilds chains. A plugin that
// asks for either would wait for ever (a play window's frame before its start
// is peeked again and again; a changed source holds its frames), so the
// request ends the run with a failure that says which controller serves it.
void runtimecontroller_push::media_proxy_request_time(media_proxy* proxy, double seconds, const std::string& buffer_id)
{
    note_unserved_request(mxbase::string_with_format(
        "plugin %s asked for the time %g s on buffer '%s'; this run controller cannot move a stream "
        "(the property-change controller can)",
        proxy ? proxy->get_id().c_str() : "?", seconds, buffer_id.c_str()));
}

void runtimecontroller_push::media_proxy_request_props_changed(media_proxy* proxy, const std::string& node_name)
{
    note_unserved_request(mxbase::string_with_format(
        "plugin %s changed the format of its out node '%s'; this run controller cannot rebuild the chain "
        "behind it (the property-change controller can)",
        proxy ? proxy->get_id().c_str() : "?", node_name.c_str()));
}

void runtimecontroller_push::note_unserved_request(const std::string& text)
{
    {
        mxbase::mutex::scoped_lock hold(lock_);
        if (unserved_request_.empty())
            unserved_request_ = text;
    }
    wake_run_loop();
}

void runtimecontroller_push::set_max_memory(uint64_t bytes)
{
    max_memory_.store(bytes);
}

void runtimecontroller_push::set_max_stall_time(double seconds)
{
    max_stall_time_.store(seconds);
}

void runtimecontroller_push::stop()
{
    stop_requested_.store(true);
    wake_run_loop();
}

std::string runtimecontroller_push::get_failure() const
{
    mxbase::mutex::scoped_lock hold(lock_);
    return failure_;
}

std::size_t runtimecontroller_push::held_importer_count() const
{
    mxbase::mutex::scoped_lock hold(lock_);
    return held_importers_.size();
}

void runtimecontroller_push::set_failure(const std::string& text)
{
    mxbase::mutex::scoped_lock hold(lock_);
    failure_ = text;
}

bool runtimecontroller_push::run(graph* g, mxcore::progress_callback*)
{
    if (!g) {
        mxcore::report(source_path, __LINE__, "runtimecontroller", report_kind_lookup, mxcore::severity_error,
                       "no graph to run");
        mxbase::es::arg::raise(source_path, __LINE__, "no graph to run");
    }

    // Known before a proxy thread can see this controller (the graph's store
    // of the controller orders it), and left alone until the run ends.
    importer_proxies_.clear();
    for (const auto& [id, proxy] : g->get_proxies())
        if (g->is_importer(id))
            importer_proxies_.push_back(proxy);

    run_registration registration(g, this, graph_);
    {
        mxbase::mutex::scoped_lock hold(lock_);
        held_importers_.clear();
        held_count_.store(0);
        failure_.clear();
        unserved_request_.clear();
    }
    last_drawing_.clear();

    for (const auto& [id, buffer] : g->get_buffers())
        buffer->set_running(true);
    // Every writer is held back in a buffer over its share; the importers'
    // holding below comes on top.
    share_memory_among_buffers(*g, max_memory_.load());

    for (const auto& [id, proxy] : g->get_proxies()) {
        if (!proxy->get_plugin()->init()) {
            set_failure(mxbase::string_with_format("plugin %s refused to initialise", id.c_str()));
            return false;
        }
    }

    bool succeeded = false;
    try {
        for (const auto& [id, proxy] : g->get_proxies()) {
            // A thread left over from an earlier run of this graph is ended
            // first: start stops it and waits for it.
            proxy->start();
            started_.wait();
        }
        succeeded = drive(g);
    } catch (...) {
        end_proxy_threads(*g, max_stall_time_.load());
        throw;
    }
    end_proxy_threads(*g, max_stall_time_.load());

    registration.end();
    print(g);
    return succeeded;
}

// The run loop: until no exporter runs, a plugin failed, an importer stalled
// or a plugin's step worked for longer than the stall time.
bool runtimecontroller_push::drive(graph* g)
{
    for (;;) {
        const uint64_t seen = wake_count();

        bool exporter_running = false;
        for (const auto& [id, proxy] : g->get_proxies()) {
            if (g->is_exporter(id) && proxy->is_running()) {
                exporter_running = true;
                break;
            }
        }
        if (stop_requested_.load()) {
            set_failure("stopped");
            stop_every_proxy(g);
            return false;
        }
        // A plugin that failed fails the run, also when the exporters ended;
        // the others are asked to stop, as after a stall. So does a request
        // this controller cannot serve.
        std::string failed = find_failed_plugin(g);
        if (failed.empty()) {
            mxbase::mutex::scoped_lock hold(lock_);
            failed = unserved_request_;
        }
        if (!failed.empty()) {
            set_failure(failed);
            mxcore::ds::print(error_channel, "execution failed, exiting: %s\n", failed.c_str());
            stop_every_proxy(g);
            return false;
        }
        if (!exporter_running)
            return true;
        // A plugin whose step works too long, or one held back in a buffer
        // write as long as a held importer may be, stalls the run.
        std::string stuck = find_stuck_plugin(g);
        if (stuck.empty()) {
            const std::string held_writer = find_stalled_writer(g);
            if (!held_writer.empty())
                stuck = mxbase::string_with_format("plugin %s stalled", held_writer.c_str());
        }
        if (!stuck.empty()) {
            set_failure(stuck);
            mxcore::ds::print(error_channel, "execution stalled, exiting: %s\n", stuck.c_str());
            stop_every_proxy(g);
            return false;
        }

        lock_.lock();
        if (held_importers_.empty()) {
            lock_.unlock();
            // The drawing is written without the lock: importers must not wait for a file write.
            print(g);
            wait_for_wake(seen, idle_wait_microseconds);
            continue;
        }

        const std::vector<held_entry> held(held_importers_.begin(), held_importers_.end());
        std::string stalled;
        for (const auto& [since, proxy] : held) {
            if (now_seconds() - since > max_stall_time_.load()) {
                stalled = mxbase::string_with_format("plugin %s stalled", proxy->get_id().c_str());
                break;
            }
            lock_.unlock();
            // A proxy whose thread ended takes no more work here: its plugin
            // would otherwise run on this thread.
            if (proxy->is_running()) {
                media_proxy_idle(proxy);
            } else {
                mxbase::mutex::scoped_lock hold(lock_);
                for (auto entry = held_importers_.begin(); entry != held_importers_.end(); ++entry) {
                    if (entry->second == proxy) {
                        held_importers_.erase(entry);
                        break;
                    }
                }
                held_count_.store(held_importers_.size());
            }
            lock_.lock();
        }
        lock_.unlock();

        if (stalled.empty()) {
            wait_for_wake(seen, held_wait_microseconds);
            continue;
        }

        set_failure(stalled);
        mxcore::ds::print(error_channel, "execution stalled, exiting: %s\n", stalled.c_str());
        stop_every_proxy(g);
        return false;
    }
}

bool runtimecontroller_push::is_importer(const media_proxy* proxy) const
{
    return std::find(importer_proxies_.begin(), importer_proxies_.end(), proxy) != importer_proxies_.end();
}

void runtimecontroller_push::stop_every_proxy(graph* g)
{
    for (const auto& [id, proxy] : g->get_proxies())
        proxy->stop();
}

std::string runtimecontroller_push::find_stalled_writer(graph* g) const
{
    for (const auto& [id, buffer] : g->get_buffers())
        if (buffer->writer_held_seconds() > max_stall_time_.load())
            return buffer->get_writer();
    return std::string();
}

std::string runtimecontroller_push::find_failed_plugin(graph* g)
{
    for (const auto& [id, proxy] : g->get_proxies())
        if (proxy->has_failed())
            return mxbase::string_with_format("plugin %s failed: %s", id.c_str(), proxy->failure().c_str());
    return std::string();
}

std::string runtimecontroller_push::find_stuck_plugin(graph* g) const
{
    const double limit = max_stall_time_.load();
    for (const auto& [id, proxy] : g->get_proxies())
        if (proxy->is_running() && proxy->get_step_seconds() > limit)
            return mxbase::string_with_format("plugin %s stalled", id.c_str());
    return std::string();
}

void runtimecontroller_push::wake_run_loop()
{
    {
        mxbase::mutex::scoped_lock hold(wake_lock_);
        ++wake_count_;
    }
    wake_.broadcast();
}

uint64_t runtimecontroller_push::wake_count() const
{
    mxbase::mutex::scoped_lock hold(wake_lock_);
    return wake_count_;
}

uint64_t runtimecontroller_push::wait_for_wake(uint64_t seen, uint64_t microseconds)
{
    mxbase::mutex::scoped_lock hold(wake_lock_);
    // One wait: a spurious wake-up only makes the loop look once more.
    if (wake_count_ == seen)
        wake_.wait_for(wake_lock_, microseconds);
    return wake_count_;
}

std::string runtimecontroller_push::drawing_path()
{
    return buffer_drawing_path();
}

void runtimecontroller_push::print(graph* g)
{
    write_buffer_drawing(*g, buffer_label_style::plain, last_drawing_);
}

std::string runtimecontroller_push::writer_for_buffer(graph* g, const std::string& buffer_id)
{
    return mxencode::writer_for_buffer(*g, buffer_id);
}

} // namespace mxencode
