// The wrapper of one plugin of a graph, and the plugin's only window on the
// rest of it: the plugin reads and writes frames (and samples) of its nodes,
// gets readers and writers of URLs and asks for time changes through it.
//
// The graph creates one proxy per plugin, owns it and deletes it. While a run
// goes on the proxy owns the plugin's thread: the thread takes requests
// (connect a node, do one step of work, move to a play time, stop) from a
// queue and carries them out on the plugin, and reports to the graph, which
// hands the reports to its run controller. Outside a run the same operations
// go straight to the plugin on the caller's thread.
//
// Around each step of work the proxy applies what the graph configured: a
// play window per in node (start time, stop time, looping), constraints that
// decide per frame or per connection whether the plugin works or is bypassed,
// and the bypassed flag. These settings are made before a run or while the
// proxy is idle, and read on the proxy thread without a lock.
//
// Deleting a proxy ends its thread first: it posts a stop, wakes a plugin
// waiting in a read of one of its buffers, shuts the request queue down and
// waits for the thread.
#pragma once

#include "mxencode/export.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "mxbase/refcount.h"
#include "mxbase/thread.h"
#include "mxcore/constraint_db.h"
#include "mxcore/frame.h"
#include "mxcore/frame_pool.h"
#include "mxcore/media.h"
#include "mxcore/properties.h"
#include "mxcore/property.h"
#include "mxcore/proxy.h"
#include "mxcore/thread_comm.h"
#include "mxencode/graph_buffer.h"

namespace mxencode {

class graph;
class play_window_trims;
class sample_reader;
class sample_writer;

// What part of an in node's stream the plugin works on. A window made by one
// setter holds only that value; the others are 0.0 / false. The length is
// the seconds of stream the plugin is handed in all, across loops.
struct play_window {
    double start_time = 0.0;
    bool has_start_time = false;
    double stop_time = 0.0;
    bool has_stop_time = false;
    bool looping = false;
    double length = 0.0;
    bool has_length = false;
};

// The sample reader of an in node, with the node's connection id at the time
// it was made (a different id later means the node was reconnected).
struct sample_reader_entry {
    std::string connection_id;
    mxbase::ptr_refcount<sample_reader> reader;
};

struct sample_writer_entry {
    std::string connection_id;
    mxbase::ptr_refcount<sample_writer> writer;
};

class MXENCODE_API media_proxy : public mxcore::media_proxy,
                    public mxbase::thread_base,
                    public mxcore::thread_comm_object_callback {
public:
    using constraint_list = std::list<mxbase::ptr_refcount<mxcore::constraint_db>>;
    using constraint_map = std::map<std::string, constraint_list>;

    // Request ids, shared for the whole process. The thread recognises a
    // request by the identity of its id: an equal but distinct fourcc is not a
    // command.
    static const mxbase::ptr_refcount<mxcore::property_fourcc> cmd_connect_in;   // 'cin '
    static const mxbase::ptr_refcount<mxcore::property_fourcc> cmd_connect_out;  // 'cout'
    static const mxbase::ptr_refcount<mxcore::property_fourcc> cmd_process;      // 'proc'
    static const mxbase::ptr_refcount<mxcore::property_fourcc> cmd_set_time;     // 'stim'
    static const mxbase::ptr_refcount<mxcore::property_fourcc> cmd_stop;         // 'stop'

    // Stores both, creates the thread object and the request queue, and makes
    // itself the plugin's proxy.
    media_proxy(graph* owner, mxbase::ptr_refcount<mxcore::media> plugin);
    ~media_proxy() override;
    media_proxy(const media_proxy&) = delete;
    media_proxy& operator=(const media_proxy&) = delete;

    // The reader an importer's preflight accepted, for the importer to read
    // `url` from (a pipe can be read only once).
    void set_source_reader(const std::string& url, mxbase::ptr_refcount<mxcore::reader> reader);

    // --- what the plugin calls (mxcore::media_proxy) -------------------------

    // The object ioutil hands out for the URL (already set to it), given the
    // plugin's context. A reader for the URL of set_source_reader is that
    // reader, at its start: the source is not opened again.
    mxbase::ptr_refcount<mxcore::reader> get_reader(const std::string& url, void* context) override;
    mxbase::ptr_refcount<mxcore::writer> get_writer(const std::string& url, void* context) override;
    mxbase::ptr_refcount<mxcore::modifier> get_modifier(const std::string& url, void* context) override;
    mxbase::ptr_refcount<mxcore::browser> get_browser(const std::string& url, void* context) override;
    void resolve_properties(mxcore::properties& props) override;
    // The next frame of in node `in`, waiting until there is one; null for an
    // unknown or unconnected node (reported) and when the wait is ended.
    mxbase::ptr_refcount<mxcore::frame_base> read_frame(const std::string& in) override;
    mxbase::ptr_refcount<const mxcore::frame_base> read_frame_const(const std::string& in) override;
    bool write_frame(const mxbase::ptr_refcount<mxcore::frame_base>& frame, const std::string& out) override;
    uint32_t read_samples(uint8_t* dst, uint32_t count, uint32_t& status, const std::string& in, double& time,
                          double& duration) override;
    uint32_t read_samples(uint8_t* dst, uint32_t count, uint32_t& status, const std::string& in) override;
    void write_samples(const uint8_t* src, uint32_t count, mxcore::frame_signal signal,
                       const std::string& out) override;
    bool init_sample_reader(const std::string& in, double& time) override;
    bool init_sample_writer(const std::string& out, double start_time) override;
    bool write_signal(const std::string& out, mxcore::frame_signal signal) override;
    void request_time(double seconds, const std::string& buffer_id) override;
    void properties_have_changed(const std::string& node) override;

    // --- the thread body and request completion ------------------------------

    void run() override;
    bool request_done(const mxbase::ptr_refcount<const mxcore::thread_comm_object>& request) override;

    // --- what the graph and the run controllers call -------------------------

    // Starts the thread with this proxy as its body. A thread of an earlier
    // start that has not ended yet is stopped and waited for first, and the
    // requests it left in the queue are dropped, so that a run after a stall
    // or a stop starts clean.
    void start();
    // When the thread runs: posts a stop request and ends the plugin's reads
    // and peeks that wait in its buffers (they give null; its reader
    // registration and position stay), so that the step in progress completes
    // and the stop is taken. Returns at once.
    void stop();
    bool is_running() const { return running_.load(std::memory_order_acquire); }
    // Waits until the thread of the last start has ended; call it after stop
    // and after the buffers' waits were ended. Does nothing on the proxy's own
    // thread or when no thread was started.
    void join();
    // Seconds the step in progress on the thread has been working, its waits
    // for frames of other plugins not counted; 0 when no step is in progress.
    // Any thread may ask.
    double get_step_seconds() const;
    // Whether the thread of the last start ended because the plugin raised,
    // and the text reported then ("" when not). Set before the thread reports
    // media_proxy_stopped; start clears it.
    bool has_failed() const;
    std::string failure() const;

    // Connects a node of the plugin to a buffer: the plugin's own call outside
    // a run, a request to the thread during one. A request not done within two
    // seconds raises es::call "connect timeout to %s:%s" ("from" for an out node)
    // and is withdrawn: the plugin does not connect later.
    bool connect_in_node(const std::string& in_node, const std::string& read_id);
    void connect_out_node(const std::string& out_node, const std::string& write_id);
    // Posts a work step during a run (true); otherwise the plugin's process()
    // on the caller's thread. A step is counted in the request queue, not
    // made an object: once done, the controller is told through
    // media_proxy_cmd with a 'proc' request (shared by every step) whose
    // output is the step's bool.
    bool request_process();
    // Posts a work step when the thread runs (true); false otherwise, and the
    // plugin is not called. For a run controller, whose own thread must never
    // run a plugin's work.
    bool post_process();
    // Posts a time request during a run; otherwise the plugin's set_time().
    void set_time(double seconds);

    // Play windows. An empty node name applies the value to every in node.
    // The plugin reads exactly the window: PCM audio is cut to the sample,
    // other frames are kept by their play time; past the stop time (without
    // looping) or the length its reads give the end of the stream, so that
    // an exporter completes its output. Across a loop the play times the
    // plugin reads go on from where the last frame ended.
    void set_looping(bool looping, const std::string& in_node);
    void set_start_time(double seconds, const std::string& in_node);
    void set_stop_time(double seconds, const std::string& in_node);
    void set_play_length(double seconds, const std::string& in_node);
    const std::map<std::string, play_window>& get_play_windows() const { return play_windows_; }

    // Constraints, appended to the node's list; an empty node name appends to
    // the list of every in node. Frame constraints are tested against the
    // node's next frame, track constraints against its connection properties.
    void add_frame_bypass_constraint(const mxbase::ptr_refcount<mxcore::constraint_db>& c, const std::string& in_node);
    void add_frame_run_constraint(const mxbase::ptr_refcount<mxcore::constraint_db>& c, const std::string& in_node);
    void add_track_bypass_constraint(const mxbase::ptr_refcount<mxcore::constraint_db>& c, const std::string& in_node);
    void add_track_run_constraint(const mxbase::ptr_refcount<mxcore::constraint_db>& c, const std::string& in_node);
    // Empties the node's frame bypass list (the entry stays); "" empties every node's.
    void clear_frame_bypass_constraint(const std::string& in_node);
    const constraint_map& get_frame_bypass_constraints() const { return frame_bypass_constraints_; }
    const constraint_map& get_frame_run_constraints() const { return frame_run_constraints_; }
    const constraint_map& get_track_bypass_constraints() const { return track_bypass_constraints_; }
    const constraint_map& get_track_run_constraints() const { return track_run_constraints_; }

    void set_bypassed(bool on) { bypassed_ = on; }
    bool is_bypassed() const { return bypassed_; }
    // Read by the graph only.
    void set_disabled(bool on) { disabled_ = on; }
    bool is_disabled() const { return disabled_; }

    mxbase::ptr_refcount<mxcore::media> get_plugin() const { return plugin_; }
    // The plugin's graph id.
    const std::string& get_id() const { return plugin_->get_id(); }
    const mxcore::out_media_node* get_out_node(const std::string& name) const;
    std::string select_in_node(const mxcore::properties& offered) const;
    std::string select_out_node(const mxcore::properties& wanted) const;
    void update();
    bool is_auto_inserted() const;
    void set_auto_inserted();

    // The 'proc' id, so that run controllers recognise finished work requests.
    static mxbase::ptr_refcount<mxcore::property_fourcc> process_command_id();

    // --- one step of work, as the thread does it for a 'proc' request -------

    // Applies the bypass flag, the constraints and the play windows, then lets
    // the plugin work (or bypasses it). The result is the request's output.
    bool process_step();
    // Whether the next frames of the in nodes let the plugin work.
    bool frame_constraints_allow();
    // Whether the in nodes' connection properties let the plugin work.
    bool track_constraints_allow();
    // Instead of the plugin's work: takes one frame from each in node that
    // feeds a connected out node, when one is waiting (the step never waits),
    // and writes it, shared, to every connected out node that in node feeds.
    // True when a frame was passed on or more may still come; false once every
    // feeding stream has ended (end of stream passed on, or its buffer shut
    // down or not running) and nothing was passed on.
    bool bypass_step();

    // The graph's buffer `buffer_id`, with the plugin's in node registered as
    // one of its readers the first time this proxy asks for it.
    mxbase::ptr_refcount<graph_buffer> get_read_buffer(const std::string& buffer_id,
                                                       const std::string& in_node = std::string());

private:
    // Tests of the request loop reach the request queue through it.
    friend class media_proxy_internals;

    // Applies `change` to the node's window, made first when there is none;
    // an empty name applies it to every in node.
    template <class Change>
    void change_play_window(const std::string& in_node, Change change);
    void add_constraint(constraint_map& map, const mxbase::ptr_refcount<mxcore::constraint_db>& c,
                        const std::string& in_node);
    // The next frame of a connected in node without taking it; null when none.
    mxbase::ptr_refcount<mxcore::frame_base> peek_in_node(const mxcore::in_media_node& node);
    const mxcore::in_media_node* connected_in_node(const std::string& name) const;
    // The next frame of in node `in` as the plugin gets it: through the
    // node's play window when it has one.
    mxbase::ptr_refcount<mxcore::frame_base> read_from_in_node(const std::string& in, bool private_copy);
    mxbase::ptr_refcount<mxcore::frame_base> read_in_buffer(const mxcore::in_media_node& node, bool private_copy);
    // Posts a connect request and waits for it; null when it was not done in
    // time, and the request is then taken out of the queue (one the thread has
    // already begun cannot be taken back).
    mxbase::ptr_refcount<const mxcore::thread_comm_object> post_connect_and_wait(
        const mxbase::ptr_refcount<mxcore::property_fourcc>& id, const std::string& node,
        const std::string& id_key, const std::string& buffer_id);
    // Wakes this plugin's reads that wait in buffers of the graph.
    void wake_blocked_reads();
    // Makes the plugin's reads and peeks in the buffers it reads through this
    // proxy give null instead of waiting, and its writes in the buffers it
    // writes go ahead without waiting for room (on), or wait again (off).
    void release_waits(bool on);
    // Records a buffer the plugin writes, so that release_waits reaches it.
    void note_written_buffer(const mxbase::ptr_refcount<graph_buffer>& buffer);
    void set_failure(std::string text);
    // The buffer `buffer_id` as recorded when a node was connected to it, so
    // that the proxy thread does not read the graph's buffer map while the run
    // controller rebuilds it. One not recorded is taken from the graph.
    mxbase::ptr_refcount<graph_buffer> connected_buffer(const std::string& buffer_id);
    // The buffer `buffer_id` as recorded so far; null when it is not.
    mxbase::ptr_refcount<graph_buffer> recorded_buffer(const std::string& buffer_id);
    // Records the graph's buffer `buffer_id` (when the graph has it); called
    // on the thread that changes the graph, before a node is connected to it.
    void record_connected_buffer(const std::string& buffer_id);

    // What a read or a write of a node needs, found once per connection so
    // that a frame costs no lookup of nodes, buffers, readers or the writer
    // by their names.
    struct node_link {
        std::string node;
        const mxcore::plugin_node* plugin_node = nullptr;
        uint64_t version = 0;           // links_version_ when found
        uint64_t nodes_version = 0;     // the plugin's nodes_version() when found
        uint64_t connection_count = 0;  // plugin_node's connection_count() when found
        mxbase::ptr_refcount<graph_buffer> buffer;
        graph_buffer::reader_handle reader;  // in nodes only
        graph_buffer::writer_handle writer;  // out nodes only
    };
    // The link of in node `node` (registered as a reader) or out node
    // `node`, found again when the plugin's nodes, the node's connection or
    // the recorded buffers changed.
    node_link& in_link(const mxcore::in_media_node& node);
    node_link& out_link(const mxcore::out_media_node& node);
    // A link of `node` with the counts of now, without its buffer.
    node_link new_link(const mxcore::plugin_node& node) const;
    // Whether the plugin's nodes, the node's connection and the recorded
    // buffers are as they were when the link was found.
    bool is_current(const node_link& link) const;
    // The link of `node` when current; a stale one is dropped.
    node_link* find_link(std::vector<node_link>& links, const mxcore::plugin_node& node);
    // The link of the node named `node` while it is current; null otherwise.
    const node_link* current_link(const std::vector<node_link>& links, const std::string& node) const;
    // The plugin's node of that name (null when it has none): taken from a
    // current link without asking the plugin.
    const mxcore::in_media_node* find_in_node(const std::string& name) const;
    const mxcore::out_media_node* find_out_node(const std::string& name) const;

    graph* graph_;
    mxbase::ptr_refcount<mxcore::media> plugin_;
    std::string source_url_;
    mxbase::ptr_refcount<mxcore::reader> source_reader_;
    mxbase::thread thread_;
    // Set and cleared by the thread, read by every caller.
    std::atomic<bool> running_{false};
    // Steady-clock microseconds: when the step in progress began (moved on by
    // the waits it ended) and when its current wait for frames began; 0 for none.
    class step_timing;
    class frame_wait;
    std::atomic<int64_t> step_since_{0};
    std::atomic<int64_t> wait_since_{0};
    bool disabled_ = false;
    bool bypassed_ = false;
    mxcore::thread_comm_manager requests_;
    std::map<std::string, play_window> play_windows_;
    // What the plugin has been handed through each window in this run.
    std::unique_ptr<play_window_trims> trims_;
    constraint_map frame_bypass_constraints_;
    constraint_map frame_run_constraints_;
    constraint_map track_bypass_constraints_;
    constraint_map track_run_constraints_;
    std::map<std::string, sample_reader_entry> sample_readers_;
    std::map<std::string, sample_writer_entry> sample_writers_;
    // The start time of the next sample writer this proxy makes, in seconds.
    double sample_writer_time_ = 0.0;
    // (buffer id, in node) of the reads registered so far.
    std::set<std::pair<std::string, std::string>> reader_buffers_;
    // In nodes whose last frame a bypass step passed on ended the stream.
    std::map<std::string, bool> bypass_ended_;
    // The buffers of reader_buffers_, and the buffers written so far, for
    // stop() on another thread; the proxy thread adds to them only when it
    // reads or writes a buffer for the first time.
    std::mutex waits_mutex_;
    std::vector<mxbase::ptr_refcount<graph_buffer>> read_buffers_;
    std::vector<mxbase::ptr_refcount<graph_buffer>> written_buffers_;
    bool waits_released_ = false;  // guarded by waits_mutex_
    // Buffer id to the buffer, for every buffer a node of the plugin was
    // connected to; guarded by waits_mutex_.
    std::map<std::string, mxbase::ptr_refcount<graph_buffer>> connected_buffers_;
    // Grows whenever connected_buffers_ changes; links of an older one are stale.
    std::atomic<uint64_t> links_version_{1};
    // Used on the proxy thread only (or the caller's outside a run).
    std::vector<node_link> in_links_;
    std::vector<node_link> out_links_;
    // The frames the plugin makes on the proxy thread come from here.
    mxbase::ptr_refcount<mxcore::frame_pool> frame_pool_;
    // The reports of a step that may have more to do and of one that finished.
    const mxbase::ptr_refcount<const mxcore::thread_comm_object> more_to_come_;
    const mxbase::ptr_refcount<const mxcore::thread_comm_object> finished_;

    // Buffer id to that buffer and its reposition count when the plugin asked
    // for a time in it (a buffer replaced since ends the wait too). Until the run controller has moved the readers, the
    // frames there are from before the request: the plugin works on none of
    // them, and a window does not ask again for what is already asked.
    std::mutex time_requests_mutex_;
    std::map<std::string, std::pair<const graph_buffer*, uint64_t>> pending_time_requests_;
    // False while pending_time_requests_ is empty; set and cleared with
    // time_requests_mutex_ held, read before taking it.
    std::atomic<bool> any_time_request_{false};
    // True while a time request of the plugin is not served yet.
    bool time_request_pending();

    // Set on the thread, read by the run controller.
    mutable std::mutex failure_mutex_;
    std::string failure_;
};

} // namespace mxencode
