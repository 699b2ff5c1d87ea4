/*
 * Implements exceptions that carry a kind, a message and a source position. The derived
 * constructors fix the kind text, and each raise function formats its printf-style arguments and
 * throws its own type.
 */
#include "mxbase/es.h"

#include "mxbase/string.h"

#include <cstdarg>
#include <utility>

namespace mxbase::es {

error::error(std::string kind, std::string message, std::string file, int line)
    : kind_(std::move(kind)), message_(std::move(message)), file_(std::move(file)), line_(line)
{
}

// Gives the short kind, such as "arg", and not the message. The pointer leads into this exception
// and is valid no longer than it.
const char* error::what() const noexcept { return kind_.c_str(); }

arg::arg(std::string message, std::string file, int line)
    : error("arg", std::move(message), std::move(file), line)
{
}

call::call(std::string message, std::string file, int line)
    : error("call", std::move(message), std::move(file), line)
{
}

unsupp::unsupp(std::string message, std::string file, int line)
    : error("unsupp", std::move(message), std::move(file), line)
{
}

uspec::uspec(std::string message, std::string file, int line)
    : error("uspec", std::move(message), std::move(file), line)
{
}

namespace {

// Building a std::string from a null pointer is undefined, so a null path is stored as an empty
// text.
std::string file_or_empty(const char* source_path) { return source_path ? source_path : ""; }

} // namespace

// The throw stands after va_end because it leaves the function, and va_end has to run in the
// function that called va_start. The macro's argument names both the class and the thrown type.
#define MXBASE_DEFINE_RAISE(kind)                                                                  \
    void kind::raise(const char* source_path, int line, const char* format, ...)                  \
    {                                                                                              \
        va_list args;                                                                              \
        va_start(args, format);                                                                    \
        std::string message = string_with_format_v(format, args);                                  \
        va_end(args);                                                                              \
        throw kind(std::move(message), file_or_empty(source_path), line);                          \
    }

MXBASE_DEFINE_RAISE(arg)
MXBASE_DEFINE_RAISE(call)
MXBASE_DEFINE_RAISE(unsupp)
MXBASE_DEFINE_RAISE(uspec)

#undef MXBASE_DEFINE_RAISE

} // namespace mxbase::es
