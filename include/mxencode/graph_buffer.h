// The frames of one connection: one writer (the plugin whose out node owns the
// buffer) appends frames, and every reader (each plugin with an in node
// connected to it) takes every frame once, at its own pace. A reader is a
// plugin and the in node it reads with: a plugin that reads one buffer on two
// in nodes is two readers, each taking every frame at its own position. The
// in node may be left empty for a plugin that reads the buffer once only.
//
// Frames are held newest first: index 0 is the newest frame, the back is the
// oldest. A reader's position is the index of the next frame it will take; -1
// means it has taken every held frame. A frame is released as soon as no
// reader needs it any more, or, with time retention on, once its start lies
// more than the retention time before the frame its last reader just took, so
// that readers can be moved back in time.
//
// A buffer may be given a share of the run's memory: a data frame that would
// take the held bytes over the share holds its writer back until readers have
// taken frames, the buffer shuts down or is no longer running, or the writer
// is released. A buffer holding no data always admits one frame, however
// large, and signal frames are never held. Two kinds of wait would otherwise
// close a circle, so the writer is let through when, while it is over its
// share,
// - a reader waits on an empty buffer that the same writer writes (a plugin
//   reading two outputs of one plugin in turn), or
// - a reader waits on this buffer while a reader that holds its oldest frame
//   waits on an empty buffer itself (a plugin reading this buffer twice, or
//   reading it and a buffer made from it); both are seen through the
//   graph_plugin_waits of the writer and the readers.
//
// One writer thread and several reader threads may use a buffer at once.
#pragma once

#include "mxencode/export.h"

#include "mxbase/refcount.h"
#include "mxbase/thread.h"
#include "mxcore/frame.h"
#include "mxencode/graph_plugin_waits.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace mxencode {

// One reader of a buffer: a plugin's graph id and the in node it reads with.
struct graph_buffer_reader {
    std::string graph_id;
    std::string in_node;
    friend bool operator==(const graph_buffer_reader&, const graph_buffer_reader&) = default;
};

// Orders readers by graph id, then in node; also compares with any type that
// has those two members, so that a lookup needs no copy of the names.
struct graph_buffer_reader_less {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const
    {
        return std::tie(a.graph_id, a.in_node) < std::tie(b.graph_id, b.in_node);
    }
};

class MXENCODE_API graph_buffer : public mxbase::object_refcount {
public:
    using frame_ptr = mxbase::ptr_refcount<mxcore::frame_base>;
    using reader_map = std::map<graph_buffer_reader, int32_t, graph_buffer_reader_less>;

    // A reader named once, for reads without a lookup of its names: it
    // points into the reader table while the reader stays registered, and
    // finds the reader again by its names after one was removed (the reader
    // itself or another). A handle of a buffer is used on one thread at a time.
    class reader_handle {
    public:
        reader_handle() = default;
        reader_handle(std::string graph_id, std::string in_node)
            : name_{std::move(graph_id), std::move(in_node)}
        {
        }
        const graph_buffer_reader& name() const { return name_; }

    private:
        friend class graph_buffer;
        graph_buffer_reader name_;
        reader_map::iterator entry_;
        // The buffer's removal count when entry_ was found; 0 for never.
        uint64_t removals_seen_ = 0;
    };

    // A writer named once: after the buffer's writer was seen to be this id
    // (it never changes once set), a write compares one pointer, not the id.
    // A handle is used on one thread at a time.
    class writer_handle {
    public:
        writer_handle() = default;
        explicit writer_handle(std::string graph_id) : graph_id_(std::move(graph_id)) {}
        const std::string& graph_id() const { return graph_id_; }

    private:
        friend class graph_buffer;
        std::string graph_id_;
        // The buffer whose writer graph_id_ was seen to be; null until then.
        const graph_buffer* confirmed_ = nullptr;
    };

    // The position get_reader_position gives for an id that is not a reader.
    static constexpr int32_t not_a_reader = -2147483647;
    // The share of a buffer that never holds its writer back.
    static constexpr uint64_t unlimited_share = std::numeric_limits<uint64_t>::max();

    explicit graph_buffer(const std::string& id);
    ~graph_buffer() override;
    graph_buffer(const graph_buffer&) = delete;
    graph_buffer& operator=(const graph_buffer&) = delete;

    const std::string& get_id() const { return id_; }

    // False (and no change) when a writer is already set. The writer is set
    // once; frames from any other id are dropped.
    bool set_writer(const std::string& graph_id);
    const std::string& get_writer() const { return writer_; }

    // A reader is named by its graph id and in node throughout; the in node
    // may be empty (see above).
    // The reader starts at the oldest held frame, or at -1 when none is held.
    // Adding a reader again resets its position the same way.
    void add_reader(const std::string& graph_id, const std::string& in_node = std::string());
    // Raises es::arg "reader not found" for a reader that is not one. The
    // frames only that reader still needed are released (frames held while no
    // reader is left stay for the next reader, as frames written before the
    // first reader do). A read of that reader blocked on another thread ends
    // with a null frame.
    void remove_reader(const std::string& graph_id, const std::string& in_node = std::string());
    bool is_reader(const std::string& graph_id, const std::string& in_node = std::string()) const;
    uint32_t get_reader_count() const;
    // A copy of the readers and their positions.
    reader_map get_readers() const;
    // not_a_reader for a reader that is not one.
    int32_t get_reader_position(const std::string& graph_id, const std::string& in_node = std::string()) const;

    // Appends a frame from the writer; a frame from any other id is dropped.
    // Waits first while the frame would take the buffer over its share (see
    // above); a signal frame never waits.
    void write_frame(const std::string& writer_id, const frame_ptr& frame);
    // The same by a handle.
    void write_frame(writer_handle& writer, const frame_ptr& frame);
    // Appends a new frame with no data carrying `signal` (such as the end of a
    // stream), from any caller.
    void write_signal(mxcore::frame_signal signal);

    // Told, on the reading thread, when a read or peek of that thread is
    // about to wait for a frame; a read that finds one waiting tells nothing.
    class wait_observer {
    public:
        virtual void read_waits() = 0;

    protected:
        ~wait_observer() = default;
    };
    // The observer of the calling thread's reads (null for none); gives the one before.
    static wait_observer* observe_waits(wait_observer* observer);

    // read_frame, peek_frame and get_reader_position by a handle.
    frame_ptr read_frame(reader_handle& reader, bool private_copy);
    frame_ptr peek_frame(reader_handle& reader);
    int32_t get_reader_position(reader_handle& reader);

    // Takes the reader's next frame, waiting until the writer has produced one.
    // With private_copy, a data frame that another reader or time retention may
    // still see is cloned first. Null for a reader that is not one, and when
    // the wait ends because the buffer was shut down (shutdown(), or
    // set_running(false) on a running buffer) or the reader was removed.
    frame_ptr read_frame(const std::string& reader_id, bool private_copy,
                         const std::string& in_node = std::string());
    // The reader's next frame without taking it. At -1 it gives null at once
    // when the buffer is not running or the last frame written was a signal;
    // otherwise it waits like read_frame.
    frame_ptr peek_frame(const std::string& reader_id, const std::string& in_node = std::string());

    // Drops every frame and moves every reader to -1; the statistics stay.
    void clear();

    // Sum of data_size() of the held data frames.
    uint64_t get_size_in_bytes() const;
    // The bytes of the held frames that a reader has still to take: frames
    // that time retention keeps after every reader took them do not count.
    uint64_t get_unread_bytes() const;
    // Bytes per second over the last ten data frames written; 0 when they
    // carry no bytes or no duration.
    int64_t get_data_rate() const;
    // Number of held frames, signal frames included.
    uint32_t get_frame_count() const;

    // Switching from running to not running shuts the buffer down; switching
    // to running opens it again.
    void set_running(bool running);
    bool is_running() const;
    // Ends every wait of read_frame and peek_frame with a null frame, now and
    // until set_running(true): used when the graph is destroyed or a proxy is
    // stopped. Frames still held can be read meanwhile.
    void shutdown();
    bool is_shut_down() const;
    // While released, a read or peek of that reader gives null instead of
    // waiting, and one waiting now ends with null; frames already there are
    // still taken. The reader's registration and position stay. Used by a
    // stopped proxy, whose plugin must not wait for frames any more.
    void set_reader_released(const std::string& graph_id, bool released);
    // Number of reads and peeks blocked right now; lets tests and diagnostics
    // see that a reader is waiting.
    uint32_t waiting_readers() const;

    // The bytes of data the buffer may hold before its writer waits;
    // unlimited_share (the default) never holds it back.
    void set_share(uint64_t bytes);
    uint64_t get_share() const;
    // The waits of the plugin with this graph id (the writer or a reader), or
    // none with null; the writer's and the readers' waits let held writers
    // pass where waiting would close a circle (see above).
    void set_plugin_waits(const std::string& graph_id, const mxbase::ptr_refcount<graph_plugin_waits>& waits);
    // While released, a write does not wait for room, and one waiting now
    // goes ahead: used by a stopped proxy, like set_reader_released.
    void set_writer_released(bool released);
    // Number of writes held back right now, for tests and diagnostics.
    uint32_t waiting_writers() const;
    // Seconds since a write began to be held back, while one is; 0 otherwise.
    // Lets a run controller see a writer that is left waiting.
    double writer_held_seconds() const;
    // Lets held writes look again whether they may go ahead.
    void wake_held_writers();

    void set_time_retention(bool on, double seconds);
    // Moves the reader to the held data frame whose play time is within half
    // its duration of `play_time`; false (and no change) when there is none.
    bool seek_reader(const std::string& reader_id, float play_time, const std::string& in_node = std::string());
    // Grows each time clear() or seek_reader moves readers: a reader that
    // asked for a time knows the frames it sees are from after the move once
    // the count is past the one it saw when it asked.
    uint64_t get_reposition_count() const { return reposition_count_.load(); }
    // How many seconds of held frames lie behind and ahead of the reader's
    // current time; both 0 when that is unknown.
    void get_reader_time_range(const std::string& reader_id, double& behind, double& ahead,
                               const std::string& in_node = std::string()) const;

private:
    // Takes frame_lock_, spinning briefly before it sleeps: the lock is held
    // for short moments only, and a sleep costs more than the wait.
    void lock_frames() const;
    // All below run with frame_lock_ held.
    // Waits until the reader has a frame to take; false when the wait ended
    // because the buffer was shut down, the reader was removed or released.
    struct reader_name;
    bool wait_for_frame_locked(reader_handle& handle, reader_map::iterator& reader);
    // The handle's reader in the table, end() when it is not one.
    reader_map::iterator resolve_locked(reader_handle& handle);
    // Releases every frame older than the largest reader position; the frame
    // at taken_position, if released, is moved to *taken.
    void release_unneeded_locked(frame_ptr* taken = nullptr, int32_t taken_position = -1);
    void trim_by_time_locked(int32_t position);
    // Drops the oldest frame, moved to *keep when given.
    void pop_back_locked(frame_ptr* keep = nullptr);
    // Takes the lock itself; a data frame with hold set waits for room first.
    void push_frame(const frame_ptr& frame, bool hold);
    // True while a data frame of `size` bytes must wait for room.
    bool must_hold_locked(uint64_t size) const;
    // Waits until must_hold_locked is false; returns with the lock held.
    void hold_writer_locked(uint64_t size);
    // The waits objects a held writer watches: its own and its readers'.
    std::vector<mxbase::ptr_refcount<graph_plugin_waits>> watched_waits_locked() const;
    graph_plugin_waits* plugin_waits_locked(const std::string& graph_id) const;
    // A read sleeping with nothing to take, as counted in the waits of its
    // plugin and of the writer.
    struct starved_read {
        mxbase::ptr_refcount<graph_plugin_waits> reader;
        mxbase::ptr_refcount<graph_plugin_waits> writer;
        bool counted = false;
    };
    void count_starved_locked(const starved_read& read, int delta);
    // Uncounts a read whose wait ends, unless a written frame did already.
    void end_starved_locked(starved_read& read);
    // Uncounts every starved read: a frame was written for all of them.
    void feed_starved_locked();
    // Wakes the waiting readers if there are any; called after unlocking.
    void wake_waiters(bool any_waiting);
    void wake_writers(bool any_waiting);

    std::string id_;
    std::deque<frame_ptr> frames_;
    reader_map readers_;
    // Grows with every reader removed: the handles look their reader up again.
    uint64_t reader_removals_ = 1;
    std::string writer_;
    mxbase::mutex writer_lock_;
    mxbase::condition frame_signal_;
    mutable mxbase::mutex frame_lock_;
    // Changed with frame_lock_ held; atomic so that the run controller reads
    // it after every step of an importer without taking the lock.
    std::atomic<uint64_t> size_in_bytes_{0};
    double retention_time_ = 0.0;
    bool time_retention_ = false;
    bool last_was_signal_ = false;
    bool running_ = false;
    std::deque<std::pair<uint64_t, double>> frame_statistics_;

    // Set once writer_ is final, so that write_frame compares without a lock.
    std::atomic<bool> writer_set_{false};
    bool shut_down_ = false;
    uint64_t share_ = unlimited_share;
    bool writer_released_ = false;
    uint32_t waiting_writers_ = 0;
    std::chrono::steady_clock::time_point held_since_;  // while waiting_writers_ != 0
    // Reads sleeping on this buffer while it holds nothing for them; each
    // lives on its reader's stack while listed.
    std::vector<starved_read*> starved_;
    // Grows whenever the readers or the waits objects change, so that a held
    // writer watches the current ones.
    uint64_t watch_version_ = 0;
    std::map<std::string, mxbase::ptr_refcount<graph_plugin_waits>, std::less<>> plugin_waits_;
    mxbase::condition room_signal_;
    std::set<std::string> released_readers_;
    std::atomic<uint32_t> waiting_readers_{0};  // as size_in_bytes_
    // Frames written so far; lets a reader that found nothing watch for the
    // next frame for a moment without the lock before it sleeps.
    alignas(64) std::atomic<uint64_t> write_count_{0};
    std::atomic<uint64_t> reposition_count_{0};

    class frame_guard;
};

} // namespace mxencode
