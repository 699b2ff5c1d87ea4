// The system side of plugin modules: where they live, what identifies a
// module's file, and loading one.
#pragma once

#include <cstdint>
#include <string>

namespace mxcore::module_library {

// Whether `name` may name a module: letters, digits, '-' and '_'.
bool valid_name(const std::string& name);

// The file name suffix of a module: ".so" or ".dll".
const char* file_suffix();

// What tells one build of a module's file from another: its resolved path,
// size and modification time (nanoseconds since the system's epoch).
struct file_identity {
    std::string path;
    uint64_t size = 0;
    int64_t modified = 0;
    bool operator==(const file_identity&) const = default;
};

// The identity of module `name` in `folder`. False, with `reason` set, when
// the file is missing, is not a regular file or resolves (through links) to
// a place outside the folder.
bool identify(const std::string& folder, const std::string& name, file_identity& identity, std::string& reason);

// Loads the library at `path` (never unloaded: its plugins' code must stay)
// and returns the address of `symbol`; null with `reason` set when it cannot.
// The library's own dependencies are found as the system finds a program's.
void* load(const std::string& path, std::string& reason);
void* find_symbol(void* library, const char* symbol, std::string& reason);

} // namespace mxcore::module_library
