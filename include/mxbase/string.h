// Text helpers: formatted strings, hex, ASCII case, character replacement and
// locale-independent number parsing.
#pragma once

#include "mxbase/es.h"

#include <cstdarg>
#include <cstddef>
#include <map>
#include <string>

namespace mxbase {

// One shared empty string, for functions that return a string by reference.
const std::string& string_empty_string();

// printf into a std::string; the compiler checks the format against the arguments.
std::string string_with_format(const char* format, ...) MXBASE_PRINTF(1, 2);
std::string string_with_format_v(const char* format, va_list args) MXBASE_PRINTF(1, 0);

// Two lowercase hex digits per byte, in the order the bytes are given.
std::string string_encode_hex(const void* data, std::size_t size);
// The value of one hex digit (either case); -1 for any other character.
int hex_digit_value(char c);

// Lowers the ASCII letters A-Z only; every other byte (UTF-8 included) is kept.
std::string to_lowercase(const std::string& text);

namespace strutil {

// Replaces each character found in `table` by its string, in one pass: the
// inserted text is not scanned again.
std::string replace(const std::string& text, const std::map<char, std::string>& table);

} // namespace strutil

namespace conv {

// Parses the whole text as an integer; blanks around it are allowed, a leading
// '+' or '-' too. Base 16 also accepts a "0x" prefix; base 0 reads "0x..." as
// hex and anything else as decimal. Raises es::arg "invalid integer '%s'" for
// anything else, overflow included.
long long string_to_longlong(const std::string& text, int base = 10);

// Parses the whole text as a real with '.' as the decimal point, whatever the
// locale; "inf" and "nan" are accepted. Raises es::arg "invalid number '%s'"
// for anything else, overflow included.
double string_to_double(const std::string& text);

} // namespace conv

} // namespace mxbase
