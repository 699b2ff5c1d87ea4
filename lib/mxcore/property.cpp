/*
 * Implements typed property values: reading one from text by its kind, writing it plain or typed,
 * copying and comparing. property::decode() picks the parser for a kind and returns null when the
 * text does not fit, while wrong use, such as a kind it cannot decode or a null list element,
 * raises. to_string() gives the plain text and append_typed() a form that shows the kind; a list
 * uses the typed form for its elements. Equality goes through as<T>(), so values of different
 * kinds are unequal.
 */
#include "mxcore/property.h"

#include "mxcore/properties.h"

#include "mxbase/es.h"
#include "mxbase/string.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

namespace {
// Where this file's reports and errors say they come from.
const char* const source_path = "lib/mxcore/property";
} // namespace

namespace mxcore {

using mxbase::ptr_refcount;

namespace {

// Only spaces and tabs go. A line break stays and makes the bool and number parsers refuse the
// text.
std::string_view trim_blanks(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Folds only A to Z, by hand, so the result does not depend on the locale and bytes beyond ASCII
// must match exactly.
bool equals_ignoring_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = char(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// Looks only at the very start, so callers that allow a sign must remove it first.
bool starts_with_hex_prefix(std::string_view text)
{
    return text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

// Reads the whole of `digits` as an unsigned number in `base`.
bool parse_unsigned(std::string_view digits, int base, uint64_t& value)
{
    // A lone "-" or a bare "0x" arrives here with nothing left, and is no number.
    if (digits.empty())
        return false;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    // Requiring `end` at the last character refuses 12abc, which from_chars would take as 12. For
    // an unsigned type it accepts no minus, so the second sign of "--1" fails here.
    return ec == std::errc() && end == digits.data() + digits.size();
}

bool parse_bool(std::string_view text, bool& value)
{
    text = trim_blanks(text);
    // The whole text must be one of these words. "2" and "on" are neither true nor false, and then
    // `value` is left alone.
    for (const char* yes : {"true", "yes", "1"})
        if (equals_ignoring_case(text, yes)) {
            value = true;
            return true;
        }
    for (const char* no : {"false", "no", "0"})
        if (equals_ignoring_case(text, no)) {
            value = false;
            return true;
        }
    return false;
}

bool parse_int(std::string_view text, int64_t& value)
{
    text = trim_blanks(text);
    bool negative = false;
    // The sign comes off before the prefix is looked for, so -0x10 is read in base 16 and gives
    // -16.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    if (starts_with_hex_prefix(text)) {
        base = 16;
        text.remove_prefix(2);
    }
    uint64_t magnitude = 0;
    if (!parse_unsigned(text, base, magnitude))
        return false;
    constexpr uint64_t max_positive = uint64_t(std::numeric_limits<int64_t>::max());
    // The negative range reaches one further than the positive: 9223372036854775808 is accepted
    // with a minus and refused without. That one magnitude is a case of its own because it does
    // not fit an int64_t and so cannot be converted first and negated afterwards.
    if (negative) {
        if (magnitude > max_positive + 1)
            return false;
        // Negating in unsigned arithmetic keeps INT64_MIN representable.
        value = magnitude == max_positive + 1 ? std::numeric_limits<int64_t>::min() : -int64_t(magnitude);
    } else {
        if (magnitude > max_positive)
            return false;
        value = int64_t(magnitude);
    }
    return true;
}

bool parse_real(std::string_view text, double& value)
{
    text = trim_blanks(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    auto format = std::chars_format::general;
    // from_chars does not take the 0x itself, so the prefix is dropped and the format stands in
    // for it: 0x1.8p3 is 1.5 * 8 = 12.
    if (starts_with_hex_prefix(text)) {
        format = std::chars_format::hex;
        text.remove_prefix(2);
    }
    // from_chars takes no sign of its own here: the sign was read above, and a
    // second one ("--1", "+-1") must stay an error.
    if (text.empty() || text.front() == '-' || text.front() == '+')
        return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, format);
    if (ec != std::errc() || end != text.data() + text.size())
        return false;
    // Negating the double keeps the sign of a zero: "-0" gives -0.0.
    if (negative)
        value = -value;
    return true;
}

bool parse_hex_bytes(std::string_view text, std::vector<uint8_t>& bytes)
{
    // Two digits make a byte, so an odd count cannot be read. Empty text is refused as well, so
    // decode() gives null for it and not an empty binary.
    if (text.empty() || text.size() % 2 != 0)
        return false;
    bytes.clear();
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = mxbase::hex_digit_value(text[i]);
        const int low = mxbase::hex_digit_value(text[i + 1]);
        // Blanks between the digits end up here too. The bytes read so far stay in `bytes`, so a
        // caller must not use them after a false.
        if (high < 0 || low < 0)
            return false;
        bytes.push_back(uint8_t(high * 16 + low));
    }
    return true;
}

// The cast is tried only when the kind matches. It then turns away an object that reports the kind
// but is not a T, so the comparisons below need to test for null only.
template <class T>
const T* as(const property& p)
{
    return p.kind() == T::class_kind ? dynamic_cast<const T*>(&p) : nullptr;
}

} // namespace

// -- property --------------------------------------------------------------

void property::describe(std::string& out) const
{
    // The same text as encode() appends when `typed` is set.
    append_typed(out);
}

// Several names may lead to one kind, and they match whole and in exact case. kind_name() gives
// back just one of them: "long" is kind_int, whose name is "int".
int property::kind(const std::string& name)
{
    static const struct {
        const char* name;
        int kind;
    } names[] = {
        {"string", kind_string}, {"fourcc", kind_fourcc},   {"bool", kind_bool},
        {"boolean", kind_bool},  {"int", kind_int},         {"integer", kind_int},
        {"long", kind_int},      {"binary", kind_binary},   {"real", kind_real},
        {"float", kind_real},    {"double", kind_real},     {"list", kind_list},
        {"url", kind_url},       {"properties", kind_properties},
    };
    for (const auto& entry : names)
        if (name == entry.name)
            return entry.kind;
    return kind_unknown;
}

// Never null, so the result can go straight into a message, as in decode(). Numbers without a case
// give "unknown", which kind() turns into kind_unknown.
const char* property::kind_name(int kind)
{
    switch (kind) {
    case kind_string: return "string";
    case kind_fourcc: return "fourcc";
    case kind_bool: return "bool";
    case kind_int: return "int";
    case kind_binary: return "binary";
    case kind_real: return "real";
    case kind_list: return "list";
    case kind_url: return "url";
    case kind_properties: return "properties";
    default: return "unknown";
    }
}

// Null means that the text does not suit the kind. A kind without a case, such as kind_list or
// kind_properties, raises instead, since no text would do for it. Callers have to allow for both.
ptr_refcount<property> property::decode(int kind, const std::string& text)
{
    switch (kind) {
    // Any text is a valid string, the empty one included. A url becomes a property_string too, and
    // its form is not checked.
    case kind_string:
    case kind_url:
        return ptr_refcount<property>(new property_string(text));
    case kind_bool: {
        bool value = false;
        if (!parse_bool(text, value))
            return nullptr;
        return ptr_refcount<property>(new property_bool(value));
    }
    case kind_int: {
        int64_t value = 0;
        if (!parse_int(text, value))
            return nullptr;
        return ptr_refcount<property>(new property_int(value));
    }
    case kind_real: {
        double value = 0;
        if (!parse_real(text, value))
            return nullptr;
        return ptr_refcount<property>(new property_real(value));
    }
    case kind_fourcc: {
        uint32_t code = 0;
        // parse() takes empty text as code 0, but here it counts as no value, hence the separate
        // test. Blanks are not trimmed, because a space is a proper fourcc character.
        if (text.empty() || !property_fourcc::parse(text, code))
            return nullptr;
        return ptr_refcount<property>(new property_fourcc(code));
    }
    case kind_binary: {
        std::vector<uint8_t> bytes;
        if (!parse_hex_bytes(text, bytes))
            return nullptr;
        return ptr_refcount<property>(new property_binary(std::move(bytes)));
    }
    default:
        mxbase::es::unsupp::raise(source_path, __LINE__, "cannot decode a property of kind %d (%s)", kind,
                                  kind_name(kind));
    }
}

void property::encode(const property* value, std::string& out, bool typed)
{
    // A null value appends nothing, so `out` stays as it was.
    if (!value)
        return;
    if (typed)
        value->append_typed(out);
    else
        out += value->to_string();
}

// -- property_bool ---------------------------------------------------------

ptr_refcount<property> property_bool::clone() const
{
    return ptr_refcount<property>(new property_bool(value_));
}

std::string property_bool::to_string() const
{
    return value_ ? "true" : "false";
}

bool property_bool::operator==(const property& other) const
{
    // as() gives null for another kind, so true is not equal to the int 1.
    const auto* o = as<property_bool>(other);
    return o && o->value_ == value_;
}

void property_bool::append_typed(std::string& out) const
{
    out += to_string();
}

// -- property_int ----------------------------------------------------------

ptr_refcount<property> property_int::clone() const
{
    return ptr_refcount<property>(new property_int(value_));
}

std::string property_int::to_string() const
{
    // The longest value, INT64_MIN, takes 20 characters, so the buffer cannot run short and
    // result.ec is not looked at.
    char text[24];
    const auto result = std::to_chars(text, text + sizeof text, value_);
    return std::string(text, result.ptr);
}

bool property_int::operator==(const property& other) const
{
    // The kind counts before the number: int 5 and real 5.0 are different values.
    const auto* o = as<property_int>(other);
    return o && o->value_ == value_;
}

void property_int::append_typed(std::string& out) const
{
    out += to_string();
}

// -- property_real ---------------------------------------------------------

std::string property_real::shortest_text(double value)
{
    // A sign, 17 digits, a point and an exponent fit in 32 characters.
    char text[32];
    // Without a format argument to_chars writes the fewest digits that read back as the same
    // double, so 0.1 gives "0.1".
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

ptr_refcount<property> property_real::clone() const
{
    return ptr_refcount<property>(new property_real(value_));
}

std::string property_real::to_string() const
{
    return shortest_text(value_);
}

bool property_real::operator==(const property& other) const
{
    // 0.0 and -0.0 are equal here, although their texts, "0" and "-0", differ.
    const auto* o = as<property_real>(other);
    if (!o)
        return false;
    // Content equality: a NaN value is the same value as another NaN.
    return o->value_ == value_ || (std::isnan(o->value_) && std::isnan(value_));
}

void property_real::append_typed(std::string& out) const
{
    // inf and nan hold neither a '.' nor an 'e', so the test below looks for them by name;
    // otherwise they would come out as inf.0 and nan.0.
    const std::string text = shortest_text(value_);
    out += text;
    // Keep the text recognisable as a real: 5 is written "5.0".
    if (text.find_first_of(".e") == std::string::npos && text.find("inf") == std::string::npos &&
        text.find("nan") == std::string::npos)
        out += ".0";
}

// -- property_string -------------------------------------------------------

ptr_refcount<property> property_string::clone() const
{
    return ptr_refcount<property>(new property_string(value_));
}

bool property_string::operator==(const property& other) const
{
    const auto* o = as<property_string>(other);
    return o && o->value_ == value_;
}

void property_string::append_typed(std::string& out) const
{
    // Only the quote and the backslash are escaped, which is enough to tell the closing quote from
    // one in the value. Control bytes go out as they are, so this is not the form that the
    // properties text reader takes.
    out += '"';
    for (char c : value_) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
}

// -- property_fourcc -------------------------------------------------------

bool property_fourcc::parse(const std::string& text, uint32_t& code)
{
    // Ten characters are 0x and eight digits, so the number fits 32 bits and narrowing it loses
    // nothing. Shorter hex is not recognised: "0x41" has four characters and is taken as those
    // characters.
    if (text.size() == 10 && starts_with_hex_prefix(text)) {
        uint64_t value = 0;
        if (!parse_unsigned(std::string_view(text).substr(2), 16, value))
            return false;
        code = uint32_t(value);
        return true;
    }
    if (text.size() > 4)
        return false;
    // Without this case the padding would turn empty text into four spaces, 0x20202020, instead of
    // 0.
    if (text.empty()) {
        code = 0;
        return true;
    }
    // Short text is filled up with spaces on the right: "abc" becomes "abc ", which is 0x61626320.
    const std::string padded = text + std::string(4 - text.size(), ' ');
    // The first character ends up in the highest byte. The uint8_t cast in the loop keeps a
    // negative char from setting the bits above its own byte.
    code = 0;
    for (char c : padded)
        code = (code << 8) | uint8_t(c);
    return true;
}

property_fourcc::property_fourcc(const std::string& text) : value_(0)
{
    // Empty text passes and gives 0. What raises is text of more than four characters that is not
    // 0x and eight hex digits.
    if (!parse(text, value_))
        mxbase::es::arg::raise(source_path, __LINE__, "invalid fourcc '%s'", text.c_str());
}

ptr_refcount<property> property_fourcc::clone() const
{
    return ptr_refcount<property>(new property_fourcc(value_));
}

std::string property_fourcc::to_string() const
{
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i) {
        // The shift runs 24, 16, 8, 0, so the highest byte is the first character, as in parse().
        const uint8_t byte = uint8_t(value_ >> (24 - 8 * i));
        // One unprintable byte sends the whole code to hex: 0x61620064 gives "0x61620064". The
        // digits are padded to eight because parse() takes hex only at a length of ten.
        if (byte < 0x20 || byte > 0x7e)
            return mxbase::string_with_format("0x%08x", unsigned(value_));
        text[i] = char(byte);
    }
    return text;
}

bool property_fourcc::operator==(const property& other) const
{
    const auto* o = as<property_fourcc>(other);
    return o && o->value_ == value_;
}

void property_fourcc::append_typed(std::string& out) const
{
    const std::string text = to_string();
    // to_string() gives the four characters themselves exactly when they are printable.
    if (text.size() == 4)
        out += '\'' + text + '\'';
    else
        out += text;
}

// -- property_binary -------------------------------------------------------

property_binary::property_binary(const void* data, std::size_t size)
    : bytes_(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size)
{
}

ptr_refcount<property> property_binary::clone() const
{
    return ptr_refcount<property>(new property_binary(bytes_));
}

std::string property_binary::to_string() const
{
    return mxbase::string_encode_hex(bytes_.data(), bytes_.size());
}

bool property_binary::operator==(const property& other) const
{
    const auto* o = as<property_binary>(other);
    return o && o->bytes_ == bytes_;
}

void property_binary::append_typed(std::string& out) const
{
    // The brackets tell bytes from a number: the single byte 0x12 is <12>, the int is 12.
    out += '<';
    out += to_string();
    out += '>';
}

// -- property_list ---------------------------------------------------------

property_list::property_list(std::initializer_list<value_type> values)
{
    // Goes through push_back() so that its null check holds for these values too.
    for (const value_type& value : values)
        push_back(value);
}

void property_list::push_back(value_type value)
{
    // Comparing and writing dereference the elements without a test, so a null has to be kept out
    // here.
    if (!value)
        mxbase::es::arg::raise(source_path, __LINE__, "null property in list");
    values_.push_back(std::move(value));
}

const property_list::value_type& property_list::at(std::size_t index) const
{
    // The index is unsigned, so a negative number passed in becomes a huge one and is caught as
    // well.
    if (index >= values_.size())
        mxbase::es::arg::raise(source_path, __LINE__, "list index %llu out of range",
                               static_cast<unsigned long long>(index));
    return values_[index];
}

ptr_refcount<property> property_list::clone() const
{
    // The copy constructor does the copying; clone() is not called on the elements here.
    return ptr_refcount<property>(new property_list(*this));
}

std::string property_list::to_string() const
{
    // A list has no plain form of its own. Its elements keep their quotes and marks, so the string
    // "1" and the int 1 still look different.
    std::string text;
    append_typed(text);
    return text;
}

bool property_list::operator==(const property& other) const
{
    const auto* o = as<property_list>(other);
    // With equal sizes the index in the loop is valid for both lists.
    if (!o || o->values_.size() != values_.size())
        return false;
    // Elements are compared by content and in order: two lists of separate objects can be equal,
    // but [1, 2] is not [2, 1].
    for (std::size_t i = 0; i < values_.size(); ++i)
        if (*values_[i] != *o->values_[i])
            return false;
    return true;
}

void property_list::append_typed(std::string& out) const
{
    out += '[';
    for (std::size_t i = 0; i < values_.size(); ++i) {
        if (i != 0)
            out += ", ";
        // Each element writes its own typed form, and a nested list comes back to this method: [1,
        // "a", [true]].
        values_[i]->append_typed(out);
    }
    out += ']';
}

} // namespace mxcore
