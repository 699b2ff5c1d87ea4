// Percent escapes of selected characters, shared by egid, port and URL texts.
#pragma once

#include <string>
#include <string_view>

namespace mxbase::detail {

// Writes each character of `special` found in text as '%' and two uppercase
// hex digits. `special` must hold '%' so that the escapes read back.
std::string percent_escape(std::string_view text, std::string_view special);

// Decodes "%XX" (either case of hex digit) when XX is a byte of `special`, or
// any byte when `special` is empty. Malformed or other escapes stay as they are.
std::string percent_unescape(std::string_view text, std::string_view special = {});

} // namespace mxbase::detail
