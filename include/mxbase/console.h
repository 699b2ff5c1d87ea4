// The process's console streams.
#pragma once

namespace mxbase::env {

// True when standard error is a terminal (not a file or a pipe), so that a
// program may draw a progress bar there.
bool stderr_is_terminal();

} // namespace mxbase::env
