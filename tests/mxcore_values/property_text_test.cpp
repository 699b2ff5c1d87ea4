// Text forms of property values: the plain and typed forms of every kind, and
// decoding text back into values.
#include "mxcore/properties.h"
#include "mxcore/property.h"

#include "mxbase/es.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

using mxbase::ptr_refcount;
using namespace mxcore;

using value = ptr_refcount<const property>;

// Returns the typed form, in which strings are quoted and escaped, a whole real gets ".0", and
// binaries stand in angle brackets. The encoder appends, so it needs the empty string made here.
std::string typed(const property& p)
{
    std::string out;
    property::encode(&p, out, true);
    return out;
}

// Returns the plain form, which leaves out the marks that tell kinds apart: the string "5", the
// int 5 and the real 5 all give 5.
std::string plain(const property& p)
{
    std::string out;
    property::encode(&p, out, false);
    return out;
}

struct text_case {
    const char* name;
    value v;
    std::string plain;
    std::string typed;
};

TEST(property_text, plain_and_typed_forms)
{
    const double inf = std::numeric_limits<double>::infinity();
    const uint8_t bytes[] = {0x00, 0xff, 0x1a};
    // Plain applies only to the outermost value. Elements of a list are typed in both forms, and a
    // plain set loses its braces and puts one entry on each line, while a set nested in it stays
    // typed on one line. Entries are sorted by key, so b and a given in that order come out as a,
    // b. A fourcc with even one unprintable byte is written wholly in hex, as 0x6162637f shows
    // with its last byte 7f.
    const text_case cases[] = {
        {"string", new property_string("a\"b\\c"), "a\"b\\c", "\"a\\\"b\\\\c\""},
        {"empty string", new property_string(""), "", "\"\""},
        {"true", new property_bool(true), "true", "true"},
        {"false", new property_bool(false), "false", "false"},
        {"int", new property_int(-42), "-42", "-42"},
        {"int64 min", new property_int(std::numeric_limits<int64_t>::min()), "-9223372036854775808",
         "-9223372036854775808"},
        {"real 5", new property_real(5), "5", "5.0"},
        {"real 0.5", new property_real(0.5), "0.5", "0.5"},
        {"real 604800", new property_real(604800), "604800", "604800.0"},
        {"real 0.1", new property_real(0.1), "0.1", "0.1"},
        {"real -0", new property_real(-0.0), "-0", "-0.0"},
        {"real 1e22", new property_real(1e22), "1e+22", "1e+22"},
        {"real inf", new property_real(inf), "inf", "inf"},
        {"real -inf", new property_real(-inf), "-inf", "-inf"},
        {"real nan", new property_real(std::nan("")), "nan", "nan"},
        {"fourcc vide", new property_fourcc("vide"), "vide", "'vide'"},
        {"fourcc keeps its space", new property_fourcc("cin "), "cin ", "'cin '"},
        {"fourcc padded", new property_fourcc("ab"), "ab  ", "'ab  '"},
        {"fourcc all ones", new property_fourcc(0xffffffffu), "0xffffffff", "0xffffffff"},
        {"fourcc zero", new property_fourcc(0u), "0x00000000", "0x00000000"},
        {"fourcc one unprintable byte", new property_fourcc(0x6162637fu), "0x6162637f", "0x6162637f"},
        {"binary", new property_binary(bytes, sizeof bytes), "00ff1a", "<00ff1a>"},
        {"empty binary", new property_binary(), "", "<>"},
        {"list", new property_list({new property_int(1), new property_string("a"), new property_real(5)}),
         "[1, \"a\", 5.0]", "[1, \"a\", 5.0]"},
        {"empty list", new property_list(), "[]", "[]"},
        {"set", new properties({{"b", new properties({{"c", new property_string("x")}})}, {"a", new property_int(1)}}),
         "a: 1\nb: {c: \"x\"}", "{a: 1, b: {c: \"x\"}}"},
        {"empty set", new properties(), "", "{}"},
    };
    for (const text_case& c : cases) {
        SCOPED_TRACE(c.name);
        // to_string must agree with the plain encoding, and describe with the typed one.
        EXPECT_EQ(c.v->to_string(), c.plain);
        EXPECT_EQ(plain(*c.v), c.plain);
        EXPECT_EQ(typed(*c.v), c.typed);
        // The starting text shows that describe appends to its argument and doesn't replace it.
        std::string described = "x=";
        c.v->describe(described);
        EXPECT_EQ(described, "x=" + c.typed);
    }
}

TEST(property_text, encode_appends_and_skips_null)
{
    // A null property adds nothing in either form, and existing text is kept. The two encodings of
    // 3 then land side by side as "33", with no separator.
    std::string out = "n: ";
    property::encode(nullptr, out, true);
    property::encode(nullptr, out, false);
    EXPECT_EQ(out, "n: ");
    const property_int three(3);
    property::encode(&three, out, false);
    property::encode(&three, out, true);
    EXPECT_EQ(out, "n: 33");
}

TEST(property_text, reals_round_trip_through_their_plain_form)
{
    // Six significant digits, the usual stream default, would spoil several of these.
    // 4503599627370497 is 2^52 + 1, where neighbouring doubles lie exactly 1 apart, so its last
    // digit counts. DBL_TRUE_MIN is the smallest subnormal.
    const double values[] = {0.1,     1.0 / 3.0, 2.0 / 3.0, 123456789.125, 1e-300, DBL_MAX, DBL_MIN,
                             DBL_TRUE_MIN, -7.25e-5, 4503599627370497.0};
    for (double v : values) {
        const std::string text = property_real(v).to_string();
        SCOPED_TRACE(text);
        // The plain form doesn't say which kind it is, so the caller has to name the kind when
        // decoding.
        const auto back = mxbase::ptr_dynamic_cast<const property_real>(property::decode(property::kind_real, text));
        ASSERT_TRUE(back);
        const double read = back->get_value();
        EXPECT_EQ(std::memcmp(&v, &read, sizeof v), 0) << read;
    }
}

// One decoding: the kind asked for, the text, and the expected result in typed form, which shows
// both value and kind.
struct decode_case {
    int kind;
    const char* text;
    const char* typed;  // nullptr: decodes to null
};

TEST(property_text, decode_table)
{
    // Bad text gives null and doesn't raise. Bools ignore case, and blanks around bools and ints
    // are dropped, while a string keeps its own. Ints take one sign and an optional 0x, so -0x10
    // is -16, but 0xffffffffffffffff is refused as too large and isn't wrapped to -1. An empty
    // text is a valid string but null for the other kinds tried with it, binary included, though
    // an empty binary encodes to just that.
    const decode_case cases[] = {
        {property::kind_string, "", "\"\""},
        {property::kind_string, " as is ", "\" as is \""},
        {property::kind_url, "file:///a b", "\"file:///a b\""},
        {property::kind_bool, "true", "true"},
        {property::kind_bool, "TRUE", "true"},
        {property::kind_bool, " yes ", "true"},
        {property::kind_bool, "1", "true"},
        {property::kind_bool, "No", "false"},
        {property::kind_bool, "0", "false"},
        {property::kind_bool, "False", "false"},
        {property::kind_bool, "", nullptr},
        {property::kind_bool, "maybe", nullptr},
        {property::kind_bool, "2", nullptr},
        {property::kind_int, "42", "42"},
        {property::kind_int, "-42", "-42"},
        {property::kind_int, "+7", "7"},
        {property::kind_int, " 12 ", "12"},
        {property::kind_int, "0x1F", "31"},
        {property::kind_int, "-0x10", "-16"},
        {property::kind_int, "9223372036854775807", "9223372036854775807"},
        {property::kind_int, "-9223372036854775808", "-9223372036854775808"},
        {property::kind_int, "9223372036854775808", nullptr},
        {property::kind_int, "-9223372036854775809", nullptr},
        {property::kind_int, "0xffffffffffffffff", nullptr},
        {property::kind_int, "", nullptr},
        {property::kind_int, "12a", nullptr},
        {property::kind_int, "0x", nullptr},
        {property::kind_int, "1.5", nullptr},
        {property::kind_int, "--1", nullptr},
        {property::kind_int, "+-1", nullptr},
        {property::kind_int, "1 2", nullptr},
        {property::kind_real, "5", "5.0"},
        {property::kind_real, "-0.25", "-0.25"},
        {property::kind_real, "+2.5", "2.5"},
        {property::kind_real, "1e3", "1000.0"},
        {property::kind_real, ".5", "0.5"},
        {property::kind_real, "0x1p3", "8.0"},
        {property::kind_real, "inf", "inf"},
        {property::kind_real, "-Infinity", "-inf"},
        {property::kind_real, "nan", "nan"},
        {property::kind_real, "1,5", nullptr},
        {property::kind_real, "", nullptr},
        {property::kind_real, "abc", nullptr},
        {property::kind_real, "1.5x", nullptr},
        {property::kind_real, "--1", nullptr},
        {property::kind_real, "1e999", nullptr},
        {property::kind_fourcc, "vide", "'vide'"},
        {property::kind_fourcc, "cin ", "'cin '"},
        {property::kind_fourcc, "ab", "'ab  '"},
        {property::kind_fourcc, "0x61626364", "'abcd'"},
        {property::kind_fourcc, "0xffffffff", "0xffffffff"},
        {property::kind_fourcc, "", nullptr},
        {property::kind_fourcc, "toolong", nullptr},
        {property::kind_fourcc, "0xZZZZZZZZ", nullptr},
        {property::kind_binary, "00ff", "<00ff>"},
        {property::kind_binary, "ABcd", "<abcd>"},
        {property::kind_binary, "0", nullptr},
        {property::kind_binary, "zz", nullptr},
        {property::kind_binary, "", nullptr},
    };
    for (const decode_case& c : cases) {
        SCOPED_TRACE(std::string(property::kind_name(c.kind)) + " '" + c.text + "'");
        const ptr_refcount<property> p = property::decode(c.kind, c.text);
        if (!c.typed) {
            // The message after << is evaluated only when the expectation fails, that is when p is
            // set, so the dereference never meets a null pointer.
            EXPECT_FALSE(p) << typed(*p);
            continue;
        }
        ASSERT_TRUE(p);
        // A url has no value class of its own in the result: it decodes to a string property,
        // which reports kind_string.
        const int expected_kind = c.kind == property::kind_url ? property::kind_string : c.kind;
        EXPECT_EQ(p->kind(), expected_kind);
        EXPECT_EQ(typed(*p), c.typed);
    }
}

TEST(property_text, decode_of_kinds_without_a_text_form_raises_unsupp)
{
    // Here the kind is at fault and not the text, so decode raises where bad text would give null.
    // The list holds the containers, the unknown kind and numbers outside the known range.
    for (int kind : {property::kind_unknown, property::kind_list, property::kind_properties, 42, -1}) {
        SCOPED_TRACE(kind);
        EXPECT_THROW(property::decode(kind, "1"), mxbase::es::unsupp);
    }
}

TEST(property_text, kind_names)
{
    // Several names may share a number, as float, double and real do. Matching is exact, so a
    // capital letter or a trailing blank gives 0, the unknown kind.
    const struct {
        const char* name;
        int kind;
    } cases[] = {
        {"string", 1}, {"fourcc", 2}, {"bool", 3},   {"boolean", 3}, {"int", 4},        {"integer", 4},
        {"long", 4},   {"binary", 5}, {"real", 6},   {"float", 6},   {"double", 6},     {"list", 7},
        {"url", 8},    {"properties", 9}, {"", 0},   {"Int", 0},     {"string ", 0},    {"text", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(property::kind(c.name), c.kind) << "'" << c.name << "'";
    // Each kind from 1 to 9 has one name that leads back to its number. Aliases such as "integer"
    // needn't come back from kind_name.
    for (int kind = 1; kind <= 9; ++kind)
        EXPECT_EQ(property::kind(property::kind_name(kind)), kind);
    EXPECT_STREQ(property::kind_name(0), "unknown");
}

TEST(property_fourcc, text_constructor_and_codes)
{
    // The first character goes into the highest byte: v, i, d, e are 0x76, 0x69, 0x64, 0x65.
    // static_assert also shows that the function works at compile time.
    static_assert(fourcc_code("vide") == 0x76696465u);
    EXPECT_EQ(property_fourcc("vide").get_value(), fourcc_code("vide"));
    // Short text is padded with blanks to four bytes, but the empty text below is an exception and
    // gives 0, not four blanks.
    EXPECT_EQ(property_fourcc("cin").get_value(), fourcc_code("cin "));
    EXPECT_EQ(property_fourcc("").get_value(), 0u);
    EXPECT_EQ(property_fourcc("0x00000001").get_value(), 1u);
    // Bytes of 0x80 and above are negative where char is signed. Widened without a cast to
    // unsigned they would smear ones over the higher bytes.
    EXPECT_EQ(property_fourcc("\xff\x80\x01\x02").get_value(), 0xff800102u);
    // The hex form takes exactly eight digits, so seven, nine or non-hex ones are refused. Unlike
    // decode, which returns null for such text, the constructor raises es::arg and quotes the
    // text.
    for (const char* bad : {"toolong", "0x1234567", "0x123456789", "0xZZZZZZZZ"}) {
        try {
            property_fourcc f{std::string(bad)};
            ADD_FAILURE() << bad << " gave " << f.to_string();
        } catch (const mxbase::es::arg& e) {
            EXPECT_EQ(e.message(), std::string("invalid fourcc '") + bad + "'");
        }
    }
}

} // namespace
