/*
 * Replaces chosen characters by percent codes and reads them back; both directions need the same
 * special set for a text to survive the round trip.
 */
#include "escape.h"
#include "mxbase/string.h"

namespace mxbase::detail {

std::string percent_escape(std::string_view text, std::string_view special)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        if (special.find(c) == std::string_view::npos) {
            escaped.push_back(c);
        } else {
            // char may be signed, and a byte above 0x7F would then give a negative index into
            // digits. '#' is 0x23 and becomes "%23".
            const auto byte = static_cast<unsigned char>(c);
            escaped.push_back('%');
            escaped.push_back(digits[byte >> 4]);
            escaped.push_back(digits[byte & 0x0f]);
        }
    }
    return escaped;
}

std::string percent_unescape(std::string_view text, std::string_view special)
{
    std::string plain;
    plain.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Two characters must follow the '%', so a cut-off "%2" at the end is copied unchanged.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = mxbase::hex_digit_value(text[i + 1]);
            const int low = mxbase::hex_digit_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                const char byte = static_cast<char>(high * 16 + low);
                if (special.empty() || special.find(byte) != std::string_view::npos) {
                    plain.push_back(byte);
                    // Skips the two digits, while the loop's own step passes the '%'. Decoded
                    // bytes are not read again: "%2523" gives "%23".
                    i += 2;
                    continue;
                }
            }
        }
        plain.push_back(text[i]);
    }
    return plain;
}

} // namespace mxbase::detail
