// Byte streams named by URLs. "file:" URLs and plain paths are files; other
// schemes have no stream.
#pragma once

#include "kx/export.h"
#include "kx/ptr.h"
#include "kx/string.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace KX::CM {

class KX_API RURI {
public:
    explicit RURI(const CString& text) : text_(text) {}
    const CString& getText() const noexcept { return text_; }

private:
    CString text_;
};

class KX_API RStream : public RObject {
public:
    // Open modes.
    static constexpr int mode_write = 1;
    static constexpr int mode_read = 2;
    // Seek origins.
    static constexpr int seek_set = 0;
    static constexpr int seek_current = 1;
    static constexpr int seek_end = 2;

    // A stream for the URL, null when no stream serves its scheme. The two
    // flags are reserved and must be 0.
    static RPtr<RStream> getStream(const RURI& uri, unsigned flags, unsigned options);

    // Opens in `mode` within `timeout_ms`; 0 or a result code.
    virtual int open(int mode, unsigned timeout_ms) = 0;
    // Positions the stream; 0 or a result code.
    virtual int seek(int64_t offset, int origin) = 0;
    // Reads up to `size` bytes; the count read, 0 at the end, -1 on an error.
    virtual int64_t read(void* data, std::size_t size) = 0;
    // The whole size, -1 when unknown.
    virtual int64_t size() const = 0;
    virtual void close() = 0;
    const CString& getURL() const noexcept { return url_; }

protected:
    explicit RStream(CString url) : url_(std::move(url)) {}

private:
    CString url_;
};

using CStreamP = RPtr<RStream>;

} // namespace KX::CM
