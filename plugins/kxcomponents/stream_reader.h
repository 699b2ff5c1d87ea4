// Buffered reading of a legacy stream for the native importers: exact reads,
// lines, and reads at an offset.
#pragma once

#include "kx/stream.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kxcomponents {

class stream_reader {
public:
    explicit stream_reader(KX::CM::CStreamP stream) : stream_(std::move(stream)) {}
    // Positions the stream; false when it refuses.
    bool seek(uint64_t offset);
    // Reads exactly `size` bytes; false at the end or on an error.
    bool read_exact(void* data, std::size_t size);
    // Reads up to `size` bytes; the count read.
    std::size_t read_some(void* data, std::size_t size);
    // A line without its '\n', at most `limit` bytes; false at the end or when too long.
    bool read_line(std::string& line, std::size_t limit);
    int64_t size() const { return stream_ ? stream_->size() : -1; }

private:
    bool fill();

    KX::CM::CStreamP stream_;
    std::vector<uint8_t> buffer_;
    std::size_t at_ = 0;
};

} // namespace kxcomponents
