#include "standard_streams.h"

#include "mxcore/ioutil.h"

#include <cstdio>
#include <mutex>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace mxencode_tool {

namespace {

// Media bytes pass unchanged (Windows translates line ends in text mode).
void binary_mode(std::FILE* stream)
{
#ifdef _WIN32
    _setmode(_fileno(stream), _O_BINARY);
#else
    (void)stream;
#endif
}

// Standard input, read as it comes: no size, no seeking (the importers read
// it through a replay reader).
class standard_input_reader : public mxcore::reader {
public:
    standard_input_reader() : mxcore::reader("mxencode/reader/stdin", "stdin") {}

    void set_url(const std::string& url) override
    {
        store_url(url);
        set_url_properties(url);
    }
    // Not even "where am I": that is how a replay reader tells a pipe.
    int64_t seek(int64_t, int) override { return -1; }
    std::size_t read(void* dst, std::size_t size) override { return std::fread(dst, 1, size, stdin); }
};

class standard_output_writer : public mxcore::writer {
public:
    standard_output_writer() : mxcore::writer("mxencode/writer/stdout", "stdout") {}

    void set_url(const std::string& url) override
    {
        store_url(url);
        set_url_properties(url);
    }
    bool write(const void* src, std::size_t size) override { return std::fwrite(src, 1, size, stdout) == size; }
    bool close() override { return std::fflush(stdout) == 0 && !std::ferror(stdout); }
};

} // namespace

void register_standard_streams()
{
    static std::once_flag once;
    std::call_once(once, [] {
        binary_mode(stdin);
        binary_mode(stdout);
        mxcore::ioutil::scheme_handlers input;
        input.make_reader = [] { return mxbase::ptr_refcount<mxcore::reader>(new standard_input_reader); };
        mxcore::ioutil::register_scheme("stdin", input);
        mxcore::ioutil::scheme_handlers output;
        output.make_writer = [] { return mxbase::ptr_refcount<mxcore::writer>(new standard_output_writer); };
        mxcore::ioutil::register_scheme("stdout", output);
    });
}

std::string input_url(const std::string& input)
{
    return input == standard_stream_name ? standard_input_url : input;
}

std::string output_url(const std::string& output)
{
    return output == standard_stream_name ? standard_output_url : output;
}

} // namespace mxencode_tool
