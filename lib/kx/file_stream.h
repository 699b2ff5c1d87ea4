// The stream of a local file ("file:" URLs and plain paths).
#pragma once

#include "kx/stream.h"

#include <cstdio>

namespace KX::CM {

class file_stream : public RStream {
public:
    file_stream(CString url, CString path) : RStream(std::move(url)), path_(std::move(path)) {}
    ~file_stream() override;
    int open(int mode, unsigned timeout_ms) override;
    int seek(int64_t offset, int origin) override;
    int64_t read(void* data, std::size_t size) override;
    int64_t size() const override;
    void close() override;

private:
    CString path_;
    std::FILE* file_ = nullptr;
    int64_t size_ = -1;
};

} // namespace KX::CM
