// Programs a farm job starts: the scheduler's commands and, on this machine,
// the segments' runs. Every argument is passed as it is, never through a
// shell, so that no path or job id is read as shell text.
#pragma once

#include <string>
#include <vector>

namespace mxencode_tool {

// Starts `args` (args[0] looked up in PATH); its standard output goes to
// `output` when given. Returns the process's id, or -1 with `error` set.
long start_program(const std::vector<std::string>& args, std::string& error, int output_fd = -1);

// The CPUs this process may run on, in order (empty where that is unknown).
std::vector<int> allowed_cpus();

// As start_program, the process and its threads bound to `cpus` (all the
// allowed ones when empty): the program's encoders then count those CPUs for
// their threads.
long start_program_on(const std::vector<std::string>& args, const std::vector<int>& cpus, std::string& error);

// Waits for one of the processes started; its id, and its exit status in
// `status` (128 + the signal when a signal ended it). -1 when none is left.
long wait_program(int& status);

// Runs `args` to its end; its exit status (-1: it could not start, with
// `error` set), with what it wrote to standard output in `output`.
int run_program(const std::vector<std::string>& args, std::string& output, std::string& error);

// The path of this program, for the runs it starts here or on the workers.
std::string own_program_path();

} // namespace mxencode_tool
