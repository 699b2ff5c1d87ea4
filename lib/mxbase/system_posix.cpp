/*
 * Implements the system layer on POSIX: output files that get their final name only at the end, a
 * private folder, environment and process queries, and a thread that waits for signals. An output
 * goes through create_output, then write_output calls, then commit_output or discard_output, while
 * the caller carries the descriptor and the temporary name between them. An open descriptor with
 * an empty temporary name means a file that has no name yet, and the two link functions branch on
 * that. The signal watch changes the signal mask of the thread that starts it, so it should be
 * stopped on that same thread.
 */
#if !defined(_WIN32)

#include "system.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <dirent.h>
#include <pthread.h>
#include <thread>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mxbase::detail {

namespace {

// Reads errno, so it must directly follow the failed call, before another call can change the
// value. The generic category lets callers compare the result with std::errc values.
std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

std::filesystem::path folder_of(const std::filesystem::path& target)
{
    // A bare name such as "out.bin" has an empty parent, which the system calls would refuse, so
    // it becomes ".".
    return target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
}

// Removes the temporary files of `target` whose writer is gone: a writer
// holds a lock on its file for as long as it has it open.
void remove_abandoned_outputs(const std::filesystem::path& target)
{
    const std::filesystem::path folder = folder_of(target);
    const std::string prefix = output_temporary_prefix(target);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        // With start position 0, rfind can match only at the front, so this is a starts-with test.
        if (std::string(entry->d_name).rfind(prefix, 0) != 0)
            continue;
        const std::filesystem::path path = folder / entry->d_name;
        // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps a pipe of that name from
        // blocking the open until a writer comes.
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st {};
        // A file is removed only when it is a regular file of this user and its lock is free.
        // flock belongs to the open file and not to the process, so an output being written by
        // this same process is kept too.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlink(path.c_str());
        ::close(fd);
    }
    ::closedir(dir);
}

// Gives the file the target's name only when the name is free.
int link_without_replacing(int fd, const std::filesystem::path& temporary, const std::filesystem::path& target)
{
    // A file without a name is reached through its descriptor's entry in /proc. linkat fails with
    // EEXIST when the target exists, which gives the no-replace rule directly.
    if (temporary.empty()) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW);
    }
#if defined(__linux__) && defined(RENAME_NOREPLACE)
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    // EINVAL and ENOSYS mean that the file system or kernel lacks this kind of rename, so link and
    // unlink are tried instead. Other errors, EEXIST among them, are final.
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
#endif
    if (::link(temporary.c_str(), target.c_str()) != 0)
        return -1;
    ::unlink(temporary.c_str());
    return 0;
}

// Gives the file the target's name, replacing what has it (a symbolic link
// itself, never what it points to).
int link_replacing(int fd, std::filesystem::path& temporary, const std::filesystem::path& target)
{
    if (temporary.empty()) {
        // A name first, then the rename replaces the target in one step.
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        for (int attempt = 0; attempt < 16; ++attempt) {
            const std::filesystem::path name = output_temporary_name(target);
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                // Recorded before the rename, so that discard_output can still remove this name if
                // the rename fails.
                temporary = name;
                break;
            }
            if (errno != EEXIST)
                return -1;
        }
        if (temporary.empty())
            return -1;
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0)
        return -1;
    temporary.clear();
    return 0;
}

} // namespace

// Prefers a file without a name, which vanishes by itself if the process ends early. Where that is
// not supported it makes a locked file with a temporary name in the target's folder, so that the
// later rename stays within one file system. On failure native is left as it was.
std::error_code create_output(const std::filesystem::path& target, unsigned mode, std::intptr_t& native,
                              std::filesystem::path& temporary)
{
    struct stat st {};
    // lstat looks at the name itself, so a symbolic link to a folder is not refused here; a forced
    // commit replaces the link.
    if (::lstat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return std::make_error_code(std::errc::is_a_directory);
    const std::filesystem::path folder = folder_of(target);
    temporary.clear();
    int fd = -1;
#if defined(O_TMPFILE)
    // O_EXCL is left out on purpose: with O_TMPFILE it would forbid giving the file a name later.
    fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd >= 0) {
        native = fd;
        return {};
    }
    // Only a folder or system without unnamed files takes a named one.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return last_error();
#endif
    remove_abandoned_outputs(target);
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::filesystem::path name = output_temporary_name(target);
        // O_EXCL makes an existing name fail with EEXIST, and the loop then draws another random
        // name, up to 16 times.
        fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            return last_error();
        // The lock tells later writers that this file is still being written.
        ::flock(fd, LOCK_EX | LOCK_NB);
        native = fd;
        temporary = name;
        return {};
    }
    return std::make_error_code(std::errc::file_exists);
}

// Writes all of the data or returns an error. pwrite takes the position as an argument and leaves
// the file's own position alone, so blocks may be written in any order. A size of 0 succeeds
// without a call.
std::error_code write_output(std::intptr_t native, uint64_t offset, const void* data, std::size_t size)
{
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::pwrite(static_cast<int>(native), bytes, size, static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return last_error();
        // Without this check a write that makes no progress would repeat for ever.
        if (written == 0)
            return std::make_error_code(std::errc::no_space_on_device);
        // After a short write the rest follows: if 60 of 100 bytes went out at offset 0, the next
        // call writes 40 at offset 60.
        bytes += written;
        size -= static_cast<std::size_t>(written);
        offset += static_cast<uint64_t>(written);
    }
    return {};
}

// On failure before the file has its name, native and temporary stay set, so the caller can still
// pass them to discard_output. `step` is set ahead of each stage, so an early return reports the
// stage that was running.
std::error_code commit_output(std::intptr_t& native, std::filesystem::path& temporary,
                              const std::filesystem::path& target, bool force, bool durable, const char*& step)
{
    const int fd = static_cast<int>(native);
    step = "write";
    // The data must reach the disk before the name does; otherwise a crash could leave the
    // target's name on incomplete contents.
    if (durable && ::fsync(fd) != 0)
        return last_error();
    step = "create";
    struct stat old {};
    // Done before the file gets its name, so the target never appears with the wrong mode. A link
    // or other special file at the target passes nothing on.
    if (force && ::lstat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        // The replaced file's owner (where permitted) and then its mode: a
        // change of owner clears the set-id bits.
        if (::fchown(fd, old.st_uid, old.st_gid) != 0)
            (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
        ::fchmod(fd, old.st_mode & 07777);
    }
    if ((force ? link_replacing(fd, temporary, target) : link_without_replacing(fd, temporary, target)) != 0)
        return last_error();
    // link_without_replacing leaves the name set, so it is cleared here for both paths.
    temporary.clear();
    native = -1;
    ::close(fd);
    if (!durable)
        return {};
    // The new name is durable once its folder is.
    const int dir = ::open(folder_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The file already has its name at this point, so a folder that cannot be opened does not turn
    // the commit into a failure.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

// After a successful commit both values are already reset, so calling this again does nothing.
void discard_output(std::intptr_t& native, std::filesystem::path& temporary)
{
    if (!temporary.empty())
        ::unlink(temporary.c_str());
    if (native != -1)
        ::close(static_cast<int>(native));
    native = -1;
    temporary.clear();
}

// Tries to create first and then checks whatever has the name, so a new folder and an existing one
// pass the same tests. lstat makes a symbolic link fail as "not a directory".
std::error_code make_private_folder(const std::filesystem::path& folder)
{
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return last_error();
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0)
        return last_error();
    if (!S_ISDIR(st.st_mode))
        return std::make_error_code(std::errc::not_a_directory);
    // The mask 0077 covers all group and other bits: 0700 passes, while 0750 leaves 0050 and is
    // refused.
    if (st.st_uid != ::geteuid() || (st.st_mode & 0077) != 0)
        return std::make_error_code(std::errc::permission_denied);
    return {};
}

std::filesystem::path user_temporary_root(std::string& folder_name)
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // Only an absolute path is accepted; otherwise the shared folder is used, with the user's
    // number in the name to keep users apart.
    if (runtime && runtime[0] == '/') {
        folder_name = "mxencode";
        return runtime;
    }
    folder_name = "mxencode-" + std::to_string(static_cast<unsigned long>(::geteuid()));
    std::error_code ec;
    // On error this returns an empty path, which the caller has to check for.
    return std::filesystem::temp_directory_path(ec);
}

std::optional<std::filesystem::path> executable_file()
{
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty())
        return std::nullopt;
    return exe;
}

std::optional<std::string> environment_variable(const std::string& name)
{
    const char* value = std::getenv(name.c_str());
    if (!value)
        return std::nullopt;
    // Copied at once, because a later change of the environment may invalidate the pointer from
    // getenv.
    return std::string(value);
}

bool set_environment_variable(const std::string& name, const std::string& value)
{
    return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

std::optional<std::vector<std::string>> utf8_arguments(int, char**) { return std::nullopt; }

} // namespace mxbase::detail

// Shared between the waiter thread and the thread that stops it. The waiter reads it through a
// plain pointer, so it must be joined before this is deleted.
struct mxbase::env::interrupt_watch::state {
    sigset_t signals{};
    sigset_t previous{};
    std::thread waiter;
    std::atomic<bool> stopping{false};
};

namespace mxbase::detail {

// The signals are blocked before the waiter starts, so the waiter inherits the mask, as do threads
// started later. A thread already running with these signals unblocked could still receive them in
// the usual way. on_signal runs as ordinary code on the waiter, not inside a signal handler.
env::interrupt_watch::state* start_interrupt_watch(std::function<void(int)> on_signal)
{
    auto watch = std::make_unique<env::interrupt_watch::state>();
    sigemptyset(&watch->signals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&watch->signals, signal);
    // Blocked, the signals stay pending until the waiter takes them.
    pthread_sigmask(SIG_BLOCK, &watch->signals, &watch->previous);
    env::interrupt_watch::state* self = watch.get();
    watch->waiter = std::thread([self, on_signal = std::move(on_signal)] {
        for (;;) {
            int signal = 0;
            if (sigwait(&self->signals, &signal) != 0)
                continue;
            // Tested before the callback, so the signal that ends the watch is not reported.
            if (self->stopping.load())
                return;
            on_signal(signal);
        }
    });
    return watch.release();
}

// The flag is set before the wake-up signal, or the waiter could report that signal and go on
// waiting. It must not be called from on_signal, since the waiter would then join itself.
void stop_interrupt_watch(env::interrupt_watch::state* watch)
{
    watch->stopping.store(true);
    // Wakes the waiter with a signal it takes as the end.
    pthread_kill(watch->waiter.native_handle(), SIGHUP);
    watch->waiter.join();
    // Restored only after the join, and only for the calling thread.
    pthread_sigmask(SIG_SETMASK, &watch->previous, nullptr);
    delete watch;
}

unsigned long process_id() { return static_cast<unsigned long>(::getpid()); }

} // namespace mxbase::detail

#endif
