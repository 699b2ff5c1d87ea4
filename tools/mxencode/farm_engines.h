// Where a farm job's segments run: as processes on this machine, or as a
// Slurm job array with the join as a job that depends on it.
#pragma once

#include <cstddef>
#include <string>

#include "farm_options.h"

namespace mxencode_tool {

struct farm_work {
    std::string folder;  // the farm job's own folder in the work directory
    std::string program; // this mxencode, as the runs start it
    std::size_t segments = 0;
    const farm_options* options = nullptr;
};

// Runs the segments here and then the join. The exit status.
int run_farm_local(const farm_work& work);

// Submits the segments and the join; waits for the join unless --no-wait.
int run_farm_slurm(const farm_work& work);

} // namespace mxencode_tool
