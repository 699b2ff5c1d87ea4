// A source that reads forward only, as a pipe does: it cannot seek, and it
// counts the bytes it gives (also into a counter the test keeps, when given
// one, since the graph may own the reader).
#pragma once

#include "mxcore/ioutil.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

namespace test_support {

class forward_reader : public mxcore::reader {
public:
    explicit forward_reader(std::string content, std::size_t* given_out = nullptr)
        : reader("io/reader/forward", std::string()), content_(std::move(content)), given_out_(given_out)
    {
        store_url("pipe:forward");
    }
    void set_url(const std::string& url) override { store_url(url); }
    int64_t seek(int64_t, int) override { return -1; }
    std::size_t read(void* dst, std::size_t size) override
    {
        const std::size_t n = std::min(size, content_.size() - position_);
        std::memcpy(dst, content_.data() + position_, n);
        position_ += n;
        given += n;
        if (given_out_)
            *given_out_ += n;
        return n;
    }
    std::size_t given = 0;

private:
    std::string content_;
    std::size_t position_ = 0;
    std::size_t* given_out_;
};

} // namespace test_support
