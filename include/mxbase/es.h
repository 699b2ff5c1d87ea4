// Raised errors. Every failure of the framework and the library is raised as
// one of the four kinds below; each carries its formatted message and the
// source path and line of the raise.
//
// The format is a printf format checked by the compiler. Text that comes from
// outside (a caught message, a URL, a file name) is only ever passed as an
// argument: raise(source_path, __LINE__, "%s", text.c_str()), where every
// file names itself once as `source_path`: its path in the source tree without
// the extension ("lib/mxcore/property"), as its reports do.
#pragma once

#include "mxbase/export.h"

#include <exception>
#include <string>

// gnu_printf, not printf: on MinGW "printf" checks against the Microsoft
// runtime's formats (no %zu), while the formatting uses MinGW's C99 functions.
// Clang knows no gnu_printf; its printf check accepts the C99 formats.
#if defined(__clang__)
#define MXBASE_PRINTF(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))
#elif defined(__GNUC__)
#define MXBASE_PRINTF(fmt_index, first_arg) __attribute__((format(gnu_printf, fmt_index, first_arg)))
#else
#define MXBASE_PRINTF(fmt_index, first_arg)
#endif

namespace mxbase::es {

class MXBASE_API error : public std::exception {
public:
    error(std::string kind, std::string message, std::string file, int line);
    // The kind's name: "arg", "call", "unsupp" or "uspec".
    const char* what() const noexcept override;
    const std::string& kind() const noexcept { return kind_; }
    const std::string& message() const noexcept { return message_; }
    const std::string& file() const noexcept { return file_; }
    int line() const noexcept { return line_; }

private:
    std::string kind_;
    std::string message_;
    std::string file_;
    int line_;
};

// A bad argument or a failed lookup.
class MXBASE_API arg : public error {
public:
    arg(std::string message, std::string file, int line);
    [[noreturn]] static void raise(const char* source_path, int line, const char* format, ...)
        MXBASE_PRINTF(3, 4);
};

// A call that failed or timed out.
class MXBASE_API call : public error {
public:
    call(std::string message, std::string file, int line);
    [[noreturn]] static void raise(const char* source_path, int line, const char* format, ...)
        MXBASE_PRINTF(3, 4);
};

// Something that is not supported.
class MXBASE_API unsupp : public error {
public:
    unsupp(std::string message, std::string file, int line);
    [[noreturn]] static void raise(const char* source_path, int line, const char* format, ...)
        MXBASE_PRINTF(3, 4);
};

// A state the caller did not specify or may not reach (duplicates, misuse).
class MXBASE_API uspec : public error {
public:
    uspec(std::string message, std::string file, int line);
    [[noreturn]] static void raise(const char* source_path, int line, const char* format, ...)
        MXBASE_PRINTF(3, 4);
};

} // namespace mxbase::es
