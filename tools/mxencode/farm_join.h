// The join of a farm job: encodes the audio whole, checks every encoded video
// segment against the plan, concatenates their packets without decoding,
// muxes the audio beside them and commits OUTPUT only when all of it holds.
#pragma once

#include <string>

namespace mxencode_tool {

// Joins the segments of the work folder `folder` (its plan names INPUT and
// OUTPUT). Returns the exit status; a failure leaves no OUTPUT and its
// message names the segment and, on Slurm, the segment's job.
int run_farm_join(const std::string& folder, bool quiet);

// "segment 3 (Slurm job 12_3)": the segment's name in messages, with the job
// that ran it where the work folder records one.
std::string segment_label(const std::string& folder, std::size_t index);

} // namespace mxencode_tool
