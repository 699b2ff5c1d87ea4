// How a run controller ends the threads of a run, on every way out of run.
#pragma once

namespace mxencode {

class graph;

// Stops every proxy of the graph, switches every buffer to not running (which
// ends every read and peek waiting in it), and waits for every proxy thread to
// end, except the threads of plugins whose step has been working (its waits
// for frames not counted) for longer than `stuck_seconds`: such a step may
// never return, and its thread is left to the graph, which ends it when the
// proxy is deleted or started again.
void end_proxy_threads(graph& g, double stuck_seconds);

} // namespace mxencode
