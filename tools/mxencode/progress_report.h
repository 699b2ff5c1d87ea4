// How far a run is, as the terminal line and as the key=value block a script
// reads (--progress FILE).
#pragma once

#include <cstdint>
#include <string>

namespace mxencode_tool {

struct progress_state {
    // The part of the input read, 0 to 1; below 0 when the input does not tell.
    double fraction = -1.0;
    // Media time the outputs have taken (the slowest output's), in seconds.
    double media_seconds = 0.0;
    // Wall time since the run started.
    double elapsed_seconds = 0.0;
    // What the outputs have taken so far, in bytes.
    int64_t bytes = 0;
    // Drawn before the line ("pass 2"); empty for none.
    std::string stage;
};

// The media time in all, estimated from how much of the input is read;
// below 0 when unknown.
double estimated_total_seconds(const progress_state& state);

// The terminal line: "00:00:12.34 / 00:01:00.00  20%  speed 3.1x  ETA
// 00:00:16  size 1.2 MiB"; what is unknown shows as "?".
std::string progress_line(const progress_state& state);

// One block of "key=value" lines ending with "progress=continue", or with
// "progress=end" for the last one.
std::string progress_block(const progress_state& state, bool end);

// "12 bytes", "1.5 KiB", "2.25 MiB", "1.00 GiB".
std::string byte_size_text(int64_t bytes);

} // namespace mxencode_tool
