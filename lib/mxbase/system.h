// The few operations that differ between systems. Each system has its own
// source file (system_posix.cpp, system_windows.cpp).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace mxbase::detail {

// Creates `path`, which must not exist yet (never following a link there),
// writes content to it and flushes it to the disk. False on any failure; a
// file created by this call is removed again.
bool write_new_file(const std::filesystem::path& path, const std::string& content);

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
