#include "mxbase/string.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <limits>

using namespace mxbase;

TEST(string_with_format, formats_like_printf)
{
    EXPECT_EQ(string_with_format("%s-%s", "a", "b"), "a-b");
    EXPECT_EQ(string_with_format("%c%u", 'c', 12u), "c12");
    EXPECT_EQ(string_with_format("%s_pass_%u", "job", 2u), "job_pass_2");
    EXPECT_EQ(string_with_format("%4.2f|%-4s|%4s", 3.14159, "ab", "cd"), "3.14|ab  |  cd");
    EXPECT_EQ(string_with_format("%s", ""), "");
}

TEST(string_with_format, long_text_is_not_cut)
{
    const std::string long_text(10000, 'x');
    EXPECT_EQ(string_with_format("<%s>", long_text.c_str()), "<" + long_text + ">");
}

TEST(string_with_format, format_characters_in_arguments_stay_text)
{
    EXPECT_EQ(string_with_format("%s", "100% %s %n"), "100% %s %n");
}

TEST(string_empty_string, is_one_shared_empty_string)
{
    EXPECT_TRUE(string_empty_string().empty());
    EXPECT_EQ(&string_empty_string(), &string_empty_string());
}

TEST(string_encode_hex, two_lowercase_digits_per_byte_in_given_order)
{
    const uint8_t bytes[] = {0x5f, 0x3a, 0x9c, 0x01, 0x00, 0xff};
    EXPECT_EQ(string_encode_hex(bytes, 4), "5f3a9c01");
    EXPECT_EQ(string_encode_hex(bytes, sizeof bytes), "5f3a9c0100ff");
    EXPECT_EQ(string_encode_hex(bytes, 0), "");
}

TEST(to_lowercase, lowers_ascii_letters_only)
{
    EXPECT_EQ(to_lowercase("Video-Bitrate_2K"), "video-bitrate_2k");
    EXPECT_EQ(to_lowercase("\xC3\x89t\xC3\xA9"), "\xC3\x89t\xC3\xA9"); // UTF-8 bytes untouched
}

TEST(strutil_replace, replaces_in_one_pass)
{
    const std::map<char, std::string> table = {
        {'\n', "\\n"}, {'"', "'"}, {'[', "\\["}, {']', "\\]"}};
    EXPECT_EQ(strutil::replace("a\n\"b\"[c]", table), "a\\n'b'\\[c\\]");
    // The inserted backslashes and brackets are not replaced again.
    EXPECT_EQ(strutil::replace("[[", table), "\\[\\[");
    EXPECT_EQ(strutil::replace("", table), "");
    EXPECT_EQ(strutil::replace("abc", {{'b', ""}}), "ac");
}

TEST(conv, string_to_longlong_reads_whole_integers)
{
    struct row {
        const char* text;
        int base;
        long long value;
    };
    const row rows[] = {
        {"0", 10, 0},
        {"42", 10, 42},
        {"  -17\t", 10, -17},
        {"+8", 10, 8},
        {"9223372036854775807", 10, std::numeric_limits<long long>::max()},
        {"-9223372036854775808", 10, std::numeric_limits<long long>::min()},
        {"ff", 16, 255},
        {"0x1F", 16, 31},
        {"-0x10", 0, -16},
        {"010", 0, 10},
    };
    for (const row& r : rows)
        EXPECT_EQ(conv::string_to_longlong(r.text, r.base), r.value) << r.text;
}

TEST(conv, string_to_longlong_raises_on_bad_text)
{
    const char* bad[] = {"", "  ", "12a", "a12", "1 2", "1.5", "--1", "+-1", "+",
                         "9223372036854775808", "-9223372036854775809", "0x", "99999999999999999999"};
    for (const char* text : bad) {
        try {
            conv::string_to_longlong(text, 10);
            ADD_FAILURE() << "no raise for '" << text << "'";
        } catch (const es::arg& e) {
            EXPECT_EQ(e.message(), std::string("invalid integer '") + text + "'");
        }
    }
}

TEST(conv, string_to_double_reads_whole_numbers)
{
    EXPECT_EQ(conv::string_to_double("0.5"), 0.5);
    EXPECT_EQ(conv::string_to_double(" -2.25 "), -2.25);
    EXPECT_EQ(conv::string_to_double("+604800"), 604800.0);
    EXPECT_EQ(conv::string_to_double("1e3"), 1000.0);
    EXPECT_EQ(conv::string_to_double("0.1"), 0.1);
    EXPECT_TRUE(std::isinf(conv::string_to_double("inf")));
    EXPECT_TRUE(std::isnan(conv::string_to_double("nan")));
}

TEST(conv, string_to_double_raises_on_bad_text)
{
    const char* bad[] = {"", " ", "1,5", "abc", "1.5x", "--1", "+-1", "1e999", "0x"};
    for (const char* text : bad) {
        try {
            conv::string_to_double(text);
            ADD_FAILURE() << "no raise for '" << text << "'";
        } catch (const es::arg& e) {
            EXPECT_EQ(e.message(), std::string("invalid number '") + text + "'");
        }
    }
}

TEST(conv, string_to_double_ignores_the_locale)
{
    // A locale with a decimal comma, when the machine has one.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = previous ? previous : "C";
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "fr_FR.UTF-8"))
        GTEST_SKIP() << "no locale with a decimal comma installed";
    EXPECT_EQ(conv::string_to_double("2.5"), 2.5);
    EXPECT_THROW(conv::string_to_double("2,5"), es::arg);
    std::setlocale(LC_NUMERIC, saved.c_str());
}
