// Reports and debug channels.
//
// report() is how the framework and the library tell the user that something
// went wrong: one record with the source path, line, category, kind and
// severity of the fault, and a formatted message. Records go to a replaceable
// sink; the default sink writes one line on stderr:
//     category: message (path:line, kind K, severity S)
//
// ds::print() writes developer traces on named channels. A channel prints when
// the environment variable MXCORE_DEBUG names a prefix of it (a comma-separated
// list; "*" turns on every channel). Channels ending in ":error" always print.
//
// trace() writes the lines of a step-by-step trace (the converter search
// writes one per step). They go to a replaceable sink whose default writes
// them on standard output; a host whose standard output carries data routes
// them elsewhere or drops them.
//
// Tests hold a report_capture to collect all three while it is alive.
#pragma once

#include "mxcore/export.h"

#include "mxbase/es.h"

#include <cstdarg>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mxcore {

// Severities: 1 critical, 3 error, 4 warning.
inline constexpr int severity_critical = 1;
inline constexpr int severity_error = 3;
inline constexpr int severity_warning = 4;

struct MXCORE_API report_record {
    std::string source_path;
    int line = 0;
    std::string category;
    int kind = 0;
    int severity = 0;
    std::string message;
};

using report_sink = std::function<void(const report_record&)>;

void report(const char* source_path, int line, const char* category, int kind, int severity,
            const char* format, ...) MXBASE_PRINTF(6, 7);
void report_v(const char* source_path, int line, const char* category, int kind, int severity,
              const char* format, va_list args) MXBASE_PRINTF(6, 0);

// Installs a sink and returns the one it replaces. An empty sink restores the
// default. Safe from any thread; a report running on another thread at the
// same moment may still reach the previous sink.
report_sink set_report_sink(report_sink sink);

// The line the default sink writes, without the line break.
std::string format_report(const report_record& record);

namespace ds {

struct MXCORE_API debug_record {
    std::string channel;
    std::string message;  // as formatted, line break included if the format had one
};

using debug_sink = std::function<void(const debug_record&)>;

// Prints on `channel` when the channel is on.
void print(const char* channel, const char* format, ...) MXBASE_PRINTF(2, 3);

// Whether `channel` prints, so callers can skip costly work for a silent one.
bool is_enabled(const char* channel);

// The channel list is read from MXCORE_DEBUG once, on first use. reload_channels
// reads it again; set_channels replaces it with `channel_list` (same syntax) until the
// next reload.
void reload_channels();
void set_channels(const std::string& channel_list);

// Installs a sink for printed channels and returns the one it replaces. An
// empty sink restores the default (the message on stderr after "channel: ").
// Only enabled channels reach the sink.
debug_sink set_debug_sink(debug_sink sink);

} // namespace ds

// Receives each trace line as formatted, line break included if the format had one.
using trace_sink = std::function<void(const std::string& line)>;

void trace(const char* format, ...) MXBASE_PRINTF(1, 2);

// Installs a sink for trace lines and returns the one it replaces. An empty
// sink restores the default (standard output); discard_traces() drops them.
trace_sink set_trace_sink(trace_sink sink);
trace_sink discard_traces();

// Collects every report, debug print and trace line while alive (from any thread) instead
// of writing them out, and puts the previous sinks back when destroyed.
// Captures do not nest across threads: create them on one thread at a time.
class MXCORE_API report_capture {
public:
    report_capture();
    ~report_capture();
    report_capture(const report_capture&) = delete;
    report_capture& operator=(const report_capture&) = delete;

    std::vector<report_record> reports() const;
    std::vector<ds::debug_record> prints() const;
    std::vector<std::string> traces() const;

    // Whether a report (print) whose message contains `text` was captured.
    bool has_report(const std::string& text) const;
    bool has_print(const std::string& text) const;

    // Number of reports in `category`, or of all reports when it is empty.
    std::size_t report_count(const std::string& category = std::string()) const;

    void clear();

private:
    struct state;
    std::shared_ptr<state> state_;
    report_sink previous_report_;
    ds::debug_sink previous_debug_;
    trace_sink previous_trace_;
};

} // namespace mxcore
