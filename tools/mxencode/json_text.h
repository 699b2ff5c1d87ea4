// Text as a JSON string: quotes, backslashes and control characters escaped;
// other bytes (the UTF-8 of names and tags) pass as they are.
#pragma once

#include <string>

#include "mxbase/string.h"

namespace mxencode_tool {

inline std::string json_string(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20)
                out += mxbase::string_with_format("\\u%04x", unsigned(static_cast<unsigned char>(c)));
            else
                out += c;
        }
    }
    return out + "\"";
}

} // namespace mxencode_tool
