// Where the library's trace lines go while a command runs.
#pragma once

#include <cstdio>
#include <string>

#include "mxcore/report.h"

namespace mxencode_tool {

// Routes the trace lines (to stderr, or nowhere) for as long as it lives,
// then puts the previous sink back.
class trace_routing {
public:
    explicit trace_routing(bool to_stderr)
        : previous_(to_stderr ? mxcore::set_trace_sink([](const std::string& line) {
                                    std::fwrite(line.data(), 1, line.size(), stderr);
                                })
                              : mxcore::discard_traces())
    {
    }
    ~trace_routing() { mxcore::set_trace_sink(std::move(previous_)); }
    trace_routing(const trace_routing&) = delete;
    trace_routing& operator=(const trace_routing&) = delete;

private:
    mxcore::trace_sink previous_;
};

} // namespace mxencode_tool
