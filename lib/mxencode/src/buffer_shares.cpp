/*
 * Splits a run's memory limit evenly over the graph's buffers and gives buffers that touch the
 * same plugin one common waits object, through which a buffer holding its writer back learns of
 * reads starving on another.
 */
#include "buffer_shares.h"

#include "mxencode/graph.h"
#include "mxencode/graph_buffer.h"
#include "mxencode/graph_plugin_waits.h"

#include <map>
#include <string>

namespace mxencode {

void share_memory_among_buffers(graph& g, uint64_t max_memory)
{
    const auto& buffers = g.get_buffers();
    if (buffers.empty())
        return;
    // Division drops the remainder: 100 bytes over 3 buffers gives 33 each, 99 in total.
    const uint64_t share = max_memory / buffers.size();

    std::map<std::string, mxbase::ptr_refcount<graph_plugin_waits>> waits;
    const auto waits_of = [&waits](const std::string& graph_id) {
        auto& entry = waits[graph_id];
        if (!entry)
            entry = mxbase::make_ref<graph_plugin_waits>();
        return entry;
    };
    for (const auto& [id, buffer] : buffers) {
        buffer->set_share(share);
        if (!buffer->get_writer().empty())
            buffer->set_plugin_waits(buffer->get_writer(), waits_of(buffer->get_writer()));
        for (const auto& [reader, position] : buffer->get_readers())
            buffer->set_plugin_waits(reader.graph_id, waits_of(reader.graph_id));
    }
}

} // namespace mxencode
