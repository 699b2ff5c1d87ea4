// Strings of the legacy framework: CString is a value, RString a shared,
// reference-counted text.
#pragma once

#include "kx/export.h"
#include "kx/ptr.h"

#include <string>
#include <utility>

namespace KX {

class KX_API CString : public std::string {
public:
    CString() = default;
    CString(const char* text) : std::string(text != nullptr ? text : "") {}
    CString(std::string text) : std::string(std::move(text)) {}
    const char* c_str() const noexcept { return std::string::c_str(); }
};

class KX_API RString : public RObject {
public:
    explicit RString(CString text) : text_(std::move(text)) {}
    const CString& get() const noexcept { return text_; }

private:
    CString text_;
};

} // namespace KX
