/*
 * Provides printf-style formatting, hex digits, ASCII lowercasing, character replacement and
 * strict number parsing. Letters, digits and blanks are compared by character code, so the locale
 * plays no part in those tests. The number parsers trim blanks, deal with signs and prefixes that
 * std::from_chars does not take, and then require it to consume all that is left. Text that does
 * not fit, overflow included, throws es::arg with the original text.
 */
#include "mxbase/string.h"

#include <charconv>
#include <limits>
#include <cstdio>
#include <string_view>
#include <system_error>

namespace {
// Where this file's reports and errors say they come from.
const char* const source_path = "lib/mxbase/string";
} // namespace

namespace mxbase {

const std::string& string_empty_string()
{
    // A static object, so the returned reference stays valid after the call.
    static const std::string empty;
    return empty;
}

std::string string_with_format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = string_with_format_v(format, args);
    va_end(args);
    return text;
}

std::string string_with_format_v(const char* format, va_list args)
{
    if (!format)
        return {};
    va_list sizing;
    // vsnprintf uses up the list it is given, so the sizing pass runs on a copy and args remains
    // for the second pass.
    va_copy(sizing, args);
    const int size = std::vsnprintf(nullptr, 0, format, sizing);
    va_end(sizing);
    // Zero means an empty result and a negative value a formatting error; both give an empty
    // string. The size leaves out the terminator: "%d" with 42 gives 2.
    if (size <= 0)
        return {};
    std::string text(static_cast<std::size_t>(size), '\0');
    // The string's buffer holds size + 1 characters, the terminator included.
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    return text;
}

int hex_digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // -1 marks a character that is no hex digit; percent_unescape tests for it.
    return -1;
}

std::string string_encode_hex(const void* data, std::size_t size)
{
    static const char digits[] = "0123456789abcdef";
    // Unsigned bytes keep the table index between 0 and 15; 0xAB gives "ab".
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::string text;
    text.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0f]);
    }
    return text;
}

std::string to_lowercase(const std::string& text)
{
    std::string lowered = text;
    // Bytes of UTF-8 letters beyond ASCII are all above 0x7F and pass through unchanged.
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lowered;
}

namespace strutil {

std::string replace(const std::string& text, const std::map<char, std::string>& table)
{
    std::string replaced;
    replaced.reserve(text.size());
    // Inserted text is not looked up again: a table of 'a' to "b" and 'b' to "c" turns "a" into
    // "b".
    for (char c : text) {
        auto it = table.find(c);
        if (it == table.end())
            replaced.push_back(c);
        else
            replaced += it->second;
    }
    return replaced;
}

} // namespace strutil

namespace conv {

namespace {

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trimmed(const std::string& text)
{
    std::string_view view(text);
    while (!view.empty() && is_blank(view.front()))
        view.remove_prefix(1);
    while (!view.empty() && is_blank(view.back()))
        view.remove_suffix(1);
    return view;
}

bool has_hex_prefix(std::string_view digits)
{
    // A bare "0x" does not count as a prefix; string_to_longlong then fails on the 'x'.
    return digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
}

} // namespace

long long string_to_longlong(const std::string& text, int base)
{
    std::string_view view = trimmed(text);
    bool negative = false;
    // The sign comes off before the prefix test, so "-0x1F" in base 16 or 0 gives -31.
    if (!view.empty() && (view.front() == '+' || view.front() == '-')) {
        negative = view.front() == '-';
        view.remove_prefix(1);
    }
    // Base 0 picks 16 after "0x" and 10 otherwise. A leading zero does not mean octal, so "010"
    // gives 10.
    if ((base == 16 || base == 0) && has_hex_prefix(view)) {
        view.remove_prefix(2);
        base = 16;
    } else if (base == 0) {
        base = 10;
    }
    // from_chars requires a base from 2 to 36, so this test must come first. A second sign, as in
    // "+-5", is refused here too.
    if (view.empty() || base < 2 || base > 36 || view.front() == '+' || view.front() == '-')
        es::arg::raise(source_path, __LINE__, "invalid integer '%s'", text.c_str());

    // Parse the magnitude unsigned so that the most negative value still fits.
    unsigned long long magnitude = 0;
    auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), magnitude, base);
    // The limit is 9223372036854775807, or one more for a negative number.
    const unsigned long long limit =
        negative ? 1ULL + static_cast<unsigned long long>(std::numeric_limits<long long>::max())
                 : static_cast<unsigned long long>(std::numeric_limits<long long>::max());
    // Parsing must reach the last character, so "12ab" fails in base 10 instead of giving 12.
    if (ec != std::errc() || end != view.data() + view.size() || magnitude > limit)
        es::arg::raise(source_path, __LINE__, "invalid integer '%s'", text.c_str());
    if (!negative)
        return static_cast<long long>(magnitude);
    // The magnitude 2^63 has no positive long long to negate, so the smallest value is returned
    // directly.
    return magnitude == limit ? std::numeric_limits<long long>::min()
                              : -static_cast<long long>(magnitude);
}

double string_to_double(const std::string& text)
{
    std::string_view view = trimmed(text);
    // from_chars takes no leading '+'; the sign is kept for the rest.
    if (!view.empty() && view.front() == '+') {
        view.remove_prefix(1);
        if (!view.empty() && view.front() == '-')
            es::arg::raise(source_path, __LINE__, "invalid number '%s'", text.c_str());
    }
    // Refuses blank text, a lone "+" and a doubled sign such as "++1".
    if (view.empty() || view.front() == '+')
        es::arg::raise(source_path, __LINE__, "invalid number '%s'", text.c_str());
    double value = 0;
    // from_chars ignores the locale, so the decimal point is '.'; " 1.5e3 " gives 1500.
    auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), value);
    // A value out of range, such as "1e999", sets ec and is refused rather than becoming infinity.
    if (ec != std::errc() || end != view.data() + view.size())
        es::arg::raise(source_path, __LINE__, "invalid number '%s'", text.c_str());
    return value;
}

} // namespace conv

} // namespace mxbase
