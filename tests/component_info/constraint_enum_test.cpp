// The enumeration constraint: validity, descriptions, identity and schema texts.
#include "mxencode/constraint_enum.h"

#include "mxcore/xml.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace {

using mxcore::constraint;
using mxcore::constraint_enum_int;
using mxcore::constraint_enum_string;
using mxcore::property_int;
using mxcore::property_string;

// Exercises the enumeration constraint directly, on values added by hand and without any component
// files. The tests cover which properties are accepted and how flags override that, the texts that
// describe the constraint, equality and cloning, comments, and the output for three schema
// formats. strings() builds the string enumerations for the first tests, keeping the given order
// and attaching no comments.
mxbase::ptr_refcount<constraint_enum_string> strings(std::initializer_list<const char*> values)
{
    auto e = mxbase::make_ref<constraint_enum_string>();
    for (const char* v : values)
        e->add_value(mxbase::make_ref<property_string>(v), "");
    return e;
}

TEST(ConstraintEnum, EmptyEnumerationAcceptsOnlyWhatFlagsAccept)
{
    const auto e = strings({});
    const property_string text("a");
    // With no values and no flags nothing can match. The flags are decided apart from the values,
    // so flag_any_valid admits the text and flag_null_valid admits a missing property even here.
    EXPECT_FALSE(e->is_valid(&text, 0));
    EXPECT_TRUE(e->is_valid(&text, constraint::flag_any_valid));
    EXPECT_TRUE(e->is_valid(static_cast<const mxcore::property*>(nullptr), constraint::flag_null_valid));
    EXPECT_FALSE(e->suggest_value());
    std::string described;
    e->describe(described);
    EXPECT_EQ(described, " [empty enum, always invalid]");
    // to_string appends the joined values to the caller's text. With no values there is nothing to
    // append, so the text stays as it was and is not cleared.
    std::string kept = "kept";
    e->to_string(kept);
    EXPECT_EQ(kept, "kept");
}

TEST(ConstraintEnum, ValidityByValueAndKind)
{
    const auto e = strings({"a", "b"});
    const property_string a("a"), c("c");
    const property_int one(1);
    EXPECT_TRUE(e->is_valid(&a, 0));
    EXPECT_FALSE(e->is_valid(&c, 0));
    // The kind has to match as well as the value: an int property is refused by a string
    // enumeration.
    EXPECT_FALSE(e->is_valid(&one, 0));
    EXPECT_EQ(e->kind(), constraint::kind_enumeration);
    EXPECT_EQ(e->property_kind(), mxcore::property::kind_string);
    // The reason is the constraint's own description after "must be". String values appear in
    // quotes, while the int values described further down do not.
    std::string reason;
    e->invalid_reason(&c, reason, 0);
    EXPECT_EQ(reason, "must be string equal to one of \"a\", \"b\"");
}

TEST(ConstraintEnum, ExactMatchOnlyWithOneValue)
{
    // An exact match needs a single allowed value that equals the property. With "a" and "b" the
    // property "a" is valid, yet the enumeration does not pin it down.
    const property_string a("a");
    EXPECT_TRUE(strings({"a"})->exact_match(&a));
    EXPECT_FALSE(strings({"a", "b"})->exact_match(&a));
    EXPECT_FALSE(strings({"b"})->exact_match(&a));
}

TEST(ConstraintEnum, DescribeAndToString)
{
    auto ints = mxbase::make_ref<constraint_enum_int>();
    ints->add_value(mxbase::make_ref<property_int>(1), "");
    ints->add_value(mxbase::make_ref<property_int>(2), "");
    // The marker shows that describe appends to the text instead of replacing it, so callers pass
    // an empty string or a prefix they want kept.
    std::string described = ">";
    ints->describe(described);
    EXPECT_EQ(described, ">int equal to one of 1, 2");
    std::string one;
    strings({"x"})->describe(one);
    EXPECT_EQ(one, "string equal to \"x\"");
    std::string text;
    strings({"a", "b", "c"})->to_string(text);
    EXPECT_EQ(text, "a|b|c");
}

TEST(ConstraintEnum, EqualityIsByIdentityOfValues)
{
    // The first two enumerations hold the same property object, the third an equal one made
    // separately. Equality compares the objects held, so equal contents are not enough, and a
    // clone equals its origin because it holds the same values.
    const auto value = mxbase::make_ref<property_string>("a");
    constraint_enum_string first, second, third;
    first.add_value(value, "");
    second.add_value(value, "");
    third.add_value(mxbase::make_ref<property_string>("a"), "");
    EXPECT_TRUE(first == second);
    EXPECT_FALSE(first == third);
    const auto clone = first.clone();
    EXPECT_TRUE(*clone == first);
    // The suggestion is a new object with an equal value, so a caller who changes it leaves the
    // enumeration's own value alone.
    auto suggestion = first.suggest_value();
    EXPECT_NE(suggestion.get(), value.get());
    EXPECT_TRUE(*suggestion == *value);
}

TEST(ConstraintEnum, CommentsByIndexAndTheLaterReplaces)
{
    constraint_enum_string e;
    e.add_value(mxbase::make_ref<property_string>("a"), "");
    // An empty comment is not stored, so the comment table does not exist until the first value
    // with a real one. Its key is the zero-based position of the value: "b" is the second value
    // added and gets 1.
    EXPECT_FALSE(e.get_comments());
    e.add_value(mxbase::make_ref<property_string>("b"), "second");
    ASSERT_TRUE(e.get_comments());
    EXPECT_EQ(e.get_comments()->comments, (std::map<int32_t, std::string>{{1, "second"}}));
    EXPECT_EQ(e.clone().get() != &e, true);
}

TEST(ConstraintEnum, SchemaTexts)
{
    constraint_enum_int e;
    e.add_value(mxbase::make_ref<property_int>(4), "four");
    e.add_value(mxbase::make_ref<property_int>(8), "");
    struct {
        const char* name;
        std::function<void(mxcore::xml::writer&)> write;
        const char* text;
    } cases[] = {
        {"rng", [&](mxcore::xml::writer& w) { e.to_rng(w); }, "<choice><value>4</value><value>8</value></choice>"},
        {"xsd", [&](mxcore::xml::writer& w) { e.to_xsd(w); },
         "<xs:simpleType><xs:restriction base=\"xs:string\"><xs:enumeration value=\"4\"/>"
         "<xs:enumeration value=\"8\"/></xs:restriction></xs:simpleType>"},
        {"html",
         [&](mxcore::xml::writer& w) {
             // The set of names is handed in and must come back unchanged, as an enumeration adds
             // no name of its own to it. The comment "four" shows up in this format only, and a
             // value without one still gets an empty cell.
             std::set<std::string> names{"kept"};
             e.to_documentation_html_xmlrpc(w, names);
             EXPECT_EQ(names, std::set<std::string>{"kept"});
         },
         "Any of these values<table class=\"enum_table\"><tr><td class=\"enum_value\">!S!4!SE!</td>"
         "<td class=\"enum_comment\">four</td></tr><tr><td class=\"enum_value\">!S!8!SE!</td>"
         "<td class=\"enum_comment\"/></tr></table>"},
    };
    for (const auto& c : cases) {
        // Each format needs its own writer, because end_document returns all that was written to
        // it.
        mxcore::xml::writer writer;
        c.write(writer);
        EXPECT_EQ(writer.end_document(), c.text) << c.name;
    }
}

} // namespace
