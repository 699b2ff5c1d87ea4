// Options of a component description: constraints, defaults, choices and the
// printed description.
#include "component_info/description_folder.h"

#include "mxencode/constraint_enum.h"
#include "mxencode/og_component_info.h"

#include "mxbase/es.h"

#include <gtest/gtest.h>

namespace {

using component_test::description_folder;
using mxencode::load_component_info;
using mxencode::og_component_config_option;
using mxencode::og_component_info;

// Loads option elements through a one-folder component directory and checks the resulting
// constraints, defaults, choices and lookup names, then the printed description and the tables
// between names and codes. load_one is the way in for most tests: it wraps the elements in an
// ordinary description, loads it, and returns null unless exactly one component came out, which is
// why callers assert on the result first. The printing test builds its component by hand, and the
// name tables need none.
mxbase::ptr_refcount<og_component_info> load_one(const std::string& option_elements)
{
    description_folder dir;
    dir.options("c", option_elements);
    auto infos = load_component_info(dir.path(), "");
    // The directory is deleted when this function returns, so whatever the tests look at
    // afterwards has to be held in memory by the returned object.
    return infos.size() == 1 ? infos[0] : nullptr;
}

// The option must have a constraint, as it is used without a check. to_string appends, so it
// starts from an empty text.
std::string constraint_text(const og_component_config_option& option)
{
    std::string text;
    option.constraint->to_string(text);
    return text;
}

TEST(ComponentOptions, ConstraintFollowsTypeBoundsAndItems)
{
    // The type is looked at first, then the bounds, then the items. An int with min='0' becomes a
    // range and its item 5 is ignored; without bounds its items form an enumeration; with neither
    // it is an open range. Types that are not known, and url, are handled as strings, which are
    // enumerations even when they have no items and then give an empty text.
    struct {
        const char* name;
        const char* option;
        int constraint_kind;
        std::string text;
    } cases[] = {
        {"string without items", "<option id='a' type='string'/>", mxcore::constraint::kind_enumeration, ""},
        {"string items", "<option id='a' type='string'><item value='x' title='X'/><item value='y' title='Y'/></option>",
         mxcore::constraint::kind_enumeration, "x|y"},
        {"unknown type as string", "<option id='a' type='colour'><item value='red' title='Red'/></option>",
         mxcore::constraint::kind_enumeration, "red"},
        {"url as string", "<option id='a' type='url'/>", mxcore::constraint::kind_enumeration, ""},
        {"bool", "<option id='a' type='bool' default='true'/>", mxcore::constraint::kind_bool, "bool"},
        {"int with min ignores items", "<option id='a' type='int' min='0'><item value='5' title='Five'/></option>",
         mxcore::constraint::kind_range_int, "int >= 0"},
        {"int items", "<option id='a' type='int'><item value='1' title='One'/><item value='2' title='Two'/></option>",
         mxcore::constraint::kind_enumeration, "1|2"},
        {"int unbounded", "<option id='a' type='int'/>", mxcore::constraint::kind_range_int, "int"},
        {"real bounds", "<option id='a' type='real' min='0.5' max='2'/>", mxcore::constraint::kind_range_real,
         "real in [0.5, 2]"},
        {"real items", "<option id='a' type='real'><item value='0.5' title='Half'/></option>",
         mxcore::constraint::kind_enumeration, "0.5"},
    };
    for (const auto& c : cases) {
        const auto info = load_one(c.option);
        ASSERT_TRUE(info) << c.name;
        const auto& option = info->get_config_option("a");
        // Checked before the constraint is used, so that a missing one ends the test with the
        // case's name instead of a crash.
        ASSERT_TRUE(option.constraint) << c.name;
        EXPECT_EQ(option.constraint->kind(), c.constraint_kind) << c.name;
        if (c.constraint_kind != mxcore::constraint::kind_range_real) {
            EXPECT_EQ(constraint_text(option), c.text) << c.name;
        }
    }
}

TEST(ComponentOptions, ChoicesMapItemTitlesToValues)
{
    // The items come in the order Two, One, but choices is a map keyed by title and so iterates as
    // One, Two. The values stay text even though the option is an int.
    const auto info = load_one("<option id='a' type='int'><item value='2' title='Two'/><item value='1' title='One'/></option>");
    ASSERT_TRUE(info);
    const std::map<std::string, std::string> expected{{"One", "1"}, {"Two", "2"}};
    EXPECT_EQ(info->get_config_option("a").choices, expected);
}

TEST(ComponentOptions, ItemsBelongToTheirOwnOption)
{
    // Items gathered for one option must be dropped before the next begins. If they carried over,
    // the text for "b" would be "x|y".
    const auto info = load_one("<option id='a' type='string'><item value='x' title='X'/></option>"
                               "<option id='b' type='string'><item value='y' title='Y'/></option>");
    ASSERT_TRUE(info);
    EXPECT_EQ(constraint_text(info->get_config_option("a")), "x");
    EXPECT_EQ(constraint_text(info->get_config_option("b")), "y");
}

TEST(ComponentOptions, DefaultOfARealWithItemsSatisfiesItsConstraint)
{
    // Items turn the real option into an enumeration whose values are strings. The default has to
    // be a string as well, since an enumeration refuses a property of another kind even when the
    // number is the same.
    const auto info = load_one("<option id='rate' type='real' default='0.5'>"
                               "<item value='0.5' title='Half'/><item value='1' title='Full'/></option>");
    ASSERT_TRUE(info);
    const auto& option = info->get_config_option("rate");
    ASSERT_TRUE(option.default_value);
    EXPECT_EQ(option.default_value->kind(), mxcore::property::kind_string);
    EXPECT_TRUE(option.constraint->is_valid(option.default_value.get(), 0));
}

TEST(ComponentOptions, DefaultsAreDecodedByKind)
{
    // Each default becomes a property of its option's own kind, so 7 is an int and not the text
    // "7". For a bool the word "yes" counts as true, as "true" and "1" do in other descriptions.
    const auto info = load_one("<option id='i' type='int' default='7'/><option id='r' type='real' default='2.5'/>"
                               "<option id='b' type='bool' default='yes'/><option id='s' type='string' default='t'/>");
    ASSERT_TRUE(info);
    EXPECT_TRUE(*info->get_config_option("i").default_value == mxcore::property_int(7));
    EXPECT_TRUE(*info->get_config_option("r").default_value == mxcore::property_real(2.5));
    EXPECT_TRUE(*info->get_config_option("b").default_value == mxcore::property_bool(true));
    EXPECT_TRUE(*info->get_config_option("s").default_value == mxcore::property_string("t"));
}

TEST(ComponentOptions, NamesDifferingInCaseOrSeparatorCollapseAndTheLaterWins)
{
    // Both ids give the interface name bit-rate, which is the key options are stored under. The
    // second therefore replaces the first completely, with its title and its name as written.
    const auto info = load_one("<option id='Bit_Rate' title='first' type='int'/>"
                               "<option id='bit-rate' title='second' type='int'/>");
    ASSERT_TRUE(info);
    ASSERT_EQ(info->get_config_info().size(), 1u);
    EXPECT_EQ(info->get_config_option("bit-rate").title, "second");
    EXPECT_EQ(info->get_config_option("bit-rate").name, "bit-rate");
}

TEST(ComponentOptions, LookupUsesTheInterfaceNameAsGiven)
{
    const auto info = load_one("<option id='Bit_Rate' type='int'/>");
    ASSERT_TRUE(info);
    // The key is the interface form, while the option keeps the name from the file. A caller can
    // look up "bit-rate" and still learn that the component itself calls it "Bit_Rate".
    EXPECT_EQ(info->get_config_option("bit-rate").name, "Bit_Rate");
    try {
        // The lookup does not convert its argument, so the name from the file finds nothing
        // although the option exists. Callers holding such a name must pass it through
        // config_real_name_to_interface_name first.
        info->get_config_option("Bit_Rate");
        FAIL() << "no error";
    } catch (const mxbase::es::arg& e) {
        EXPECT_EQ(e.message(), "No such option");
        EXPECT_EQ(e.file(), "lib/mxencode/src/og_util");
    }
}

TEST(ComponentOptions, PrintLayout)
{
    // The arguments are the name, the alias, the type and the medium, in that order, as the
    // printed lines show.
    og_component_info info("Scaler", mxcore::property_fourcc("scal"), mxcore::property_fourcc("conv"),
                           mxcore::property_fourcc("vide"));
    og_component_config_option option;
    option.name = "Mode";
    // The constraint prints its values in the order they were added, fast before best. The choices
    // below come out sorted by title, so Best stands before Fast even though it is listed second
    // here.
    auto modes = mxbase::make_ref<mxcore::constraint_enum_string>();
    modes->add_value(mxbase::make_ref<mxcore::property_string>("fast"), "");
    modes->add_value(mxbase::make_ref<mxcore::property_string>("best"), "");
    option.constraint = modes;
    option.default_value = mxbase::make_ref<mxcore::property_string>("fast");
    option.choices = {{"Fast", "fast"}, {"Best", "best"}};
    info.add_config_option(option);
    // The codes are shown as words, conv as "filter" and vide as "video", while the alias stays a
    // code. The option line gives the interface name first and then the component's own name.
    EXPECT_EQ(info.print_text(), "Name:  Scaler\n"
                                 "Alias: scal\n"
                                 "Type:  filter\n"
                                 "MType: video\n"
                                 "Configuration:\n"
                                 "  mode -> Mode (fast|best)\n"
                                 "\n"
                                 "      Best = best\n"
                                 "      Fast = fast\n"
                                 "\n"
                                 "      Default value: fast\n"
                                 "\n");
}

TEST(ComponentOptions, CopySharesConstraintAndDefault)
{
    const auto info = load_one("<option id='a' type='int' default='1'/>");
    ASSERT_TRUE(info);
    // A copied component takes over the handles to the constraint and the default, not clones of
    // them, so a change made to either object would show in both components.
    og_component_info copy(*info);
    EXPECT_EQ(copy.get_config_option("a").constraint, info->get_config_option("a").constraint);
    EXPECT_EQ(copy.get_config_option("a").default_value, info->get_config_option("a").default_value);
}

TEST(ComponentTypeNames, TablesBothWays)
{
    // Two names can share one code, so going there and back need not return the name put in:
    // "compressor" gives cmpr, which is shown as "encoder". The third column holds the name that
    // comes back.
    struct {
        const char* name;
        const char* code;
        const char* shown;
    } types[] = {
        {"filter", "conv", "filter"},     {"encoder", "cmpr", "encoder"},       {"compressor", "cmpr", "encoder"},
        {"importer", "impt", "importer"}, {"exporter", "expt", "exporter"},     {"packetizer", "pckt", "packetizer"},
        {"decoder", "dcmp", "decoder"},   {"decompressor", "dcmp", "decoder"},
    };
    for (const auto& t : types) {
        const auto code = og_component_info::fourcc_from_component_type_name(t.name);
        EXPECT_EQ(code.get_value(), mxcore::property_fourcc(t.code).get_value()) << t.name;
        EXPECT_STREQ(og_component_info::component_type_c_str(code), t.shown) << t.name;
    }
    // Names are matched with their case, so "Filter" is as unknown as "codec" or an empty name.
    // All of them give code 0, which in turn is shown as "unknown".
    for (const char* unknown : {"codec", "Filter", ""})
        EXPECT_EQ(og_component_info::fourcc_from_component_type_name(unknown).get_value(), 0u) << unknown;
    EXPECT_STREQ(og_component_info::component_type_c_str(mxcore::property_fourcc(0u)), "unknown");

    // Each medium has a code of its own, so a single name serves both as the input and as the
    // expected text on the way back. "any" is not spelled in four letters but has all bits set.
    struct {
        const char* name;
        uint32_t code;
    } media[] = {{"video", mxcore::fourcc_code("vide")}, {"audio", mxcore::fourcc_code("audi")},
                 {"any", 0xFFFFFFFFu},                   {"movie", mxcore::fourcc_code("movi")},
                 {"text", mxcore::fourcc_code("text")},  {"hint", mxcore::fourcc_code("hint")}};
    for (const auto& m : media) {
        const auto code = og_component_info::fourcc_from_media_type(m.name);
        EXPECT_EQ(code.get_value(), m.code) << m.name;
        EXPECT_STREQ(og_component_info::media_type_c_str(code), m.name) << m.name;
    }
    EXPECT_EQ(og_component_info::fourcc_from_media_type("Video").get_value(), 0u);
    EXPECT_STREQ(og_component_info::media_type_c_str(mxcore::property_fourcc(0u)), "unknown");
}

TEST(ComponentTypeNames, InterfaceNames)
{
    // Capitals become lower case and underscores become dashes, while a dash already there is
    // kept: "a_b_C-d" turns into "a-b-c-d". Different names can therefore end up the same, as the
    // options Bit_Rate and bit-rate do above.
    EXPECT_EQ(og_component_info::config_real_name_to_interface_name("Bit_Rate"), "bit-rate");
    EXPECT_EQ(og_component_info::config_real_name_to_interface_name("a_b_C-d"), "a-b-c-d");
    EXPECT_EQ(og_component_info::config_real_name_to_interface_name(""), "");
}

} // namespace
