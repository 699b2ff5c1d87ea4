// The requests to end a process: SIGINT, SIGTERM and SIGHUP (Windows: Ctrl+C,
// Ctrl+Break and closing the console, given as SIGINT and SIGTERM). While an
// interrupt_watch is alive they no longer end the process: each is handed to
// `on_signal` with its number, on a thread of the watch's own, so that the
// host can stop its work and clean up. Create it before any other thread:
// threads started later inherit the blocked signals.
#pragma once

#include "mxbase/export.h"

#include <functional>
#include <memory>

namespace mxbase::env {

class MXBASE_API interrupt_watch {
public:
    explicit interrupt_watch(std::function<void(int)> on_signal);
    // Waits for a running on_signal and restores the earlier handling; a
    // signal that arrives meanwhile is dropped.
    ~interrupt_watch();
    interrupt_watch(const interrupt_watch&) = delete;
    interrupt_watch& operator=(const interrupt_watch&) = delete;

    struct state;

private:
    state* state_; // owned: ends with stop_interrupt_watch
};

} // namespace mxbase::env
