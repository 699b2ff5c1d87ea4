/*
 * Ends a run's threads in three passes whose order matters: stop the proxies, release those
 * waiting in buffers, then join, so that no join meets a thread still blocked there.
 */
#include "run_shutdown.h"

#include "mxencode/graph.h"
#include "mxencode/graph_buffer.h"
#include "mxencode/media_proxy.h"

namespace mxencode {

void end_proxy_threads(graph& g, double stuck_seconds)
{
    for (const auto& [id, proxy] : g.get_proxies())
        proxy->stop();
    for (const auto& [id, buffer] : g.get_buffers())
        buffer->set_running(false);
    for (const auto& [id, proxy] : g.get_proxies())
        if (!(proxy->is_running() && proxy->get_step_seconds() > stuck_seconds))
            proxy->join();
}

} // namespace mxencode
