// Constraints and constraint databases: validity, suggestions, closest values,
// exact matches, descriptions and comparison.
#include "mxcore/constraint.h"
#include "mxcore/constraint_db.h"

#include "mxbase/es.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

using mxbase::ptr_refcount;
using namespace mxcore;

using value = ptr_refcount<const property>;
using cptr = ptr_refcount<const constraint>;

// Both bounds are inclusive. A minimum above the maximum is accepted and gives a range that no
// value satisfies, as the "range empty" row shows with 6 and 4.
cptr range_int(int64_t min, int64_t max)
{
    return cptr(new constraint_range_int(min, max));
}

// Leaves the maximum unset, which means no upper limit. The bound is set through the raw pointer
// because cptr points to a const constraint; the returned cptr then owns the object.
cptr range_int_min(int64_t min)
{
    auto c = new constraint_range_int();
    c->set_min(ptr_refcount<const property_int>(new property_int(min)));
    return cptr(c);
}

// The mirror case: no minimum, so suggest_value has to fall back to the maximum.
cptr range_int_max(int64_t max)
{
    auto c = new constraint_range_int();
    c->set_max(ptr_refcount<const property_int>(new property_int(max)));
    return cptr(c);
}

// The order of the two rates matters to callers: the first one is the suggestion, the description
// lists them in this order, and comparison takes the order into account.
cptr one_of_rates()
{
    return cptr(new constraint_one_of({new property_int(44100), new property_int(48000)}));
}

std::string describe(const constraint& c)
{
    std::string out;
    c.describe(out);
    return out;
}

// Checks is_valid over kinds, bounds and flags. Kinds are matched strictly: int 5 and real 5.0 are
// never interchangeable, nor are a string and a fourcc, whatever they contain.
TEST(constraint, validity_table)
{
    const value i5(new property_int(5));
    const value r5(new property_real(5));
    const value s(new property_string("x"));
    const value b(new property_bool(true));
    const value vide(new property_fourcc("vide"));
    // NaN compares false with every number, so it lies inside no range that has bounds, yet a real
    // range without bounds accepts it as a real.
    const value nan(new property_real(std::nan("")));
    const value r_half(new property_real(0.5));
    const value r_two(new property_real(2));
    // The null flag lets only a missing value through; a value of the wrong kind is still refused.
    // The any flag passes that one too.
    const unsigned null_ok = constraint::flag_null_valid;
    const unsigned any_ok = constraint::flag_any_valid;

    const struct {
        const char* name;
        cptr c;
        value v;
        unsigned flags;
        bool valid;
    } cases[] = {
        {"bool accepts bool", new constraint_bool(), b, 0, true},
        {"bool refuses int", new constraint_bool(), i5, 0, false},
        {"int accepts int", new constraint_int(), i5, 0, true},
        {"int refuses real", new constraint_int(), r5, 0, false},
        {"int refuses null", new constraint_int(), nullptr, 0, false},
        {"int, null valid", new constraint_int(), nullptr, null_ok, true},
        {"int, null flag does not pass a real", new constraint_int(), r5, null_ok, false},
        {"int, any valid", new constraint_int(), r5, any_ok, true},
        {"real accepts real", new constraint_real(), r5, 0, true},
        {"real refuses int", new constraint_real(), i5, 0, false},
        {"string accepts string", new constraint_string(), s, 0, true},
        {"string refuses fourcc", new constraint_string(), vide, 0, false},
        {"fourcc accepts fourcc", new constraint_fourcc(), vide, 0, true},
        {"fourcc refuses string", new constraint_fourcc(), s, 0, false},
        {"range in", range_int(1, 10), i5, 0, true},
        {"range at min", range_int(5, 10), i5, 0, true},
        {"range at max", range_int(1, 5), i5, 0, true},
        {"range below", range_int(6, 10), i5, 0, false},
        {"range above", range_int(1, 4), i5, 0, false},
        {"range min only", range_int_min(5), i5, 0, true},
        {"range max only below", range_int_max(4), i5, 0, false},
        {"range no bounds", new constraint_range_int(), i5, 0, true},
        {"range empty", range_int(6, 4), i5, 0, false},
        {"range int refuses real", range_int(1, 10), r5, 0, false},
        {"range int refuses null", range_int(1, 10), nullptr, 0, false},
        {"range real in", new constraint_range_real(0.5, 2), r_two, 0, true},
        {"range real at min", new constraint_range_real(0.5, 2), r_half, 0, true},
        {"range real above", new constraint_range_real(0.5, 2), r5, 0, false},
        {"range real refuses int", new constraint_range_real(0, 10), i5, 0, false},
        {"range real refuses nan", new constraint_range_real(0, 10), nan, 0, false},
        {"range real unbounded accepts nan", new constraint_range_real(), nan, 0, true},
        {"equal same content", new constraint_equal(new property_fourcc("vide")), vide, 0, true},
        {"equal other value", new constraint_equal(new property_fourcc("soun")), vide, 0, false},
        {"equal other kind", new constraint_equal(new property_real(5)), i5, 0, false},
        {"equal null", new constraint_equal(vide), nullptr, 0, false},
        {"one of, first", one_of_rates(), value(new property_int(44100)), 0, true},
        {"one of, second", one_of_rates(), value(new property_int(48000)), 0, true},
        {"one of, other", one_of_rates(), value(new property_int(32000)), 0, false},
        {"one of, other kind", one_of_rates(), value(new property_real(44100)), 0, false},
        {"one of, null valid", one_of_rates(), nullptr, null_ok, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The row's pointer keeps the value alive during the call, and an empty one is passed on
        // as a null property.
        EXPECT_EQ(c.c->is_valid(c.v.get(), c.flags), c.valid);
    }
}

// Looks only at the flags and at whether the value is null. With no flags the answer is false even
// for a real value, so false means "not excused by a flag", not "invalid"; the constraint itself
// must still decide.
TEST(constraint, is_flagged_valid)
{
    const property_int i(1);
    EXPECT_FALSE(constraint::is_flagged_valid(nullptr, 0));
    EXPECT_FALSE(constraint::is_flagged_valid(&i, 0));
    EXPECT_TRUE(constraint::is_flagged_valid(nullptr, constraint::flag_null_valid));
    EXPECT_FALSE(constraint::is_flagged_valid(&i, constraint::flag_null_valid));
    EXPECT_TRUE(constraint::is_flagged_valid(&i, constraint::flag_any_valid));
}

// A suggestion exists where the constraint can name a value: bool offers false, ranges and value
// lists offer one of their own. Plain int, string and fourcc give null, so callers must check the
// result.
TEST(constraint, suggestions)
{
    EXPECT_EQ(constraint_bool().suggest_value()->to_string(), "false");
    EXPECT_FALSE(constraint_int().suggest_value());
    EXPECT_FALSE(constraint_string().suggest_value());
    EXPECT_FALSE(constraint_fourcc().suggest_value());
    // A range offers its minimum, else its maximum, else zero: [3, 9] gives 3, "at most 9" gives
    // 9, and no bounds gives 0.
    EXPECT_EQ(range_int(3, 9)->suggest_value()->to_string(), "3");
    EXPECT_EQ(range_int_max(9)->suggest_value()->to_string(), "9");
    EXPECT_EQ(constraint_range_int().suggest_value()->to_string(), "0");
    EXPECT_EQ(constraint_range_real(0.5, 2).suggest_value()->to_string(), "0.5");
    EXPECT_EQ(constraint_range_real().suggest_value()->kind(), property::kind_real);

    // The held objects themselves, not copies.
    const value vide(new property_fourcc("vide"));
    EXPECT_EQ(constraint_equal(vide).suggest_value(), vide);
    const value first(new property_int(44100));
    EXPECT_EQ(constraint_one_of({first, new property_int(48000)}).suggest_value(), first);
    const constraint_range_int range(3, 9);
    // The suggestion is the bound object itself, which the two share.
    EXPECT_EQ(range.suggest_value(), range.get_min());
}

// A range brings a value of its own kind to the nearer bound: for [1, 10], -3 becomes 1 and 99
// becomes 10. Other constraints keep a valid value and otherwise give their suggestion.
TEST(constraint, closest_valid_value)
{
    const constraint_range_int range(1, 10);
    const value five(new property_int(5));
    EXPECT_EQ(range.closest_valid_value(five.get()), five);  // a shared valid value comes back itself
    EXPECT_EQ(range.closest_valid_value(value(new property_int(-3)).get()), range.get_min());
    EXPECT_EQ(range.closest_valid_value(value(new property_int(99)).get()), range.get_max());
    // Null and a value of another kind cannot be placed on the number line, so they get the
    // range's suggestion, its minimum. The string "5" is not parsed as a number.
    EXPECT_EQ(range.closest_valid_value(nullptr), range.get_min());
    EXPECT_EQ(range.closest_valid_value(value(new property_string("5")).get()), range.get_min());

    const constraint_range_real reals(0.5, 2);
    EXPECT_EQ(reals.closest_valid_value(value(new property_real(9)).get()), reals.get_max());
    // NaN is neither below nor above a bound, and it ends at the minimum instead of being returned
    // unchanged.
    EXPECT_EQ(reals.closest_valid_value(value(new property_real(std::nan(""))).get()), reals.get_min());

    // A value that is not shared (on the stack) comes back as a copy, never
    // wrapped itself: releasing the result must not delete it.
    const property_int on_stack(7);
    // The result is a counted pointer that deletes its object when the last reference goes, which
    // would be fatal for an object on the stack.
    const value result = range.closest_valid_value(&on_stack);
    ASSERT_TRUE(result);
    EXPECT_NE(result.get(), &on_stack);
    EXPECT_TRUE(*result == on_stack);
    const property_string stack_text("x");
    // Plain constraints follow the same rule for unshared values as ranges do.
    const value copied = constraint_string().closest_valid_value(&stack_text);
    ASSERT_TRUE(copied);
    EXPECT_NE(copied.get(), &stack_text);

    // The default: the value when valid, else the suggestion.
    const value vide(new property_fourcc("vide"));
    const constraint_equal equal(vide);
    EXPECT_EQ(equal.closest_valid_value(value(new property_fourcc("soun")).get()), vide);
    const value other_vide(new property_fourcc("vide"));
    // Equal content makes this value valid, so the caller's own object comes back and not the
    // equal one held by the constraint.
    EXPECT_EQ(equal.closest_valid_value(other_vide.get()), other_vide);
    // The value is invalid and a plain int has no suggestion, so the result is null.
    EXPECT_FALSE(constraint_int().closest_valid_value(value(new property_real(1)).get()));
}

// True only when the constraint admits a single value and the argument equals it. Being valid is
// not enough: 5 lies within [5, 6], but 6 would pass as well.
TEST(constraint, exact_match)
{
    const value five(new property_int(5));
    const value six(new property_int(6));
    EXPECT_TRUE(range_int(5, 5)->exact_match(five.get()));
    EXPECT_FALSE(range_int(5, 5)->exact_match(six.get()));
    EXPECT_FALSE(range_int(5, 6)->exact_match(five.get()));
    // A range open on one side admits many values, even when the argument sits on its bound.
    EXPECT_FALSE(range_int_min(5)->exact_match(five.get()));
    EXPECT_FALSE(range_int(5, 5)->exact_match(nullptr));
    EXPECT_TRUE(constraint_range_real(0.5, 0.5).exact_match(value(new property_real(0.5)).get()));
    EXPECT_TRUE(constraint_equal(five).exact_match(value(new property_int(5)).get()));
    EXPECT_FALSE(constraint_equal(five).exact_match(six.get()));
    EXPECT_FALSE(constraint_int().exact_match(five.get()));
    // A plain bool still allows two values, so it has no exact match even for the value it
    // suggests.
    EXPECT_FALSE(constraint_bool().exact_match(value(new property_bool(false)).get()));
    EXPECT_FALSE(one_of_rates()->exact_match(value(new property_int(44100)).get()));
    // Values equal to an earlier one are dropped: one value left.
    const constraint_one_of single({five, new property_int(5)});
    EXPECT_EQ(single.get_values().size(), 1u);
    EXPECT_TRUE(single.exact_match(five.get()));
}

// Fixes the exact wording of the texts. For ranges, equal and one-of, the reason is "must be "
// followed by the description, while the plain kinds add an article, so an unbounded range says
// "must be int" but a plain int says "must be an int".
TEST(constraint, descriptions)
{
    auto invalid_reason = [](const constraint& c) {
        std::string out;
        // Called with a null value and no flags, so the text depends on the constraint alone.
        c.invalid_reason(nullptr, out, 0);
        return out;
    };
    const struct {
        cptr c;
        const char* description;
        const char* reason;
    } cases[] = {
        {new constraint_bool(), "bool", "must be a bool"},
        {new constraint_int(), "int", "must be an int"},
        {new constraint_real(), "real", "must be a real"},
        {new constraint_string(), "string", "must be a string"},
        {new constraint_fourcc(), "fourcc", "must be a fourcc"},
        {range_int(1, 10), "int in [1, 10]", "must be int in [1, 10]"},
        {range_int_min(-1), "int >= -1", "must be int >= -1"},
        {range_int_max(10), "int <= 10", "must be int <= 10"},
        {new constraint_range_int(), "int", "must be int"},
        {new constraint_range_real(0.5, 2), "real in [0.5, 2]", "must be real in [0.5, 2]"},
        {new constraint_equal(new property_fourcc("vide")), "equal to 'vide'", "must be equal to 'vide'"},
        {new constraint_equal(new property_string("a")), "equal to \"a\"", "must be equal to \"a\""},
        {one_of_rates(), "one of 44100, 48000", "must be one of 44100, 48000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(*c.c), c.description);
        std::string text;
        // The description is available both through describe and through to_string, and the two
        // must agree.
        c.c->to_string(text);
        EXPECT_EQ(text, c.description);
        EXPECT_EQ(invalid_reason(*c.c), c.reason);
    }
}

// The kind numbers are written out as literals, so renumbering the constants fails here. For equal
// and one-of, the property kind is that of the held values: equal to a fourcc reports fourcc.
TEST(constraint, kinds_and_property_kinds)
{
    const struct {
        cptr c;
        int kind;
        int property_kind;
    } cases[] = {
        {new constraint_bool(), 1, property::kind_bool},
        {new constraint_int(), 2, property::kind_int},
        {new constraint_real(), 3, property::kind_real},
        {new constraint_string(), 4, property::kind_string},
        {range_int(0, 1), 6, property::kind_int},
        {new constraint_range_real(), 7, property::kind_real},
        {new constraint_fourcc(), 8, property::kind_fourcc},
        {new constraint_equal(new property_fourcc("vide")), 9, property::kind_fourcc},
        {one_of_rates(), 10, property::kind_int},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(describe(*c.c));
        EXPECT_EQ(c.c->kind(), c.kind);
        EXPECT_EQ(c.c->property_kind(), c.property_kind);
        // A clone is a separate object that must match in comparison and in description; a setting
        // that clone forgets to copy shows up in one of them.
        const ptr_refcount<constraint> copy = c.c->clone();
        EXPECT_NE(copy.get(), c.c.get());
        EXPECT_TRUE(*copy == *c.c);
        EXPECT_EQ(describe(*copy), describe(*c.c));
    }
}

// Two constraints are equal when their kind and settings agree; which objects hold the settings
// does not matter.
TEST(constraint, comparison_by_settings)
{
    EXPECT_TRUE(*range_int(1, 10) == *range_int(1, 10));
    EXPECT_FALSE(*range_int(1, 10) == *range_int(1, 11));
    // A bound that is set differs from one that is not, even though the minimum is the same.
    EXPECT_FALSE(*range_int(1, 10) == *range_int_min(1));
    EXPECT_TRUE(*range_int_min(1) != *range_int_max(1));
    EXPECT_FALSE(*cptr(new constraint_int()) == *cptr(new constraint_string()));
    // Compared in both directions, so the kind check has to hold whichever side is on the left.
    EXPECT_FALSE(*cptr(new constraint_int()) == *range_int(1, 2));
    EXPECT_FALSE(*range_int(1, 2) == *cptr(new constraint_int()));
    EXPECT_TRUE(*cptr(new constraint_range_real(0.5, 1)) == *cptr(new constraint_range_real(0.5, 1)));
    EXPECT_FALSE(*cptr(new constraint_range_real(0.5, 1)) == *cptr(new constraint_range_real(0.5, 2)));
    // Equal content is enough; the value objects may differ.
    EXPECT_TRUE(*cptr(new constraint_equal(new property_int(1))) == *cptr(new constraint_equal(new property_int(1))));
    // The held values must match in kind too: int 1 and real 1 are different.
    EXPECT_FALSE(*cptr(new constraint_equal(new property_int(1))) == *cptr(new constraint_equal(new property_real(1))));
    EXPECT_TRUE(*one_of_rates() == *one_of_rates());
    // The same two rates in the other order are not equal, because the first value decides the
    // suggestion.
    EXPECT_FALSE(*one_of_rates() ==
                 *cptr(new constraint_one_of({new property_int(48000), new property_int(44100)})));
}

// Bad arguments are refused in the constructor, so a constraint that exists has at least one
// usable value where it needs one.
TEST(constraint, malformed_construction_raises_arg)
{
    const struct {
        const char* name;
        // Wrapped in a function so that the constructor runs inside the try block below and not
        // while the table is being built.
        std::function<void()> make;
        const char* message;
    } cases[] = {
        {"equal without value", [] { constraint_equal c(nullptr); }, "constraint_equal needs a value"},
        {"one of nothing", [] { constraint_one_of c({}); }, "constraint_one_of needs at least one value"},
        {"one of with null", [] { constraint_one_of c({new property_int(1), nullptr}); },
         "null value in constraint_one_of"},
        {"one of with null first", [] { constraint_one_of c({nullptr}); }, "null value in constraint_one_of"},
        {"one of mixed kinds", [] { constraint_one_of c({new property_int(1), new property_real(2)}); },
         "constraint_one_of values must share one kind"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.make();
            // Reached only if the constructor returned. An exception of another type is not caught
            // here and fails the test as well.
            ADD_FAILURE() << "no raise";
        } catch (const mxbase::es::arg& e) {
            EXPECT_EQ(e.message(), c.message);
        }
    }
}

// Gives each test its own database with the same two entries, so a test may replace or remove them
// without affecting the next.
class constraint_db_test : public ::testing::Test {
protected:
    constraint_db_test()
    {
        // Added in the reverse of name order, which lets the lookups test see that the database
        // sorts by name.
        db.set_constraint("sample-rate", one_of_rates());
        db.set_constraint("channel-count", range_int(1, 8));
    }

    constraint_db db;
};

TEST_F(constraint_db_test, lookups)
{
    EXPECT_EQ(db.size(), 2u);
    EXPECT_EQ(db.get_constraint("channel-count")->kind(), constraint::kind_range_int);
    // An unknown name gives a null constraint and does not raise.
    EXPECT_FALSE(db.get_constraint("bit-depth"));
    EXPECT_EQ(db.get_constraints().begin()->first, "channel-count");  // name order
    // One line for each entry, in name order, with no line break after the last.
    EXPECT_EQ(db.describe(), "channel-count: int in [1, 8]\nsample-rate: one of 44100, 48000");

    const cptr replacement(new constraint_int());
    // Setting a name that is already present replaces its constraint, so the size stays the same.
    db.set_constraint("channel-count", replacement);
    EXPECT_EQ(db.get_constraint("channel-count"), replacement);
    // Setting null removes the entry: the size falls from 2 to 1.
    db.set_constraint("channel-count", nullptr);
    EXPECT_FALSE(db.get_constraint("channel-count"));
    EXPECT_EQ(db.size(), 1u);
}

// The two checks differ on missing names. is_valid goes by the properties that are present and
// ignores names without a constraint; constraints_satisfied goes by the constraints and treats a
// missing property as null.
TEST_F(constraint_db_test, is_valid_checks_present_entries_and_constraints_satisfied_needs_all)
{
    const value rate(new property_int(48000));
    const value bad_rate(new property_int(1));
    const value stereo(new property_int(2));
    // With only sample-rate given, is_valid passes but constraints_satisfied fails on
    // channel-count, unless flag_null_valid excuses the missing value.
    const struct {
        const char* name;
        properties props;
        unsigned flags;
        bool valid;
        bool satisfied;
    } cases[] = {
        {"all present and valid", {{"sample-rate", rate}, {"channel-count", stereo}}, 0, true, true},
        {"unconstrained extras", {{"sample-rate", rate}, {"channel-count", stereo}, {"x", bad_rate}}, 0, true, true},
        {"one missing", {{"sample-rate", rate}}, 0, true, false},
        {"one missing, null valid", {{"sample-rate", rate}}, constraint::flag_null_valid, true, true},
        {"empty", {}, 0, true, false},
        {"one invalid", {{"sample-rate", bad_rate}, {"channel-count", stereo}}, 0, false, false},
        {"one invalid, any valid", {{"sample-rate", bad_rate}}, constraint::flag_any_valid, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(db.is_valid(c.props, c.flags), c.valid);
        EXPECT_EQ(db.constraints_satisfied(c.props, c.flags), c.satisfied);
    }

    EXPECT_TRUE(db.is_valid("sample-rate", rate.get(), 0));
    EXPECT_FALSE(db.is_valid("sample-rate", bad_rate.get(), 0));
    // For a name that has a constraint, a null value is checked and refused; for a name that has
    // none, anything passes, null included.
    EXPECT_FALSE(db.is_valid("sample-rate", nullptr, 0));
    EXPECT_TRUE(db.is_valid("unconstrained", bad_rate.get(), 0));
    EXPECT_TRUE(db.is_valid("unconstrained", nullptr, 0));

    const constraint_db empty;
    // With no constraints there is nothing to fail, so even an empty set satisfies the database.
    EXPECT_TRUE(empty.constraints_satisfied(properties(), 0));
    EXPECT_TRUE(empty.is_valid(properties{{"x", rate}}, 0));
}

} // namespace
