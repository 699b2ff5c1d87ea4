#include "mxencode/graph_plugin_waits.h"

#include "mxencode/graph_buffer.h"

#include <algorithm>

namespace mxencode {

graph_plugin_waits::~graph_plugin_waits() = default;

void graph_plugin_waits::wake_watchers()
{
    // Lock order: this lock, then a watcher's frame lock; a buffer never
    // takes this lock while it holds its own.
    std::lock_guard<std::mutex> lock(watchers_lock_);
    for (graph_buffer* buffer : watchers_)
        buffer->wake_held_writers();
}

void graph_plugin_waits::watch(graph_buffer* buffer)
{
    std::lock_guard<std::mutex> lock(watchers_lock_);
    watchers_.push_back(buffer);
}

void graph_plugin_waits::unwatch(graph_buffer* buffer)
{
    std::lock_guard<std::mutex> lock(watchers_lock_);
    auto found = std::find(watchers_.begin(), watchers_.end(), buffer);
    if (found != watchers_.end())
        watchers_.erase(found);
}

} // namespace mxencode
