// The name of a farm segment in the join's messages.
#include "farm_join.h"

#include <fstream>
#include <sstream>

#include "farm_plan.h"
#include "mxbase/file.h"

namespace mxencode_tool {

std::string segment_label(const std::string& folder, std::size_t index)
{
    std::string label = "segment " + std::to_string(index);
    std::ifstream in(mxbase::fileutil::path_from_utf8(folder + "/" + jobs_file_name));
    std::string line, job;
    // Lines "INDEX JOB"; a later line (a resubmission) replaces an earlier one.
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::size_t i = 0;
        std::string id;
        if (fields >> i >> id && i == index)
            job = id;
    }
    return job.empty() ? label : label + " (Slurm job " + job + ")";
}

} // namespace mxencode_tool
