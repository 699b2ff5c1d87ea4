#include "mxencode/graph_buffer.h"

#include "mxbase/es.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include "../report_codes.h"

namespace mxencode {

namespace {

const char* const source_path = buffer_source_path;

// A real property of a frame ("play-time", "duration"); an int counts as its
// value, anything else (or nothing) as `def`. The buffer never raises over a
// frame's properties, so a writer cannot be stopped by a stray value.
double frame_real(const mxcore::frame_base& frame, const std::string& key, double def)
{
    const mxcore::properties& props = frame.get_properties();
    auto found = props.find(key);
    if (found == props.end())
        return def;
    const mxcore::property& value = *found->second;
    if (value.kind() == mxcore::property::kind_real)
        return static_cast<const mxcore::property_real&>(value).get_value();
    if (value.kind() == mxcore::property::kind_int)
        return static_cast<double>(static_cast<const mxcore::property_int&>(value).get_value());
    return def;
}

const std::string play_time_key = "play-time";
const std::string duration_key = "duration";

double play_time(const mxcore::frame_base& frame) { return frame_real(frame, play_time_key, 0.0); }
double duration(const mxcore::frame_base& frame) { return frame_real(frame, duration_key, 0.0); }

// Rounds of spinning before a lock or a reader's wait goes to sleep. A frame
// hand-off takes well under a microsecond; waking a sleeping thread takes
// several, so a short spin pays whenever writer and reader keep pace.
constexpr int lock_spin_rounds = 100;
constexpr int wait_spin_rounds = 400;

inline void cpu_relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

thread_local graph_buffer::wait_observer* thread_wait_observer = nullptr;

} // namespace

graph_buffer::wait_observer* graph_buffer::observe_waits(wait_observer* observer)
{
    wait_observer* previous = thread_wait_observer;
    thread_wait_observer = observer;
    return previous;
}

// A reader's names as the caller gave them, for lookups without copies.
struct graph_buffer::reader_name {
    const std::string& graph_id;
    const std::string& in_node;
};

// Holds the frame lock of a buffer for a scope.
class graph_buffer::frame_guard {
public:
    explicit frame_guard(const graph_buffer& buffer) : buffer_(buffer) { buffer_.lock_frames(); }
    ~frame_guard() { buffer_.frame_lock_.unlock(); }
    frame_guard(const frame_guard&) = delete;
    frame_guard& operator=(const frame_guard&) = delete;

private:
    const graph_buffer& buffer_;
};

void graph_buffer::lock_frames() const
{
    for (int round = 0; round < lock_spin_rounds; ++round) {
        if (frame_lock_.try_lock())
            return;
        cpu_relax();
    }
    frame_lock_.lock();
}

graph_buffer::reader_map::iterator graph_buffer::resolve_locked(reader_handle& handle)
{
    if (handle.removals_seen_ == reader_removals_)
        return handle.entry_;
    auto found = readers_.find(handle.name_);
    // A reader not found is looked up again next time: it may be added.
    handle.entry_ = found;
    handle.removals_seen_ = found == readers_.end() ? 0 : reader_removals_;
    return found;
}

bool graph_buffer::wait_for_frame_locked(reader_handle& handle, reader_map::iterator& reader)
{
    const reader_name name{handle.name_.graph_id, handle.name_.in_node};
    bool spun = false;
    // Counted while the read sleeps on nothing to take; the writer's next
    // frame ends that (see feed_starved_locked).
    starved_read starved;
    while (reader->second < 0) {
        if (shut_down_ || (!released_readers_.empty() && released_readers_.count(name.graph_id) != 0)) {
            end_starved_locked(starved);
            return false;
        }
        if (!spun) {
            if (thread_wait_observer)
                thread_wait_observer->read_waits();
            // Watch for the next frame without the lock for a moment first.
            spun = true;
            const uint64_t seen = write_count_.load(std::memory_order_relaxed);
            frame_lock_.unlock();
            for (int round = 0; round < wait_spin_rounds; ++round) {
                if (write_count_.load(std::memory_order_relaxed) != seen)
                    break;
                cpu_relax();
            }
            lock_frames();
        } else if (!starved.counted && (share_ != unlimited_share || !plugin_waits_.empty())) {
            // The read is about to sleep: a writer held back for room, here or
            // in another buffer, may have to go ahead so that it is fed. (A
            // buffer without a share or waits holds no writer back.)
            starved.reader = plugin_waits_locked(name.graph_id);
            starved.writer = plugin_waits_locked(writer_);
            count_starved_locked(starved, 1);
            starved.counted = true;
            starved_.push_back(&starved);
            const bool any_writer = waiting_writers_ != 0;
            if (starved.reader || starved.writer || any_writer) {
                const auto reader_waits = starved.reader;
                const auto writer_waits = starved.writer;
                frame_lock_.unlock();
                if (writer_waits)
                    writer_waits->wake_watchers();
                if (reader_waits)
                    reader_waits->wake_watchers();
                wake_writers(any_writer);
                lock_frames();
            }
        } else {
            ++waiting_readers_;
            frame_signal_.wait(frame_lock_);
            --waiting_readers_;
        }
        // The reader may have been removed (or removed and added) meanwhile.
        reader = resolve_locked(handle);
        if (reader == readers_.end()) {
            end_starved_locked(starved);
            return false;
        }
    }
    end_starved_locked(starved);
    return true;
}

void graph_buffer::count_starved_locked(const starved_read& read, int delta)
{
    if (read.reader)
        read.reader->add_starved_read(delta);
    if (read.writer)
        read.writer->add_starved_reader(delta);
}

void graph_buffer::end_starved_locked(starved_read& read)
{
    if (!read.counted)
        return;
    starved_.erase(std::find(starved_.begin(), starved_.end(), &read));
    count_starved_locked(read, -1);
    read.counted = false;
}

void graph_buffer::feed_starved_locked()
{
    // Every read counted here has a frame to take now, although its thread
    // may not have woken yet.
    for (starved_read* read : starved_) {
        count_starved_locked(*read, -1);
        read->counted = false;
    }
    starved_.clear();
}

graph_plugin_waits* graph_buffer::plugin_waits_locked(const std::string& graph_id) const
{
    auto found = plugin_waits_.find(graph_id);
    return found == plugin_waits_.end() ? nullptr : found->second.get();
}

bool graph_buffer::must_hold_locked(uint64_t size) const
{
    if (share_ == unlimited_share || !running_ || shut_down_ || writer_released_ || readers_.empty())
        return false;
    // Time retention keeps frames that every reader has taken; it governs
    // what the buffer holds by itself.
    if (time_retention_)
        return false;
    // One frame is always admitted, however large.
    if (size_in_bytes_ == 0 || size_in_bytes_ + size <= share_)
        return false;
    // A read waits on another buffer of this writer.
    const graph_plugin_waits* mine = plugin_waits_locked(writer_);
    if (mine && mine->starved_readers() > starved_.size())
        return false;
    // A read waits here while a reader holding the oldest frame waits itself.
    if (!starved_.empty()) {
        int32_t largest = -1;
        for (const auto& entry : readers_)
            largest = std::max(largest, entry.second);
        for (const auto& entry : readers_) {
            if (entry.second != largest)
                continue;
            const graph_plugin_waits* holder = plugin_waits_locked(entry.first.graph_id);
            if (holder && holder->starved_reads() != 0)
                return false;
        }
    }
    return true;
}

std::vector<mxbase::ptr_refcount<graph_plugin_waits>> graph_buffer::watched_waits_locked() const
{
    static const std::string no_node;
    std::vector<mxbase::ptr_refcount<graph_plugin_waits>> watched;
    for (const auto& [graph_id, waits] : plugin_waits_) {
        // The first reader of that plugin, whatever its in node.
        const auto reader = readers_.lower_bound(reader_name{graph_id, no_node});
        if (graph_id == writer_ || (reader != readers_.end() && reader->first.graph_id == graph_id))
            watched.push_back(waits);
    }
    return watched;
}

void graph_buffer::hold_writer_locked(uint64_t size)
{
    while (must_hold_locked(size)) {
        // Watches are set up without the lock (a waits object takes the
        // frame locks of its watchers), so the wait looks again after.
        const uint64_t version = watch_version_;
        const auto watched = watched_waits_locked();
        if (waiting_writers_++ == 0)
            held_since_ = std::chrono::steady_clock::now();
        frame_lock_.unlock();
        for (const auto& waits : watched)
            waits->watch(this);
        lock_frames();
        while (version == watch_version_ && must_hold_locked(size))
            room_signal_.wait(frame_lock_);
        frame_lock_.unlock();
        for (const auto& waits : watched)
            waits->unwatch(this);
        lock_frames();
        --waiting_writers_;
    }
}

graph_buffer::graph_buffer(const std::string& id) : id_(id) {}

graph_buffer::~graph_buffer() = default;

bool graph_buffer::set_writer(const std::string& graph_id)
{
    mxbase::mutex::scoped_lock lock(writer_lock_);
    if (writer_set_.load(std::memory_order_relaxed))
        return false;
    writer_ = graph_id;
    writer_set_.store(true, std::memory_order_release);
    return true;
}

void graph_buffer::add_reader(const std::string& graph_id, const std::string& in_node)
{
    bool any_writer;
    bool any_waiting;
    {
        frame_guard lock(*this);
        const int32_t oldest = static_cast<int32_t>(frames_.size()) - 1;
        auto reader = readers_.find(reader_name{graph_id, in_node});
        if (reader != readers_.end())
            reader->second = oldest;
        else
            readers_.emplace(graph_buffer_reader{graph_id, in_node}, oldest);
        any_waiting = waiting_readers_ != 0;
        ++watch_version_;
        any_writer = waiting_writers_ != 0;
    }
    // A reader added again while its read waits may now have frames to take.
    wake_waiters(any_waiting);
    wake_writers(any_writer);
}

void graph_buffer::remove_reader(const std::string& graph_id, const std::string& in_node)
{
    bool any_writer;
    bool any_waiting;
    {
        frame_guard lock(*this);
        auto reader = readers_.find(reader_name{graph_id, in_node});
        if (reader == readers_.end())
            mxbase::es::arg::raise(source_path, __LINE__, "reader not found");
        readers_.erase(reader);
        ++reader_removals_;
        if (!time_retention_)
            release_unneeded_locked();
        any_waiting = waiting_readers_ != 0;
        ++watch_version_;
        any_writer = waiting_writers_ != 0;
    }
    // A read of the removed reader that is waiting ends with null.
    wake_waiters(any_waiting);
    wake_writers(any_writer);
}

bool graph_buffer::is_reader(const std::string& graph_id, const std::string& in_node) const
{
    frame_guard lock(*this);
    return readers_.count(reader_name{graph_id, in_node}) != 0;
}

uint32_t graph_buffer::get_reader_count() const
{
    frame_guard lock(*this);
    return static_cast<uint32_t>(readers_.size());
}

graph_buffer::reader_map graph_buffer::get_readers() const
{
    frame_guard lock(*this);
    return readers_;
}

int32_t graph_buffer::get_reader_position(const std::string& graph_id, const std::string& in_node) const
{
    frame_guard lock(*this);
    auto reader = readers_.find(reader_name{graph_id, in_node});
    return reader == readers_.end() ? not_a_reader : reader->second;
}

int32_t graph_buffer::get_reader_position(reader_handle& handle)
{
    frame_guard lock(*this);
    auto reader = resolve_locked(handle);
    return reader == readers_.end() ? not_a_reader : reader->second;
}

void graph_buffer::write_frame(const std::string& writer_id, const frame_ptr& frame)
{
    // writer_ never changes once writer_set_ is seen, so it is read unlocked.
    if (!writer_set_.load(std::memory_order_acquire) || writer_id != writer_)
        return;
    if (!frame)
        mxbase::es::arg::raise(source_path, __LINE__, "null frame written to buffer '%s'", id_.c_str());
    push_frame(frame, true);
}

void graph_buffer::write_frame(writer_handle& writer, const frame_ptr& frame)
{
    if (writer.confirmed_ != this) {
        // As above; a writer once seen stays the writer, so the answer is kept.
        if (!writer_set_.load(std::memory_order_acquire) || writer.graph_id_ != writer_)
            return;
        writer.confirmed_ = this;
    }
    if (!frame)
        mxbase::es::arg::raise(source_path, __LINE__, "null frame written to buffer '%s'", id_.c_str());
    push_frame(frame, true);
}

void graph_buffer::write_signal(mxcore::frame_signal signal)
{
    auto frame = mxbase::make_ref<mxcore::standard_frame>();
    frame->set_signal(signal);
    // The same path as a written signal frame: it sets last-was-signal, so
    // that a peek at -1 after the end of a stream does not wait for ever.
    push_frame(frame, false);
}

void graph_buffer::push_frame(const frame_ptr& frame, bool hold)
{
    // What the statistics need is read before locking: the frame is not
    // shared yet, and the lock is held for as short a time as can be.
    const bool data = frame->is_data();
    const uint64_t size = data ? frame->data_size() : 0;
    const double seconds = data ? duration(*frame) : 0.0;
    bool any_waiting;
    {
        frame_guard lock(*this);
        if (hold && data && share_ != unlimited_share)
            hold_writer_locked(size);
        if (data) {
            size_in_bytes_ += size;
            frame_statistics_.emplace_back(size, seconds);
            if (frame_statistics_.size() > 10)
                frame_statistics_.pop_front();
            last_was_signal_ = false;
        } else {
            last_was_signal_ = true;
        }
        frames_.push_front(frame);
        for (auto& reader : readers_)
            ++reader.second;
        feed_starved_locked();
        write_count_.fetch_add(1, std::memory_order_relaxed);
        any_waiting = waiting_readers_ != 0;
    }
    wake_waiters(any_waiting);
}

graph_buffer::frame_ptr graph_buffer::read_frame(const std::string& reader_id, bool private_copy,
                                                 const std::string& in_node)
{
    reader_handle handle(reader_id, in_node);
    return read_frame(handle, private_copy);
}

graph_buffer::frame_ptr graph_buffer::read_frame(reader_handle& handle, bool private_copy)
{
    frame_ptr frame;
    bool copy;
    bool any_writer;
    {
        frame_guard lock(*this);
        auto reader = resolve_locked(handle);
        if (reader == readers_.end())
            return nullptr;
        if (!wait_for_frame_locked(handle, reader))
            return nullptr;
        const int32_t position = reader->second;
        --reader->second;
        if (time_retention_) {
            frame = frames_[static_cast<std::size_t>(position)];
            bool last = true;
            for (const auto& other : readers_) {
                if (other.second >= position) {
                    last = false;
                    break;
                }
            }
            if (last)
                trim_by_time_locked(position);
        } else {
            // Usually the frame taken is the one released: it moves out.
            release_unneeded_locked(&frame, position);
            if (!frame)
                frame = frames_[static_cast<std::size_t>(position)];
        }
        copy = private_copy && frame->is_data() && (readers_.size() > 1 || time_retention_);
        any_writer = waiting_writers_ != 0;
    }
    // A held writer may have room now.
    wake_writers(any_writer);
    // Frames are read-only once written, so the copy is made without the lock.
    if (copy)
        return frame->clone();
    return frame;
}

graph_buffer::frame_ptr graph_buffer::peek_frame(const std::string& reader_id, const std::string& in_node)
{
    reader_handle handle(reader_id, in_node);
    return peek_frame(handle);
}

graph_buffer::frame_ptr graph_buffer::peek_frame(reader_handle& handle)
{
    frame_guard lock(*this);
    auto reader = resolve_locked(handle);
    if (reader == readers_.end())
        return nullptr;
    if (reader->second < 0 && (!running_ || last_was_signal_))
        return nullptr;
    if (!wait_for_frame_locked(handle, reader))
        return nullptr;
    return frames_[static_cast<std::size_t>(reader->second)];
}

void graph_buffer::release_unneeded_locked(frame_ptr* taken, int32_t taken_position)
{
    // Frames held while no reader is left stay for the next reader.
    if (readers_.empty())
        return;
    int32_t largest = -1;
    for (const auto& reader : readers_)
        largest = std::max(largest, reader.second);
    while (static_cast<int64_t>(frames_.size()) > static_cast<int64_t>(largest) + 1) {
        const bool is_taken = taken && static_cast<int64_t>(frames_.size()) - 1 == taken_position;
        pop_back_locked(is_taken ? taken : nullptr);
    }
}

void graph_buffer::trim_by_time_locked(int32_t position)
{
    const mxcore::frame_base& taken = *frames_[static_cast<std::size_t>(position)];
    if (!taken.is_data()) {
        pop_back_locked();
        return;
    }
    const double earliest_start = play_time(taken) - retention_time_;
    // Walks from the oldest frame toward the one just taken, that one included.
    while (static_cast<int64_t>(frames_.size()) - 1 >= position) {
        const mxcore::frame_base& oldest = *frames_.back();
        if (!oldest.is_data()) {
            pop_back_locked();
            return;
        }
        if (play_time(oldest) - duration(oldest) >= earliest_start)
            return;
        pop_back_locked();
    }
}

void graph_buffer::pop_back_locked(frame_ptr* keep)
{
    frame_ptr& oldest = frames_.back();
    if (oldest->is_data())
        size_in_bytes_ -= oldest->data_size();
    if (keep)
        *keep = std::move(oldest);
    frames_.pop_back();
}

void graph_buffer::clear()
{
    std::deque<frame_ptr> dropped;
    bool any_writer;
    {
        frame_guard lock(*this);
        dropped.swap(frames_);
        for (auto& reader : readers_)
            reader.second = -1;
        size_in_bytes_ = 0;
        any_writer = waiting_writers_ != 0;
        ++reposition_count_;
    }
    wake_writers(any_writer);
    // The frames are released here, without the lock.
}

uint64_t graph_buffer::get_size_in_bytes() const
{
    return size_in_bytes_.load();
}

uint64_t graph_buffer::get_unread_bytes() const
{
    frame_guard lock(*this);
    int32_t largest = -1;
    for (const auto& entry : readers_)
        largest = std::max(largest, entry.second);
    uint64_t bytes = 0;
    for (int32_t index = 0; index <= largest && std::size_t(index) < frames_.size(); ++index)
        bytes += frames_[std::size_t(index)]->data_size();
    return bytes;
}

int64_t graph_buffer::get_data_rate() const
{
    uint64_t bytes = 0;
    double seconds = 0.0;
    {
        frame_guard lock(*this);
        for (const auto& entry : frame_statistics_) {
            bytes += entry.first;
            seconds += entry.second;
        }
    }
    // Frames without a duration give no rate rather than infinity.
    if (bytes == 0 || !(seconds > 0.0))
        return 0;
    const double rate = static_cast<double>(bytes) / seconds;
    if (rate >= 9223372036854775807.0)
        return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(rate);
}

uint32_t graph_buffer::get_frame_count() const
{
    frame_guard lock(*this);
    return static_cast<uint32_t>(frames_.size());
}

void graph_buffer::set_running(bool running)
{
    bool any_writer;
    bool any_waiting;
    {
        frame_guard lock(*this);
        if (running)
            shut_down_ = false;
        else if (running_)
            shut_down_ = true;
        running_ = running;
        any_waiting = waiting_readers_ != 0;
        any_writer = waiting_writers_ != 0;
    }
    wake_waiters(any_waiting);
    wake_writers(any_writer);
}

bool graph_buffer::is_running() const
{
    frame_guard lock(*this);
    return running_;
}

void graph_buffer::shutdown()
{
    bool any_writer;
    bool any_waiting;
    {
        frame_guard lock(*this);
        shut_down_ = true;
        any_waiting = waiting_readers_ != 0;
        any_writer = waiting_writers_ != 0;
    }
    wake_waiters(any_waiting);
    wake_writers(any_writer);
}

bool graph_buffer::is_shut_down() const
{
    frame_guard lock(*this);
    return shut_down_;
}

void graph_buffer::set_reader_released(const std::string& graph_id, bool released)
{
    bool any_waiting;
    {
        frame_guard lock(*this);
        if (released)
            released_readers_.insert(graph_id);
        else
            released_readers_.erase(graph_id);
        any_waiting = waiting_readers_ != 0;
    }
    wake_waiters(any_waiting);
}

uint32_t graph_buffer::waiting_readers() const
{
    return waiting_readers_.load();
}

void graph_buffer::set_time_retention(bool on, double seconds)
{
    bool any_writer;
    {
        frame_guard lock(*this);
        time_retention_ = on;
        retention_time_ = seconds;
        any_writer = waiting_writers_ != 0;
    }
    wake_writers(any_writer);
}

void graph_buffer::set_share(uint64_t bytes)
{
    bool any_writer;
    {
        frame_guard lock(*this);
        share_ = bytes;
        any_writer = waiting_writers_ != 0;
    }
    wake_writers(any_writer);
}

uint64_t graph_buffer::get_share() const
{
    frame_guard lock(*this);
    return share_;
}

void graph_buffer::set_plugin_waits(const std::string& graph_id, const mxbase::ptr_refcount<graph_plugin_waits>& waits)
{
    bool any_writer;
    {
        frame_guard lock(*this);
        if (waits)
            plugin_waits_[graph_id] = waits;
        else if (auto found = plugin_waits_.find(graph_id); found != plugin_waits_.end())
            plugin_waits_.erase(found);
        ++watch_version_;
        any_writer = waiting_writers_ != 0;
    }
    wake_writers(any_writer);
}

void graph_buffer::set_writer_released(bool released)
{
    bool any_writer;
    {
        frame_guard lock(*this);
        writer_released_ = released;
        any_writer = waiting_writers_ != 0;
    }
    wake_writers(any_writer);
}

uint32_t graph_buffer::waiting_writers() const
{
    frame_guard lock(*this);
    return waiting_writers_;
}

double graph_buffer::writer_held_seconds() const
{
    frame_guard lock(*this);
    if (waiting_writers_ == 0)
        return 0.0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - held_since_).count();
}

void graph_buffer::wake_held_writers()
{
    bool any_writer;
    {
        frame_guard lock(*this);
        any_writer = waiting_writers_ != 0;
    }
    wake_writers(any_writer);
}

bool graph_buffer::seek_reader(const std::string& reader_id, float play_time_wanted, const std::string& in_node)
{
    bool any_writer;
    bool any_waiting;
    {
        frame_guard lock(*this);
        auto reader = readers_.find(reader_name{reader_id, in_node});
        if (frames_.empty() || reader == readers_.end())
            return false;
        int32_t found = -1;
        for (int32_t index = static_cast<int32_t>(frames_.size()) - 1; index >= 0; --index) {
            const mxcore::frame_base& frame = *frames_[static_cast<std::size_t>(index)];
            if (!frame.is_data())
                return false;
            const float frame_time = static_cast<float>(play_time(frame));
            const float distance = std::fabs(play_time_wanted - frame_time);
            if (static_cast<double>(distance) < duration(frame) * 0.5) {
                found = index;
                break;
            }
            if (frame_time > play_time_wanted)
                return false;
        }
        if (found < 0)
            return false;
        reader->second = found;
        ++reposition_count_;
        // A reader moved past frames no one else needs lets them go.
        if (!time_retention_)
            release_unneeded_locked();
        any_waiting = waiting_readers_ != 0;
        any_writer = waiting_writers_ != 0;
    }
    wake_waiters(any_waiting);
    wake_writers(any_writer);
    return true;
}

void graph_buffer::get_reader_time_range(const std::string& reader_id, double& behind, double& ahead,
                                         const std::string& in_node) const
{
    behind = 0.0;
    ahead = 0.0;
    frame_guard lock(*this);
    auto reader = readers_.find(reader_name{reader_id, in_node});
    if (frames_.empty() || reader == readers_.end())
        return;
    const auto end_time = [](const mxcore::frame_base& frame) { return play_time(frame) + duration(frame); };
    double current;
    const int32_t position = reader->second;
    if (position < 0) {
        const mxcore::frame_base& newest = *frames_.front();
        if (!newest.is_data())
            return;
        current = end_time(newest);
    } else {
        const mxcore::frame_base& next = *frames_[static_cast<std::size_t>(position)];
        if (next.is_data()) {
            current = play_time(next);
        } else {
            const std::size_t older = static_cast<std::size_t>(position) + 1;
            if (older >= frames_.size())
                return;
            current = end_time(*frames_[older]);
        }
    }
    behind = current - play_time(*frames_.back());
    std::size_t newest_data = 0;
    if (!frames_.front()->is_data() && frames_.size() > 1)
        newest_data = 1;
    ahead = end_time(*frames_[newest_data]) - current;
}

void graph_buffer::wake_waiters(bool any_waiting)
{
    if (any_waiting)
        frame_signal_.broadcast();
}

void graph_buffer::wake_writers(bool any_waiting)
{
    if (any_waiting)
        room_signal_.broadcast();
}

} // namespace mxencode
