// The text form of property sets: the writer and the reader of one format
// (see properties_text.h).
#include "mxcore/properties_text.h"

#include "mxbase/es.h"
#include "mxbase/string.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <system_error>
#include <vector>

namespace mxcore {

namespace {

// Passed as the origin of each error this code raises, together with the line.
const char* const source_path = "lib/mxcore/properties_text";
constexpr char hex_digits[] = "0123456789abcdef";

// --- writing ---

void append_escaped(std::string_view bytes, char quote, std::string& out)
{
    // Everything outside printable ASCII leaves as an escape, so the quoted text is plain ASCII on
    // one line whatever bytes it holds. Only the quote in use is escaped: a string is written with
    // '"' and keeps an apostrophe bare, a fourcc is written with '\'' and escapes it.
    out += quote;
    for (const char c : bytes) {
        // The cast matters where char is signed: 0xc3 would be negative there, and shifted right
        // by 4 it would give a negative index into hex_digits.
        const auto byte = static_cast<unsigned char>(c);
        if (c == quote || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte >= 0x7f) {
            // Two digits for each byte, which is the count the reader takes. Byte 5 followed by
            // the character 7 becomes \x057 and reads back as those two bytes.
            out += "\\x";
            out += hex_digits[byte >> 4];
            out += hex_digits[byte & 0xf];
        } else {
            out += c;
        }
    }
    out += quote;
}

// The shortest text that reads back as `value`, always with a '.' or an
// exponent so that it never reads as an int. to_chars ignores the locale.
void append_real(double value, std::string& out)
{
    // NaN and the infinities are written as words that read_value() matches by exact spelling. The
    // sign of a NaN is dropped, as "-nan" would be refused there.
    if (std::isnan(value)) {
        out += "nan";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
        return;
    }
    // The shortest form of a double takes at most 24 characters, so the conversion cannot run out
    // of room and result.ec is not looked at.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    out += text;
    // to_chars writes 5.0 as 5, which would read back as an int, so ".0" is added. 1e+20 has its
    // 'e' already and stays as it is.
    if (text.find_first_of(".e") == std::string_view::npos)
        out += ".0";
}

// Two spaces a level. The set at depth 1 indents its entries by two and, through depth - 1, puts
// its closing brace at the start of the line.
void append_indent(int level, std::string& out) { out.append(static_cast<std::size_t>(level) * 2, ' '); }

// Declared ahead because the three functions call one another: a container hands its own depth to
// append_value(), which hands depth + 1 to a container nested in it.
void append_value(const property& value, int depth, std::string& out);

void append_set(const properties& set, int depth, std::string& out)
{
    // `depth` is this set's own level, 1 for the outermost. The reader's check_depth() uses the
    // same limit, so text written here is never too deep to read back. When this raises, `out` may
    // already hold part of the text.
    if (depth > properties_text_max_depth)
        mxbase::es::arg::raise(source_path, __LINE__, "sets and lists nested deeper than %d levels",
                               properties_text_max_depth);
    if (set.empty()) {
        out += "{}";
        return;
    }
    out += "{\n";
    // Counted down to find the last entry, which must go without a comma: the reader refuses a
    // comma before the closing brace.
    std::size_t left = set.size();
    for (const auto& [key, value] : set) {
        append_indent(depth, out);
        append_escaped(key, '"', out);
        out += ": ";
        append_value(*value, depth, out);
        out += --left ? ",\n" : "\n";
    }
    append_indent(depth - 1, out);
    out += '}';
}

void append_list(const property_list& list, int depth, std::string& out)
{
    // Lists and sets share one count of levels: a list in a set in the outermost set is at level
    // 3.
    if (depth > properties_text_max_depth)
        mxbase::es::arg::raise(source_path, __LINE__, "sets and lists nested deeper than %d levels",
                               properties_text_max_depth);
    if (list.empty()) {
        out += "[]";
        return;
    }
    out += "[\n";
    std::size_t left = list.size();
    for (const auto& value : list) {
        append_indent(depth, out);
        append_value(*value, depth, out);
        out += --left ? ",\n" : "\n";
    }
    append_indent(depth - 1, out);
    out += ']';
}

// `depth`: the nesting level of the list or set that holds the value.
void append_value(const property& value, int depth, std::string& out)
{
    // The static casts below rely on kind() naming the value's real class.
    switch (value.kind()) {
    case property::kind_bool:
        out += static_cast<const property_bool&>(value).get_value() ? "true" : "false";
        return;
    case property::kind_int:
        out += std::to_string(static_cast<const property_int&>(value).get_value());
        return;
    case property::kind_real:
        append_real(static_cast<const property_real&>(value).get_value(), out);
        return;
    case property::kind_string:
        append_escaped(static_cast<const property_string&>(value).get_value(), '"', out);
        return;
    case property::kind_fourcc: {
        const uint32_t code = static_cast<const property_fourcc&>(value).get_value();
        // High byte first, as the reader puts them together: 0x61626364 is written 'abcd'. A zero
        // byte becomes \x00, and the explicit length of 4 keeps it from ending the view early.
        const char bytes[4] = {char(code >> 24), char(code >> 16), char(code >> 8), char(code)};
        append_escaped(std::string_view(bytes, 4), '\'', out);
        return;
    }
    case property::kind_binary:
        // The digits follow one another without blanks, because read_binary() skips none. No bytes
        // at all give <>, which reads back as an empty binary.
        out += '<';
        for (const uint8_t byte : static_cast<const property_binary&>(value).bytes()) {
            out += hex_digits[byte >> 4];
            out += hex_digits[byte & 0xf];
        }
        out += '>';
        return;
    case property::kind_list:
        append_list(static_cast<const property_list&>(value), depth + 1, out);
        return;
    case property::kind_properties:
        append_set(static_cast<const properties&>(value), depth + 1, out);
        return;
    default:
        // A kind without a case above, such as kind_url, raises rather than being written as
        // something that would read back as another kind.
        mxbase::es::unsupp::raise(source_path, __LINE__, "no text form for a property of kind %d", value.kind());
    }
}

// --- reading ---

struct text_fault {
    // A byte offset into the text, which locate() turns into a line and a column.
    std::size_t at;
    std::string message;
};

bool is_word_char(char c)
{
    // A word is cut out whole and judged afterwards, so 12abc is refused as one malformed value
    // instead of being read as 12 with something behind it.
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' || c == '-' ||
           c == '.';
}

// A recursive descent reader with one position, pos_, that moves forward only. The methods for
// quoted text, sets, lists and binaries start on the opening character and leave pos_ just past
// the closing one. The first fault throws, so no method has to hand errors up. The text is viewed,
// not copied, and must outlive the reader.
class text_reader {
public:
    explicit text_reader(std::string_view text) : text_(text) {}

    properties read_document()
    {
        skip_blanks();
        if (peek() != '{')
            fail(pos_, "expected '{' at the start of a set");
        // The outermost set is level 1, as in the writer.
        properties set = read_set(1);
        skip_blanks();
        // Blanks may follow the set, such as the newline that write_properties_text() ends with,
        // but a second value may not.
        if (pos_ != text_.size())
            fail(pos_, "text after the end of the set");
        return set;
    }

private:
    [[noreturn]] static void fail(std::size_t at, std::string message) { throw text_fault{at, std::move(message)}; }

    // Gives '\0' both at the end and for a zero byte in the text, so code that must tell the two
    // apart asks at_end().
    char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
    bool at_end() const { return pos_ >= text_.size(); }

    void skip_blanks()
    {
        while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
            ++pos_;
    }

    void expect(char c, const char* what)
    {
        skip_blanks();
        if (peek() != c)
            fail(pos_, std::string("expected ") + what);
        ++pos_;
    }

    void check_depth(int depth) const
    {
        // Runs before the bracket is consumed, so the fault points at the bracket that goes too
        // deep. It also bounds the recursion: a long run of '[' would otherwise use up the stack.
        if (depth > properties_text_max_depth)
            fail(pos_, "sets and lists nested deeper than " + std::to_string(properties_text_max_depth) + " levels");
    }

    // At the opening quote.
    std::string read_quoted(char quote, const char* what)
    {
        // Kept because a missing closing quote is reported where the quoted text began, not at the
        // end of the text.
        const std::size_t start = pos_++;
        std::string bytes;
        for (;;) {
            if (at_end())
                fail(start, std::string("unterminated ") + what);
            const char c = text_[pos_];
            if (c == quote) {
                ++pos_;
                return bytes;
            }
            // Raw tabs and line breaks are refused too, as they have escapes of their own. Bytes
            // from 0x7f up are accepted bare, although the writer escapes them.
            if (static_cast<unsigned char>(c) < 0x20)
                fail(pos_, std::string("control character in ") + what + " (write it as \\xHH)");
            if (c != '\\') {
                bytes += c;
                ++pos_;
                continue;
            }
            // Now pos_ is on the character after the backslash. If the text ends there, peek()
            // gives '\0' and the default case reports the fault at the backslash.
            const std::size_t escape = pos_++;
            switch (peek()) {
            case '"': case '\'': case '\\': bytes += peek(); break;
            case 'n': bytes += '\n'; break;
            case 'r': bytes += '\r'; break;
            case 't': bytes += '\t'; break;
            case 'x': {
                // pos_ is on the 'x', so the digits are one and two places on, and each needs its
                // own bounds check. \x4a gives 4 * 16 + 10 = 74, the letter J.
                const int high = pos_ + 1 < text_.size() ? mxbase::hex_digit_value(text_[pos_ + 1]) : -1;
                const int low = pos_ + 2 < text_.size() ? mxbase::hex_digit_value(text_[pos_ + 2]) : -1;
                if (high < 0 || low < 0)
                    fail(escape, "\\x takes two hex digits");
                bytes += char(high * 16 + low);
                // Leaves pos_ on the second digit; the step shared by all escapes moves past it.
                pos_ += 2;
                break;
            }
            default:
                fail(escape, "unknown escape");
            }
            ++pos_;
        }
    }

    properties read_set(int depth)
    {
        check_depth(depth);
        ++pos_;  // '{'
        properties set;
        skip_blanks();
        if (peek() == '}') {
            ++pos_;
            return set;
        }
        for (;;) {
            skip_blanks();
            if (peek() != '"')
                fail(pos_, "expected a key in double quotes");
            // Kept for the duplicate fault, since pos_ is past the key by the time that is known.
            const std::size_t key_at = pos_;
            std::string key = read_quoted('"', "key");
            if (set.is_present(key))
                fail(key_at, "duplicate key \"" + key + "\"");
            expect(':', "':' after the key");
            set.set(key, read_value(depth));
            skip_blanks();
            if (peek() == ',') {
                // The loop now demands another key, so {"a": 1,} is refused at the brace.
                ++pos_;
                continue;
            }
            if (peek() == '}') {
                ++pos_;
                return set;
            }
            fail(pos_, "expected ',' or '}'");
        }
    }

    mxbase::ptr_refcount<const property> read_list(int depth)
    {
        check_depth(depth);
        ++pos_;  // '['
        // Owned by a counted pointer from the start, so the list is released when reading an
        // element throws.
        mxbase::ptr_refcount<property_list> list(new property_list());
        skip_blanks();
        if (peek() == ']') {
            ++pos_;
            return list;
        }
        for (;;) {
            // In [1,] this call meets the ']', finds no word and faults, so a trailing comma is
            // refused here as well.
            list->push_back(read_value(depth));
            skip_blanks();
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            if (peek() == ']') {
                ++pos_;
                return list;
            }
            fail(pos_, "expected ',' or ']'");
        }
    }

    mxbase::ptr_refcount<const property> read_value(int depth)
    {
        skip_blanks();
        const std::size_t start = pos_;
        switch (peek()) {
        case '{':
            return new properties(read_set(depth + 1));
        case '[':
            return read_list(depth + 1);
        case '"':
            return new property_string(read_quoted('"', "string"));
        case '\'': {
            const std::string bytes = read_quoted('\'', "fourcc");
            // Counted after the escapes are resolved, so '\x00abc' is four bytes. Nothing is
            // padded: 'abc' is refused here, while property_fourcc::parse() would fill it up.
            if (bytes.size() != 4)
                fail(start, "a fourcc holds four bytes");
            // By way of uint8_t, because a char of 0x80 or more may be negative and its sign bits
            // would spill into the higher bytes.
            return new property_fourcc((uint32_t(uint8_t(bytes[0])) << 24) | (uint32_t(uint8_t(bytes[1])) << 16) |
                                       (uint32_t(uint8_t(bytes[2])) << 8) | uint32_t(uint8_t(bytes[3])));
        }
        case '<':
            return read_binary();
        default:
            break;
        }
        while (!at_end() && is_word_char(peek()))
            ++pos_;
        const std::string_view word = text_.substr(start, pos_ - start);
        if (word.empty())
            fail(start, at_end() ? "expected a value before the end of the text" : "expected a value");
        // The words match in exact case; True falls through to the number code and is refused as
        // malformed.
        if (word == "true" || word == "false")
            return new property_bool(word == "true");
        if (word == "inf" || word == "-inf")
            return new property_real(word == "inf" ? HUGE_VAL : -HUGE_VAL);
        if (word == "nan")
            return new property_real(std::nan(""));
        const char* first = word.data();
        const char* last = first + word.size();
        // A point or an exponent makes a real: 1e3 is a real, 1000 an int. from_chars takes no
        // leading '+', so +5 is malformed.
        if (word.find_first_of(".eE") == std::string_view::npos) {
            int64_t value = 0;
            const auto result = std::from_chars(first, last, value);
            if (result.ec == std::errc::result_out_of_range)
                fail(start, "int out of range");
            // The whole word must be used up. For 0x10, from_chars reads the 0 and stops at the x.
            if (result.ec != std::errc() || result.ptr != last)
                fail(start, "malformed value '" + std::string(word) + "'");
            return new property_int(value);
        }
        double value = 0;
        const auto result = std::from_chars(first, last, value, std::chars_format::general);
        // 1e999 is refused instead of becoming infinity, which has its own word.
        if (result.ec == std::errc::result_out_of_range)
            fail(start, "real out of range");
        if (result.ec != std::errc() || result.ptr != last)
            fail(start, "malformed value '" + std::string(word) + "'");
        return new property_real(value);
    }

    mxbase::ptr_refcount<const property> read_binary()
    {
        ++pos_;  // '<'
        std::vector<uint8_t> bytes;
        for (;;) {
            if (peek() == '>') {
                ++pos_;
                return new property_binary(std::move(bytes));
            }
            const int high = mxbase::hex_digit_value(peek());
            if (high < 0)
                fail(pos_, at_end() ? "unterminated binary" : "expected hex digits or '>' in a binary");
            ++pos_;
            // A lone last digit is caught here: <abc> faults at the '>', where the second digit of
            // the second byte should be.
            const int low = mxbase::hex_digit_value(peek());
            if (low < 0)
                fail(pos_, "a binary holds whole bytes: two hex digits each");
            ++pos_;
            bytes.push_back(uint8_t(high * 16 + low));
        }
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

// Line and column, from 1, of a byte offset.
void locate(std::string_view text, std::size_t at, properties_text_error& error)
{
    error.line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < at && i < text.size(); ++i)
        if (text[i] == '\n') {
            ++error.line;
            line_start = i + 1;
        }
    error.column = static_cast<int>(at - line_start) + 1;
}

} // namespace

std::string write_properties_text(const properties& set)
{
    std::string out;
    append_set(set, 1, out);
    out += '\n';
    return out;
}

bool read_properties_text(const std::string& text, properties& out, properties_text_error& error)
{
    try {
        // `out` is assigned only after the whole text was read, so a fault leaves it as it was.
        // Only text_fault becomes `false`; other exceptions pass through.
        out = text_reader(text).read_document();
        return true;
    } catch (const text_fault& fault) {
        locate(text, fault.at, error);
        error.message = fault.message;
        return false;
    }
}

properties read_properties_text(const std::string& text)
{
    properties set;
    properties_text_error error;
    // Built on the overload above, so both forms report the same position and message.
    if (!read_properties_text(text, set, error))
        mxbase::es::arg::raise(source_path, __LINE__, "line %d, column %d: %s", error.line, error.column,
                               error.message.c_str());
    return set;
}

} // namespace mxcore
