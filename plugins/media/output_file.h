// A file written under a temporary name beside its target and renamed into
// place only when committed, so that a failed or stopped export leaves no
// partial file behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace mxmedia {

class output_file {
public:
    output_file() = default;
    // Removes the temporary file unless it was committed.
    ~output_file();
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;

    // Creates the temporary file for `target` (a UTF-8 path) in the target's
    // folder. False, with `error` set, when it cannot be created.
    bool open(const std::string& target, std::string& error);
    bool is_open() const { return stream_.is_open(); }

    // False once any write failed.
    bool write(const void* data, std::size_t size);
    // Overwrites bytes at `offset` and returns to the end.
    bool write_at(uint64_t offset, const void* data, std::size_t size);
    uint64_t size() const { return size_; }

    // Closes the file and renames it over the target. False, with `error`
    // set, when a write failed or the rename did not succeed; the temporary
    // file is then removed.
    bool commit(std::string& error);
    // Closes and removes the temporary file.
    void discard();

    const std::string& target() const { return target_; }

private:
    std::string target_;
    std::filesystem::path temp_path_;
    std::ofstream stream_;
    uint64_t size_ = 0;
    bool failed_ = false;
};

} // namespace mxmedia
