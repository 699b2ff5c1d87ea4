// Files and the process environment. Every path is UTF-8 text; it becomes a
// std::filesystem::path through path_from_utf8, so names beyond ASCII work on
// every system.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace mxbase {

namespace fileutil {

std::filesystem::path path_from_utf8(const std::string& path);
std::string path_to_utf8(const std::filesystem::path& path);

// The whole file, byte for byte. Raises es::call "cannot read file '%s'".
std::string get_file_content(const std::string& path);

// Replaces the whole file through an output_file (output_file.h), so a reader
// sees the old or the new content, never a part. A symbolic link at the target
// is replaced, never written through; a replaced file keeps its mode, a new
// one gets `mode` less the umask; not `durable`: it is not flushed to the disk
// (output_file::set_durable). Raises es::call "cannot write file '%s'".
void set_file_content(const std::string& path, const std::string& content, unsigned mode = 0666,
                      bool durable = true);

} // namespace fileutil

namespace file {

// The path with every symbolic link followed; a path that does not exist or
// cannot be resolved comes back unchanged.
std::string resolve_alias(const std::string& path);

} // namespace file

namespace env {

// The folder of the running executable, without a trailing separator.
// Raises es::call when the system cannot tell.
std::string get_executable_path();

// The value of an environment variable, or default_value when it is not set.
std::string get_env(const std::string& name, const std::string& default_value = {});

// Sets an environment variable of this process; false when the system refuses
// (an empty name, or one containing '='). Not safe while another thread reads
// the environment: set variables before starting threads.
bool set_env(const std::string& name, const std::string& value);

// The folder for temporary files.
std::string temp_directory();

// A folder for this user's temporary files that others cannot enter:
// "mxencode" under $XDG_RUNTIME_DIR, or "mxencode-<user id>" in the folder for
// temporary files (Windows: "mxencode" there, a folder of the user's own).
// Created (0700) when missing. Raises es::call "cannot use the private folder
// '%s': <reason>" when it cannot be made, or exists as another user's folder
// or one others may enter.
std::string user_temp_directory();

// The arguments of main (the program first) as UTF-8. Windows hands main its
// arguments in the ANSI code page, which cannot hold every file name: there
// they are read again from the wide command line.
std::vector<std::string> get_arguments(int argc, char** argv);

} // namespace env

} // namespace mxbase
