// Property sets: slot semantics of operator[], shared values, typed getters,
// deep equality and the structured text.
#include "mxcore/properties.h"

#include "mxbase/es.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

using mxbase::ptr_refcount;
using namespace mxcore;

using value = ptr_refcount<const property>;

// On a non-const set, operator[] returns a slot that stands for the key. Only assigning to the
// slot changes the set, so a lookup of an absent key leaves it empty, unlike std::map.
TEST(properties_slot, reading_through_a_non_const_set_does_not_insert)
{
    properties p;
    EXPECT_FALSE(p["absent"].get());
    EXPECT_FALSE(p["absent"]);
    // An absent key gives a null pointer here and does not raise, so callers must test the slot
    // before using the arrow.
    EXPECT_EQ(p["absent"].operator->(), nullptr);
    const value read = p["absent"];
    EXPECT_FALSE(read);
    EXPECT_TRUE(p.empty());
    EXPECT_FALSE(p.is_present("absent"));
    EXPECT_EQ(p.find("absent"), p.end());
}

TEST(properties_slot, assignment_inserts_replaces_and_null_erases)
{
    properties p;
    auto* three = new property_int(3);
    p["n"] = three;  // the slot retains the raw object
    // The set holds the only reference, so the raw pointer is good just as long as the entry
    // stays.
    EXPECT_EQ(three->refcount(), 1u);
    EXPECT_EQ(p["n"].get().get(), three);
    EXPECT_EQ(p["n"]->to_string(), "3");

    const value four(new property_int(4));
    // Releases the first object; the raw pointer to it must not be used after this line.
    p["n"] = four;
    EXPECT_EQ(p.size(), 1u);
    EXPECT_EQ(p["n"].get(), four);

    p["m"] = p["n"];  // slot to slot copies the value object, not the slot
    EXPECT_EQ(p["m"].get(), four);

    p["n"] = nullptr;
    EXPECT_FALSE(p.is_present("n"));
    // Setting a null value erases the key, just as assigning null to the slot does, so a stored
    // value is never null.
    p.set("m", value());
    EXPECT_TRUE(p.empty());
}

TEST(properties, find_exposes_the_stored_object_and_copies_share_values)
{
    const value shared(new property_fourcc("vide"));
    // The null entry is dropped on construction, hence the size of 1.
    properties p{{"media-type", shared}, {"null is left out", nullptr}};
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p.find("media-type")->second, shared);

    // Copies the keys and shares the value objects. Replacing a value in one set later does not
    // reach the other.
    const properties copy = p;
    EXPECT_EQ(copy["media-type"], shared);
    p["media-type"] = new property_fourcc("soun");
    EXPECT_EQ(copy["media-type"], shared);  // the copy is a separate set
    EXPECT_NE(p["media-type"].get(), shared);

    p.erase("media-type");
    // Erasing an absent key does nothing.
    p.erase("never there");
    EXPECT_TRUE(p.empty());
}

TEST(properties, merge_replaces_same_keys_and_keeps_others)
{
    properties a{{"x", new property_int(1)}, {"y", new property_int(2)}};
    const properties b{{"y", new property_int(20)}, {"z", new property_int(30)}};
    // The argument wins on shared keys: y goes from 2 to 20, x stays and z is added.
    a.merge(b);
    EXPECT_EQ(a.structured_type_encode(), "x: 1\ny: 20\nz: 30");
    // Merging a set into itself must leave it as it was.
    a.merge(a);
    EXPECT_EQ(a.size(), 3u);
}

TEST(properties, typed_getters)
{
    const properties nested{{"k", new property_string("v")}};
    // A set and a list are properties themselves, so they can be stored as values and nested.
    const properties p{
        {"s", new property_string("text")},
        {"b", new property_bool(true)},
        {"i", new property_int(-5)},
        {"r", new property_real(2.5)},
        {"set", new properties(nested)},
        {"list", new property_list({new property_int(1)})},
    };
    EXPECT_EQ(p.get_string_value("s"), "text");
    EXPECT_EQ(p.get_string_value("s", "def"), "text");
    // The default is returned only because the key is absent; without a default the same call
    // raises.
    EXPECT_EQ(p.get_string_value("absent", "def"), "def");
    EXPECT_TRUE(p.get_bool_value("b", false));
    EXPECT_TRUE(p.get_bool_value("absent", true));
    EXPECT_EQ(p.get_int_value("i", 0), -5);
    EXPECT_EQ(p.get_int_value("absent", 7), 7);
    EXPECT_EQ(p.get_real_value("r", 0.0), 2.5);
    EXPECT_EQ(p.get_real_value("absent", 0.0), 0.0);
    EXPECT_EQ(p.get_properties_value("set"), nested);
    EXPECT_EQ(p.get_list_value("list").size(), 1u);
}

// A default covers only a missing key. A key that holds another kind raises even when a default is
// given, and numbers are not converted: an int read as a real raises too.
TEST(properties, typed_getters_raise_arg_for_absent_or_other_kinds)
{
    const properties p{{"i", new property_int(1)}, {"s", new property_string("x")}};
    const struct {
        const char* name;
        // Delays the getter until the try block below, where the exception is caught.
        std::function<void()> call;
        const char* message;
    } cases[] = {
        {"string absent", [&] { p.get_string_value("nope"); }, "property 'nope' not found"},
        {"string of int", [&] { p.get_string_value("i"); }, "property 'i' is not a string"},
        {"string with default, of int", [&] { p.get_string_value("i", "d"); }, "property 'i' is not a string"},
        {"bool of string", [&] { p.get_bool_value("s", false); }, "property 's' is not a bool"},
        {"int of string", [&] { p.get_int_value("s", 0); }, "property 's' is not an int"},
        {"real of int", [&] { p.get_real_value("i", 0.0); }, "property 'i' is not a real"},
        {"set absent", [&] { p.get_properties_value("nope"); }, "property 'nope' not found"},
        {"set of int", [&] { p.get_properties_value("i"); }, "property 'i' is not a set of properties"},
        {"list absent", [&] { p.get_list_value("nope"); }, "property 'nope' not found"},
        {"list of string", [&] { p.get_list_value("s"); }, "property 's' is not a list"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.call();
            ADD_FAILURE() << "no raise";
        } catch (const mxbase::es::arg& e) {
            EXPECT_EQ(e.message(), c.message);
        }
    }
}

TEST(properties, equality_is_deep_and_by_content)
{
    // Builds new objects on every call, so two results can be equal only by content and not by
    // sharing values.
    auto make = [](double r, const char* inner) {
        return properties{
            {"r", new property_real(r)},
            {"list", new property_list({new property_int(1), new properties({{"k", new property_string(inner)}})})},
            {"set", new properties({{"fourcc", new property_fourcc("vide")}})},
        };
    };
    const properties a = make(0.5, "v");
    EXPECT_TRUE(a.equals(make(0.5, "v")));
    EXPECT_TRUE(a == make(0.5, "v"));
    EXPECT_FALSE(a.equals(make(0.5, "w")));  // differs two levels down
    EXPECT_TRUE(a != make(0.25, "v"));
    // Equality is by content, so NaN matches NaN here although the == operator on doubles says
    // otherwise.
    EXPECT_TRUE(make(std::nan(""), "v") == make(std::nan(""), "v"));

    properties fewer = a;
    fewer.erase("r");
    // Asked in both directions, because a check that walks only the smaller set would find all its
    // keys in the larger one and miss the extra one.
    EXPECT_FALSE(a.equals(fewer));
    EXPECT_FALSE(fewer.equals(a));

    properties renamed = fewer;
    // Same size and same values, but r is now called q, so comparing sizes is not enough: the keys
    // must match.
    renamed["q"] = a["r"];
    EXPECT_FALSE(a.equals(renamed));

    // Same value, other kind.
    EXPECT_FALSE(properties({{"n", new property_int(1)}}) == properties({{"n", new property_real(1)}}));
    const property_int int_one(1);
    const property_string text("vide");
    EXPECT_FALSE(int_one == static_cast<const property&>(property_real(1)));
    EXPECT_FALSE(text == static_cast<const property&>(property_fourcc("vide")));

    // A set compared as a property.
    const property& as_property = a;
    EXPECT_TRUE(as_property == make(0.5, "v"));
    // A set compared with a property of another kind is simply unequal; nothing raises.
    EXPECT_FALSE(as_property == property_int(0));
    EXPECT_TRUE(*a.clone() == a);
}

// The outer set is written as one "key: value" line for each entry, while nested sets go in braces
// on a single line. An empty set is therefore "" at the top but {} inside. The real 5 is written
// 5.0, which keeps it apart from an int.
TEST(properties, structured_type_encode)
{
    EXPECT_EQ(properties().structured_type_encode(), "");
    const properties p{
        {"b", new property_real(5)},
        {"a", new property_string("x \"y\"")},
        {"B", new property_fourcc("cin ")},
        {"c", new property_list({new property_bool(false), new property_int(2)})},
        {"d", new properties({{"z", new property_int(1)}, {"e", new properties()}})},
    };
    // Byte-wise key order: upper case first.
    EXPECT_EQ(p.structured_type_encode(),
              "B: 'cin '\n"
              "a: \"x \\\"y\\\"\"\n"
              "b: 5.0\n"
              "c: [false, 2]\n"
              "d: {e: {}, z: 1}");
    EXPECT_EQ(p.to_string(), p.structured_type_encode());
}

TEST(property_list, entries_keep_their_order_and_are_never_null)
{
    property_list list;
    EXPECT_TRUE(list.empty());
    const value first(new property_int(1));
    list.push_back(first);
    list.push_back(new property_string("two"));
    EXPECT_EQ(list.size(), 2u);
    EXPECT_EQ(list.at(0), first);
    EXPECT_EQ(list.begin()->get(), first.get());
    // Two entries make index 2 the first one out of range, and it raises.
    EXPECT_THROW(list.at(2), mxbase::es::arg);
    // Null is refused here, whereas a set treats a null value as a removal; the constructor
    // refuses it too.
    EXPECT_THROW(list.push_back(nullptr), mxbase::es::arg);
    EXPECT_THROW(property_list({first, nullptr}), mxbase::es::arg);

    // A clone shares the entries.
    const auto copy = mxbase::ptr_dynamic_cast<const property_list>(list.clone());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->at(0), first);
    EXPECT_TRUE(*copy == static_cast<const property&>(list));
    // Appending to the copy must leave the original list with its two entries.
    property_list longer = list;
    longer.push_back(new property_int(3));
    EXPECT_FALSE(longer == static_cast<const property&>(list));
}

TEST(property_binary, filled_in_place_and_resized)
{
    property_binary b(4);
    // New bytes are zero, and the text has two hex digits for each byte.
    EXPECT_EQ(b.to_string(), "00000000");
    b.data()[0] = 0xab;
    b.data()[3] = 0x01;
    // Cuts off the last two bytes and keeps the front; growing again adds a zero byte at the end.
    b.resize(2);
    EXPECT_EQ(b.size(), 2u);
    EXPECT_EQ(b.to_string(), "ab00");
    b.resize(3);
    EXPECT_EQ(b.to_string(), "ab0000");
    EXPECT_TRUE(*b.clone() == b);
    // Both hold only zeros, so the difference in length alone makes them unequal.
    EXPECT_FALSE(property_binary(2) == static_cast<const property&>(property_binary(3)));
}

} // namespace
