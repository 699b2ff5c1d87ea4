/*
 * Checks the string helpers for graph ids, paths and ports. All of them work on plain strings: an
 * id reads "egid:entity#instance", a port "id:type", and a path joins elements with a separator
 * such as '>'. Reserved characters inside a part are escaped when it is set and restored when it
 * is read, which lets these forms nest, a path holding an id and a port. The tests therefore check
 * both the exact text and the parts read back from it.
 */
#include "mxbase/egid.h"
#include "mxbase/path.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace mxbase;

TEST(uri_scheme, takes_only_valid_schemes)
{
    struct row {
        const char* text;
        const char* scheme;
    };
    // A scheme starts with a letter and needs at least two characters before the colon, so "xy:"
    // counts and "x:" does not. A slash or a space ahead of the colon rules it out, and so does a
    // leading digit.
    const row rows[] = {
        {"egid:media/dsp/a#x", "egid"}, {"dec", ""},          {"graph:sub1", "graph"},
        {"file:///tmp/a", "file"},       {"svn+ssh://h/", "svn+ssh"}, {":x", ""},
        {"1abc:x", ""},                  {"a b:x", ""},       {"", ""},
        {"a/b:c", ""},                   {"xy:", "xy"},
        // A drive letter is no scheme.
        {"x:", ""},                      {"C:\\media\\a.wav", ""}, {"c:/media/a.wav", ""},
    };
    for (const row& r : rows)
        EXPECT_EQ(uri_scheme(r.text), r.scheme) << r.text;
    EXPECT_EQ(egid_scheme(), "egid");
    EXPECT_EQ(graph_scheme(), "graph");
}

// Follows an id from a bare name to a complete egid, once with a name to start from and once
// without.
TEST(egid, worked_examples)
{
    // An egid without parts still has its scheme and its '#'.
    EXPECT_EQ(egid_new(), "egid:#");
    EXPECT_EQ(egid_new_instance(egid_new_entity(egid_new(), "buffer"), "0"), "egid:buffer#0");

    // A wanted plugin id "dec" for the database id "media/dsp/scale".
    std::string id = "dec";
    // Text without the egid scheme counts as an instance as a whole, with an empty entity. That is
    // why setting the entity below can turn "dec" into a full egid and keep the name.
    EXPECT_NE(uri_scheme(id), egid_scheme());
    EXPECT_EQ(egid_instance(id), "dec");
    EXPECT_EQ(egid_entity(id), "");
    egid_set_entity(id, "media/dsp/scale");
    EXPECT_EQ(id, "egid:media/dsp/scale#dec");
    // The setter replaces the whole instance, so the old one is read first and put in front of the
    // suffix.
    egid_set_instance(id, egid_instance(id) + "_5f3a9c01");
    EXPECT_EQ(id, "egid:media/dsp/scale#dec_5f3a9c01");

    std::string empty;
    EXPECT_EQ(egid_instance(empty), "");
    egid_set_entity(empty, "media/dsp/scale");
    egid_set_instance(empty, egid_instance(empty) + "5f3a9c01");
    EXPECT_EQ(empty, "egid:media/dsp/scale#5f3a9c01");
}

TEST(egid, parts_round_trip_and_never_hold_a_raw_separator)
{
    // "%23" has to come back as these three characters and not as '#', which works only if the
    // percent sign is escaped too.
    const char* texts[] = {"", "media/importer/template", "a#b", "a>b", "100%", "%23", "x:y",
                           "\xC3\xA9t\xC3\xA9 space", "##>>%%"};
    for (const char* entity : texts) {
        for (const char* instance : texts) {
            const std::string id = egid_new_instance(egid_new_entity(egid_new(), entity), instance);
            EXPECT_EQ(uri_scheme(id), egid_scheme()) << id;
            EXPECT_EQ(egid_entity(id), entity) << id;
            EXPECT_EQ(egid_instance(id), instance) << id;
            // '>' separates the elements of a path, so an unescaped one inside an id would split
            // the id in two.
            EXPECT_EQ(id.find('>'), std::string::npos) << id;
            // First and last '#' at the same place: there is no second one for a reader to split
            // at.
            EXPECT_EQ(id.find('#'), id.rfind('#')) << id;
        }
    }
}

// Slashes and hyphens of the entity are not escaped, so a plain substring search for a database
// id, or for the start of one, still finds it in the graph id.
TEST(egid, database_id_stays_verbatim_in_the_graph_id)
{
    const std::string id = egid_new_instance(egid_new_entity(egid_new(), "media/importer/template-test"), "t#1");
    EXPECT_NE(id.find("media/importer/template"), std::string::npos);
    EXPECT_NE(id.find("media/importer"), std::string::npos);
}

TEST(egid, setting_one_part_keeps_the_other)
{
    std::string id = "egid:media/dsp/scale#dec";
    egid_set_entity(id, "media/dsp/resample");
    EXPECT_EQ(id, "egid:media/dsp/resample#dec");
    // An empty instance leaves the '#' in place.
    egid_set_instance(id, "");
    EXPECT_EQ(id, "egid:media/dsp/resample#");
    EXPECT_EQ(egid_new_entity(id, "x"), "egid:x#");
    EXPECT_EQ(id, "egid:media/dsp/resample#"); // new_* leaves the argument alone
}

TEST(egid, malformed_ids_give_parts_without_failing)
{
    EXPECT_EQ(egid_entity("egid:"), "");
    EXPECT_EQ(egid_instance("egid:"), "");
    // Without a '#' everything after the scheme is the entity.
    EXPECT_EQ(egid_entity("egid:abc"), "abc");
    EXPECT_EQ(egid_instance("egid:abc"), "");
    // A percent sign without two hex digits behind it is kept as text: "%zz" has none and "%2" is
    // cut short.
    EXPECT_EQ(egid_instance("egid:a#%zz%2"), "%zz%2");
    EXPECT_EQ(egid_instance("graph:sub1"), "graph:sub1"); // not an egid: a plain id
}

TEST(path, front_back_and_popped_front)
{
    struct row {
        const char* path;
        char sep;
        const char* front;
        const char* back;
        const char* popped;
    };
    // The split is at the first separator for front and popped front, and at the last one for
    // back. Without a separator the whole text is both front and back, and nothing remains after
    // popping; "x>" pops to the same empty text, so that result alone does not tell whether a
    // separator was there. Colons and slashes in the first row are ordinary characters, as only
    // the given separator counts.
    const row rows[] = {
        {"egid:media/dsp/scale#dec>out0:out", '>', "egid:media/dsp/scale#dec", "out0:out", "out0:out"},
        {"a>b>c", '>', "a", "c", "b>c"},
        {"node", '>', "node", "node", ""},
        {"", '>', "", "", ""},
        {">x", '>', "", "x", "x"},
        {"x>", '>', "x", "", ""},
        {"a/b/c.mov", '/', "a", "c.mov", "b/c.mov"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(path_front(r.path, r.sep), r.front) << r.path;
        EXPECT_EQ(path_back(r.path, r.sep), r.back) << r.path;
        EXPECT_EQ(path_popped_front(r.path, r.sep), r.popped) << r.path;
    }
}

TEST(path, appended_drops_one_doubled_separator)
{
    struct row {
        const char* path;
        const char* element;
        const char* joined;
    };
    // One separator goes in between unless the path is empty, and one that is already there on
    // either side is not doubled. Only a single one is absorbed: "a>>" keeps both of its own. An
    // empty element after "a" still adds the separator.
    const row rows[] = {
        {"", "b", "b"},       {"a", "b", "a>b"},   {"a>", "b", "a>b"}, {"a", ">b", "a>b"},
        {"a>", ">b", "a>b"},  {"a>>", "b", "a>>b"}, {"a", "", "a>"},  {"", "", ""},
    };
    for (const row& r : rows) {
        EXPECT_EQ(path_appended(r.path, r.element, '>'), r.joined) << r.path << " + " << r.element;
        EXPECT_EQ(path_appended(r.path, r.element, std::string(">")), r.joined);
    }
    // A longer separator is matched and dropped as a unit, not character by character.
    EXPECT_EQ(path_appended("ab", "cd", std::string("::")), "ab::cd");
    EXPECT_EQ(path_appended("ab::", "::cd", std::string("::")), "ab::cd");
}

TEST(path, backslash_means_the_system_file_separator)
{
    // The cast is needed because preferred_separator is a wchar_t on Windows.
    const std::string native(1, static_cast<char>(std::filesystem::path::preferred_separator));
    const std::string base = "opt" + native + "mx" + native + "bin";
    // The backslash stands for whatever the system uses, so on POSIX systems the joined text has
    // slashes. The ".." is joined like any other element and not resolved.
    std::string folder = path_appended(base, "..", '\\');
    folder = path_appended(folder, "component", "\\");
    EXPECT_EQ(folder, base + native + ".." + native + "component");
    EXPECT_EQ(path_back(folder, '\\'), "component");
    EXPECT_EQ(path_front(folder, '\\'), "opt");
}

TEST(port, ids_and_types)
{
    std::string port = port_new();
    EXPECT_EQ(port, "");
    port_set_id(port, "out0");
    port_set_type(port, "out");
    EXPECT_EQ(port, "out0:out");
    EXPECT_EQ(port_id(port), "out0");
    EXPECT_EQ(port_type(port), "out");
    // Setting one part keeps the other, as with egids.
    port_set_id(port, "video");
    EXPECT_EQ(port, "video:out");
    // Unlike the '#' of an egid, the colon goes away together with the type.
    port_set_type(port, "");
    EXPECT_EQ(port, "video");

    // A bare node name is a port whose id is the name.
    EXPECT_EQ(port_id("in0"), "in0");
    EXPECT_EQ(port_type("in0"), "");

    // The port path "graph id>node" of connect and the example of encode.
    const std::string from = "egid:media/dsp/scale#dec>out0:out";
    EXPECT_EQ(path_front(from, '>'), "egid:media/dsp/scale#dec");
    // The graph id has to be popped first: it contains a colon of its own, after "egid", which
    // would be mistaken for the one between port id and type.
    EXPECT_EQ(port_id(path_popped_front(from, '>')), "out0");
    EXPECT_EQ(port_type(path_popped_front(from, '>')), "out");
}

TEST(port, escaped_parts_round_trip)
{
    // The list has both separators, ':' and '>', text that already looks like an escape, and the
    // empty string, combined in each pairing of id and type.
    const char* texts[] = {"a", "a:b", "a>b", "50%", "%3A", "", "\xC3\xA9 x"};
    for (const char* id : texts) {
        for (const char* type : texts) {
            std::string port = port_new();
            port_set_id(port, id);
            port_set_type(port, type);
            EXPECT_EQ(port_id(port), id) << port;
            EXPECT_EQ(port_type(port), type) << port;
            EXPECT_EQ(port.find('>'), std::string::npos) << port;
            // Inside a port path, the port survives the split at the first '>'.
            const std::string path = path_appended("egid:x#y", port, '>');
            EXPECT_EQ(port_id(path_popped_front(path, '>')), id);
        }
    }
}
