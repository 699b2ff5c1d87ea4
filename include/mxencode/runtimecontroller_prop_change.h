// The run controller that carries out time requests and property changes
// during a run. It gives one step of work at a time, to the idle proxy that
// most needs it (exporters first), within a share of the memory limit per
// buffer. A time request moves the reader inside the frames the buffer still
// holds, or has the buffer keep more and rewinds its writer. A property change
// of an out node empties the chain of auto-inserted converters behind it (a
// signal frame), then has the graph rebuild that chain.
//
// While it runs the controller draws the graph's buffers into "buffer.dot" of
// the debug directory (graph::debug_file_path), a buffer labelled with its id,
// a colon and one '#' per held frame; after each rebuild it draws the graph
// into "6_reconnect.dot" and "props_replaced.dot" there. All best-effort.
#pragma once

#include "mxencode/export.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "mxbase/thread.h"
#include "mxencode/runtimecontroller.h"

namespace mxencode {

class MXENCODE_API runtimecontroller_prop_change : public runtimecontroller {
public:
    runtimecontroller_prop_change();
    ~runtimecontroller_prop_change() override;
    runtimecontroller_prop_change(const runtimecontroller_prop_change&) = delete;
    runtimecontroller_prop_change& operator=(const runtimecontroller_prop_change&) = delete;

    void media_proxy_started(media_proxy* proxy) override;
    void media_proxy_stopped(media_proxy* proxy) override;
    void media_proxy_idle(media_proxy* proxy) override;
    void media_proxy_cmd(media_proxy* proxy,
                         mxbase::ptr_refcount<const mxcore::thread_comm_object> request) override;
    void media_proxy_request_time(media_proxy* proxy, double seconds, const std::string& buffer_id) override;
    void media_proxy_request_props_changed(media_proxy* proxy, const std::string& node_name) override;

    // Bytes divided among the buffers when a run starts.
    void set_max_memory(uint64_t bytes) override;
    // Seconds a proxy may stay idle without being given work, or a writer may
    // take to turn idle for a time request, before the run counts as stalled.
    void set_max_stall_time(double seconds) override;
    uint64_t get_max_memory() const { return max_memory_.load(); }
    double get_max_stall_time() const { return max_stall_time_.load(); }

    // Starts every proxy's thread and hands out work until no exporter runs.
    // False when the graph is not runnable, a plugin's init refused, a
    // plugin's thread ended with an exception, the run stalled or stop() was
    // called. A time request for an unknown buffer and a failed rebuild raise
    // es::arg. On every way out every proxy is stopped, every buffer's waits
    // are ended, the proxy threads are waited for and then the graph's
    // controller pointer is cleared; a later run starts clean.
    bool run(graph* g, mxcore::progress_callback* progress) override;

    // Ends the run: every proxy is stopped and run returns false with the
    // failure "stopped". Safe from any thread; it lasts, so that a run
    // started later stops at once as well.
    void stop();

    // Why the last run failed ("plugin <id> stalled", "plugin <id> failed:
    // <text>", "plugin <id> refused to initialise", "graph is not runnable",
    // "stopped"); empty after a run that succeeded.
    std::string get_failure() const;
    // The share of max_memory the buffer has now, in bytes; 0 for a buffer
    // without one.
    uint64_t get_buffer_share(const std::string& buffer_id) const;

    // The drawings written after a rebuild, in the debug directory.
    static std::string reconnect_drawing_path();
    static std::string props_replaced_drawing_path();

protected:
    class MXENCODE_API request {
    public:
        explicit request(media_proxy* proxy);
        virtual ~request();
        virtual int get_type() const = 0;
        media_proxy* proxy;
        // The proxy's graph id when it asked: the request is dropped when the
        // graph no longer has this proxy under it.
        std::string graph_id;
    };
    class MXENCODE_API request_time : public request {
    public:
        request_time(media_proxy* proxy, double seconds, std::string buffer_id);
        int get_type() const override { return 0; }
        double seconds;
        std::string buffer_id;
    };
    class MXENCODE_API request_prop_change : public request {
    public:
        request_prop_change(media_proxy* proxy, std::string out_node);
        int get_type() const override { return 1; }
        std::string out_node;
    };
    // A chain waiting to be rebuilt: the plugin whose out node changed, the
    // auto-inserted converters behind it and where the chain ends.
    struct reconnect_record {
        std::string plugin;
        std::string out_node;
        std::list<std::string> converters;
        std::list<std::pair<std::string, std::string>> targets;  // (graph id, in node)
    };
    using idle_entry = std::pair<double, media_proxy*>;

    // Carries out the oldest request; false when there is none.
    bool process_requests();
    void process_request_time(request* r);
    void process_request_props_changed(request* r);
    // Rebuilds the chains whose converters and targets have drained; true
    // when one was rebuilt.
    bool process_reconnect_list();
    // Gives one idle proxy a step, or waits a moment for one to turn idle.
    // Called with the work lock held.
    void start_process_on_proxy();
    // Waits until the proxy is among the idle proxies; false when it stopped
    // running or did not turn idle within the stall time.
    bool wait_for_proxy_to_idle(const media_proxy* proxy);
    void print(graph* g);
    std::string writer_for_buffer(graph* g, const std::string& buffer_id);

    bool is_idle(const media_proxy* proxy) const;  // takes the queue lock
    // Gives a step to each idle plugin upstream of `proxy` (through busy
    // ones), for a step of `proxy` that waits for their frames.
    void feed_upstream_of(graph* g, const media_proxy* proxy);

    std::atomic<uint64_t> max_memory_{1000000};
    std::atomic<double> max_stall_time_{300.0};
    std::atomic<graph*> graph_{nullptr};
    // The reconnect list, the excluded proxies and the affected plugins are
    // used on the run thread only; the reconnect lock still guards the list.
    std::list<reconnect_record> reconnect_list_;
    mxbase::mutex reconnect_lock_;
    std::list<std::string> excluded_proxies_;
    std::map<std::string, int> affected_plugins_;
    mxbase::semaphore started_{0};
    int32_t minimum_share_ = 4;
    std::map<std::string, uint64_t> buffer_shares_;  // guarded by the queue lock
    mxbase::condition idle_signal_;
    mxbase::mutex work_lock_;
    std::deque<idle_entry> idle_proxies_;
    mutable mxbase::mutex queue_lock_;
    std::list<std::unique_ptr<request>> request_queue_;
    mxbase::mutex requests_lock_;

private:
    bool drive(graph* g, mxcore::progress_callback* progress);
    bool exporter_running(graph* g) const;
    // Sets the failure and traces it when a plugin's thread ended with an exception.
    bool plugin_failed(graph* g);
    // The text of a stall, or "" when none: an idle proxy left longer than
    // the stall time, or nothing turned idle for that long.
    std::string find_stall();
    void stall(const std::string& message);
    void set_failure(const std::string& text);
    void note_activity();
    double seconds_since_activity() const;
    void write_graph_drawing(graph* g, const std::string& file_name) const;

    std::atomic<bool> stop_requested_{false};
    mutable mxbase::mutex failure_lock_;
    std::string failure_;
    // Set on the run thread by a time request that gave up waiting.
    std::string request_stall_;
    std::atomic<double> last_activity_{0.0};
    // The buffer drawing last written in this run (run thread only).
    std::string last_drawing_;
};

} // namespace mxencode
