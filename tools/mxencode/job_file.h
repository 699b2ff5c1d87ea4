// A job file: a graph built and optimized once, with what its run needs
// beside the graph, kept to be run later, here or on another machine.
//
//   mxencode-job 1                the format and its version, a line alone
//   {                             then one set in the property text form
//     "changes": [],              changes during the run: sets of "time"
//                                 (real), "key" and "value" (strings), as
//                                 --change TIME:KEY=VALUE gives them
//     "controller": "push",       the run controller's name
//     "duration": inf,            play window: seconds from "start"
//     "graph": {...},             the graph as graph::encode writes it
//     "loop": false,              play window: start again at the end
//     "max-memory": 1000000,      bytes the buffers may hold
//     "stall-time": 300.0,        seconds without progress before a stall
//     "start": 0.0                play window: where the run begins
//   }
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "mxcore/properties.h"
#include "play_change.h"
#include "run_controller.h"

namespace mxencode_tool {

inline constexpr const char* job_format_line = "mxencode-job 1";
// A job file larger than this is not read (a job is a few kilobytes).
inline constexpr std::size_t job_file_max_size = std::size_t(64) << 20;

struct job_description {
    mxcore::properties graph;
    std::string controller = push_controller_name;
    uint64_t max_memory = 0;
    double stall_time = 300.0;
    // The play window of every output and the changes the run applies.
    double start = 0.0;
    double duration = std::numeric_limits<double>::infinity();
    bool loop = false;
    std::vector<play_change> changes;

    // Whether the run has a play window or changes.
    bool plays_part() const;
};

// The text of a job file.
std::string job_text(const job_description& job);

// Reads and checks a job file (the graph itself is checked when decoded).
// False with `error` naming the file and the line, entry or key at fault.
bool read_job_file(const std::string& file, job_description& job, std::string& error);

// The encoded graph with every "url" of a plugin configuration that is a
// relative path made absolute, so that the job runs from any folder.
mxcore::properties with_absolute_urls(const mxcore::properties& encoded);

} // namespace mxencode_tool
