// The few operations that differ between systems. Each system has its own
// source file (system_posix.cpp, system_windows.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <string>
#include <vector>

#include "mxbase/interrupt.h"

namespace mxbase::detail {

// The interrupt watch of interrupt.h: starts catching the signals, and stops
// and deletes the watch.
env::interrupt_watch::state* start_interrupt_watch(std::function<void(int)> on_signal);
void stop_interrupt_watch(env::interrupt_watch::state* watch);

// The output files of output_file.h. `native` is the open file (-1 when
// none); `temporary` its temporary name, empty for a file without a name.
// Creates the file for `target` in its folder, removing what earlier writers
// of the same target left behind.
std::error_code create_output(const std::filesystem::path& target, unsigned mode, std::intptr_t& native,
                              std::filesystem::path& temporary);
std::error_code write_output(std::intptr_t native, uint64_t offset, const void* data, std::size_t size);
// Flushes (when `durable`), names and closes the file; on success native is
// -1 and temporary empty. `step` is set to "write" or "create", the step that
// failed.
std::error_code commit_output(std::intptr_t& native, std::filesystem::path& temporary,
                              const std::filesystem::path& target, bool force, bool durable, const char*& step);
// Closes the file and removes its temporary name.
void discard_output(std::intptr_t& native, std::filesystem::path& temporary);

// The start of the temporary names of a target's output files: short, so
// that the name stays within the system's limit whatever the target's length.
std::string output_temporary_prefix(const std::filesystem::path& target);
// A new temporary name in the target's folder: the prefix and a random part.
std::filesystem::path output_temporary_name(const std::filesystem::path& target);

// Creates `folder` (its parent must exist) private to this user, or checks
// that the existing one is a folder of this user that others cannot enter.
std::error_code make_private_folder(const std::filesystem::path& folder);

// The folder under which this user's private temporary folder is made, and
// its name there ("mxencode" under a per-user folder, "mxencode-<user>"
// under a shared one).
std::filesystem::path user_temporary_root(std::string& folder_name);

// The full path of the running executable, or nullopt.
std::optional<std::filesystem::path> executable_file();

// An environment variable as UTF-8, or nullopt when it is not set.
std::optional<std::string> environment_variable(const std::string& name);

// Sets an environment variable from UTF-8 text; false on failure.
bool set_environment_variable(const std::string& name, const std::string& value);

// The arguments as UTF-8 when argv is the process's own list in a narrower
// encoding (Windows: the ANSI code page; they are then read from the wide
// command line); nullopt when argv is to be taken as it is.
std::optional<std::vector<std::string>> utf8_arguments(int argc, char** argv);

// A number that differs between processes, for names of temporary files.
unsigned long process_id();

} // namespace mxbase::detail
