/*
 * Runs a graph by handing out single steps: proxy threads report that they are idle, and the
 * thread inside run picks one of them and posts its next step. Requests for another time or for
 * changed properties are queued by the proxies and carried out by the run thread, which may rewind
 * a writer or rebuild the chain behind an out node between steps. The run ends when no exporter is
 * running, or fails on a stop, a plugin error or a stall. Where the work lock and the queue lock
 * are held together, the work lock is taken first.
 */
#include "mxencode/runtimecontroller_prop_change.h"

#include "buffer_drawing.h"
#include "report_codes.h"
#include "run_shutdown.h"

#include "mxbase/es.h"
#include "mxbase/string.h"
#include "mxbase/time.h"
#include "mxcore/report.h"
#include "mxencode/graph.h"
#include "mxencode/graph_buffer.h"
#include "mxencode/media_proxy.h"

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

namespace mxencode {

namespace {

const char* const source_path = runtimecontroller_prop_change_source_path;
const char* const error_channel = "RTC:error";
const char* const debug_channel = "RTC:debug";
const char* const reconnect_drawing_name = "6_reconnect.dot";
const char* const props_replaced_drawing_name = "props_replaced.dot";

// The run loop waits this long for a proxy to turn idle before it looks
// again, so that a stall is seen even when nothing turns idle.
constexpr uint64_t idle_wait_microseconds = 100000;
// Waiting for one proxy to turn idle looks this often.
constexpr uint64_t idle_poll_microseconds = 10000;

double now_seconds()
{
    const mxbase::timestamp now = mxbase::timestamp_with_utc(0, 0);
    return double(now.count) / double(now.per_second);
}

bool contains(const std::list<std::string>& list, const std::string& id)
{
    return std::find(list.begin(), list.end(), id) != list.end();
}

// The buffer of a connected node in the graph's map, or null.
graph_buffer* buffer_of(const graph& g, const std::string& buffer_id)
{
    // The pointer is borrowed from the graph's map. A rebuild can take buffers out of that map, so
    // it must not be kept beyond one.
    const auto& buffers = g.get_buffers();
    auto found = buffers.find(buffer_id);
    return found == buffers.end() ? nullptr : found->second.get();
}

// The reader positions of a plugin in the buffers of its connected in nodes.
std::vector<int32_t> in_positions(const graph& g, const media_proxy& proxy)
{
    // Nodes that are not connected, or whose buffer is not in the map, add nothing. The list can
    // therefore be shorter than the plugin's inputs, and it is empty for a plugin without any.
    std::vector<int32_t> positions;
    for (const auto& node : proxy.get_plugin()->inputs()) {
        if (!node->is_connected())
            continue;
        if (const graph_buffer* buffer = buffer_of(g, node->connection_id()))
            positions.push_back(buffer->get_reader_position(proxy.get_id(), node->get_id()));
    }
    return positions;
}

// A negative position means that the reader has taken everything written so far. An empty list
// gives false here.
bool any_negative(const std::vector<int32_t>& positions)
{
    return std::any_of(positions.begin(), positions.end(), [](int32_t p) { return p < 0; });
}

// An empty list gives true, so a plugin without connected inputs counts as having taken
// everything.
bool all_negative(const std::vector<int32_t>& positions)
{
    return std::all_of(positions.begin(), positions.end(), [](int32_t p) { return p < 0; });
}

// Sets the graph's controller and remembers the graph; on every way out of run
// ends the proxy threads, then clears both.
class run_scope {
public:
    // The limit is kept as a reference and read only in the destructor, so a value set during the
    // run is the one that applies at its end.
    run_scope(graph* g, runtimecontroller* controller, std::atomic<graph*>& remembered,
              const std::atomic<double>& stuck_seconds)
        : graph_(g), remembered_(remembered), stuck_seconds_(stuck_seconds)
    {
        graph_->set_runtimecontroller(controller);
        remembered_.store(g);
    }
    ~run_scope()
    {
        // The threads have to end while the controller and the graph are still set, because a
        // proxy that stops calls back into the controller.
        end_proxy_threads(*graph_, stuck_seconds_.load());
        graph_->set_runtimecontroller(nullptr);
        remembered_.store(nullptr);
    }
    // A copy would end the threads and clear the controller a second time.
    run_scope(const run_scope&) = delete;
    run_scope& operator=(const run_scope&) = delete;

private:
    graph* graph_;
    std::atomic<graph*>& remembered_;
    const std::atomic<double>& stuck_seconds_;
};

} // namespace

// The id is copied when the request is made. Once the proxy is gone, the request can still be
// looked up by this id without touching the pointer.
runtimecontroller_prop_change::request::request(media_proxy* p) : proxy(p), graph_id(p ? p->get_id() : "") {}

runtimecontroller_prop_change::request::~request() = default;

runtimecontroller_prop_change::request_time::request_time(media_proxy* p, double s, std::string buffer)
    : request(p), seconds(s), buffer_id(std::move(buffer))
{
}

runtimecontroller_prop_change::request_prop_change::request_prop_change(media_proxy* p, std::string node)
    : request(p), out_node(std::move(node))
{
}

runtimecontroller_prop_change::runtimecontroller_prop_change() = default;

runtimecontroller_prop_change::~runtimecontroller_prop_change() = default;

// --- calls from the proxies ---------------------------------------------------------

void runtimecontroller_prop_change::media_proxy_started(media_proxy*)
{
    // Answers the wait that follows each start on the run thread; starts are made one at a time,
    // so one post belongs to one start.
    started_.post();
}

void runtimecontroller_prop_change::media_proxy_stopped(media_proxy* proxy)
{
    // A proxy whose thread ended takes no more steps: picking it would run its
    // plugin on the run thread, or on nothing.
    mxbase::mutex::scoped_lock work(work_lock_);
    {
        mxbase::mutex::scoped_lock queue(queue_lock_);
        // The list holds plain pointers, so the entry has to leave it before the proxy can go
        // away.
        idle_proxies_.erase(std::remove_if(idle_proxies_.begin(), idle_proxies_.end(),
                                           [proxy](const idle_entry& e) { return e.second == proxy; }),
                            idle_proxies_.end());
    }
    // A stop counts as activity, which restarts the time limit used when nothing is idle.
    note_activity();
    idle_signal_.broadcast();
}

void runtimecontroller_prop_change::media_proxy_idle(media_proxy* proxy)
{
    // drive holds this lock from its last look at the requests until a step is handed out, so no
    // proxy can turn idle in between.
    mxbase::mutex::scoped_lock work(work_lock_);
    {
        mxbase::mutex::scoped_lock queue(queue_lock_);
        // A proxy is listed once. A second report keeps the first entry and its time, so it cannot
        // hide a stall by reporting again.
        const bool listed = std::any_of(idle_proxies_.begin(), idle_proxies_.end(),
                                        [proxy](const idle_entry& e) { return e.second == proxy; });
        if (!listed)
            idle_proxies_.emplace_back(now_seconds(), proxy);
    }
    note_activity();
    // The signal is sent with the work lock held. The run thread thus either sees the new entry
    // before it waits or is already waiting and is woken.
    idle_signal_.broadcast();
}

void runtimecontroller_prop_change::media_proxy_cmd(media_proxy* proxy,
                                                    mxbase::ptr_refcount<const mxcore::thread_comm_object> request)
{
    // The id is fetched once, on the first call, and compared by address afterwards, which keeps
    // this cheap.
    static const mxcore::property* const process_id = media_proxy::process_command_id().get();
    if (!request || request->get_id().get() != process_id)
        return;
    // Looked at by its kind: this runs after every step.
    const mxbase::ptr_refcount<const mxcore::property> output = request->get_output();
    const mxcore::property* done = output.get();
    // Only a boolean false from the process command stops the proxy; no output, true or a value of
    // another kind leaves it running. The kind is tested first because the cast does not check it.
    if (done && done->kind() == mxcore::property::kind_bool &&
        !static_cast<const mxcore::property_bool*>(done)->get_value())
        proxy->stop();
}

void runtimecontroller_prop_change::media_proxy_request_time(media_proxy* proxy, double seconds,
                                                             const std::string& buffer_id)
{
    // The entry is built before the lock is taken, so the lock covers nothing but the append.
    auto entry = std::make_unique<request_time>(proxy, seconds, buffer_id);
    mxbase::mutex::scoped_lock hold(requests_lock_);
    request_queue_.push_back(std::move(entry));
}

void runtimecontroller_prop_change::media_proxy_request_props_changed(media_proxy* proxy,
                                                                      const std::string& node_name)
{
    // Both kinds of request share one queue and are carried out in the order they came in.
    auto entry = std::make_unique<request_prop_change>(proxy, node_name);
    mxbase::mutex::scoped_lock hold(requests_lock_);
    request_queue_.push_back(std::move(entry));
}

// --- settings and results -------------------------------------------------------------

void runtimecontroller_prop_change::set_max_memory(uint64_t bytes)
{
    // The shares are worked out when run starts, so a change during a run has no effect on buffers
    // already given theirs.
    max_memory_.store(bytes);
}

void runtimecontroller_prop_change::set_max_stall_time(double seconds)
{
    // Read again at each check, so it takes effect during a run. It is also the time after which a
    // step still working is not waited for when the run ends.
    max_stall_time_.store(seconds);
}

void runtimecontroller_prop_change::stop()
{
    // Sets a flag that drive looks at once per pass, so the run does not end inside this call. run
    // does not clear the flag, so a stop that arrives before run is not lost.
    stop_requested_.store(true);
}

std::string runtimecontroller_prop_change::get_failure() const
{
    // The text is copied under the lock, because the run thread may replace it at the same time.
    mxbase::mutex::scoped_lock hold(failure_lock_);
    return failure_;
}

void runtimecontroller_prop_change::set_failure(const std::string& text)
{
    mxbase::mutex::scoped_lock hold(failure_lock_);
    failure_ = text;
}

uint64_t runtimecontroller_prop_change::get_buffer_share(const std::string& buffer_id) const
{
    // An unknown buffer gives 0, the same as a share of nothing.
    mxbase::mutex::scoped_lock hold(queue_lock_);
    auto found = buffer_shares_.find(buffer_id);
    return found == buffer_shares_.end() ? 0 : found->second;
}

std::string runtimecontroller_prop_change::reconnect_drawing_path()
{
    return graph::debug_file_path(reconnect_drawing_name);
}

std::string runtimecontroller_prop_change::props_replaced_drawing_path()
{
    return graph::debug_file_path(props_replaced_drawing_name);
}

void runtimecontroller_prop_change::note_activity()
{
    last_activity_.store(now_seconds());
}

double runtimecontroller_prop_change::seconds_since_activity() const
{
    return now_seconds() - last_activity_.load();
}

// --- the run ---------------------------------------------------------------------------

bool runtimecontroller_prop_change::run(graph* g, mxcore::progress_callback* progress)
{
    if (!g) {
        mxcore::report(source_path, __LINE__, "rtc", report_kind_lookup, mxcore::severity_error, "no graph to run");
        mxbase::es::arg::raise(source_path, __LINE__, "no graph to run");
    }

    // Created before anything can fail, so that each return and each exception from here on ends
    // the threads and clears the controller.
    run_scope scope(g, this, graph_, max_stall_time_);
    // Lower limit, in bytes, below which process_request_time takes nothing from a buffer's share.
    minimum_share_ = 4;
    set_failure(std::string());
    request_stall_.clear();
    last_drawing_.clear();
    reconnect_list_.clear();
    excluded_proxies_.clear();
    affected_plugins_.clear();
    {
        mxbase::mutex::scoped_lock hold(requests_lock_);
        request_queue_.clear();
    }
    {
        // Entries left from an earlier run would point at proxies that may no longer exist.
        mxbase::mutex::scoped_lock queue(queue_lock_);
        idle_proxies_.clear();
        buffer_shares_.clear();
    }

    if (!g->is_runnable()) {
        set_failure("graph is not runnable");
        return false;
    }

    // The memory is split evenly: 1000000 bytes over 4 buffers give each 250000. The division
    // stands inside the loop, so a graph without buffers does not divide by zero.
    const auto& buffers = g->get_buffers();
    {
        mxbase::mutex::scoped_lock queue(queue_lock_);
        for (const auto& [id, buffer] : buffers) {
            // Buffers must be running before the proxies start, since a read in one that is not
            // running ends at once instead of waiting.
            buffer->set_running(true);
            buffer_shares_[id] = max_memory_.load() / buffers.size();
        }
    }

    // All plugins are initialised before the first thread starts, so a refusal ends the run with
    // no step taken.
    for (const auto& [id, proxy] : g->get_proxies()) {
        if (!proxy->get_plugin()->init()) {
            set_failure(mxbase::string_with_format("plugin %s refused to initialise", id.c_str()));
            return false;
        }
    }
    for (const auto& [id, proxy] : g->get_proxies()) {
        proxy->start();
        // Waits until the thread has reported in before the next one is started.
        started_.wait();
    }
    // The time limit for stalls begins here, so slow initialisation does not count against it.
    note_activity();

    const bool succeeded = drive(g, progress);
    // The proxies end (in the scope) before the last drawing is written.
    return succeeded;
}

// Each pass deals with failures first, then rebuilds, then requests, and hands out at most one
// step. That order keeps a step from running on a chain whose change is still waiting to be
// carried out.
bool runtimecontroller_prop_change::drive(graph* g, mxcore::progress_callback* progress)
{
    for (;;) {
        if (stop_requested_.load()) {
            set_failure("stopped");
            return false;
        }
        // A plugin whose thread ended with an exception fails the run: the
        // plugins reading its buffers would otherwise wait for it.
        if (plugin_failed(g))
            return false;

        // After a rebuild the pass starts over, so that a stop or a failed plugin is noticed
        // before the next step.
        if (process_reconnect_list()) {
            write_graph_drawing(g, reconnect_drawing_name);
            continue;
        }
        // The queue is emptied completely. Handling a request has no result of its own, so a stall
        // met on the way is passed back through request_stall_.
        while (process_requests()) {
            if (!request_stall_.empty()) {
                stall(request_stall_);
                return false;
            }
        }
        if (progress) {
            progress->set_fraction(0.0f);
            progress->done_updating(false);
        }

        // Exporters alone decide the end. Importers or filters may still be running here; the
        // scope in run ends them.
        if (!exporter_running(g))
            break;

        // Locked by hand, because the wait and start_process_on_proxy both need this lock held.
        // Each way out of the pass below has to release it.
        work_lock_.lock();
        bool empty;
        {
            mxbase::mutex::scoped_lock queue(queue_lock_);
            empty = idle_proxies_.empty();
        }
        // The wait gives up the work lock, so proxies can report meanwhile, and holds it again on
        // return.
        if (empty)
            idle_signal_.wait_for(work_lock_, idle_wait_microseconds);
        // The last exporter may have ended during the wait, and then no further step is needed.
        if (!exporter_running(g)) {
            work_lock_.unlock();
            break;
        }

        // A proxy asks before it turns idle: with the work lock held and no
        // request waiting, no idle proxy has a request still to be carried out
        // (such as the property change that excludes it).
        bool pending;
        {
            mxbase::mutex::scoped_lock hold(requests_lock_);
            pending = !request_queue_.empty();
        }
        if (pending) {
            // Must be released first: carrying out a request can mean waiting for a proxy to turn
            // idle, and a proxy needs this lock to say so.
            work_lock_.unlock();
            continue;
        }

        print(g);
        const std::string stalled = find_stall();
        if (!stalled.empty()) {
            work_lock_.unlock();
            stall(stalled);
            return false;
        }
        // Called with the work lock held and returns with it held, even if it waited in between.
        start_process_on_proxy();
        work_lock_.unlock();
    }
    print(g);
    // An exporter that raised ends the run too, but fails it.
    return !plugin_failed(g);
}

bool runtimecontroller_prop_change::plugin_failed(graph* g)
{
    for (const auto& [id, proxy] : g->get_proxies()) {
        if (proxy->has_failed()) {
            const std::string failed =
                mxbase::string_with_format("plugin %s failed: %s", id.c_str(), proxy->failure().c_str());
            set_failure(failed);
            mxcore::ds::print(error_channel, "execution failed, exiting:\n%s\n", failed.c_str());
            return true;
        }
    }
    return false;
}

// A failed or finished exporter no longer counts, and neither does a running plugin that is no
// exporter.
bool runtimecontroller_prop_change::exporter_running(graph* g) const
{
    for (const auto& [id, proxy] : g->get_proxies())
        if (g->is_exporter(id) && proxy->is_running())
            return true;
    return false;
}

// Looks for two kinds of stall. An idle proxy that got no step for longer than the limit is named
// alone: with a limit of 30, one idle since second 100 is reported after second 130. If nothing is
// idle, all running proxies are named once nothing has happened for that long. An empty text means
// no stall.
std::string runtimecontroller_prop_change::find_stall()
{
    const double limit = max_stall_time_.load();
    const double now = now_seconds();
    {
        mxbase::mutex::scoped_lock queue(queue_lock_);
        for (const auto& [since, proxy] : idle_proxies_)
            if (now - since > limit)
                return mxbase::string_with_format("%s stalled\n", proxy->get_id().c_str());
        // Something is idle and still within its limit, so a step can yet be handed out and the
        // second test does not apply.
        if (!idle_proxies_.empty())
            return std::string();
    }
    // Nothing idle and nothing turned idle or stopped for that long: every
    // running proxy waits, and none for the run loop.
    if (seconds_since_activity() <= limit)
        return std::string();
    std::string message;
    // Without a running proxy the message stays empty, which the caller takes as no stall.
    for (const auto& [id, proxy] : graph_.load()->get_proxies())
        if (proxy->is_running())
            message += mxbase::string_with_format("%s stalled\n", id.c_str());
    return message;
}

void runtimecontroller_prop_change::stall(const std::string& message)
{
    mxcore::ds::print(error_channel, "execution stalled, exiting:\n%s", message.c_str());
    std::string failure = message;
    while (!failure.empty() && failure.back() == '\n')
        failure.pop_back();
    // One line per stalled plugin; the failure names the first.
    const auto line_end = failure.find('\n');
    // From "a stalled" and "b stalled" on two lines the failure becomes "plugin a stalled". With a
    // single line find returns npos and the whole text is kept.
    set_failure("plugin " + failure.substr(0, line_end));
}

// --- scheduling ------------------------------------------------------------------------

void runtimecontroller_prop_change::start_process_on_proxy()
{
    // Gives one step to the idle proxy with the highest score, the mean frame count of its output
    // buffers less its input score. The caller holds the work lock. Outputs with 4 and 2 frames
    // and input positions 1 and 0 give 3 - 0.5 = 2.5; a source with the same outputs gets 3 - 1.1
    // = 1.9.
    graph* g = graph_.load();
    queue_lock_.lock();
    // Starts far below the usual scores, so that the first proxy that may run is accepted.
    float best = -9999999.0f;
    auto chosen = idle_proxies_.end();
    for (auto entry = idle_proxies_.begin(); entry != idle_proxies_.end(); ++entry) {
        const media_proxy& proxy = *entry->second;
        const std::string& id = proxy.get_id();
        // Plugins waiting for their rebuild stay listed as idle but get no step.
        if (contains(excluded_proxies_, id))
            continue;
        const std::vector<int32_t> positions = in_positions(*g, proxy);
        // A plugin of a chain waiting for its rebuild that has taken all it
        // had (the signal frame included) would wait in its old buffer, and
        // the rebuild waits for it to be idle: it gets no step. Exporters too.
        if (affected_plugins_.count(id) != 0 && any_negative(positions))
            continue;
        // An exporter is taken at once, without a score and without a look at any share.
        if (g->is_exporter(id)) {
            chosen = entry;
            break;
        }

        float input_score = 0.0f;
        if (proxy.get_plugin()->inputs().empty() || g->is_importer(id)) {
            input_score = 1.1f;
        } else if (!positions.empty()) {
            float sum = 0.0f;
            for (int32_t p : positions)
                sum += float(p);
            input_score = sum / float(positions.size());
        }

        bool over_share = false;
        float output_score = 0.0f;
        int outputs = 0;
        for (const auto& node : proxy.get_plugin()->outputs()) {
            if (!node->is_connected())
                continue;
            const graph_buffer* buffer = buffer_of(*g, node->connection_id());
            if (!buffer)
                continue;
            auto share = buffer_shares_.find(node->connection_id());
            // A buffer without a share has the limit 0, so one unread byte is enough to hold its
            // writer back.
            const uint64_t limit = share == buffer_shares_.end() ? 0 : share->second;
            // Frames that time retention keeps after every reader took them
            // wait for no reader: counting them would hold the writer back
            // for good while its reader waits for its next frame.
            if (buffer->get_unread_bytes() > limit) {
                // One output over its share rules out the whole plugin, since a step may write to
                // any of its outputs.
                over_share = true;
                break;
            }
            ++outputs;
            // Keeps a running mean: after 4 frames the score is 4, and a second buffer with 2
            // makes it 4 + (2 - 4) / 2 = 3.
            output_score += (float(buffer->get_frame_count()) - output_score) / float(outputs);
        }
        if (over_share)
            continue;

        const float score = output_score - input_score;
        // On equal scores the earlier entry stays. Proxies are added at the back, so that is the
        // one idle for longer.
        if (score > best) {
            best = score;
            chosen = entry;
        }
    }

    // Proxies may be idle and yet none may run. The queue lock has to go before the wait, because
    // a proxy that reports needs it; the caller then makes a new pass.
    if (chosen == idle_proxies_.end()) {
        queue_lock_.unlock();
        idle_signal_.wait_for(work_lock_, idle_wait_microseconds);
        return;
    }
    media_proxy* proxy = chosen->second;
    // The proxy leaves the list before its step is posted, so it cannot be picked twice. The
    // pointer is taken out first because erasing ends the iterator.
    idle_proxies_.erase(chosen);
    queue_lock_.unlock();
    // A thread that ended meanwhile takes no step; its plugin is not called here.
    proxy->post_process();
    note_activity();
}

// Walks from the given proxy against the flow of data and gives a step to the nearest idle writer
// on each path. It goes past a busy writer to that one's own inputs, and stops at excluded
// plugins.
void runtimecontroller_prop_change::feed_upstream_of(graph* g, const media_proxy* proxy)
{
    // Holds what was already visited, so a writer reached by two paths gets one step and a loop in
    // the graph ends the walk.
    std::set<const media_proxy*> seen{proxy};
    std::vector<const media_proxy*> todo{proxy};
    while (!todo.empty()) {
        const media_proxy* reader = todo.back();
        todo.pop_back();
        for (const auto& node : reader->get_plugin()->inputs()) {
            if (!node->is_connected())
                continue;
            const graph_buffer* buffer = buffer_of(*g, node->connection_id());
            const auto writer = buffer ? g->get_proxies().find(buffer->get_writer()) : g->get_proxies().end();
            if (writer == g->get_proxies().end() || !seen.insert(writer->second).second ||
                contains(excluded_proxies_, writer->first))
                continue;
            bool was_idle = false;
            {
                // Finding and removing the entry happen under one lock; the step is posted after
                // it is released.
                mxbase::mutex::scoped_lock queue(queue_lock_);
                const auto entry = std::find_if(idle_proxies_.begin(), idle_proxies_.end(),
                                                [&](const idle_entry& e) { return e.second == writer->second; });
                if (entry != idle_proxies_.end()) {
                    idle_proxies_.erase(entry);
                    was_idle = true;
                }
            }
            // An idle writer gets a step; a busy one may wait upstream in turn.
            if (was_idle)
                writer->second->post_process();
            else
                todo.push_back(writer->second);
        }
    }
}

bool runtimecontroller_prop_change::is_idle(const media_proxy* proxy) const
{
    // The answer holds after the lock is released unless the thread ends, since steps are handed
    // out by the run thread, which is also the one that asks.
    mxbase::mutex::scoped_lock queue(queue_lock_);
    return std::any_of(idle_proxies_.begin(), idle_proxies_.end(),
                       [proxy](const idle_entry& e) { return e.second == proxy; });
}

// False means either that the thread ended or that the limit passed, and callers tell them apart
// with is_running. The work lock must not be held here: the proxy needs it to report idle, and the
// wait would run to its limit.
bool runtimecontroller_prop_change::wait_for_proxy_to_idle(const media_proxy* proxy)
{
    const double since = now_seconds();
    while (proxy->is_running()) {
        if (is_idle(proxy))
            return true;
        if (now_seconds() - since > max_stall_time_.load())
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(idle_poll_microseconds));
    }
    return false;
}

// --- requests --------------------------------------------------------------------------

bool runtimecontroller_prop_change::process_requests()
{
    // Carries out one request and returns true if it took one, even if that was dropped, so that
    // the caller's loop goes on until the queue is empty.
    std::unique_ptr<request> next;
    {
        mxbase::mutex::scoped_lock hold(requests_lock_);
        if (request_queue_.empty())
            return false;
        // Taken off the queue before it is carried out, because that can take long and the proxies
        // must be able to add requests meanwhile.
        next = std::move(request_queue_.front());
        request_queue_.pop_front();
    }
    // A converter removed by a rebuild may have asked before it went: its
    // proxy is gone.
    const auto& proxies = graph_.load()->get_proxies();
    // The id alone is not enough: a rebuild may have put a new plugin under it, so the stored
    // pointer is compared too. It is not dereferenced until it matches.
    auto found = proxies.find(next->graph_id);
    if (found == proxies.end() || found->second != next->proxy) {
        mxcore::report(source_path, __LINE__, "rtc", report_kind_lookup, mxcore::severity_warning,
                       "request of plugin '%s' dropped: it is no longer in the graph", next->graph_id.c_str());
        return true;
    }
    // The type number decides which class the handler casts to without a check, so the numbers and
    // the request classes must stay in step.
    if (next->get_type() == 0)
        process_request_time(next.get());
    else if (next->get_type() == 1)
        process_request_props_changed(next.get());
    return true;
}

// Tries to move the reader inside its buffer. If the wanted time is not held there, it gives the
// buffer more memory, empties it and has the writer start again from that time.
void runtimecontroller_prop_change::process_request_time(request* r)
{
    auto* req = static_cast<request_time*>(r);
    graph* g = graph_.load();
    // A copy of the map, whose counted pointers keep the buffer alive throughout this method.
    const auto buffers = g->get_buffers();
    auto found = buffers.find(req->buffer_id);
    if (found == buffers.end()) {
        mxcore::report(source_path, __LINE__, "runtimecontroller_set_time", report_kind_lookup,
                       mxcore::severity_error, "buffer '%s' not found", req->buffer_id.c_str());
        mxbase::es::arg::raise(source_path, __LINE__, "buffer not found");
    }
    const mxbase::ptr_refcount<graph_buffer>& buffer = found->second;
    const std::string& reader = req->graph_id;

    // Every in node of the plugin that reads the buffer is moved.
    std::vector<std::string> in_nodes;
    for (const auto& [key, position] : buffer->get_readers())
        if (key.graph_id == reader)
            in_nodes.push_back(key.in_node);
    bool held = !in_nodes.empty();
    // The seek stands before the "&& held" so that the remaining nodes are moved even after one
    // has failed.
    for (const auto& node : in_nodes)
        held = buffer->seek_reader(reader, float(req->seconds), node) && held;
    // All nodes found the time in the buffer, so the writer need not be disturbed.
    if (held)
        return;

    // Keep more of the buffer, paid for by the other buffers' shares.
    const int64_t rate = buffer->get_data_rate();
    // The rate is a divisor below, so a buffer without one keeps its retention and share as they
    // are.
    if (rate != 0) {
        mxbase::mutex::scoped_lock queue(queue_lock_);
        const uint64_t share = buffer_shares_[req->buffer_id];
        double behind = 0.0, ahead = 0.0;
        buffer->get_reader_time_range(reader, behind, ahead, in_nodes.empty() ? std::string() : in_nodes.front());
        // The division is in whole numbers: a share of 1000000 at a rate of 300000 gives 3
        // seconds, to which the time the reader lies behind is added.
        buffer->set_time_retention(true, double(share / uint64_t(rate < 0 ? -rate : rate)) + behind);
        // Half of this buffer's share is spread over all buffers: a share of 800 among 4 buffers
        // asks each for 100.
        const uint64_t half = uint64_t(double(share) * 0.5 / double(buffer_shares_.size()));
        uint64_t untouched = 0;
        // The buffer itself is in this loop and pays as well. A share below the minimum plus the
        // amount asked, 104 in that example, is left alone and counted.
        for (auto& [id, value] : buffer_shares_) {
            if (value < uint64_t(minimum_share_) + half)
                ++untouched;
            else
                value -= half;
        }
        // The total stays the same. With four shares of 800 each drops to 700, and this one gets
        // 400 - 0 + 700 = 1100. If one of the others had only 50 it keeps it, and this one gets
        // 400 - 100 + 700 = 1000.
        const double given = double(share) * 0.5 - double(untouched) * double(half) +
                             double(buffer_shares_[req->buffer_id]);
        buffer_shares_[req->buffer_id] = given > 0.0 ? uint64_t(given) : 0;
    }

    // Rewind the writer once it is idle.
    const std::string writer = buffer->get_writer();
    const auto& proxies = g->get_proxies();
    auto writer_proxy = proxies.find(writer);
    // Without a writer in the graph there is nothing to rewind.
    if (writer_proxy == proxies.end())
        return;
    media_proxy* w = writer_proxy->second;
    const double since = now_seconds();
    while (!is_idle(w)) {
        // A writer that already ended has to be started again before it can be given a new time.
        if (!w->is_running()) {
            w->start();
            started_.wait();
            break;
        }
        // The writer may be in a step that waits for a frame of a plugin
        // upstream, which only the run loop hands steps to: those give it.
        feed_upstream_of(g, w);
        // A writer waiting for input that no plugin gives never turns idle.
        if (now_seconds() - since > max_stall_time_.load()) {
            // Leaves before the buffer is cleared; drive sees the text and fails the run.
            request_stall_ = mxbase::string_with_format("%s stalled\n", writer.c_str());
            return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(idle_poll_microseconds));
    }
    // Done while the writer takes no step, and before its time is set, so that frames of the old
    // time do not stand in front of the new ones.
    buffer->clear();
    g->set_time_on_proxy(writer, req->seconds);
    // A writer that ended by itself is no stall, so the failure is noted only if it is still
    // running.
    if (!wait_for_proxy_to_idle(w) && w->is_running())
        request_stall_ = mxbase::string_with_format("%s stalled\n", writer.c_str());
}

// Prepares a rebuild but does not do it: it records the chain behind the out node, shuts the
// plugin out of scheduling and sends a signal frame down the chain. process_reconnect_list
// rebuilds once that frame has been taken.
void runtimecontroller_prop_change::process_request_props_changed(request* r)
{
    auto* req = static_cast<request_prop_change*>(r);
    graph* g = graph_.load();
    const std::string& plugin = req->graph_id;

    reconnect_record record;
    record.plugin = plugin;
    record.out_node = req->out_node;
    // Follows the links from an out node through the auto-inserted plugins.
    std::set<std::pair<std::string, std::string>> visited;
    const auto collect = [&](const auto& self, const std::string& from, const std::string& node) -> void {
        // Each plugin and node pair is followed once, which ends the walk if links form a loop.
        if (!visited.insert({from, node}).second)
            return;
        for (const auto& link : g->get_precise_connections()) {
            // An empty node name stands for all out nodes of the plugin; it is used for
            // converters, whose outputs are all followed.
            if (link.from_plugin != from || (!node.empty() && link.from_node != node))
                continue;
            // With links from a through the inserted c to b, c is recorded as a converter and b as
            // the target. The walk goes on behind converters and ends at targets.
            if (g->is_auto_inserted(link.to_plugin)) {
                if (!contains(record.converters, link.to_plugin))
                    record.converters.push_back(link.to_plugin);
                self(self, link.to_plugin, std::string());
            } else {
                record.targets.emplace_back(link.to_plugin, link.to_node);
            }
        }
    };
    collect(collect, plugin, req->out_node);

    // Only the presence of the key is tested, so the value 0 has no meaning of its own.
    for (const auto& id : record.converters)
        affected_plugins_[id] = 0;
    for (const auto& [id, node] : record.targets)
        affected_plugins_[id] = 0;
    {
        mxbase::mutex::scoped_lock hold(reconnect_lock_);
        reconnect_list_.push_back(record);
    }
    // From here the plugin gets no step until the rebuild, so it writes nothing behind the signal
    // frame.
    excluded_proxies_.push_back(plugin);

    // The signal frame empties the chain behind the node.
    const mxcore::out_media_node* out = req->proxy->get_out_node(req->out_node);
    // An unconnected out node has no buffer to empty, and the rebuild goes ahead without a signal.
    if (out && out->is_connected())
        if (graph_buffer* buffer = buffer_of(*g, out->connection_id()))
            buffer->write_signal(mxcore::frame_signal_properties_changed);
}

// --- rebuilding ------------------------------------------------------------------------

bool runtimecontroller_prop_change::process_reconnect_list()
{
    graph* g = graph_.load();
    mxbase::mutex::scoped_lock hold(reconnect_lock_);
    // Refers to the graph's own map and not to a copy: the search for new proxies after the
    // reconnect relies on seeing its changes.
    const auto& proxies = g->get_proxies();
    const auto proxy_of = [&proxies](const std::string& id) -> media_proxy* {
        auto found = proxies.find(id);
        return found == proxies.end() ? nullptr : found->second;
    };

    // Ready: the plugin, every converter and every target are idle (one that
    // has just taken the signal frame may still be in its step), and the
    // converters and targets have taken everything written to them.
    std::list<reconnect_record> ready;
    for (auto record = reconnect_list_.begin(); record != reconnect_list_.end();) {
        bool is_ready = true;
        media_proxy* changed = proxy_of(record->plugin);
        is_ready = changed && is_idle(changed);
        for (const auto& id : record->converters) {
            media_proxy* converter = proxy_of(id);
            is_ready = is_ready && converter && is_idle(converter) && all_negative(in_positions(*g, *converter));
        }
        for (const auto& [id, node] : record->targets) {
            media_proxy* target = proxy_of(id);
            if (!is_ready || !target || !is_idle(target)) {
                is_ready = false;
                break;
            }
            // Only the node fed by the changed chain has to be empty; frames waiting at the
            // target's other inputs do not delay the rebuild.
            const mxcore::in_media_node* in = target->get_plugin()->get_in_node_const(node);
            const graph_buffer* buffer = in && in->is_connected() ? buffer_of(*g, in->connection_id()) : nullptr;
            is_ready = buffer && buffer->get_reader_position(id, node) < 0;
        }
        if (is_ready) {
            // The iterator moves on before its element is taken out of the list, so the loop can
            // continue with the next record.
            ready.splice(ready.end(), reconnect_list_, record++);
        } else {
            ++record;
        }
    }
    if (ready.empty())
        return false;

    for (const auto& record : ready) {
        // This has to be a copy: it shows afterwards which buffers went and which are new, and
        // keeps the old ones alive until this record is done.
        const std::map<std::string, mxbase::ptr_refcount<graph_buffer>> buffers_before = g->get_buffers();
        std::set<std::string> proxies_before;
        for (const auto& [id, proxy] : proxies)
            proxies_before.insert(id);

        for (const auto& id : record.converters) {
            if (media_proxy* converter = proxy_of(id))
                wait_for_proxy_to_idle(converter);
            excluded_proxies_.push_back(id);
        }
        {
            // The reconnect may remove the converters, and their entries would then point at
            // proxies that are gone. Both locks are held, in the usual order, because proxies may
            // be reporting.
            mxbase::mutex::scoped_lock work(work_lock_);
            mxbase::mutex::scoped_lock queue(queue_lock_);
            idle_proxies_.erase(std::remove_if(idle_proxies_.begin(), idle_proxies_.end(),
                                               [&record](const idle_entry& e) {
                                                   return contains(record.converters, e.second->get_id());
                                               }),
                                idle_proxies_.end());
        }
        for (const auto& id : record.converters)
            affected_plugins_.erase(id);
        for (const auto& [id, node] : record.targets)
            affected_plugins_.erase(id);

        // A failure here raises and so ends the run, because the chain is neither the old nor the
        // new one by then.
        if (!g->reconnect_out_node(record.plugin, record.out_node)) {
            mxcore::report(source_path, __LINE__, "rtc", report_kind_lookup, mxcore::severity_error,
                           "unable to reconnect");
            mxbase::es::arg::raise(source_path, __LINE__, "unable to reconnect");
        }

        // The buffers that went give their shares to the new ones.
        const auto& buffers_now = g->get_buffers();
        {
            mxbase::mutex::scoped_lock queue(queue_lock_);
            uint64_t returned = 0;
            for (const auto& [id, buffer] : buffers_before) {
                if (buffers_now.count(id) != 0)
                    continue;
                auto share = buffer_shares_.find(id);
                if (share != buffer_shares_.end()) {
                    returned += share->second;
                    buffer_shares_.erase(share);
                }
            }
            std::vector<std::string> fresh;
            for (const auto& [id, buffer] : buffers_now)
                if (buffers_before.count(id) == 0)
                    fresh.push_back(id);
            for (const auto& id : fresh) {
                buffers_now.at(id)->set_running(true);
                // Two buffers that went with 300 and 600 return 900, which gives two new ones 450
                // each. Without new buffers the loop does not run and nothing is divided.
                buffer_shares_[id] = returned / fresh.size();
            }
        }

        for (const auto& [id, proxy] : proxies) {
            if (proxies_before.count(id) != 0)
                continue;
            // The buffers are already running at this point, so a new plugin can read and write as
            // soon as its thread is up.
            if (!proxy->get_plugin()->init()) {
                mxcore::report(source_path, __LINE__, "rtc", report_kind_lookup, mxcore::severity_error,
                               "unable to init plugin '%s'", id.c_str());
                mxbase::es::arg::raise(source_path, __LINE__, "unable to init plugin");
            }
            proxy->start();
            started_.wait();
        }

        // From the next pass on the plugin can be given steps again, now writing into the new
        // chain.
        excluded_proxies_.remove(record.plugin);
        for (const auto& id : record.converters)
            excluded_proxies_.remove(id);
    }
    write_graph_drawing(g, props_replaced_drawing_name);
    return true;
}

// --- drawings --------------------------------------------------------------------------

void runtimecontroller_prop_change::print(graph* g)
{
    // Drawn on every pass: a drawing equal to the file's is not written again.
    write_buffer_drawing(*g, buffer_label_style::colon_after_id, last_drawing_);
}

std::string runtimecontroller_prop_change::writer_for_buffer(graph* g, const std::string& buffer_id)
{
    // The namespace is spelled out to reach the free function; the bare name would find this
    // method.
    return mxencode::writer_for_buffer(*g, buffer_id);
}

void runtimecontroller_prop_change::write_graph_drawing(graph* g, const std::string& file_name) const
{
    // A diagnostic: a folder that cannot take it must not end a job.
    try {
        // Only the library's own errors are caught and printed to the debug channel; any other
        // exception goes on to the caller.
        g->print_graph_info(false, graph::debug_file_path(file_name));
    } catch (const mxbase::es::error& e) {
        mxcore::ds::print(debug_channel, "%s\n", e.message().c_str());
    }
}

} // namespace mxencode
