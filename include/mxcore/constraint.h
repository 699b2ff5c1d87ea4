// Constraints: what values a property may take. Plugins describe the
// properties their nodes accept and their configuration options with them;
// the library checks offered values against them and asks them for values to
// propose.
//
// A constraint is shared through ptr_refcount<const constraint> and not
// changed once shared; every const operation may run on several threads.
#pragma once

#include "mxcore/export.h"

#include "mxcore/property.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace mxcore {

class MXCORE_API constraint : public mxbase::object_refcount {
public:
    // Constraint kinds, as given by kind().
    static constexpr int kind_bool = 1;
    static constexpr int kind_int = 2;
    static constexpr int kind_real = 3;
    static constexpr int kind_string = 4;
    static constexpr int kind_enumeration = 5;
    static constexpr int kind_range_int = 6;
    static constexpr int kind_range_real = 7;
    static constexpr int kind_fourcc = 8;
    static constexpr int kind_equal = 9;
    static constexpr int kind_one_of = 10;

    // Flags of is_valid and invalid_reason.
    static constexpr unsigned flag_null_valid = 1;  // a null property is valid
    static constexpr unsigned flag_any_valid = 2;   // every property is valid

    ~constraint() override = default;
    virtual int kind() const = 0;
    virtual mxbase::ptr_refcount<constraint> clone() const = 0;
    // The kind of property this constraint accepts (property::kind_*).
    virtual int property_kind() const = 0;
    // Appends a short text.
    virtual void to_string(std::string& out) const = 0;

    // A value to propose, null for no suggestion.
    virtual mxbase::ptr_refcount<const property> suggest_value() const;
    // `value` itself when valid, otherwise suggest_value(). `value` is handed back
    // as the same object when it is already shared, and as a copy when it is not
    // (a stack or member object must never end up in a ptr_refcount).
    virtual mxbase::ptr_refcount<const property> closest_valid_value(const property* value) const;
    // True only when exactly one value is valid and `value` equals it.
    virtual bool exact_match(const property* value) const;
    virtual bool is_valid(const property* value, unsigned flags) const = 0;
    // Appends why `value` is not valid: "must be " and the description.
    virtual void invalid_reason(const property* value, std::string& out, unsigned flags) const;
    // Appends a description for people ("int in [1, 10]").
    virtual void describe(std::string& out) const = 0;
    // Same kind, property kind and settings.
    virtual bool operator==(const constraint& other) const;
    bool operator!=(const constraint& other) const { return !(*this == other); }

    // Whether `flags` make `value` valid whatever the constraint says:
    // flag_any_valid, or flag_null_valid with a null value.
    static bool is_flagged_valid(const property* value, unsigned flags)
    {
        return (flags & flag_any_valid) != 0 || ((flags & flag_null_valid) != 0 && value == nullptr);
    }

protected:
    constraint() = default;
    constraint(const constraint&) = default;
    constraint& operator=(const constraint&) = default;
};

// Any property_bool. Suggests false.
class MXCORE_API constraint_bool : public constraint {
public:
    constraint_bool();
    int kind() const override { return kind_bool; }
    mxbase::ptr_refcount<constraint> clone() const override;
    int property_kind() const override { return property::kind_bool; }
    void to_string(std::string& out) const override;
    mxbase::ptr_refcount<const property> suggest_value() const override;
    bool is_valid(const property* value, unsigned flags) const override;
    void invalid_reason(const property* value, std::string& out, unsigned flags) const override;
    void describe(std::string& out) const override;

private:
    mxbase::ptr_refcount<const property> suggestion_;
};

// Any property_int; no suggestion. Copyable, and a base for value sets.
class MXCORE_API constraint_int : public constraint {
public:
    int kind() const override { return kind_int; }
    mxbase::ptr_refcount<constraint> clone() const override;
    int property_kind() const override { return property::kind_int; }
    void to_string(std::string& out) const override;
    bool is_valid(const property* value, unsigned flags) const override;
    void invalid_reason(const property* value, std::string& out, unsigned flags) const override;
    void describe(std::string& out) const override;
};

// Any property_real; no suggestion.
class MXCORE_API constraint_real : public constraint {
public:
    int kind() const override { return kind_real; }
    mxbase::ptr_refcount<constraint> clone() const override;
    int property_kind() const override { return property::kind_real; }
    void to_string(std::string& out) const override;
    bool is_valid(const property* value, unsigned flags) const override;
    void invalid_reason(const property* value, std::string& out, unsigned flags) const override;
    void describe(std::string& out) const override;
};

// Any property_string; no suggestion. Copyable, and a base for value sets.
class MXCORE_API constraint_string : public constraint {
public:
    int kind() const override { return kind_string; }
    mxbase::ptr_refcount<constraint> clone() const override;
    int property_kind() const override { return property::kind_string; }
    void to_string(std::string& out) const override;
    bool is_valid(const property* value, unsigned flags) const override;
    void invalid_reason(const property* value, std::string& out, unsigned flags) const override;
    void describe(std::string& out) const override;
};

// Any property_fourcc; no suggestion.
class MXCORE_API constraint_fourcc : public constraint {
public:
    int kind() const override { return kind_fourcc; }
    mxbase::ptr_refcount<constraint> clone() const override;
    int property_kind() const override { return property::kind_fourcc; }
    void to_string(std::string& out) const override;
    bool is_valid(const property* value, unsigned flags) const override;
    void invalid_reason(const property* value, std::string& out, unsigned flags) const override;
    void describe(std::string& out) const override;
};

// A property_int within optional inclusive bounds.
class MXCORE_API constraint_range_int : public constraint {
public:
    constraint_range_int() = default;
    constraint_range_int(int64_t min, int64_t max);
    // Null removes the bound.
    void set_min(mxbase::ptr_refcount<const property_int> min) { min_ = std::move(min); }
    void set_max(mxbase::ptr_refcount<const property_int> max) { max_ = std::move(max); }
    const mxbase::ptr_refcount<const property_int>& get_min() const { return min_; }
    const mxbase::ptr_refcount<const property_int>& get_max() const { return max_; }

    int kind() const override { return kind_range_int; }
    mxbase::ptr_refcount<constraint> clone() const override;
    int property_kind() const override { return property::kind_int; }
    void to_string(std::string& out) const override;
    // The minimum, else the maximum, else 0.
    mxbase::ptr_refcount<const property> suggest_value() const override;
    // An int outside the bounds gives the nearer bound; other values the suggestion.
    mxbase::ptr_refcount<const property> closest_valid_value(const property* value) const override;
    bool exact_match(const property* value) const override;
    bool is_valid(const property* value, unsigned flags) const override;
    // "int in [a, b]", "int >= a", "int <= b" or "int".
    void describe(std::string& out) const override;
    bool operator==(const constraint& other) const override;

private:
    mxbase::ptr_refcount<const property_int> min_;
    mxbase::ptr_refcount<const property_int> max_;
};

// A property_real within optional inclusive bounds. NaN is valid only when
// no bound is set.
class MXCORE_API constraint_range_real : public constraint {
public:
    constraint_range_real() = default;
    constraint_range_real(double min, double max);
    // Null removes the bound.
    void set_min(mxbase::ptr_refcount<const property_real> min) { min_ = std::move(min); }
    void set_max(mxbase::ptr_refcount<const property_real> max) { max_ = std::move(max); }
    const mxbase::ptr_refcount<const property_real>& get_min() const { return min_; }
    const mxbase::ptr_refcount<const property_real>& get_max() const { return max_; }

    int kind() const override { return kind_range_real; }
    mxbase::ptr_refcount<constraint> clone() const override;
    int property_kind() const override { return property::kind_real; }
    void to_string(std::string& out) const override;
    // The minimum, else the maximum, else 0.0.
    mxbase::ptr_refcount<const property> suggest_value() const override;
    // A real outside the bounds gives the nearer bound; other values the suggestion.
    mxbase::ptr_refcount<const property> closest_valid_value(const property* value) const override;
    bool exact_match(const property* value) const override;
    bool is_valid(const property* value, unsigned flags) const override;
    // "real in [a, b]", "real >= a", "real <= b" or "real".
    void describe(std::string& out) const override;
    bool operator==(const constraint& other) const override;

private:
    mxbase::ptr_refcount<const property_real> min_;
    mxbase::ptr_refcount<const property_real> max_;
};

// Exactly one value. suggest_value() hands out the held object itself, so the
// same value object can be both a requirement and another plugin's output.
class MXCORE_API constraint_equal : public constraint {
public:
    // Raises es::arg "constraint_equal needs a value" for null.
    explicit constraint_equal(mxbase::ptr_refcount<const property> value);
    const mxbase::ptr_refcount<const property>& get_value() const { return value_; }

    int kind() const override { return kind_equal; }
    mxbase::ptr_refcount<constraint> clone() const override;
    int property_kind() const override { return value_->kind(); }
    void to_string(std::string& out) const override;
    mxbase::ptr_refcount<const property> suggest_value() const override { return value_; }
    bool exact_match(const property* value) const override;
    bool is_valid(const property* value, unsigned flags) const override;
    // "equal to <typed value>"
    void describe(std::string& out) const override;
    bool operator==(const constraint& other) const override;

private:
    mxbase::ptr_refcount<const property> value_;
};

// One of a set of values of one kind ("one of 44100, 48000"). Values equal to
// an earlier one are dropped. suggest_value() hands out the first value object.
class MXCORE_API constraint_one_of : public constraint {
public:
    // Raises es::arg "constraint_one_of needs at least one value", "null value
    // in constraint_one_of" or "constraint_one_of values must share one kind".
    explicit constraint_one_of(std::vector<mxbase::ptr_refcount<const property>> values);
    const std::vector<mxbase::ptr_refcount<const property>>& get_values() const { return values_; }

    int kind() const override { return kind_one_of; }
    mxbase::ptr_refcount<constraint> clone() const override;
    int property_kind() const override { return values_.front()->kind(); }
    void to_string(std::string& out) const override;
    mxbase::ptr_refcount<const property> suggest_value() const override { return values_.front(); }
    bool exact_match(const property* value) const override;
    bool is_valid(const property* value, unsigned flags) const override;
    // "one of <typed values, joined with ", ">"
    void describe(std::string& out) const override;
    // The same values in the same order.
    bool operator==(const constraint& other) const override;

private:
    std::vector<mxbase::ptr_refcount<const property>> values_;
};

} // namespace mxcore
