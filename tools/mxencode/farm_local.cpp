// The local engine of a farm job: the segments' jobs as `mxencode run`
// processes, at most -j at once, each tried again up to --retries times.
#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <thread>

#include "commands.h"
#include "farm_engines.h"
#include "farm_join.h"
#include "farm_plan.h"
#include "farm_process.h"

namespace mxencode_tool {

// Fills the free places with waiting segments, then blocks until one process ends, and repeats.
// The join runs in this process, and only after every segment has exited with status 0.
int run_farm_local(const farm_work& work)
{
    const farm_options& o = *work.options;
    // hardware_concurrency may return 0 when the count is unknown, hence the floor of one.
    const int at_once = o.jobs > 0 ? o.jobs : int(std::max(1u, std::thread::hardware_concurrency()));
    std::deque<std::size_t> waiting;
    for (std::size_t i = 0; i < work.segments; ++i)
        waiting.push_back(i);
    std::map<long, std::size_t> running; // pid -> segment
    // With --cpus-per-task each run holds CPUs of its own, as a scheduler's
    // task does: slot k takes the k-th C of this process's CPUs.
    const std::vector<int> cpus = o.cpus_per_task > 0 ? allowed_cpus() : std::vector<int>();
    std::map<long, int> slot_of;  // pid -> slot
    std::vector<bool> slot_used(std::size_t(at_once), false);
    std::map<std::size_t, int> tries;
    std::size_t done = 0;
    bool failed = false;
    // After a failure nothing new starts, but the loop goes on until the processes already running
    // have been waited for.
    while (!running.empty() || (!waiting.empty() && !failed)) {
        while (!failed && !waiting.empty() && int(running.size()) < at_once) {
            const std::size_t i = waiting.front();
            waiting.pop_front();
            const std::string job = work.folder + "/" + segment_name(i, "job");
            std::string error;
            // The lowest free slot. One exists because slot_used and running change together and
            // running holds fewer than at_once entries here.
            const int slot = int(std::find(slot_used.begin(), slot_used.end(), false) - slot_used.begin());
            std::vector<int> bound;
            // With 2 CPUs per task, slot 1 takes entries 2 and 3 of the list; if the list has only
            // 4, slot 2 wraps round to entries 0 and 1 and shares them.
            for (int k = 0; !cpus.empty() && k < o.cpus_per_task; ++k)
                bound.push_back(cpus[(std::size_t(slot) * std::size_t(o.cpus_per_task) + std::size_t(k)) % cpus.size()]);
            const long pid = start_program_on({work.program, "run", "--quiet", "--force", job}, bound, error);
            if (pid < 0) {
                print_error(error);
                failed = true;
                break;
            }
            running[pid] = i;
            slot_of[pid] = slot;
            slot_used[std::size_t(slot)] = true;
        }
        int status = 0;
        const long pid = wait_program(status);
        const auto it = running.find(pid);
        // Leaving here keeps done below the number of segments, which the check after the loop
        // turns into a failure.
        if (pid < 0 || it == running.end())
            break;
        const std::size_t i = it->second;
        running.erase(it);
        slot_used[std::size_t(slot_of[pid])] = false;
        slot_of.erase(pid);
        if (status == 0) {
            ++done;
            if (!o.transcode.quiet)
                std::fprintf(stderr, "mxencode: segments: %zu done, %zu running, %zu pending\n", done,
                             running.size(), waiting.size());
            continue;
        }
        // The count is compared before it is raised, so 2 retries allow three runs in all. The
        // segment returns to the front and goes before those not yet tried.
        if (tries[i]++ < o.retries) {
            waiting.push_front(i);
            continue;
        }
        print_error("segment " + std::to_string(i) + " failed (exit status " + std::to_string(status) + ") after " +
                    std::to_string(o.retries) + " retries");
        failed = true;
    }
    if (failed || done != work.segments)
        return exit_failed;
    return run_farm_join(work.folder, o.transcode.quiet);
}

} // namespace mxencode_tool
