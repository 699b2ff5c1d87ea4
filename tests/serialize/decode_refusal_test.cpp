// Descriptions decode refuses: each is reported and raised as es::arg naming
// the entry, key or plugin, before the graph changes.
#include "serialize_fixture.h"

#include <functional>

namespace serialize_test {
namespace {

// Starts each row from a description the fixture's helpers build and spoils one part of it, then
// hands it to decode. The rows in refusals supply a builder and the expected message text, and the
// one parameterized test runs them all. Each row is checked against the thrown error, the single
// report and the state of the graph, so a new refusal needs only a new row.
const std::string pass_p = "egid:media/dsp/pass#p";

// The set comes in by value and goes back out, so calls nest inside description(...) and a row can
// spoil one entry in a single expression.
properties with(properties set, const std::string& key, ptr_refcount<const mxcore::property> value)
{
    set.set(key, std::move(value));
    return set;
}

properties without(properties set, const std::string& key)
{
    set.erase(key);
    return set;
}

// A row builds its description only when its test runs, because make is a function. No property
// objects are created while the table itself is initialized.
struct refusal {
    const char* name;
    std::function<properties()> make;
    // Matched with find, so a fragment is enough: some rows give only the tail of the message,
    // starting at "names plugin".
    const char* message;
};

// Entry and input numbers in the messages count from 0: "entry without id" puts a good entry first
// and the spoiled one second, and so expects "plugin entry 1".
const refusal refusals[] = {
    {"no id", [] { return without(description("d", {}), "id"); }, "description has no \"id\" string"},
    {"id not a string", [] { return with(description("d", {}), "id", new property_int(1)); },
     "description has no \"id\" string"},
    {"no plugins", [] { return without(description("d", {}), "plugins"); }, "description has no \"plugins\" list"},
    {"plugins not a list", [] { return with(description("d", {}), "plugins", new properties()); },
     "description has no \"plugins\" list"},
    {"entry not a set", [] { return with(description("d", {}), "plugins", texts({"x"})); },
     "plugin entry 0 is not a set"},
    {"entry without id", [] { return description("d", {plugin_entry(pass_p), without(plugin_entry(pass_p), "id")}); },
     "plugin entry 1 has no \"id\" string"},
    {"entry without configuration", [] { return description("d", {without(plugin_entry(pass_p), "configuration")}); },
     "plugin entry 'egid:media/dsp/pass#p' has no \"configuration\" set"},
    {"flag not a bool", [] { return description("d", {with(plugin_entry(pass_p), "bypass", text("yes"))}); },
     "plugin entry 'egid:media/dsp/pass#p': \"bypass\" is not a bool"},
    {"inputs not a list", [] { return description("d", {with(plugin_entry(pass_p), "inputs", text("x"))}); },
     "plugin entry 'egid:media/dsp/pass#p': \"inputs\" is not a list"},
    {"input not a set", [] { return description("d", {with(plugin_entry(pass_p), "inputs", texts({"x"}))}); },
     "plugin entry 'egid:media/dsp/pass#p': input 0 is not a set"},
    {"from not a string",
     [] {
         // "to" is valid here, which leaves the integer under "from" as the only fault.
         const properties input{{"from", new property_int(3)}, {"to", text("in")}};
         return description("d", {plugin_entry(pass_p, {input})});
     },
     "plugin entry 'egid:media/dsp/pass#p': input 0 has no \"from\" string"},
    {"no to", [] { return description("d", {plugin_entry(pass_p, {properties{{"from", text(pass_p + ">out")}}})}); },
     "plugin entry 'egid:media/dsp/pass#p': input 0 has no \"to\" string"},
    {"unknown upstream",
     [] { return description("d", {plugin_entry(pass_p, {input_entry("egid:media/dsp/pass#ghost>out:out", "in")})}); },
     "plugin entry 'egid:media/dsp/pass#p': input from 'egid:media/dsp/pass#ghost>out:out' names plugin "
     "'egid:media/dsp/pass#ghost', which is not in the description"},
    {"from without an out port",
     [] { return description("d", {plugin_entry(pass_p, {input_entry(pass_p, "in")})}); },
     "plugin entry 'egid:media/dsp/pass#p': input from 'egid:media/dsp/pass#p' names no out port"},
    // A raw '>' in an id cuts it short where a port path is split.
    {"upstream id with a raw separator",
     [] {
         // The first entry's id really is "egid:media/dsp/pass#a>b". The "from" path is split at
         // its first '>', which gives "egid:media/dsp/pass#a", and no entry has that id.
         return description("d", {plugin_entry("egid:media/dsp/pass#a>b"),
                                  plugin_entry(pass_p, {input_entry("egid:media/dsp/pass#a>b>out:out", "in")})});
     },
     "names plugin 'egid:media/dsp/pass#a', which is not in the description"},
    {"database id not in the database", [] { return description("d", {plugin_entry("egid:media/nosuch#x")}); },
     "plugin entry 'egid:media/nosuch#x': database id 'media/nosuch' is not in the plugin database"},
    {"port path of an unknown plugin",
     [] { return with(description("d", {plugin_entry(pass_p)}), "ins", texts({"egid:media/dsp/pass#ghost>in"})); },
     "port path 'egid:media/dsp/pass#ghost>in' of \"ins\" names plugin 'egid:media/dsp/pass#ghost', which is not in "
     "the description"},
    {"port path without a plugin",
     [] { return with(description("d", {plugin_entry(pass_p)}), "outs", texts({"out"})); },
     "port path 'out' of \"outs\" names plugin 'out'"},
    {"ins not a list", [] { return with(description("d", {}), "ins", text("x")); }, "\"ins\" is not a list"},
    {"port path not a string",
     [] {
         // Built by hand because the entry has to be an integer, where texts supplies strings.
         ptr_refcount<property_list> list(new property_list{new property_int(1)});
         return with(description("d", {}), "outs", list);
     },
     "\"outs\" holds an entry that is not a string"},
    {"sub-ins not a set", [] { return with(description("d", {}), "sub-ins", texts({})); }, "\"sub-ins\" is not a set"},
    {"sub-outs path of an unknown plugin",
     [] { return with(description("d", {}), "sub-outs", new properties{{"s", texts({"egid:x#y>out"})}}); },
     "of \"sub-outs.s\" names plugin 'egid:x#y'"},
};

class decode_refusal : public serialize_graph, public ::testing::WithParamInterface<refusal> {};

TEST_P(decode_refusal, is_raised_naming_the_fault_before_the_graph_changes)
{
    const refusal& r = GetParam();
    try {
        // The description is built inside the try block too; the file check in the handler tells
        // decode's own error from one raised elsewhere.
        g.decode(r.make(), false);
        FAIL() << "no error";
    } catch (const mxbase::es::arg& e) {
        EXPECT_NE(e.message().find(r.message), std::string::npos) << e.message();
        EXPECT_EQ(e.file(), "lib/mxencode/src/graph/graph_decode");
    }
    // Must be an ASSERT, since the next lines index the first report.
    ASSERT_EQ(capture.reports().size(), 1u);
    EXPECT_EQ(capture.reports()[0].source_path, "lib/mxencode/src/graph/graph_decode");
    EXPECT_NE(capture.reports()[0].message.find(r.message), std::string::npos);
    // Descriptions that carry an id ask for "d", so finding "g" shows that the id was not taken
    // over.
    EXPECT_EQ(g.get_id(), "g");
    EXPECT_TRUE(g.get_proxies().empty());
    // Decode traces each entry it reads, so an empty trace shows that even faults late in the
    // description, such as a bad "sub-outs" path, are found before the first entry is read.
    EXPECT_TRUE(capture.traces().empty());
}

INSTANTIATE_TEST_SUITE_P(descriptions, decode_refusal, ::testing::ValuesIn(refusals),
                         [](const ::testing::TestParamInfo<refusal>& info) {
                             // Test names may hold only letters, digits and underscores, so "no
                             // id" becomes "no_id". Row names must still differ after this
                             // replacement, or the suite cannot be registered.
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

} // namespace
} // namespace serialize_test
