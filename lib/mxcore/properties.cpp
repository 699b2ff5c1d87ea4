/*
 * Implements a keyed set of reference-counted properties that is itself a property, so sets can
 * nest. Changes made by key go through set, where a null value removes the entry; stored values
 * are therefore never null, and the lookups, comparison and encoding dereference them without a
 * check. Typed getters share typed_value, which separates a missing key from a value of the wrong
 * kind. A slot stands for one key of its owner and looks it up again on each use, so it must not
 * outlive that owner.
 */
#include "mxcore/properties.h"

#include "mxbase/es.h"

namespace {
// Where this file's reports and errors say they come from.
const char* const source_path = "lib/mxcore/properties";
} // namespace

namespace mxcore {

using mxbase::ptr_refcount;

// -- slot ------------------------------------------------------------------

properties::slot& properties::slot::operator=(value_type value)
{
    // Assigning null through a slot removes the key, as set does.
    owner_.set(key_, std::move(value));
    return *this;
}

properties::value_type properties::slot::get() const
{
    // The cast selects the const operator[] below, which returns the value itself, or null for a
    // missing key.
    return static_cast<const properties&>(owner_)[key_];
}

// Gives null for a missing key, so test the slot before using the arrow on it.
const property* properties::slot::operator->() const
{
    const auto it = owner_.entries_.find(key_);
    return it == owner_.entries_.end() ? nullptr : it->second.get();
}

properties::slot::operator bool() const
{
    return owner_.is_present(key_);
}

// -- properties ------------------------------------------------------------

properties::properties(std::initializer_list<map_type::value_type> entries)
{
    for (const auto& entry : entries)
        set(entry.first, entry.second);
}

properties::value_type properties::operator[](const std::string& key) const
{
    const auto it = entries_.find(key);
    return it == entries_.end() ? value_type() : it->second;
}

// Stores or replaces the value under key. Null erases the key, which is what keeps null values out
// of entries_.
void properties::set(const std::string& key, value_type value)
{
    if (!value) {
        entries_.erase(key);
        return;
    }
    entries_.insert_or_assign(key, std::move(value));
}

void properties::erase(const std::string& key)
{
    entries_.erase(key);
}

// Values of other win where both sets have a key. They are shared and not cloned, and keys found
// only in this set stay.
void properties::merge(const properties& other)
{
    if (&other == this)
        return;
    for (const auto& [key, value] : other.entries_)
        entries_.insert_or_assign(key, value);
}

// Returns null for a missing key but raises for a value of another kind. A getter with a default
// thus falls back only when the key is absent: asking for an int where a string is stored is an
// error.
template <class T>
const T* properties::typed_value(const std::string& key, const char* kind_text) const
{
    const auto it = entries_.find(key);
    if (it == entries_.end())
        return nullptr;
    const property& value = *it->second;
    const T* typed = value.kind() == T::class_kind ? dynamic_cast<const T*>(&value) : nullptr;
    if (!typed)
        mxbase::es::arg::raise(source_path, __LINE__, "property '%s' is not %s", key.c_str(), kind_text);
    return typed;
}

// The reference points into the stored property, so it lasts only while something still holds that
// property.
const std::string& properties::get_string_value(const std::string& key) const
{
    const auto* value = typed_value<property_string>(key, "a string");
    if (!value)
        mxbase::es::arg::raise(source_path, __LINE__, "property '%s' not found", key.c_str());
    return value->get_value();
}

std::string properties::get_string_value(const std::string& key, const std::string& def) const
{
    const auto* value = typed_value<property_string>(key, "a string");
    return value ? value->get_value() : def;
}

bool properties::get_bool_value(const std::string& key, bool def) const
{
    const auto* value = typed_value<property_bool>(key, "a bool");
    return value ? value->get_value() : def;
}

int64_t properties::get_int_value(const std::string& key, int64_t def) const
{
    const auto* value = typed_value<property_int>(key, "an int");
    return value ? value->get_value() : def;
}

double properties::get_real_value(const std::string& key, double def) const
{
    const auto* value = typed_value<property_real>(key, "a real");
    return value ? value->get_value() : def;
}

const properties& properties::get_properties_value(const std::string& key) const
{
    const auto* value = typed_value<properties>(key, "a set of properties");
    if (!value)
        mxbase::es::arg::raise(source_path, __LINE__, "property '%s' not found", key.c_str());
    return *value;
}

const property_list& properties::get_list_value(const std::string& key) const
{
    const auto* value = typed_value<property_list>(key, "a list");
    if (!value)
        mxbase::es::arg::raise(source_path, __LINE__, "property '%s' not found", key.c_str());
    return *value;
}

bool properties::equals(const properties& other) const
{
    if (&other == this)
        return true;
    // Equal sizes let the loop below test just one iterator for the end.
    if (entries_.size() != other.entries_.size())
        return false;
    // Both maps are walked in step, which works because they keep the same key order. For keys a,
    // b against a, c the second step finds the difference.
    auto a = entries_.begin();
    auto b = other.entries_.begin();
    for (; a != entries_.end(); ++a, ++b) {
        if (a->first != b->first)
            return false;
        // The same object on both sides is equal without looking inside; only different objects
        // are compared by value.
        if (a->second != b->second && *a->second != *b->second)
            return false;
    }
    return true;
}

// Writes one "key: value" line per entry with no newline at the end, so an empty set gives an
// empty string. A nested set stays on its line, in the braces of append_typed.
std::string properties::structured_type_encode() const
{
    std::string text;
    for (const auto& [key, value] : entries_) {
        if (!text.empty())
            text += '\n';
        text += key;
        text += ": ";
        value->append_typed(text);
    }
    return text;
}

ptr_refcount<property> properties::clone() const
{
    return ptr_refcount<property>(new properties(*this));
}

bool properties::operator==(const property& other) const
{
    // The kind is compared first, so the cast is tried only on a property that says it is a set.
    if (other.kind() != class_kind)
        return false;
    const auto* set = dynamic_cast<const properties*>(&other);
    return set && equals(*set);
}

// Appends the set in the form "{a: ..., b: ...}", or "{}" when empty. Nested sets recurse through
// the same call on their values.
void properties::append_typed(std::string& out) const
{
    out += '{';
    bool first = true;
    for (const auto& [key, value] : entries_) {
        if (!first)
            out += ", ";
        first = false;
        out += key;
        out += ": ";
        value->append_typed(out);
    }
    out += '}';
}

} // namespace mxcore
