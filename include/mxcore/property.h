// Property values: the typed values that describe nodes, configurations and
// frames. A property is shared through ptr_refcount<const property> and is not
// changed once shared, so any number of threads may read it.
//
// Every property has two text forms:
// - the plain form (to_string(), encode(v, out, false)): strings as they are,
//   reals as their shortest round-trip text ("5", "0.5"), fourccs as their four
//   characters, binaries as hex;
// - the typed form (describe(), encode(v, out, true)), which shows the kind:
//   "text" in quotes, 'vide', reals always with a '.' or an exponent ("5.0"),
//   [a, b] for lists and {key: value} for sets.
// decode() reads the plain form back.
#pragma once

#include "mxcore/export.h"

#include "mxbase/refcount.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace mxcore {

class MXCORE_API property : public mxbase::object_refcount {
public:
    // Kind numbers, as given by kind() and property::kind(name).
    static constexpr int kind_unknown = 0;  // an unrecognised name; callers read it as a string
    static constexpr int kind_string = 1;
    static constexpr int kind_fourcc = 2;
    static constexpr int kind_bool = 3;
    static constexpr int kind_int = 4;
    static constexpr int kind_binary = 5;
    static constexpr int kind_real = 6;
    static constexpr int kind_list = 7;
    static constexpr int kind_url = 8;  // handled as a string; no class of its own
    static constexpr int kind_properties = 9;

    virtual int kind() const = 0;
    virtual mxbase::ptr_refcount<property> clone() const = 0;
    // The plain form.
    virtual std::string to_string() const = 0;
    // Appends the typed form.
    virtual void describe(std::string& out) const;
    // Same kind and equal value; deep for lists and sets. Two NaN reals are equal.
    virtual bool operator==(const property& other) const = 0;
    bool operator!=(const property& other) const { return !(*this == other); }

    // The kind of a name: "string", "fourcc", "bool", "int", "binary", "real",
    // "list", "url", "properties", and the aliases "boolean", "integer", "long",
    // "float", "double". Anything else is kind_unknown.
    static int kind(const std::string& name);
    // The name of a kind ("string", ...), or "unknown".
    static const char* kind_name(int kind);

    // Reads the plain form of a value of `kind`:
    // - string and url: the text as it is ("" included);
    // - bool: true/false/yes/no/1/0, any case;
    // - int: decimal with an optional sign, or "0x" hex;
    // - real: a decimal or "0x" hex real, "inf", "nan", with '.' as the point whatever the locale;
    // - fourcc: four characters (fewer are padded with spaces) or "0x" and 8 hex digits;
    // - binary: hex pairs.
    // Blanks around bool, int and real text are ignored. Empty or malformed text
    // gives null. Other kinds raise es::unsupp.
    static mxbase::ptr_refcount<property> decode(int kind, const std::string& text);

    // Appends the typed or plain form of `value`; a null value appends nothing.
    static void encode(const property* value, std::string& out, bool typed);

protected:
    // Appends the typed form; describe() and encode() use it.
    virtual void append_typed(std::string& out) const = 0;

    friend class property_list;
    friend class properties;
};

class MXCORE_API property_bool : public property {
public:
    static constexpr int class_kind = kind_bool;
    explicit property_bool(bool value) : value_(value) {}
    bool get_value() const { return value_; }

    int kind() const override { return class_kind; }
    mxbase::ptr_refcount<property> clone() const override;
    std::string to_string() const override;
    bool operator==(const property& other) const override;

protected:
    void append_typed(std::string& out) const override;

private:
    bool value_;
};

class MXCORE_API property_int : public property {
public:
    static constexpr int class_kind = kind_int;
    explicit property_int(int64_t value) : value_(value) {}
    int64_t get_value() const { return value_; }

    int kind() const override { return class_kind; }
    mxbase::ptr_refcount<property> clone() const override;
    std::string to_string() const override;
    bool operator==(const property& other) const override;

protected:
    void append_typed(std::string& out) const override;

private:
    int64_t value_;
};

class MXCORE_API property_real : public property {
public:
    static constexpr int class_kind = kind_real;
    explicit property_real(double value) : value_(value) {}
    double get_value() const { return value_; }

    int kind() const override { return class_kind; }
    mxbase::ptr_refcount<property> clone() const override;
    std::string to_string() const override;
    bool operator==(const property& other) const override;

    // The shortest text that reads back as `value` ("5", "0.5", "1e+22", "inf").
    static std::string shortest_text(double value);

protected:
    void append_typed(std::string& out) const override;

private:
    double value_;
};

class MXCORE_API property_string : public property {
public:
    static constexpr int class_kind = kind_string;
    explicit property_string(std::string value) : value_(std::move(value)) {}
    const std::string& get_value() const { return value_; }

    int kind() const override { return class_kind; }
    mxbase::ptr_refcount<property> clone() const override;
    std::string to_string() const override { return value_; }
    bool operator==(const property& other) const override;

protected:
    void append_typed(std::string& out) const override;

private:
    std::string value_;
};

// The code of four characters, the first one in the most significant byte:
// fourcc_code("vide").
constexpr uint32_t fourcc_code(const char (&text)[5])
{
    return (uint32_t(uint8_t(text[0])) << 24) | (uint32_t(uint8_t(text[1])) << 16) |
           (uint32_t(uint8_t(text[2])) << 8) | uint32_t(uint8_t(text[3]));
}

// A four-character code, the first character in the most significant byte.
class MXCORE_API property_fourcc : public property {
public:
    static constexpr int class_kind = kind_fourcc;
    explicit property_fourcc(uint32_t code) : value_(code) {}
    // Four characters, fewer right-padded with spaces; "0x" and 8 hex digits as
    // that value; "" as 0. Anything else raises es::arg "invalid fourcc '%s'".
    explicit property_fourcc(const std::string& text);
    uint32_t get_value() const { return value_; }

    int kind() const override { return class_kind; }
    mxbase::ptr_refcount<property> clone() const override;
    // The four characters when all are printable ASCII, otherwise "0x" and 8 hex digits.
    std::string to_string() const override;
    bool operator==(const property& other) const override;

    // The text rule of the text constructor; false for text it does not accept.
    static bool parse(const std::string& text, uint32_t& code);

protected:
    void append_typed(std::string& out) const override;

private:
    uint32_t value_;
};

// A block of bytes, for frame payloads and opaque configuration data.
class MXCORE_API property_binary : public property {
public:
    static constexpr int class_kind = kind_binary;
    // `size` zero bytes.
    explicit property_binary(std::size_t size = 0) : bytes_(size) {}
    property_binary(const void* data, std::size_t size);
    explicit property_binary(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

    uint8_t* data() { return bytes_.data(); }
    const uint8_t* data() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }
    // Grows with zero bytes or drops the bytes past `size`.
    void resize(std::size_t size) { bytes_.resize(size); }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

    int kind() const override { return class_kind; }
    mxbase::ptr_refcount<property> clone() const override;
    // Two lowercase hex digits per byte.
    std::string to_string() const override;
    bool operator==(const property& other) const override;

protected:
    // <hex>
    void append_typed(std::string& out) const override;

private:
    std::vector<uint8_t> bytes_;
};

// An ordered list of shared values. Entries are never null.
class MXCORE_API property_list : public property {
public:
    static constexpr int class_kind = kind_list;
    using value_type = mxbase::ptr_refcount<const property>;
    using const_iterator = std::vector<value_type>::const_iterator;

    property_list() = default;
    // Raises es::arg "null property in list" for a null entry.
    property_list(std::initializer_list<value_type> values);

    // Raises es::arg "null property in list" for a null value.
    void push_back(value_type value);

    const_iterator begin() const { return values_.begin(); }
    const_iterator end() const { return values_.end(); }
    bool empty() const { return values_.empty(); }
    std::size_t size() const { return values_.size(); }
    // The entry at `index`; raises es::arg "list index %llu out of range" past the end.
    const value_type& at(std::size_t index) const;

    int kind() const override { return class_kind; }
    mxbase::ptr_refcount<property> clone() const override;
    // [typed entries, joined with ", "]
    std::string to_string() const override;
    bool operator==(const property& other) const override;

protected:
    void append_typed(std::string& out) const override;

private:
    std::vector<value_type> values_;
};

} // namespace mxcore
