/*
 * Tests whether a property satisfies a rule on its type, range or set of allowed values, and
 * offers a replacement when it does not. Each concrete is_valid asks is_flagged_valid first, so
 * the caller's flags can accept a value before its type or content is looked at.
 * closest_valid_value keeps a good value and otherwise falls back on a bound or on suggest_value.
 * The wording comes from describe, which to_string and the default invalid_reason reuse. Those
 * methods append to the caller's string and do not clear it.
 */
#include "mxcore/constraint.h"

#include "mxbase/es.h"

namespace {
// Where this file's reports and errors say they come from.
const char* const source_path = "lib/mxcore/constraint";
} // namespace

namespace mxcore {

using mxbase::ptr_refcount;

namespace {

// Gives null for a null property as well as for one of another type, so callers can use the result
// as a type test. The kind is compared first, and the cast then confirms the class.
template <class T>
const T* as(const property* p)
{
    return p && p->kind() == T::class_kind ? dynamic_cast<const T*>(p) : nullptr;
}

// A property handed back to the caller: the same object when it is already
// shared, a copy when it is not (so a stack object is never released).
ptr_refcount<const property> shared_or_copy(const property* value)
{
    if (!value)
        return nullptr;
    if (value->refcount() > 0)
        return ptr_refcount<const property>(value);
    return ptr_refcount<const property>(value->clone());
}

// Two nulls are equal, and so are two pointers to one object, without looking at the value. A null
// and a non-null are not.
bool same_value(const ptr_refcount<const property>& a, const ptr_refcount<const property>& b)
{
    if (a == b)
        return true;
    return a && b && *a == *b;
}

} // namespace

// -- constraint ------------------------------------------------------------

ptr_refcount<const property> constraint::suggest_value() const
{
    // Null means there is nothing to suggest, so callers of closest_valid_value must be ready for
    // null as well.
    return nullptr;
}

// The value is tested with flags 0, so no leniency asked for elsewhere applies here. A null or
// refused value gets the suggestion, which need not be near it; the ranges override this to pick
// the nearer bound.
ptr_refcount<const property> constraint::closest_valid_value(const property* value) const
{
    if (value && is_valid(value, 0))
        return shared_or_copy(value);
    return suggest_value();
}

// Says whether the value is the single one the constraint allows. That cannot hold for a bare
// type, so the default is false.
bool constraint::exact_match(const property*) const
{
    return false;
}

// Joins "must be " and the description, as in "must be int in [min, max]". The type-only classes
// override this to put an article before the type name.
void constraint::invalid_reason(const property*, std::string& out, unsigned) const
{
    out += "must be ";
    describe(out);
}

// This is the full comparison for constraints that carry no values. Those that hold bounds or
// allowed values call it and then compare these as well.
bool constraint::operator==(const constraint& other) const
{
    return kind() == other.kind() && property_kind() == other.property_kind();
}

// -- type-only constraints ---------------------------------------------------

constraint_bool::constraint_bool() : suggestion_(new property_bool(false)) {}

// Goes through the copy constructor, so the caller gets a new object of the same concrete class
// behind the base pointer. The other clone methods work the same way.
ptr_refcount<constraint> constraint_bool::clone() const
{
    return ptr_refcount<constraint>(new constraint_bool(*this));
}

void constraint_bool::to_string(std::string& out) const
{
    describe(out);
}

// Hands out the false value built in the constructor instead of making a new one for each call. It
// is const, so callers cannot change it through this pointer.
ptr_refcount<const property> constraint_bool::suggest_value() const
{
    return suggestion_;
}

// A null value can pass through the flags alone, since as() gives null for it. The other type-only
// checks follow this pattern.
bool constraint_bool::is_valid(const property* value, unsigned flags) const
{
    return is_flagged_valid(value, flags) || as<property_bool>(value);
}

void constraint_bool::invalid_reason(const property*, std::string& out, unsigned) const
{
    out += "must be a bool";
}

void constraint_bool::describe(std::string& out) const
{
    out += "bool";
}

ptr_refcount<constraint> constraint_int::clone() const
{
    return ptr_refcount<constraint>(new constraint_int(*this));
}

void constraint_int::to_string(std::string& out) const
{
    describe(out);
}

// The number must be stored as a property_int. A real is refused even when it has no fraction,
// because nothing is converted here.
bool constraint_int::is_valid(const property* value, unsigned flags) const
{
    return is_flagged_valid(value, flags) || as<property_int>(value);
}

void constraint_int::invalid_reason(const property*, std::string& out, unsigned) const
{
    out += "must be an int";
}

void constraint_int::describe(std::string& out) const
{
    out += "int";
}

ptr_refcount<constraint> constraint_real::clone() const
{
    return ptr_refcount<constraint>(new constraint_real(*this));
}

void constraint_real::to_string(std::string& out) const
{
    describe(out);
}

// The reverse holds too: a property_int is not promoted to a real.
bool constraint_real::is_valid(const property* value, unsigned flags) const
{
    return is_flagged_valid(value, flags) || as<property_real>(value);
}

void constraint_real::invalid_reason(const property*, std::string& out, unsigned) const
{
    out += "must be a real";
}

void constraint_real::describe(std::string& out) const
{
    out += "real";
}

ptr_refcount<constraint> constraint_string::clone() const
{
    return ptr_refcount<constraint>(new constraint_string(*this));
}

void constraint_string::to_string(std::string& out) const
{
    describe(out);
}

bool constraint_string::is_valid(const property* value, unsigned flags) const
{
    return is_flagged_valid(value, flags) || as<property_string>(value);
}

void constraint_string::invalid_reason(const property*, std::string& out, unsigned) const
{
    out += "must be a string";
}

void constraint_string::describe(std::string& out) const
{
    out += "string";
}

ptr_refcount<constraint> constraint_fourcc::clone() const
{
    return ptr_refcount<constraint>(new constraint_fourcc(*this));
}

void constraint_fourcc::to_string(std::string& out) const
{
    describe(out);
}

bool constraint_fourcc::is_valid(const property* value, unsigned flags) const
{
    return is_flagged_valid(value, flags) || as<property_fourcc>(value);
}

void constraint_fourcc::invalid_reason(const property*, std::string& out, unsigned) const
{
    out += "must be a fourcc";
}

void constraint_fourcc::describe(std::string& out) const
{
    out += "fourcc";
}

// -- ranges ----------------------------------------------------------------

namespace {

// The shared logic of the int and real ranges; P is the property class.
template <class P>
struct range_rules {
    using bound = ptr_refcount<const P>;

    // Both ends are inclusive and a null bound leaves its side open: with [1, 5], 5 passes and 6
    // fails. The negated comparisons matter for NaN: every ordered comparison with it is false, so
    // a NaN fails at the first bound that is set. Writing "<" and ">" instead would let it
    // through.
    static bool within(const bound& min, const bound& max, const P& p)
    {
        if (min && !(p.get_value() >= min->get_value()))
            return false;
        if (max && !(p.get_value() <= max->get_value()))
            return false;
        return true;
    }

    // Prefers the lower bound, then the upper one, and makes a zero just when both sides are open,
    // where zero is sure to fit.
    static ptr_refcount<const property> suggest(const bound& min, const bound& max)
    {
        if (min)
            return min;
        if (max)
            return max;
        return ptr_refcount<const property>(new P(0));
    }

    // Clamps the value: with [1, 5], 9 gives the upper bound, 0 the lower one, and 3 comes back as
    // it is. A null or a property of another type has no position in the range, so it gets the
    // suggestion.
    static ptr_refcount<const property> closest(const bound& min, const bound& max, const property* value)
    {
        const P* p = as<P>(value);
        if (!p)
            return suggest(min, max);
        if (within(min, max, *p))
            return shared_or_copy(value);
        if (min && p->get_value() < min->get_value())
            return min;
        if (max && p->get_value() > max->get_value())
            return max;
        // Unordered (NaN) or an empty range: no nearer bound.
        return suggest(min, max);
    }

    // True when the range has shrunk to one value and the property equals it: [3, 3] matches 3,
    // but [1, 5] does not match 3 although 3 is valid. An open side rules out a match.
    static bool exact(const bound& min, const bound& max, const property* value)
    {
        const P* p = as<P>(value);
        // Compared as properties: C++20 would also try the reversed operator
        // of the derived class, which clang reports as ambiguous.
        const auto same = [](const property& a, const property& b) { return a == b; };
        return p && min && max && same(*min, *max) && same(*p, *min);
    }

    // One open side gives "int >= min" or "int <= max". With both open, the name stands alone.
    static void describe(const char* name, const bound& min, const bound& max, std::string& out)
    {
        out += name;
        if (min && max)
            out += " in [" + min->to_string() + ", " + max->to_string() + "]";
        else if (min)
            out += " >= " + min->to_string();
        else if (max)
            out += " <= " + max->to_string();
    }

    static bool same(const bound& a, const bound& b)
    {
        return same_value(a, b);
    }
};

} // namespace

// Both bounds are set here, so a range built this way has no open side.
constraint_range_int::constraint_range_int(int64_t min, int64_t max)
    : min_(new property_int(min)), max_(new property_int(max))
{
}

ptr_refcount<constraint> constraint_range_int::clone() const
{
    return ptr_refcount<constraint>(new constraint_range_int(*this));
}

void constraint_range_int::to_string(std::string& out) const
{
    describe(out);
}

ptr_refcount<const property> constraint_range_int::suggest_value() const
{
    return range_rules<property_int>::suggest(min_, max_);
}

ptr_refcount<const property> constraint_range_int::closest_valid_value(const property* value) const
{
    return range_rules<property_int>::closest(min_, max_, value);
}

bool constraint_range_int::exact_match(const property* value) const
{
    return range_rules<property_int>::exact(min_, max_, value);
}

bool constraint_range_int::is_valid(const property* value, unsigned flags) const
{
    if (is_flagged_valid(value, flags))
        return true;
    const auto* p = as<property_int>(value);
    // The null test has to come first, since within() takes a reference.
    return p && range_rules<property_int>::within(min_, max_, *p);
}

void constraint_range_int::describe(std::string& out) const
{
    range_rules<property_int>::describe("int", min_, max_, out);
}

// The cast result is tested before the bounds of o are read. Bounds are compared by value, so two
// separately built ranges of 1 to 5 are equal.
bool constraint_range_int::operator==(const constraint& other) const
{
    const auto* o = dynamic_cast<const constraint_range_int*>(&other);
    return o && constraint::operator==(other) && range_rules<property_int>::same(min_, o->min_) &&
           range_rules<property_int>::same(max_, o->max_);
}

constraint_range_real::constraint_range_real(double min, double max)
    : min_(new property_real(min)), max_(new property_real(max))
{
}

ptr_refcount<constraint> constraint_range_real::clone() const
{
    return ptr_refcount<constraint>(new constraint_range_real(*this));
}

void constraint_range_real::to_string(std::string& out) const
{
    describe(out);
}

ptr_refcount<const property> constraint_range_real::suggest_value() const
{
    return range_rules<property_real>::suggest(min_, max_);
}

// A NaN is neither below min nor above max, so it ends at the suggestion, which is min when that
// is set.
ptr_refcount<const property> constraint_range_real::closest_valid_value(const property* value) const
{
    return range_rules<property_real>::closest(min_, max_, value);
}

bool constraint_range_real::exact_match(const property* value) const
{
    return range_rules<property_real>::exact(min_, max_, value);
}

bool constraint_range_real::is_valid(const property* value, unsigned flags) const
{
    if (is_flagged_valid(value, flags))
        return true;
    const auto* p = as<property_real>(value);
    // As both bounds are compared in floating point, no tolerance is applied: a value just past a
    // bound is refused.
    return p && range_rules<property_real>::within(min_, max_, *p);
}

void constraint_range_real::describe(std::string& out) const
{
    range_rules<property_real>::describe("real", min_, max_, out);
}

bool constraint_range_real::operator==(const constraint& other) const
{
    const auto* o = dynamic_cast<const constraint_range_real*>(&other);
    return o && constraint::operator==(other) && range_rules<property_real>::same(min_, o->min_) &&
           range_rules<property_real>::same(max_, o->max_);
}

// -- constraint_equal --------------------------------------------------------

constraint_equal::constraint_equal(ptr_refcount<const property> value) : value_(std::move(value))
{
    // The other methods dereference value_ without a test, so null has to be stopped here. The
    // member is checked because the parameter has already been moved from.
    if (!value_)
        mxbase::es::arg::raise(source_path, __LINE__, "constraint_equal needs a value");
}

ptr_refcount<constraint> constraint_equal::clone() const
{
    return ptr_refcount<constraint>(new constraint_equal(*this));
}

void constraint_equal::to_string(std::string& out) const
{
    describe(out);
}

// Unlike is_valid this takes no flags, so a match here means real equality with value_.
bool constraint_equal::exact_match(const property* value) const
{
    return value && *value == *value_;
}

bool constraint_equal::is_valid(const property* value, unsigned flags) const
{
    // The null test protects the dereference when the flags have not already accepted the value.
    return is_flagged_valid(value, flags) || (value && *value == *value_);
}

void constraint_equal::describe(std::string& out) const
{
    out += "equal to ";
    value_->describe(out);
}

bool constraint_equal::operator==(const constraint& other) const
{
    const auto* o = dynamic_cast<const constraint_equal*>(&other);
    return o && constraint::operator==(other) && same_value(value_, o->value_);
}

// -- constraint_one_of -------------------------------------------------------

constraint_one_of::constraint_one_of(std::vector<ptr_refcount<const property>> values)
{
    // Has to precede the call to front(), which needs a non-empty vector. exact_match and describe
    // count on at least one value too.
    if (values.empty())
        mxbase::es::arg::raise(source_path, __LINE__, "constraint_one_of needs at least one value");
    // The first value sets the kind for the rest, and it is read before the loop moves that value
    // away. If the first is null, kind_unknown only fills in: the loop raises on the null before
    // comparing kinds.
    const int kind = values.front() ? values.front()->kind() : property::kind_unknown;
    for (auto& value : values) {
        if (!value)
            mxbase::es::arg::raise(source_path, __LINE__, "null value in constraint_one_of");
        if (value->kind() != kind)
            mxbase::es::arg::raise(source_path, __LINE__, "constraint_one_of values must share one kind");
        // Duplicates are dropped and first-seen order is kept, so 3, 5, 3 becomes 3, 5.
        // exact_match depends on this: a list of 4, 4 has to count as one value.
        bool seen = false;
        for (const auto& kept : values_)
            seen = seen || *kept == *value;
        if (!seen)
            values_.push_back(std::move(value));
    }
}

ptr_refcount<constraint> constraint_one_of::clone() const
{
    return ptr_refcount<constraint>(new constraint_one_of(*this));
}

void constraint_one_of::to_string(std::string& out) const
{
    describe(out);
}

// With two or more allowed values no single one is the match, even if the property is among them.
bool constraint_one_of::exact_match(const property* value) const
{
    return values_.size() == 1 && value && *value == *values_.front();
}

bool constraint_one_of::is_valid(const property* value, unsigned flags) const
{
    if (is_flagged_valid(value, flags))
        return true;
    // Comes after the flags, which may accept a null, and before the loop, which dereferences it.
    if (!value)
        return false;
    for (const auto& allowed : values_)
        if (*value == *allowed)
            return true;
    return false;
}

void constraint_one_of::describe(std::string& out) const
{
    out += "one of ";
    for (std::size_t i = 0; i < values_.size(); ++i) {
        if (i != 0)
            out += ", ";
        values_[i]->describe(out);
    }
}

// Compares position by position, so 1, 2 and 2, 1 are not equal although they allow the same
// values. The size test up front keeps the index valid for both lists.
bool constraint_one_of::operator==(const constraint& other) const
{
    const auto* o = dynamic_cast<const constraint_one_of*>(&other);
    if (!o || !constraint::operator==(other) || o->values_.size() != values_.size())
        return false;
    for (std::size_t i = 0; i < values_.size(); ++i)
        if (!same_value(values_[i], o->values_[i]))
            return false;
    return true;
}

} // namespace mxcore
