// The legacy framework's error: a message with the source file and line of
// the raise. what() is "*** ERROR ***: " followed by the reason, which names
// the component concerned.
#pragma once

#include "kx/export.h"
#include "kx/string.h"

#include <exception>

namespace KX {

class KX_API CException : public std::exception {
public:
    CException(const CString& reason, const char* file, int line);
    const char* what() const noexcept override { return message_.c_str(); }
    const CString& getMessage() const noexcept { return message_; }
    const CString& getReason() const noexcept { return reason_; }
    const CString& getFile() const noexcept { return file_; }
    int getLine() const noexcept { return line_; }

private:
    CString reason_;
    CString message_;
    CString file_;
    int line_;
};

} // namespace KX

// Raises a CException at the caller's file and line.
#define KX_THROW(reason) throw ::KX::CException((reason), __FILE__, __LINE__)
