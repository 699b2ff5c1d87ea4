// The text form of property sets: every kind reads back exactly, the layout
// is fixed, and malformed text is refused with its line and column.
#include "mxcore/properties_text.h"

#include "mxbase/es.h"
#include "mxcore/properties.h"
#include "mxcore/property.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <locale>
#include <string>

namespace {

using mxbase::ptr_refcount;
using namespace mxcore;

using value = ptr_refcount<const property>;

// Writes the set, parses that text into a fresh set and returns it. A refused text is reported
// with its position but doesn't stop the test, because EXPECT carries on, so the caller still
// compares whatever `back` holds.
properties read_back(const properties& set)
{
    properties back;
    properties_text_error error;
    const std::string text = write_properties_text(set);
    EXPECT_TRUE(read_properties_text(text, back, error))
        << text << "line " << error.line << ", column " << error.column << ": " << error.message;
    return back;
}

// Returns 256 bytes, from 0x00 to 0xff, each once. The string is built by appending because it
// starts with a zero byte, where construction from a C string would stop.
std::string all_bytes()
{
    std::string s;
    // The counter is an int because an 8-bit one could never reach 256 and the loop would not end.
    for (int b = 0; b < 256; ++b)
        s += char(b);
    return s;
}

ptr_refcount<property_list> list_of(std::initializer_list<value> values) { return new property_list(values); }

// Lists nested `levels` deep inside the outer set: {"v": [[...]]}.
properties nested_lists(int levels)
{
    // The innermost, empty list is level 1 and the loop wraps it levels - 1 times, so 3 gives
    // {"v": [[[]]]}. The enclosing set comes on top of that, which matters when counting towards
    // the depth limit.
    value inner = new property_list();
    for (int i = 1; i < levels; ++i)
        inner = list_of({inner});
    return properties{{"v", inner}};
}

struct kind_case {
    const char* name;
    value v;
};

TEST(properties_text, every_kind_reads_back_as_the_same_value)
{
    // The cases pair each kind with its awkward values: the two ends of int64, empty strings,
    // binaries and containers, a string made only of quotes and backslashes, a fourcc with
    // unprintable bytes, and an empty key.
    const kind_case cases[] = {
        {"bool", new property_bool(true)},
        {"int min", new property_int(std::numeric_limits<int64_t>::min())},
        {"int max", new property_int(std::numeric_limits<int64_t>::max())},
        {"zero", new property_int(0)},
        {"string empty", new property_string("")},
        {"string of every byte", new property_string(all_bytes())},
        {"string of quotes", new property_string("\"'\\x41\\")},
        {"fourcc", new property_fourcc(fourcc_code("vide"))},
        {"fourcc of odd bytes", new property_fourcc(uint32_t(0x00'27'5c'ff))},
        {"binary empty", new property_binary()},
        {"binary", new property_binary(std::vector<uint8_t>{0x00, 0x7f, 0x80, 0xff})},
        {"list empty", new property_list()},
        {"list of kinds", list_of({new property_int(1), new property_string("x"), new property_list(),
                                   new properties{{"k", new property_real(0.5)}}})},
        {"set empty", new properties()},
        {"set nested", new properties{{"a", new properties{{"b", list_of({new property_bool(false)})}}},
                                      {"", new property_int(-3)}}},
    };
    for (const auto& c : cases) {
        // The second entry sends a key through the same escaping as a string value, since it holds
        // quotes, a line break, a control byte and 0xff.
        const properties set{{"v", c.v}, {"key \"with\"\n\x01\xff", new property_int(1)}};
        EXPECT_TRUE(read_back(set).equals(set)) << c.name << "\n" << write_properties_text(set);
    }
}

TEST(properties_text, reals_read_back_bit_for_bit)
{
    // Values chosen for where printing or parsing loses something: the sign of zero, the largest
    // and smallest magnitudes, the infinities, and the double right after 1.0, which needs 17
    // significant digits to be told from 1.0.
    const double values[] = {0.0,
                             -0.0,
                             0.1,
                             1.0 / 3.0,
                             5.0,
                             -2.5e-300,
                             1e22,
                             DBL_MAX,
                             DBL_MIN,
                             std::numeric_limits<double>::denorm_min(),
                             std::nextafter(1.0, 2.0),
                             HUGE_VAL,
                             -HUGE_VAL};
    for (double v : values) {
        const properties back = read_back(properties{{"r", new property_real(v)}});
        // The cast proves that the value came back as a real. For 5.0 that depends on the ".0" in
        // the text, because a bare 5 would read as an int.
        const auto* r = dynamic_cast<const property_real*>(back["r"].get());
        ASSERT_NE(r, nullptr) << v;
        const double got = r->get_value();
        // Bytes are compared because == calls 0.0 and -0.0 equal and would miss a lost sign.
        EXPECT_EQ(std::memcmp(&got, &v, sizeof v), 0) << v << " read back as " << got;
    }
    // NaN is tested apart from the table because its bit pattern isn't promised, only that it is
    // still a real and still NaN. The fallback of 0 below isn't NaN, so a missing value would fail
    // too.
    const properties back = read_back(properties{{"r", new property_real(std::nan(""))}});
    ASSERT_NE(dynamic_cast<const property_real*>(back["r"].get()), nullptr);
    EXPECT_TRUE(std::isnan(back.get_real_value("r", 0)));
}

TEST(properties_text, the_layout_is_fixed_and_a_real_never_reads_as_an_int)
{
    // Keys go in as z, a, m, s, b, r and must come out sorted. Each entry of a filled container
    // takes its own line, two blanks deeper per level, while an empty one stays on one line as {}.
    // The real 5.0 keeps its ".0", but 1e+22 needs none because the exponent already marks it as a
    // real.
    properties set;
    set["z"] = new property_list{new property_int(1), new property_real(5.0)};
    set["a"] = new property_fourcc(fourcc_code("vide"));
    set["m"] = new properties{{"x", new property_binary(std::vector<uint8_t>{0xab})}, {"e", new properties()}};
    set["s"] = new property_string("tab\there\x7f");
    set["b"] = new property_bool(false);
    set["r"] = new property_real(1e22);
    EXPECT_EQ(write_properties_text(set),
              "{\n"
              "  \"a\": 'vide',\n"
              "  \"b\": false,\n"
              "  \"m\": {\n"
              "    \"e\": {},\n"
              "    \"x\": <ab>\n"
              "  },\n"
              "  \"r\": 1e+22,\n"
              "  \"s\": \"tab\\there\\x7f\",\n"
              "  \"z\": [\n"
              "    1,\n"
              "    5.0\n"
              "  ]\n"
              "}\n");
    EXPECT_EQ(write_properties_text(properties()), "{}\n");
}

TEST(properties_text, the_locale_changes_nothing)
{
    // Under a German locale 0.5 could turn into 0,5 and 1234567 could gain grouping dots, so the
    // two values cover both ways a locale could leak into the text.
    const properties set{{"r", new property_real(0.5)}, {"n", new property_int(1234567)}};
    const std::string before = write_properties_text(set);
    // The name is copied into a string because a later setlocale call may overwrite the buffer it
    // returns.
    const std::string c_locale = std::setlocale(LC_ALL, nullptr);
    if (!std::setlocale(LC_ALL, "de_DE.utf8"))
        GTEST_SKIP() << "no locale with a decimal comma";
    // The C locale steers functions such as printf and strtod, the global C++ locale steers newly
    // made streams. Both are switched so that neither route goes untested.
    std::locale previous = std::locale::global(std::locale("de_DE.utf8"));
    const std::string during = write_properties_text(set);
    const properties back = read_properties_text(before);
    // The C++ locale goes back first, since installing a named one also sets the C locale. The
    // saved C name is put back last and so has the final word.
    std::locale::global(previous);
    std::setlocale(LC_ALL, c_locale.c_str());
    EXPECT_EQ(during, before);
    EXPECT_TRUE(back.equals(set));
}

TEST(properties_text, nesting_is_bounded_on_both_sides)
{
    // The outer set counts as one level, so with a limit of 64 it leaves room for 63 lists. One
    // list more makes the writer raise es::arg.
    const properties deepest = nested_lists(properties_text_max_depth - 1);
    EXPECT_TRUE(read_back(deepest).equals(deepest));
    EXPECT_THROW(write_properties_text(nested_lists(properties_text_max_depth)), mxbase::es::arg);

    // A long run of brackets is refused at the limit, without a deep recursion.
    properties out;
    properties_text_error error;
    EXPECT_FALSE(read_properties_text("{\"v\": " + std::string(100000, '['), out, error));
    EXPECT_EQ(error.line, 1);
    // The text before the first bracket is 6 characters long, so that bracket stands in column 7
    // at depth 2. Depth 65 is reached by the 64th bracket, in column 7 + 64 - 1 = 70, and the
    // error points there.
    EXPECT_EQ(error.column, 7 + properties_text_max_depth - 1);
    EXPECT_NE(error.message.find("nested deeper than 64"), std::string::npos) << error.message;
}

// Line and column count from 1. The message is only a fragment that the real one must contain, so
// wording around it can change freely.
struct malformed_case {
    const char* text;
    int line;
    int column;
    const char* message;
};

TEST(properties_text, malformed_text_is_refused_with_line_and_column)
{
    // The position depends on the fault. A bad number or word and an unterminated string are
    // reported at their first character, a bad escape at its backslash, a duplicate key at the
    // second key, and an unterminated binary just past the last character: {"a": <ab has 9
    // characters, so column 10.
    const malformed_case cases[] = {
        {"", 1, 1, "expected '{'"},
        {"[1]", 1, 1, "expected '{'"},
        {"{} x", 1, 4, "text after the end"},
        {"{\n  \"a\": 1,\n  \"a\": 2\n}", 3, 3, "duplicate key \"a\""},
        {"{\"a\" 1}", 1, 6, "expected ':'"},
        {"{\"a\": 1,}", 1, 9, "expected a key"},
        {"{a: 1}", 1, 2, "expected a key"},
        {"{\"a\": 1", 1, 8, "expected ',' or '}'"},
        {"{\"a\": [1 2]}", 1, 10, "expected ',' or ']'"},
        {"{\"a\": }", 1, 7, "expected a value"},
        {"{\"a\":", 1, 6, "expected a value before the end"},
        {"{\"a\": 99999999999999999999}", 1, 7, "int out of range"},
        {"{\"a\": -9223372036854775809}", 1, 7, "int out of range"},
        {"{\"a\": 1e999}", 1, 7, "real out of range"},
        {"{\"a\": 1.5.3}", 1, 7, "malformed value '1.5.3'"},
        {"{\"a\": +1}", 1, 7, "malformed value '+1'"},
        {"{\"a\": tru}", 1, 7, "malformed value 'tru'"},
        {"{\"a\": \"x}", 1, 7, "unterminated string"},
        {"{\n\"a\": \"x\ny\"}", 2, 8, "control character in string"},
        {"{\"a\": \"\\q\"}", 1, 8, "unknown escape"},
        {"{\"a\": \"\\x4\"}", 1, 8, "\\x takes two hex digits"},
        {"{\"a\": 'abc'}", 1, 7, "a fourcc holds four bytes"},
        {"{\"a\": <abc>}", 1, 11, "whole bytes"},
        {"{\"a\": <ab", 1, 10, "unterminated binary"},
        {"{\"a\": <xy>}", 1, 8, "expected hex digits or '>'"},
    };
    for (const auto& c : cases) {
        // The output set starts with an entry so that the last check can show that a refused text
        // doesn't clear it.
        properties out{{"kept", new property_int(1)}};
        properties_text_error error;
        EXPECT_FALSE(read_properties_text(c.text, out, error)) << c.text;
        EXPECT_EQ(error.line, c.line) << c.text;
        EXPECT_EQ(error.column, c.column) << c.text;
        EXPECT_NE(error.message.find(c.message), std::string::npos) << c.text << ": " << error.message;
        EXPECT_TRUE(out.is_present("kept")) << c.text;
    }
}

TEST(properties_text, the_raising_reader_names_line_and_column)
{
    try {
        // The overload without an error argument raises es::arg instead, with the position put in
        // front of the same message.
        read_properties_text(std::string("{\n  \"a\": 1,\n  \"a\": 2\n}"));
        FAIL() << "no error";
    } catch (const mxbase::es::arg& e) {
        EXPECT_EQ(e.message(), "line 3, column 3: duplicate key \"a\"");
        EXPECT_EQ(e.file(), "lib/mxcore/properties_text");
    }
}

TEST(properties_text, blanks_between_tokens_are_free)
{
    // Tabs, carriage returns and line breaks are accepted around every token here, including after
    // the closing brace, where other text would be refused.
    const properties set = read_properties_text(std::string(" \t{\r\n\"a\"\t:\n[ 1 ,2 ] , \"b\" : {  } }\n\n"));
    EXPECT_TRUE(set.equals(properties{{"a", list_of({new property_int(1), new property_int(2)})},
                                      {"b", new properties()}}));
}

} // namespace
