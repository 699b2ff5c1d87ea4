// The programs of a farm job, started with posix_spawnp.
#include "farm_process.h"

#ifndef _WIN32
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

// Starts child programs, waits for them and turns each end into one number. start_program is the
// base: start_program_on calls it under a temporary CPU mask, and run_program gives it a pipe,
// reads that to its end and reaps that one child by id. wait_program takes whichever child ends
// first, so it must not run in another thread during run_program, whose status it could take. On
// Windows the same functions report failure or return fixed values.
extern char** environ;
#endif

namespace mxencode_tool {

#ifndef _WIN32

long start_program(const std::vector<std::string>& args, std::string& error, int output_fd)
{
    // The pointers lead into the strings of `args`, which must outlive the spawn call and hold at
    // least the program's name.
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The descriptor dup2 makes has no close-on-exec flag, so the child keeps it as standard
    // output while run_program's own pipe ends close in it.
    if (output_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, output_fd, STDOUT_FILENO);
    pid_t pid = -1;
    const int code = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns its error code, so errno is not read here.
    if (code != 0) {
        error = "cannot start '" + args[0] + "': " + std::strerror(code);
        return -1;
    }
    return long(pid);
}

std::vector<int> allowed_cpus()
{
    std::vector<int> cpus;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set))
            cpus.push_back(cpu);
    return cpus;
}

long start_program_on(const std::vector<std::string>& args, const std::vector<int>& cpus, std::string& error)
{
    if (cpus.empty())
        return start_program(args, error);
    // The child takes the mask of the thread that starts it: this thread
    // holds the CPUs for the start, then gets its own mask back.
    cpu_set_t own, bound;
    CPU_ZERO(&own);
    CPU_ZERO(&bound);
    const bool known = sched_getaffinity(0, sizeof own, &own) == 0;
    for (int cpu : cpus)
        if (cpu >= 0 && cpu < CPU_SETSIZE)
            CPU_SET(cpu, &bound);
    // Without a known mask there would be nothing to restore, so the program then starts unbound.
    // The same happens when the system refuses the mask, as it does an empty one left by CPU
    // numbers out of range.
    if (!known || sched_setaffinity(0, sizeof bound, &bound) != 0)
        return start_program(args, error);
    const long pid = start_program(args, error);
    sched_setaffinity(0, sizeof own, &own);
    return pid;
}

long wait_program(int& status)
{
    int raw = 0;
    pid_t pid;
    do
        pid = waitpid(-1, &raw, 0);
    while (pid < 0 && errno == EINTR);
    if (pid < 0)
        return -1;
    // An exit with 3 gives 3; an end by signal 9 gives 128 + 9 = 137.
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + (WIFSIGNALED(raw) ? WTERMSIG(raw) : 0);
    return long(pid);
}

int run_program(const std::vector<std::string>& args, std::string& output, std::string& error)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        error = std::string("cannot make a pipe: ") + std::strerror(errno);
        return -1;
    }
    const long pid = start_program(args, error, fds[1]);
    // The parent's copy of the write end must close, or read would never see the end of the
    // output.
    close(fds[1]);
    output.clear();
    if (pid < 0) {
        close(fds[0]);
        return -1;
    }
    char buffer[4096];
    ssize_t n;
    // The output is drained before the wait: a child blocked on a full pipe would never end.
    while ((n = read(fds[0], buffer, sizeof buffer)) != 0) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        output.append(buffer, std::size_t(n));
    }
    close(fds[0]);
    int raw = 0;
    while (waitpid(pid_t(pid), &raw, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + (WIFSIGNALED(raw) ? WTERMSIG(raw) : 0);
}

std::string own_program_path()
{
    std::error_code ec;
    // On an error the bare name is returned, which start_program can still look up in PATH.
    const auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("mxencode") : path.string();
}

#else

long start_program(const std::vector<std::string>&, std::string& error, int)
{
    error = "a farm job's programs cannot be started on this system";
    return -1;
}

std::vector<int> allowed_cpus() { return {}; }

long start_program_on(const std::vector<std::string>& args, const std::vector<int>&, std::string& error)
{
    return start_program(args, error);
}

long wait_program(int&)
{
    return -1;
}

int run_program(const std::vector<std::string>&, std::string&, std::string& error)
{
    error = "a farm job's programs cannot be started on this system";
    return -1;
}

std::string own_program_path()
{
    return "mxencode";
}

#endif

} // namespace mxencode_tool
