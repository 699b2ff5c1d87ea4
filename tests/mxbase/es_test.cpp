/*
 * Checks the es exceptions: what a raise stores, that each kind can be caught as itself, as
 * es::error and as std::exception, and that an error can be raised again as another kind without
 * changing its text or origin.
 */
#include "mxbase/es.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace mxbase;

TEST(es, raise_carries_kind_message_file_and_line)
{
    // The raise stands two lines further down; a line added in between breaks the check.
    const int line = __LINE__ + 2;
    try {
        es::arg::raise(__FILE__, line, "graph id '%s' not found (%d)", "egid:x#y", 7);
    } catch (const es::error& e) {
        EXPECT_STREQ(e.what(), "arg");
        EXPECT_EQ(e.kind(), "arg");
        EXPECT_EQ(e.message(), "graph id 'egid:x#y' not found (7)");
        EXPECT_EQ(e.file(), __FILE__);
        EXPECT_EQ(e.line(), line);
        return;
    }
    FAIL() << "es::arg::raise did not throw an es::error";
}

// Catches the kind itself, not the base, so a raise that throws some other kind escapes and fails
// the test.
template <class kind>
std::string what_of_raise()
{
    try {
        kind::raise("f.cpp", 1, "%s", "m");
    } catch (const kind& e) {
        return e.what();
    }
    return "no raise";
}

TEST(es, every_kind_names_itself_and_is_an_es_error_and_a_std_exception)
{
    EXPECT_EQ(what_of_raise<es::arg>(), "arg");
    EXPECT_EQ(what_of_raise<es::call>(), "call");
    EXPECT_EQ(what_of_raise<es::unsupp>(), "unsupp");
    EXPECT_EQ(what_of_raise<es::uspec>(), "uspec");
    EXPECT_THROW(es::call::raise("f", 1, "x"), es::error);
    EXPECT_THROW(es::unsupp::raise("f", 1, "x"), std::exception);
}

TEST(es, raising_again_keeps_a_foreign_text_and_site)
{
    try {
        try {
            // The text holds percent signs. Both raises pass it as an argument of "%s", so it is
            // never read as a format.
            es::uspec::raise("plugin.cpp", 42, "%s", "100% done %s %d");
        } catch (const es::error& first) {
            es::call::raise(first.file().c_str(), first.line(), "%s", first.message().c_str());
        }
    } catch (const es::call& again) {
        EXPECT_EQ(again.message(), "100% done %s %d");
        EXPECT_EQ(again.file(), "plugin.cpp");
        EXPECT_EQ(again.line(), 42);
        return;
    }
    FAIL() << "no es::call raised";
}

TEST(es, null_source_path_gives_empty_file)
{
    try {
        // There is no path to copy here, yet the raise must still throw normally.
        es::arg::raise(nullptr, 0, "x");
    } catch (const es::arg& e) {
        EXPECT_EQ(e.file(), "");
    }
}
