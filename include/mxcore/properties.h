// A set of named properties: node properties, configurations, descriptions.
//
// properties is a value type (copy it freely; a copy shares the value
// objects, which are never changed once shared) and also a property of kind
// 9, so sets nest. Entries are visited in byte-wise key order and are never
// null: storing null erases the key.
//
// Const operations may run on several threads at once; changing a set while
// another thread reads it is not safe.
#pragma once

#include "mxcore/export.h"

#include "mxcore/property.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>

namespace mxcore {

class MXCORE_API properties : public property {
public:
    static constexpr int class_kind = kind_properties;
    using value_type = mxbase::ptr_refcount<const property>;
    using map_type = std::map<std::string, value_type>;
    using const_iterator = map_type::const_iterator;

    // The entry `props[key]` of a non-const set. Assigning to it inserts or
    // replaces the entry (null erases it); reading through it never inserts.
    class slot {
    public:
        slot& operator=(value_type value);
        // The slot retains the object: props["n"] = new property_int(3).
        slot& operator=(const property* value) { return *this = value_type(value); }
        slot& operator=(const slot& other) { return *this = other.get(); }

        // The stored value, null when absent.
        value_type get() const;
        operator value_type() const { return get(); }
        const property* operator->() const;
        explicit operator bool() const;

    private:
        friend class properties;
        slot(properties& owner, std::string key) : owner_(owner), key_(std::move(key)) {}
        properties& owner_;
        std::string key_;
    };

    properties() = default;
    // properties{{"a", new property_int(1)}, {"b", ...}}; null values are left out.
    properties(std::initializer_list<map_type::value_type> entries);

    // The value of `key`, null when absent.
    value_type operator[](const std::string& key) const;
    slot operator[](const std::string& key) { return slot(*this, key); }

    // Inserts or replaces; a null value erases the key.
    void set(const std::string& key, value_type value);
    void erase(const std::string& key);
    // Sets every entry of `other` here, replacing entries with the same key.
    void merge(const properties& other);
    void clear() { entries_.clear(); }

    bool is_present(const std::string& key) const { return entries_.count(key) != 0; }
    // The stored entries themselves: find(key)->second is the shared value object.
    const_iterator find(const std::string& key) const { return entries_.find(key); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const map_type& entries() const { return entries_; }

    // Typed getters. An absent key raises es::arg "property '%s' not found"
    // where there is no default; a value of another kind always raises es::arg
    // "property '%s' is not a <kind>" ("a string", "a bool", "an int", "a real",
    // "a set of properties", "a list").
    const std::string& get_string_value(const std::string& key) const;
    std::string get_string_value(const std::string& key, const std::string& def) const;
    bool get_bool_value(const std::string& key, bool def) const;
    int64_t get_int_value(const std::string& key, int64_t def) const;
    double get_real_value(const std::string& key, double def) const;
    const properties& get_properties_value(const std::string& key) const;
    const property_list& get_list_value(const std::string& key) const;

    // The same keys with equal values (property::operator==), deep.
    bool equals(const properties& other) const;
    bool operator==(const properties& other) const { return equals(other); }
    bool operator!=(const properties& other) const { return !equals(other); }

    // One line per entry in key order, "key: <typed value>", joined with "\n";
    // "" for an empty set.
    std::string structured_type_encode() const;

    int kind() const override { return class_kind; }
    mxbase::ptr_refcount<property> clone() const override;
    // The same text as structured_type_encode().
    std::string to_string() const override { return structured_type_encode(); }
    bool operator==(const property& other) const override;
    using property::operator!=;

protected:
    // {key: value, ...}
    void append_typed(std::string& out) const override;

private:
    // The value of `key` if it is a T, null if absent; raises when of another kind.
    template <class T>
    const T* typed_value(const std::string& key, const char* kind_text) const;

    map_type entries_;
};

} // namespace mxcore
