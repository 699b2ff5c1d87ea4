// The command line of mxencode farm: INPUT, OUTPUT and the transcode options,
// with what the farm itself takes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "options.h"

namespace mxencode_tool {

struct farm_options {
    // INPUT, the one OUTPUT and its options, --force, --quiet.
    transcode_options transcode;
    int segments = 0;
    std::string engine = "slurm"; // or "local"
    std::optional<std::string> partition;
    int cpus_per_task = 0;        // 0: the scheduler's default
    std::optional<std::string> work_dir;
    int retries = 2;
    int jobs = 0;                 // local engine: runs at once (0: the CPUs)
    bool keep_segments = false;
    bool no_wait = false;
    // The join's own run (the scheduler's join job): the work folder.
    std::optional<std::string> join;
};

// Parses the arguments after "farm". False with `error` naming the argument at fault.
bool parse_farm(const std::vector<std::string>& args, farm_options& out, std::string& error);

} // namespace mxencode_tool
