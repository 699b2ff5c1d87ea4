// How one plugin of a run waits in the buffers, as the writers of other
// buffers need to see it: how many of its reads wait on an empty buffer, and
// how many reads (of any plugin) wait on an empty buffer it writes. A writer
// held back in a buffer over its share watches the waits of its own plugin and
// of the buffer's readers, and looks again whenever either count grows: that
// is how a plugin that reads two buffers of one writer in turn, or a buffer
// twice, is not left waiting on a writer that waits for it (see graph_buffer).
// Any thread may use it.
#pragma once

#include "mxencode/export.h"

#include "mxbase/refcount.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace mxencode {

class graph_buffer;

class MXENCODE_API graph_plugin_waits : public mxbase::object_refcount {
public:
    graph_plugin_waits() = default;
    ~graph_plugin_waits() override;
    graph_plugin_waits(const graph_plugin_waits&) = delete;
    graph_plugin_waits& operator=(const graph_plugin_waits&) = delete;

    // Reads of this plugin that wait on an empty buffer right now.
    uint32_t starved_reads() const { return starved_reads_.load(); }
    // Reads of any plugin that wait right now on an empty buffer this plugin writes.
    uint32_t starved_readers() const { return starved_readers_.load(); }

    // Called by a buffer with its own lock held; the counts only go up or down by one.
    void add_starved_read(int delta) { starved_reads_.fetch_add(static_cast<uint32_t>(delta)); }
    void add_starved_reader(int delta) { starved_readers_.fetch_add(static_cast<uint32_t>(delta)); }
    // Lets every watching buffer's held writer look again; called after a
    // count grew, with no buffer lock held.
    void wake_watchers();

    // A buffer whose writer is held back watches while it waits; it stays
    // alive meanwhile, as its writer is inside a write. Called with no buffer lock held.
    void watch(graph_buffer* buffer);
    void unwatch(graph_buffer* buffer);

private:
    std::atomic<uint32_t> starved_reads_{0};
    std::atomic<uint32_t> starved_readers_{0};
    std::mutex watchers_lock_;
    std::vector<graph_buffer*> watchers_;  // one entry per watch
};

} // namespace mxencode
