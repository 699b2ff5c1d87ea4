// The plain run controller: it pushes work to every plugin as fast as its
// inputs allow. Filters and exporters are driven by the frames they wait for
// in their buffer reads; importers are held back while the data held in all
// buffers of the graph is above the memory limit. An importer held back
// longer than the stall time, or any plugin whose step works that long without
// returning (its waits for frames of other plugins not counted), ends the run
// as stalled. The run is over when no exporter is running any more.
//
// While it runs, and when it ends, the controller draws the graph's buffers
// (writer -> buffer -> readers, one '#' per held frame) in DOT form into
// "buffer.dot" of the debug directory (graph::debug_file_path), best-effort.
#pragma once

#include "mxencode/export.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "mxbase/thread.h"
#include "mxencode/runtimecontroller.h"

namespace mxencode {

class MXENCODE_API runtimecontroller_push : public runtimecontroller {
public:
    runtimecontroller_push() = default;
    ~runtimecontroller_push() override;
    runtimecontroller_push(const runtimecontroller_push&) = delete;
    runtimecontroller_push& operator=(const runtimecontroller_push&) = delete;

    void media_proxy_started(media_proxy* proxy) override;
    void media_proxy_stopped(media_proxy* proxy) override;
    void media_proxy_idle(media_proxy* proxy) override;
    void media_proxy_cmd(media_proxy* proxy,
                         mxbase::ptr_refcount<const mxcore::thread_comm_object> request) override;
    void media_proxy_request_time(media_proxy* proxy, double seconds, const std::string& buffer_id) override;
    void media_proxy_request_props_changed(media_proxy* proxy, const std::string& node_name) override;

    // Any value is taken as it is; 0 holds every importer back as soon as any
    // buffer holds data.
    void set_max_memory(uint64_t bytes) override;
    void set_max_stall_time(double seconds) override;
    uint64_t get_max_memory() const { return max_memory_.load(); }
    double get_max_stall_time() const { return max_stall_time_.load(); }

    // Starts every proxy's thread and drives the graph until no exporter runs.
    // False when a plugin's init refused, a plugin's thread ended with an
    // exception, or an importer stalled. On every way out, a raised error
    // included, every proxy is stopped, every buffer's waits are ended, the
    // proxy threads are waited for (but a step working longer than the stall
    // time, which may never return) and then the graph's controller pointer is
    // cleared; a later run starts clean.
    // The progress callback is not used.
    bool run(graph* g, mxcore::progress_callback* progress) override;

    // Ends the run: every proxy is stopped and run returns false with the
    // failure "stopped". Safe from any thread and from a signal's watch
    // thread; it lasts, so that a run started later stops at once as well.
    void stop();

    // Why the last run failed, naming the plugin ("plugin <id> stalled",
    // "plugin <id> failed: <text>", "plugin <id> refused to initialise");
    // empty after a run that succeeded.
    std::string get_failure() const;
    // The number of importers held back right now.
    std::size_t held_importer_count() const;

    // The path of the drawing: "buffer.dot" in the debug directory.
    static std::string drawing_path();

private:
    using held_entry = std::pair<double, media_proxy*>;

    // Writes the drawing of the graph's buffers; a failing write is traced on
    // "RTC:debug" and does not end the run.
    void print(graph* g);
    // The graph id of the plugin whose described out node is connected to
    // `buffer_id`, or "FEL" when none is.
    std::string writer_for_buffer(graph* g, const std::string& buffer_id);

    // Whether the proxy is one of the importers of the run, by its address:
    // asked after every step of every plugin.
    bool is_importer(const media_proxy* proxy) const;
    bool drive(graph* g);
    void stop_every_proxy(graph* g);
    // The first proxy of the graph whose thread ended with an exception, as a
    // failure text; empty when there is none.
    static std::string find_failed_plugin(graph* g);
    // "plugin <id> stalled" for a plugin whose step has worked (waits for
    // frames not counted) for longer than the stall time; "" when none has.
    std::string find_stuck_plugin(graph* g) const;
    // The writer of a buffer whose write has been held back for room longer
    // than the stall time; empty when there is none.
    std::string find_stalled_writer(graph* g) const;
    void set_failure(const std::string& text);
    // Keeps the first request the run cannot serve; the run loop fails on it.
    void note_unserved_request(const std::string& text);
    // Tells the run loop that something it waits for may have happened.
    void wake_run_loop();
    // Waits until wake_run_loop was called after the count `seen` was read, or
    // `microseconds` passed; gives the current count.
    uint64_t wait_for_wake(uint64_t seen, uint64_t microseconds);
    uint64_t wake_count() const;

    std::atomic<uint64_t> max_memory_{1000000};
    std::atomic<bool> stop_requested_{false};
    std::atomic<double> max_stall_time_{300.0};
    std::deque<held_entry> held_importers_;
    mutable mxbase::mutex lock_;
    std::atomic<graph*> graph_{nullptr};
    // The proxies of the run's importers; written by run() before the proxy
    // threads can call in, only read while they do.
    std::vector<const media_proxy*> importer_proxies_;
    mxbase::semaphore started_{0};

    // Mirrors held_importers_.size(), so that a filter's idle call can tell
    // without the lock whether the run loop waits for frames to be taken.
    std::atomic<std::size_t> held_count_{0};
    std::string failure_;  // guarded by lock_
    // The buffer drawing last written in this run (run thread only).
    std::string last_drawing_;
    // The first time or property request of the run; guarded by lock_.
    std::string unserved_request_;

    mutable mxbase::mutex wake_lock_;
    mxbase::condition wake_;
    uint64_t wake_count_ = 0;  // guarded by wake_lock_
};

} // namespace mxencode
