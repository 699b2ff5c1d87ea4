// The Slurm engine of a farm job. The segments are one job array whose
// elements run `mxencode run` on their job files (tried again in place up to
// --retries times); the join is a job that depends on every element. While it
// waits, the command shows the elements' states from squeue and submits an
// element again that was cancelled or lost, moving the join's dependency to it.
#include <chrono>
#include <cstdio>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "commands.h"
#include "farm_engines.h"
#include "farm_join.h"
#include "farm_plan.h"
#include "farm_process.h"
#include "graph_run.h"
#include "local_files.h"

namespace mxencode_tool {

namespace {

// The scripts take every path as an argument, never as text of their own.
constexpr const char* segment_script = "#!/bin/sh\n"
                                       "# One segment of a farm job: $1 mxencode, $2 the work folder, $3 retries.\n"
                                       "job=\"$2/$(printf 'segment-%03d.job' \"$SLURM_ARRAY_TASK_ID\")\"\n"
                                       "tries=0\n"
                                       "while :; do\n"
                                       "  \"$1\" run --quiet --force \"$job\" && exit 0\n"
                                       "  status=$?\n"
                                       "  tries=$((tries + 1))\n"
                                       "  [ \"$tries\" -gt \"$3\" ] && exit \"$status\"\n"
                                       "done\n";
// exec puts the join in the shell's place, so its exit status becomes the job's.
constexpr const char* join_script = "#!/bin/sh\n"
                                    "# The join of a farm job: $1 mxencode, $2 the work folder.\n"
                                    "exec \"$1\" farm --join \"$2\"\n";

// A path as an sbatch file pattern takes it: '%' and '\' escaped.
std::string pattern_path(const std::string& path)
{
    std::string out;
    for (char c : path) {
        if (c == '%' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

std::string trimmed(const std::string& text)
{
    // For " 12\n" first is 1 and last is 2, so two characters are kept. Text of blanks alone has
    // no first and gives "".
    const auto first = text.find_first_not_of(" \t\r\n");
    const auto last = text.find_last_not_of(" \t\r\n");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// Runs a Slurm command; false after a message naming it.
bool slurm(const std::vector<std::string>& args, std::string& output)
{
    std::string error;
    const int status = run_program(args, output, error);
    if (status == 0)
        return true;
    // A negative status means the command never started, and `error` holds the reason. Otherwise
    // the command ran, and its own words have already gone to standard error, which run_program
    // does not capture.
    print_error(status < 0 ? error : "'" + args[0] + "' failed (exit status " + std::to_string(status) + ")");
    return false;
}

// The job id sbatch --parsable prints ("12" of "12;cluster").
std::string parsed_id(const std::string& output)
{
    const std::string id = trimmed(output);
    // Without a ';' find returns npos and substr keeps the whole id.
    return id.substr(0, id.find(';'));
}

std::vector<std::string> common_options(const farm_options& o, const std::string& folder)
{
    std::vector<std::string> args{"sbatch", "--parsable", "--chdir=" + folder};
    if (o.partition)
        args.push_back("--partition=" + *o.partition);
    return args;
}

// Submits the elements named by `array`, a range such as "0-9" or one index such as "3", and
// returns the new job's id. An empty string means that sbatch failed or printed no id.
std::string submit_segments(const farm_work& work, const std::string& array, const std::string& script)
{
    const farm_options& o = *work.options;
    std::vector<std::string> args = common_options(o, work.folder);
    // Options must come before the script, since sbatch passes whatever follows it to the script.
    // "%3a" is added after the escaping so that Slurm still expands it: element 7 logs to
    // segment-007.log, beside segment-007.job.
    args.insert(args.end(), {"--array=" + array, "--requeue", "--job-name=mxencode-farm",
                             "--output=" + pattern_path(work.folder) + "/segment-%3a.log"});
    if (o.cpus_per_task > 0)
        args.push_back("--cpus-per-task=" + std::to_string(o.cpus_per_task));
    // These become the script's $1, $2 and $3. Retries count the tries after the first: with 2,
    // the script runs a failing segment three times.
    args.insert(args.end(), {script, work.program, work.folder, std::to_string(o.retries)});
    std::string output;
    return slurm(args, output) ? parsed_id(output) : std::string();
}

// `recorded` holds the whole list, and the file is replaced by it at each call. A segment
// submitted again gets a further line, so "3 12_3" may be followed by "3 15_3", and the last line
// of an index is the current one.
bool record_job(const farm_work& work, std::string& recorded, std::size_t index, const std::string& id)
{
    recorded += std::to_string(index) + " " + id + "\n";
    return write_output_file(work.folder + "/" + jobs_file_name, recorded, true, "the list of jobs", 0600);
}

// Matches at the start of the state, so text after the name does no harm. FAILED is not in the
// list: the script has already used its tries in place by then, so that state ends the farm.
bool is_lost(const std::string& state)
{
    for (const char* s : {"CANCELLED", "NODE_FAIL", "TIMEOUT", "PREEMPTED", "BOOT_FAIL", "DEADLINE", "OUT_OF_MEMORY"})
        if (state.rfind(s, 0) == 0)
            return true;
    return false;
}

struct job_state {
    std::string state;
    std::string reason;
};

// squeue's view of the jobs: id -> state and reason (every element of an
// array). False when squeue did not answer: nothing is known then.
// The user's farm jobs are asked for by name, not by id: squeue refuses a
// list that holds an id it has forgotten.
bool queue_states(std::map<std::string, job_state>& states)
{
    std::string output, error;
    states.clear();
    // -r gives each array element its own line, with an id such as "12_3" that matches the
    // caller's `current`. "-t all" keeps ended jobs that Slurm still remembers. The names must
    // equal the --job-name values given to sbatch.
    if (run_program({"squeue", "-h", "-r", "-t", "all", "--me", "-n", "mxencode-farm,mxencode-farm-join", "-o",
                     "%i %T %r"},
                    output, error) != 0)
        return false;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string id;
        job_state s;
        if (fields >> id >> s.state)
            std::getline(fields >> std::ws, s.reason);
        states[id] = s;
    }
    return true;
}

void print_log(const std::string& file)
{
    std::string text, error;
    std::FILE* f = std::fopen(file.c_str(), "rb");
    // A missing log is passed over in silence, as a join that never started has none.
    if (!f)
        return;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        text.append(buffer, n);
    std::fclose(f);
    std::fputs(text.c_str(), stderr);
}

// Cancels the join, which would otherwise stay queued behind segments that may never complete,
// then prints the message. Returns the exit status so that callers can return it directly.
int fail_farm(const std::string& join, const std::string& message)
{
    std::string output;
    slurm({"scancel", join}, output);
    print_error(message);
    return exit_failed;
}

} // namespace

// Writes both scripts, submits the segments' array and then the join that depends on it. With
// no_wait it prints the two ids and leaves the rest to Slurm. Otherwise it polls: each round reads
// the queue, counts the segments, submits lost ones again, and only when none was moved looks at
// the join.
int run_farm_slurm(const farm_work& work)
{
    const farm_options& o = *work.options;
    const std::string script = work.folder + "/segment.sh";
    const std::string joiner = work.folder + "/join.sh";
    if (!write_output_file(script, segment_script, false, "the segments' script", 0700) ||
        !write_output_file(joiner, join_script, false, "the join's script", 0700))
        return exit_failed;
    // Four segments give "0-3"; at least one segment is needed for a valid range.
    const std::string array = submit_segments(work, "0-" + std::to_string(work.segments - 1), script);
    if (array.empty())
        return exit_failed;
    std::vector<std::string> current; // each segment's element: "12_3"
    std::string recorded;
    for (std::size_t i = 0; i < work.segments; ++i) {
        current.push_back(array + "_" + std::to_string(i));
        if (!record_job(work, recorded, i, current.back()))
            return exit_failed;
    }
    std::vector<std::string> join_args = common_options(o, work.folder);
    // afterok with the array's id holds the join until every element has exited with 0.
    join_args.insert(join_args.end(), {"--job-name=mxencode-farm-join", "--dependency=afterok:" + array,
                                       "--output=" + pattern_path(work.folder) + "/join.log", joiner,
                                       work.program, work.folder});
    std::string output;
    if (!slurm(join_args, output)) {
        // Without a join the segments' work would serve nothing, so the array is cancelled.
        slurm({"scancel", array}, output);
        return exit_failed;
    }
    const std::string join = parsed_id(output);
    if (o.no_wait) {
        std::printf("segments job %s\njoin job %s\n", array.c_str(), join.c_str());
        return exit_done;
    }

    // Counts new submissions for each segment, apart from the tries the script makes within one
    // submission. Both are limited by o.retries.
    std::vector<int> resubmitted(work.segments, 0);
    std::string shown;
    const std::string target = local_file(o.transcode.outputs[0].name);
    const std::string suffix = lowercase_suffix(target);
    while (true) {
        std::map<std::string, job_state> states;
        // No answer must not be read as an empty queue: each segment not yet written would then
        // look cancelled and be submitted again.
        if (!queue_states(states)) {
            std::this_thread::sleep_for(std::chrono::seconds(2));
            continue;
        }
        std::size_t done = 0, running = 0, pending = 0;
        bool moved = false;
        for (std::size_t i = 0; i < work.segments; ++i) {
            // An element squeue no longer lists completed when its segment is
            // written; else it was taken off the queue (a pending element
            // cancelled leaves no trace).
            const auto it = states.find(current[i]);
            const std::string state = it != states.end() ? it->second.state
                                      : something_at(work.folder + "/" + segment_name(i, suffix))
                                          ? std::string("COMPLETED")
                                          : std::string("CANCELLED");
            if (state == "COMPLETED")
                ++done;
            else if (state == "RUNNING" || state == "COMPLETING")
                ++running;
            else if (state == "PENDING" || state == "REQUEUED" || state == "CONFIGURING" || state == "SUSPENDED")
                ++pending;
            else if (is_lost(state) && resubmitted[i] < o.retries) {
                // A one-element array keeps the segment's own index, so the script finds the same
                // job file. Segment 3 submitted as job 15 becomes "15_3".
                const std::string again = submit_segments(work, std::to_string(i), script);
                if (again.empty())
                    return fail_farm(join, segment_label(work.folder, i) + " cannot be submitted again");
                ++resubmitted[i];
                current[i] = again + "_" + std::to_string(i);
                if (!record_job(work, recorded, i, current[i]))
                    return fail_farm(join, "the list of jobs cannot be written");
                moved = true;
                ++pending;
            } else {
                // Reached by a state that is neither waiting, running nor lost, such as FAILED, or
                // by a lost segment with no submissions left.
                return fail_farm(join, segment_label(work.folder, i) + " ended " + state + " (see " + work.folder +
                                           "/" + segment_name(i, "log") + ")");
            }
        }
        if (moved) {
            // The join waits for every element that has not completed, each in
            // its latest submission.
            std::string dependency = "afterok";
            // With three segments, the second submitted again as job 15, this gives
            // "afterok:12_0:15_1:12_2".
            for (std::size_t i = 0; i < work.segments; ++i)
                dependency += ":" + current[i];
            if (!slurm({"scontrol", "update", "JobId=" + join, "Dependency=" + dependency}, output))
                return fail_farm(join, "the join's dependency cannot be moved to the segments submitted again");
            // `states` was read before the change, so the join's state and reason in it are out of
            // date. The next round reads them afresh.
            continue;
        }
        const std::string progress = std::to_string(done) + " done, " + std::to_string(running) + " running, " +
                                     std::to_string(pending) + " pending";
        // Printed only when the counts change, not at every poll.
        if (!o.transcode.quiet && progress != shown)
            std::fprintf(stderr, "mxencode: segments: %s\n", progress.c_str());
        shown = progress;
        const auto j = states.find(join);
        const std::string join_state = j == states.end() ? std::string() : j->second.state;
        // Slurm forgets ended jobs after a while, so a join that is no longer listed is judged by
        // whether the output exists.
        if (join_state == "COMPLETED" || (join_state.empty() && something_at(target))) {
            if (!o.transcode.quiet)
                print_log(work.folder + "/join.log");
            return exit_done;
        }
        // An empty state here means that the join is gone and the output is not there. Any listed
        // state outside these four counts as an end without success.
        if (join_state.empty() || (join_state != "PENDING" && join_state != "RUNNING" &&
                                   join_state != "COMPLETING" && join_state != "CONFIGURING")) {
            print_log(work.folder + "/join.log");
            print_error("the join (Slurm job " + join + ") ended " + (join_state.empty() ? "unseen" : join_state) +
                        "; OUTPUT '" + o.transcode.outputs[0].name + "' was not written");
            return exit_failed;
        }
        // `j` is valid here, as an unlisted join has returned above. The reason counts only once
        // no segment is running or pending, because one that is lost later can still be submitted
        // again and the dependency moved.
        if (j->second.reason.find("DependencyNeverSatisfied") != std::string::npos && done + running + pending ==
                                                                                         work.segments &&
            running + pending == 0)
            return fail_farm(join, "the join (Slurm job " + join + ") cannot run: a segment did not complete");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
}

} // namespace mxencode_tool
