// Reading component directories: which folders become components, and what
// their descriptions say.
#include "component_info/description_folder.h"
#include "support/file_url.h"

#include "mxencode/og_component_info.h"

#include "mxbase/es.h"
#include "mxbase/path.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <vector>

namespace {

using component_test::description_folder;
using component_test::info_xml;
using mxencode::load_component_info;
using mxencode::og_component_info;

// Writes small component directories with description_folder, loads them with load_component_info,
// and checks which folders became components and what was read from them. Most tests compare names
// through names_of, which keeps the order of the result, so the order of loading is checked as
// well. Two kinds of failure are kept apart: a folder whose info.xml is missing, broken or
// incomplete is passed over, while a bad option file or a missing directory ends the whole load
// with an exception.
std::vector<std::string> names_of(const std::vector<mxbase::ptr_refcount<og_component_info>>& infos)
{
    std::vector<std::string> names;
    for (const auto& info : infos)
        names.push_back(info->get_name());
    return names;
}

TEST(LoadComponentInfo, FilterKeepsFoldersWhoseNameContainsItInNameOrder)
{
    description_folder dir;
    // The folders are made out of order, so the sorted result must come from the loader. Component
    // and folder share a name here, which lets the names show which folders the filter kept.
    for (const char* folder : {"beta", "alphabet", "alpha"})
        dir.component(folder, info_xml(folder, "filter", "video", "test"));
    // The filter is a plain substring that heeds case. "ph" is found within "alpha" and
    // "alphabet", "Ph" in neither, and "et" matches "alphabet" and "beta" at different places.
    struct {
        const char* filter;
        std::vector<std::string> names;
    } cases[] = {
        {"", {"alpha", "alphabet", "beta"}},
        {"ph", {"alpha", "alphabet"}},
        {"Ph", {}},
        {"et", {"alphabet", "beta"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(names_of(load_component_info(dir.path(), c.filter)), c.names) << "filter '" << c.filter << "'";
}

TEST(LoadComponentInfo, FoldersThatDescribeNoUsableComponentAreLeftOut)
{
    description_folder dir;
    // One complete component stands beside the faulty ones, so the test also shows that they do
    // not stop it from loading.
    dir.component("good", info_xml("good", "filter", "video", "good"));
    // No option file.
    dir.write("no_tix/info.xml", info_xml("no_tix", "filter", "video", "notx"));
    // No info.xml.
    dir.write("no_info/options.tix", "<options/>");
    // Three of the four elements.
    dir.component("no_subtype", "<c><name>x</name><type>filter</type><media>video</media></c>");
    // Not XML at all.
    dir.component("broken", "<c><name>x</name");
    EXPECT_EQ(names_of(load_component_info(dir.path(), "")), std::vector<std::string>{"good"});
}

TEST(LoadComponentInfo, RepeatedElementCountsOnce)
{
    description_folder dir;
    // There are four elements here but only three different ones, as name occurs twice and subType
    // is missing. Counting elements alone would let this folder through.
    dir.component("twice", "<c><name>a</name><name>b</name><type>filter</type><media>video</media></c>");
    EXPECT_TRUE(load_component_info(dir.path(), "").empty());
}

TEST(LoadComponentInfo, RepeatedElementKeepsItsLastValue)
{
    description_folder dir;
    // All four required elements are present this time, so the repeat does no harm and the later
    // name, "b", overwrites "a".
    dir.component("twice", "<c><name>a</name><name>b</name><type>filter</type><media>video</media>"
                           "<subType>twce</subType></c>");
    const auto infos = load_component_info(dir.path(), "");
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0]->get_name(), "b");
}

TEST(LoadComponentInfo, StrayFileInTheDirectoryIsNoComponent)
{
    description_folder dir;
    // The file lies directly in the component directory, where the loader expects folders, and
    // must be passed over without an error.
    dir.write("README", "component descriptions\n");
    dir.component("good", info_xml("good", "filter", "video", "good"));
    EXPECT_EQ(names_of(load_component_info(dir.path(), "")), std::vector<std::string>{"good"});
}

TEST(LoadComponentInfo, FolderWhoseInfoCannotBeReadIsSkippedAndTheOthersLoad)
{
    description_folder dir;
    // A subtype has to fit a four-character code and "toolong" has seven characters. The folder's
    // name sorts first, so the loader meets the failure before it reaches the good component and
    // has to carry on.
    dir.component("a_bad_subtype", info_xml("bad", "filter", "video", "toolong"));
    dir.component("b_good", info_xml("good", "filter", "video", "good"));
    EXPECT_EQ(names_of(load_component_info(dir.path(), "")), std::vector<std::string>{"good"});
}

TEST(LoadComponentInfo, MissingDirectoryRaisesBoostsErrorNamingIt)
{
    description_folder dir;
    // The path lies inside a folder just made for this test, so it is certain not to exist.
    const std::string missing = dir.path() + "/missing";
    // Boost's own exception has to reach the caller unwrapped. Its text is searched for the failed
    // operation and for the path, since the rest of the wording depends on the system.
    try {
        load_component_info(missing, "");
        FAIL() << "no error";
    } catch (const boost::filesystem::filesystem_error& e) {
        EXPECT_NE(std::string(e.what()).find("directory_iterator::construct"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
    }
}

TEST(LoadComponentInfo, IdentityIsTranslatedToCodes)
{
    description_folder dir;
    // The description's words are turned into codes, and the codes print under their usual names:
    // "compressor" is stored as cmpr and shown as "encoder".
    dir.component("c", info_xml("Clip maker", "compressor", "movie", "clip"));
    const auto infos = load_component_info(dir.path(), "");
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0]->get_alias().get_value(), mxcore::fourcc_code("clip"));
    EXPECT_EQ(infos[0]->get_type().get_value(), mxcore::fourcc_code("cmpr"));
    // For a description, "movie" is stored as the code for any medium.
    // fourcc_from_media_type("movie") by itself gives movi, so the two must not be taken for the
    // same mapping.
    EXPECT_EQ(infos[0]->get_media_type().get_value(), 0xFFFFFFFFu);
    EXPECT_STREQ(og_component_info::media_type_c_str(infos[0]->get_media_type()), "any");
    EXPECT_STREQ(og_component_info::component_type_c_str(infos[0]->get_type()), "encoder");
}

TEST(LoadComponentInfo, FirstOptionFileByNameIsRead)
{
    description_folder dir;
    // b.tix is written before a.tix, so the order of creation cannot explain the result. Only the
    // first file by name is read and the two are not merged. The ids are looked up in interface
    // form, with a dash for the underscore.
    dir.write("c/info.xml", info_xml("c", "filter", "video", "cccc"));
    dir.write("c/b.tix", "<options><option id='from_b' type='bool' default='1'/></options>");
    dir.write("c/a.tix", "<options><option id='from_a' type='bool' default='1'/></options>");
    const auto infos = load_component_info(dir.path(), "");
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0]->get_config_info().count("from-a"), 1u);
    EXPECT_EQ(infos[0]->get_config_info().count("from-b"), 0u);
}

TEST(LoadComponentInfo, CodeNamedByADescriptionIsNeverLoaded)
{
    // The framework's own elements (the implementation here) are not read:
    // the description loads as any other, and nothing is run.
    description_folder dir;
    dir.component("c", "<c><name>c</name><type>filter</type><media>video</media><subType>cccc</subType>"
                       "<implementation>../../outside.so</implementation></c>");
    EXPECT_EQ(names_of(load_component_info(dir.path(), "")), std::vector<std::string>{"c"});
}

TEST(LoadComponentInfo, ExternalEntitiesAreNeverRead)
{
    description_folder dir;
    dir.write("secret.txt", "secret");
    // The entity points to a file that does exist, so if it were expanded the word would turn up
    // in the component's name. The component itself still loads.
    const std::string doctype =
        "<!DOCTYPE c [<!ENTITY e SYSTEM \"" + test_support::file_url(dir.path() + "/secret.txt") + "\">]>";
    dir.component("c", doctype + "<c><name>x&e;</name><type>filter</type><media>video</media><subType>cccc</subType></c>",
                  doctype + "<options><option id='a' type='string'><item value='v' title='t'>&e;</item></option></options>");
    const auto infos = load_component_info(dir.path(), "");
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0]->get_name().find("secret"), std::string::npos) << infos[0]->get_name();
}

TEST(LoadComponentInfo, BadOptionFileStopsTheLoadNamingFileAndLine)
{
    struct {
        const char* name;
        const char* options;
        const char* kind;
        std::vector<std::string> parts;
    } cases[] = {
        {"xml error", "<options>\n<option id='a' type='int'>\n</options>", "call", {"options.tix", "line 3"}},
        {"bad number", "<options>\n\n<option id='a' type='int' min='ten'/></options>", "arg",
         {"invalid integer 'ten'", "options.tix", "line 3"}},
        {"bad real", "<options><option id='a' type='real' max='x'/></options>", "arg", {"invalid number 'x'", "line 1"}},
        {"unsupported type", "<options><option id='code' type='fourcc' default='abcd'/></options>", "unsupp",
         {"Unsupported constraint property kind for option 'code' (", "options.tix)"}},
    };
    for (const auto& c : cases) {
        description_folder dir;
        // This folder is sound and sorts before the bad one, so the error comes after a component
        // has been read. The load still throws and hands back no partial list.
        dir.options("a_first", "");
        dir.component("b_bad", info_xml("bad", "filter", "video", "badd"), c.options);
        try {
            load_component_info(dir.path(), "");
            ADD_FAILURE() << c.name << ": no error";
        } catch (const mxbase::es::error& e) {
            EXPECT_EQ(e.kind(), c.kind) << c.name;
            for (const auto& part : c.parts)
                EXPECT_NE(e.message().find(part), std::string::npos) << c.name << ": " << e.message();
        }
    }
}

TEST(LoadComponentInfo, UnsupportedKindMessageIsExact)
{
    description_folder dir;
    dir.component("c", info_xml("c", "filter", "video", "cccc"),
                  "<options><option id='Data' type='binary'/></options>");
    // The folder is new on each run, so the expected path is put together here. The whole message
    // is compared, which means the separators must agree with the loader's too.
    const std::string tix = mxbase::path_appended(mxbase::path_appended(dir.path(), "c", "\\"), "options.tix", "\\");
    try {
        load_component_info(dir.path(), "");
        FAIL() << "no error";
    } catch (const mxbase::es::unsupp& e) {
        // The message quotes the id as the file writes it, 'Data', not in the lower-case interface
        // form.
        EXPECT_EQ(e.message(), "Unsupported constraint property kind for option 'Data' (" + tix + ")");
        EXPECT_EQ(e.file(), "lib/mxencode/src/og_util");
    }
}

} // namespace
