// Running a built graph for a command: the run controller the job names,
// signals, progress, the drawing, and the summary or the failure. Shared by
// the commands that run a graph (transcode, run).
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mxbase/interrupt.h"
#include "mxcore/report.h"
#include "mxencode/graph.h"
#include "run_controller.h"

namespace mxencode_tool {

// One output of a run: the name the user knows it by and its exporter.
struct run_output {
    std::string name;
    std::string exporter;
    bool discards = false; // the null output: the summary says "discarded"
};

struct run_settings {
    // Names the job in the failure message (a URL without its password).
    std::string input_name;
    std::optional<std::string> dot;
    // Where the progress blocks go ("-": standard output), planned with
    // plan_progress_file.
    std::optional<std::string> progress;
    bool force = false;
    bool quiet = false;
    bool verbose = false;
    bool summary_on_stderr = false; // standard output carries an output's media
};

class graph_run {
public:
    // Takes SIGINT, SIGTERM and SIGHUP from here on (create it before any
    // other thread): each stops the run, so that every exporter removes its
    // unfinished file, and the command ends with 128 + the signal.
    explicit graph_run(std::unique_ptr<run_controller> controller);
    graph_run(const graph_run&) = delete;
    graph_run& operator=(const graph_run&) = delete;

    run_controller& controller() { return *controller_; }

    // Runs `g`, whose progress `importer` (may be "") tells, and prints the
    // summary of each output or why the run failed; the exit status.
    int run(mxencode::graph& g, const std::string& importer, const std::vector<run_output>& outputs,
            const run_settings& settings, const mxcore::report_capture& reports);

private:
    std::unique_ptr<run_controller> controller_;
    std::atomic<int> interrupted_{0};
    mxbase::env::interrupt_watch watch_;
};

// A file the command writes beside the job's outputs (`what`: "the drawing",
// "the job") is one more output: not a file of `taken` (role, file), and not
// an existing file without `force`. False with the exit status, after the
// message.
bool plan_extra_output(const std::string& what, const std::string& file,
                       const std::vector<std::pair<std::string, std::string>>& taken, bool force, int& status);

// The progress file is one more output as well, but a FIFO or a device (a
// reader that follows the run) is written as it is, and "-" is standard
// output. False with the exit status, after the message.
bool plan_progress_file(const std::string& file, const std::vector<std::pair<std::string, std::string>>& taken,
                        bool force, int& status);

// An OUTPUT that an exporter writes must be a path or a file: URL, and not
// an existing file (a dangling symbolic link included) unless `force`. False
// with the exit status, after the message.
bool plan_output_file(const std::string& output, bool force, int& status);

// Writes `content` to `file` as an output: never through a symbolic link,
// never replacing an existing file unless `force`; `what` names the content in
// the message ("the drawing"). Mode as for a new file, before the umask.
bool write_output_file(const std::string& file, const std::string& content, bool force, const std::string& what,
                       unsigned mode = 0666);

} // namespace mxencode_tool
