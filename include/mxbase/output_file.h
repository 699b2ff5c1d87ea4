// A file that becomes its target only when it is complete. It is written
// beside the target, without a name where the system allows it (Linux:
// O_TMPFILE) and otherwise under a short temporary name that a later open for
// the same target removes once its writer is gone. Committing flushes the file
// to the disk, gives it the target's name and flushes the folder; it never
// replaces an existing file (a dangling symbolic link included) unless forced,
// and never writes through a symbolic link. Errors name the target and give
// the system's reason: "cannot create 'x/y.wav': No such file or directory".
#pragma once

#include "mxbase/export.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace mxbase::fileutil {

class MXBASE_API output_file {
public:
    output_file() = default;
    // Discards the file unless it was committed.
    ~output_file();
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;

    // Creates the file for `target` (UTF-8) in the target's folder. `mode` is
    // the permission of a new file before the umask (POSIX). False, with
    // `error` set, when it cannot be created or the target is a folder.
    bool open(const std::string& target, std::string& error, unsigned mode = 0666);

    // Takes bytes in order; false, with `error` set, when it cannot.
    using stream_sink = std::function<bool(const void* data, std::size_t size, std::string& error)>;
    // Ends the stream; false, with `error` set, when it cannot be completed.
    using stream_end = std::function<bool(std::string& error)>;
    // Writes to a stream (a pipe, standard output) instead of a file: the
    // bytes go out as they are written, so the position may move forward (a
    // gap is sent as zeros) but not back to bytes already written, and commit
    // ends the stream. `name` is the target the errors show.
    void open_stream(const std::string& name, stream_sink sink, stream_end end);
    bool is_stream() const { return bool(sink_); }
    bool is_open() const { return native_ != -1 || sink_; }

    // Writes at the current position and moves it past the bytes written.
    // False, with `error` set, when the system refuses; the file then stays
    // failed and cannot be committed.
    bool write(const void* data, std::size_t size, std::string& error);
    // Moves the position; past the end leaves a gap of zeros when written.
    void seek(uint64_t position) { position_ = position; }
    uint64_t position() const { return position_; }
    // The end of the furthest byte written.
    uint64_t size() const { return size_; }

    // Makes the file the target. Without `force` an existing target is kept
    // and the commit fails; with it the target is replaced and its mode (and
    // owner, where the system permits) are kept. False, with `error` set, when
    // the file failed or cannot become the target; it is then discarded.
    bool commit(bool force, std::string& error);
    // Whether the commit flushes the file and its folder to the disk (the
    // default). A file that is only looked at while the program runs (a
    // drawing rewritten many times a second) need not wait for the disk;
    // it still replaces the target whole.
    void set_durable(bool durable) { durable_ = durable; }
    // Closes and removes the file.
    void discard();

    const std::string& target() const { return target_; }

private:
    bool write_stream(const void* data, std::size_t size, std::string& error);

    std::string target_;
    std::intptr_t native_ = -1;
    std::filesystem::path temporary_; // empty when the file has no name
    uint64_t position_ = 0;
    uint64_t size_ = 0;
    bool failed_ = false;
    stream_sink sink_;
    stream_end end_;
    bool durable_ = true;
};

} // namespace mxbase::fileutil
