/*
 * Implements the same system layer on Windows with the wide-character API, converting to and from
 * UTF-8 at the edges. An output is a named file opened without sharing; that both marks it as in
 * use for later writers and forces commit_output and discard_output to close it before they rename
 * or delete it. Console events reach the caller's function through a global pointer to the current
 * watch, guarded by a mutex, so one watch is served at a time. Most failures are returned as
 * system error codes, while the conversions report failure as an empty string.
 */
#if defined(_WIN32)

#include "system.h"

#include <windows.h>

#include <shellapi.h>

#include <mutex>
#include <vector>

namespace mxbase::detail {

namespace {

// Returns an empty string for empty input and also for malformed UTF-8, so a caller for whom empty
// is not valid can treat both as failure.
std::wstring wide_from_utf8(const std::string& text)
{
    if (text.empty())
        return {};
    // The first call only measures. Because the length is passed in, no terminating zero is
    // counted: the two bytes C3 A9 give a size of 1.
    const int size = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                           static_cast<int>(text.size()), nullptr, 0);
    if (size <= 0)
        return {};
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                          wide.data(), size);
    return wide;
}

// Measures and then converts, like wide_from_utf8. With the flags at 0, characters missing from an
// ANSI code page may be replaced instead of causing an error, and utf8_arguments compares against
// exactly that form.
std::string narrow_from_wide(const std::wstring& wide, UINT code_page)
{
    if (wide.empty())
        return {};
    const int size = ::WideCharToMultiByte(code_page, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                           0, nullptr, nullptr);
    if (size <= 0)
        return {};
    std::string text(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(code_page, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                          nullptr, nullptr);
    return text;
}

std::string utf8_from_wide(const std::wstring& wide) { return narrow_from_wide(wide, CP_UTF8); }

// The text as the C runtime's narrow functions (and main's argv) give it.
std::string ansi_from_wide(const std::wstring& wide) { return narrow_from_wide(wide, CP_ACP); }

} // namespace

namespace {

// Must directly follow the failed call, since other API calls may overwrite the thread's last
// error.
std::error_code last_error()
{
    return std::error_code(static_cast<int>(::GetLastError()), std::system_category());
}

HANDLE handle_of(std::intptr_t native) { return reinterpret_cast<HANDLE>(native); }

// Removes the temporary files of `target` whose writer is gone: a writer
// keeps its file open without sharing, so the removal fails while it writes.
void remove_abandoned_outputs(const std::filesystem::path& target)
{
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    const std::string prefix = output_temporary_prefix(target);
    // The prefix is UTF-8; going through u8string keeps the path from reading it in the ANSI code
    // page. The star then matches whatever random part follows.
    const std::filesystem::path pattern = folder / std::filesystem::path(std::u8string(prefix.begin(), prefix.end()) + u8"*");
    WIN32_FIND_DATAW found;
    const HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        // Folders and reparse points, such as symbolic links, are passed over. The result of the
        // deletion is ignored, because failing is the expected outcome for a file still being
        // written.
        if (!(found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
            ::DeleteFileW((folder / found.cFileName).c_str());
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
}

} // namespace

// The mode is not used on this system. The temporary file lies in the target's folder, so the
// commit is a rename within one volume.
std::error_code create_output(const std::filesystem::path& target, unsigned, std::intptr_t& native,
                              std::filesystem::path& temporary)
{
    const DWORD attributes = ::GetFileAttributesW(target.c_str());
    // A link to a folder is let through here, as on POSIX, because the link itself is what has the
    // name.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
        !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return std::make_error_code(std::errc::is_a_directory);
    remove_abandoned_outputs(target);
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::filesystem::path name = output_temporary_name(target);
        // The share mode 0 is what makes remove_abandoned_outputs fail on this file while it is
        // open. CREATE_NEW refuses an existing name, and the loop then tries another, up to 16
        // times.
        const HANDLE file = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_FILE_EXISTS)
            continue;
        if (file == INVALID_HANDLE_VALUE)
            return last_error();
        native = reinterpret_cast<std::intptr_t>(file);
        temporary = name;
        return {};
    }
    return std::make_error_code(std::errc::file_exists);
}

// Writes all of the data or returns an error, in pieces of at most 1 GiB: 2.5 GiB takes at least
// three calls.
std::error_code write_output(std::intptr_t native, uint64_t offset, const void* data, std::size_t size)
{
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        // WriteFile takes at most 4 GiB - 1 at a time.
        const DWORD chunk = static_cast<DWORD>(size < (1u << 30) ? size : (1u << 30));
        // The handle was opened for synchronous use, so WriteFile still waits for the end; the
        // structure only supplies the position. Offset 0x100000005 is split into a high part of 1
        // and a low part of 5.
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD written = 0;
        if (!::WriteFile(handle_of(native), bytes, chunk, &written, &at))
            return last_error();
        // Stops a write that makes no progress from repeating for ever.
        if (written == 0)
            return std::make_error_code(std::errc::no_space_on_device);
        bytes += written;
        size -= written;
        offset += written;
    }
    return {};
}

// Flushes, closes and then renames, in that order. When the rename fails, native is already -1 but
// temporary is still set, so discard_output only has the file left to delete.
std::error_code commit_output(std::intptr_t& native, std::filesystem::path& temporary,
                              const std::filesystem::path& target, bool force, bool durable, const char*& step)
{
    step = "write";
    if (durable && !::FlushFileBuffers(handle_of(native)))
        return last_error();
    // The handle allows no sharing, so the rename would fail while it is open.
    const bool closed = ::CloseHandle(handle_of(native)) != 0;
    // Cleared even when closing failed, so that the handle is not closed a second time.
    native = -1;
    if (!closed)
        return last_error();
    step = "create";
    // Without MOVEFILE_REPLACE_EXISTING an existing target is kept.
    const DWORD flags = (durable ? MOVEFILE_WRITE_THROUGH : 0) | (force ? MOVEFILE_REPLACE_EXISTING : 0);
    // Read before the move, because afterwards the old file and its attributes are gone.
    const DWORD replaced = force ? ::GetFileAttributesW(target.c_str()) : INVALID_FILE_ATTRIBUTES;
    if (!::MoveFileExW(temporary.c_str(), target.c_str(), flags)) {
        // Saved at once, before another call can change it.
        const DWORD error = ::GetLastError();
        // The same words as on every other system for the one refusal a
        // caller tells apart.
        if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
            return std::make_error_code(std::errc::file_exists);
        return std::error_code(static_cast<int>(error), std::system_category());
    }
    temporary.clear();
    // A replaced read-only file stays read-only.
    if (replaced != INVALID_FILE_ATTRIBUTES && (replaced & FILE_ATTRIBUTE_READONLY))
        ::SetFileAttributesW(target.c_str(), ::GetFileAttributesW(target.c_str()) | FILE_ATTRIBUTE_READONLY);
    return {};
}

// Closes before deleting, the reverse of the POSIX order, because an open file without sharing
// cannot be deleted. After a successful commit it does nothing.
void discard_output(std::intptr_t& native, std::filesystem::path& temporary)
{
    if (native != -1)
        ::CloseHandle(handle_of(native));
    if (!temporary.empty())
        ::DeleteFileW(temporary.c_str());
    native = -1;
    temporary.clear();
}

std::error_code make_private_folder(const std::filesystem::path& folder)
{
    // The temporary folder on Windows is the user's own.
    if (!::CreateDirectoryW(folder.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
        return last_error();
    const DWORD attributes = ::GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return last_error();
    // An existing name is accepted only if it is a real folder; a junction or symbolic link to one
    // is refused.
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return std::make_error_code(std::errc::not_a_directory);
    return {};
}

std::filesystem::path user_temporary_root(std::string& folder_name)
{
    folder_name = "mxencode";
    std::error_code ec;
    // On error this is an empty path, which the caller has to check for.
    return std::filesystem::temp_directory_path(ec);
}

std::optional<std::filesystem::path> executable_file()
{
    // The buffer grows until the whole path fits (paths may exceed MAX_PATH).
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD size = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (size == 0)
            return std::nullopt;
        // A path that does not fit is cut and the buffer's full size is returned, so only a
        // smaller result is known to be whole.
        if (size < buffer.size())
            return std::filesystem::path(std::wstring(buffer.data(), size));
        // Doubling from 260 goes 520, 1040 and so on to 33280, the first size past this limit; a
        // path that does not fit even then gives nullopt.
        if (buffer.size() >= 32768)
            return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
}

// An empty name, or one that is not valid UTF-8, counts as a variable that is not set.
std::optional<std::string> environment_variable(const std::string& name)
{
    const std::wstring wide_name = wide_from_utf8(name);
    if (wide_name.empty())
        return std::nullopt;
    std::vector<wchar_t> buffer(256);
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        // The result has two meanings: the length without the zero when the value fits, or else
        // the size needed with it. A value of 300 characters first gives 301, and after the resize
        // 300. It is a loop because another thread may lengthen the value between two calls.
        const DWORD size =
            ::GetEnvironmentVariableW(wide_name.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
        if (size == 0) {
            // An empty value is still a value; a missing variable is not.
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND)
                return std::nullopt;
            return std::string();
        }
        if (size < buffer.size())
            return utf8_from_wide(std::wstring(buffer.data(), size));
        buffer.resize(size); // size counts the terminating zero here
    }
}

bool set_environment_variable(const std::string& name, const std::string& value)
{
    const std::wstring wide_name = wide_from_utf8(name);
    if (wide_name.empty())
        return false;
    // An empty value must stay a value: SetEnvironmentVariableW with null would remove the variable.
    const std::wstring wide_value = wide_from_utf8(value);
    return ::SetEnvironmentVariableW(wide_name.c_str(), wide_value.c_str()) != 0;
}

// Returns either the complete UTF-8 list or nullopt, never a partial list.
std::optional<std::vector<std::string>> utf8_arguments(int argc, char** argv)
{
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!wide)
        return std::nullopt;
    // Only main's own argv is replaced: each argument must be the ANSI form of
    // the wide one (a program may pass a list of its own making).
    std::optional<std::vector<std::string>> arguments;
    // A different number of arguments already shows that argv is not the process's own list.
    if (count == argc) {
        arguments.emplace();
        for (int i = 0; i < count && arguments; ++i) {
            const std::wstring argument = wide[i];
            // The first mismatch resets the list, which also ends the loop through its condition.
            if (ansi_from_wide(argument) == argv[i])
                arguments->push_back(utf8_from_wide(argument));
            else
                arguments.reset();
        }
    }
    ::LocalFree(wide);
    return arguments;
}

} // namespace mxbase::detail

// Holds the caller's function for console_event, which has no parameter through which it could be
// passed.
struct mxbase::env::interrupt_watch::state {
    std::function<void(int)> on_signal;
};

namespace mxbase::detail {

namespace {

// Guards current_watch and is held during the callback too, so a watch cannot be deleted while its
// function runs. For the same reason on_signal must not start or stop a watch: the mutex is not
// recursive and would be locked twice.
std::mutex watch_lock;
env::interrupt_watch::state* current_watch = nullptr;

// Runs on a thread the system starts for the event.
BOOL WINAPI console_event(DWORD event)
{
    std::lock_guard<std::mutex> hold(watch_lock);
    // FALSE passes the event on to the next handler, in the end the system's default one.
    if (!current_watch)
        return FALSE;
    // Ctrl+C is reported as 2; Ctrl+Break and the close, logoff and shutdown events are all
    // reported as 15.
    current_watch->on_signal(event == CTRL_C_EVENT ? 2 /* SIGINT */ : 15 /* SIGTERM */);
    // TRUE marks the event as handled, so Ctrl+C does not end the process by default and the
    // callback decides what happens.
    return TRUE;
}

} // namespace

// The watch is published before the handler is registered, so the first event already finds it.
env::interrupt_watch::state* start_interrupt_watch(std::function<void(int)> on_signal)
{
    auto watch = std::make_unique<env::interrupt_watch::state>();
    watch->on_signal = std::move(on_signal);
    {
        std::lock_guard<std::mutex> hold(watch_lock);
        current_watch = watch.get();
    }
    ::SetConsoleCtrlHandler(console_event, TRUE);
    return watch.release();
}

void stop_interrupt_watch(env::interrupt_watch::state* watch)
{
    ::SetConsoleCtrlHandler(console_event, FALSE);
    {
        std::lock_guard<std::mutex> hold(watch_lock);
        // Taking the lock waits for a callback in progress, and events after this find no watch.
        // Only then can the watch be deleted.
        current_watch = nullptr;
    }
    delete watch;
}

unsigned long process_id() { return static_cast<unsigned long>(::GetCurrentProcessId()); }

} // namespace mxbase::detail

#endif
