/*
 * Runs other programs and looks names up on PATH, with separate Windows and POSIX branches.
 * run_program waits for the program and returns its exit code, or -1 when args is empty or the
 * start fails. args[0] serves both as the program to find and as the first argument it receives.
 */
#include "mxbase/process.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "mxbase/file.h"

#if defined(_WIN32)
#include <process.h>
#include <windows.h>
#else
#include <spawn.h>
#include <sys/wait.h>
extern char** environ;
#endif

namespace mxbase::env {

#if defined(_WIN32)

namespace {
std::wstring wide(const std::string& utf8) { return fileutil::path_from_utf8(utf8).wstring(); }
} // namespace

int run_program(const std::vector<std::string>& args)
{
    if (args.empty())
        return -1;
    std::vector<std::wstring> wide_args;
    for (const auto& a : args) {
        // _wspawnvp joins its arguments into one command line: quote each one.
        std::wstring quoted = L"\"";
        for (wchar_t c : wide(a)) {
            if (c == L'"')
                quoted += L'\\';
            quoted += c;
        }
        quoted += L"\"";
        wide_args.push_back(quoted);
    }
    // Pointers are taken only once wide_args is complete, since a growing vector may move its
    // strings and leave earlier pointers dangling.
    std::vector<const wchar_t*> argv;
    for (const auto& a : wide_args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);
    const intptr_t status = _wspawnvp(_P_WAIT, wide(args[0]).c_str(), argv.data());
    return status < 0 ? -1 : static_cast<int>(status);
}

#else

int run_program(const std::vector<std::string>& args)
{
    if (args.empty())
        return -1;
    // The pointers lead into args, which outlives the call. The cast is there because the spawn
    // interface takes non-const char pointers.
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp returns the error number itself, so any nonzero value means that no program was
    // started.
    if (posix_spawnp(&pid, args[0].c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    // A signal can interrupt the wait with EINTR; waiting again keeps the exit status from being
    // lost.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    // An exit with code 3 gives 3, while a program ended by a signal has no exit code and gives
    // -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

#endif

bool program_exists(const std::string& name)
{
    const std::string path = get_env("PATH", "");
#if defined(_WIN32)
    const char separator = ';';
    // The empty suffix lets a name that already has its extension match.
    const char* suffixes[] = {".exe", ".bat", ""};
#else
    const char separator = ':';
    const char* suffixes[] = {""};
#endif
    std::size_t start = 0;
    // For "/bin:/usr/bin", of 13 characters, start goes 0, 5, 14, and 14 ends the loop.
    while (start <= path.size()) {
        std::size_t end = path.find(separator, start);
        if (end == std::string::npos)
            end = path.size();
        const std::string dir = path.substr(start, end - start);
        for (const char* suffix : suffixes) {
            std::error_code ec;
            // An error lands in ec and counts as not found, so one unreadable folder does not stop
            // the search.
            if (!dir.empty() && std::filesystem::is_regular_file(fileutil::path_from_utf8(dir + "/" + name + suffix), ec))
                return true;
        }
        start = end + 1;
    }
    return false;
}

} // namespace mxbase::env
