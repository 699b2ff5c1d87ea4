// The component manager: descriptions read from a component directory, the
// compiled-in components made from them, and the importer trial.
#include "kx/kx_fixture.h"

#include "kx/result_codes.h"
#include "kx/stream.h"
#include "kx/sys_conf.h"

#include "mxbase/file.h"
#include "mxcore/report.h"

namespace {

using namespace KX::CM;
using kx_test::description;

class ComponentManager : public kx_test::kx_fixture {};

constexpr uint32_t impt = 0x696D7074u, conv = 0x636F6E76u, expt = 0x65787074u;

bool has_error(const std::string& text)
{
    for (const auto& error : RComponentManager::getDefault()->getLoadErrors())
        if (error.find(text) != std::string::npos)
            return true;
    return false;
}

TEST_F(ComponentManager, LoadsDescriptionsInFolderOrder)
{
    mxcore::report_capture capture;
    EXPECT_EQ(load(), 0);
    std::vector<KX::RPtr<RComponentInfo>> all;
    RComponentManager::getDefault()->findComponents(RComponentInfoMatch(), all);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0]->getName(), "Test importer");
    EXPECT_EQ(all[1]->getName(), "Test pass");
    EXPECT_EQ(all[2]->getName(), "Test exporter");
    EXPECT_EQ(all[0]->getMedia(), any_code);
    EXPECT_EQ(all[1]->getOptionDefaults().at("analysis"), "0");
    auto importer = rptr_cast<RImporterInfo>(all[0]);
    ASSERT_TRUE(importer);
    EXPECT_EQ(importer->getPriority(), 10);
    EXPECT_TRUE(importer->supportsFileExtension("KXM"));
    EXPECT_FALSE(importer->supportsFileExtension("wav"));
}

// Folder names beyond ASCII, in the directory's path and the component's
// folder, are read and given back as the same UTF-8 text.
TEST_F(ComponentManager, LoadsAFolderWhoseNameIsBeyondAscii)
{
    const std::string folder = "Komponenten \xc3\xa4\xce\xa9";
    const std::string component = folder + "/\xc3\xa9-pass";
    write(component + "/info.xml", description("Test pass", "filter", "video", "kxps", "kxtest.pass"));
    write(component + "/options.tix", "<options/>");
    mxcore::report_capture capture;
    EXPECT_EQ(RComponentManager::getDefault()->loadComponentInformation(path(folder)), 0);
    const auto all = RComponentManager::getDefault()->getComponents();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]->getName(), "Test pass");
    EXPECT_EQ(mxbase::fileutil::path_from_utf8(all[0]->getFolder()), mxbase::fileutil::path_from_utf8(path(component)));
}

TEST_F(ComponentManager, FindMatchesEveryGivenCriterion)
{
    load();
    struct {
        RComponentInfoMatch match;
        std::size_t count;
    } cases[] = {
        {RComponentInfoMatch(impt, any_code), 1},
        {RComponentInfoMatch(conv, 0x6B787073u), 1},
        {RComponentInfoMatch(conv, 0x6B78696Du), 0},
        {RComponentInfoMatch(expt, any_code, 0x76696465u), 1},
        {RComponentInfoMatch(any_code, any_code, 0x61756469u), 2},
    };
    for (const auto& c : cases) {
        std::vector<KX::RPtr<RComponentInfo>> found;
        RComponentManager::getDefault()->findComponents(c.match, found);
        EXPECT_EQ(found.size(), c.count) << fourccText(c.match.type) << ":" << fourccText(c.match.sub_type);
    }
}

TEST_F(ComponentManager, UnusableDescriptionsAreLeftOutWithTheReason)
{
    struct {
        const char* folder;
        std::string info;
        const char* reason;
    } cases[] = {
        {"d-missing", description("Missing", "filter", "video", "miss", "kxtest.nowhere"),
         "names the implementation 'kxtest.nowhere', which is not compiled in"},
        {"e-outside", description("Outside", "filter", "video", "outs", "../../evil.so"),
         "names code outside the component directory: '../../evil.so'"},
        {"f-absolute", description("Absolute", "filter", "video", "absl", "/usr/lib/evil.so"),
         "names code outside the component directory: '/usr/lib/evil.so'"},
        {"g-module", description("Module", "filter", "video", "modl", "lib/code.so"),
         "components are compiled in and no module is loaded"},
        {"h-no-code", "<c><name>No code</name><type>filter</type><media>video</media><subType>noco</subType></c>",
         "no <implementation> element"},
        {"i-bad-type", description("Bad type", "codec", "video", "badt", "kxtest.pass"), "unknown component type 'codec'"},
        {"j-bad-xml", "<c><name>x</name>", "cannot parse XML"},
    };
    for (const auto& c : cases)
        write(std::string("components/") + c.folder + "/info.xml", c.info);
    write("components/README", "not a component\n");
    mxcore::report_capture capture;
    EXPECT_EQ(load(), static_cast<int>(std::size(cases)));
    EXPECT_EQ(RComponentManager::getDefault()->getComponents().size(), 3u);
    for (const auto& c : cases) {
        EXPECT_TRUE(has_error(c.reason)) << c.folder;
        EXPECT_TRUE(capture.has_report(c.reason)) << c.folder;
    }
}

TEST_F(ComponentManager, MissingDirectoryIsAnError)
{
    mxcore::report_capture capture;
    EXPECT_EQ(RComponentManager::getDefault()->loadComponentInformation(path("nowhere")), 1);
    EXPECT_TRUE(has_error("component directory '" + path("nowhere") + "' cannot be listed"));
    EXPECT_TRUE(RComponentManager::getDefault()->getComponents().empty());
}

TEST_F(ComponentManager, ReadsTheConfiguredComponentPath)
{
    sys_conf& conf = sys_conf::instance();
    const KX::CString before = conf.get_value("common.component-path", "");
    conf.set_value("common.component-path", path("components"));
    EXPECT_EQ(RComponentManager::getDefault()->loadComponentInformation(), 0);
    EXPECT_EQ(RComponentManager::getDefault()->getComponents().size(), 3u);
    conf.set_value("common.component-path", before);
    EXPECT_EQ(conf.get_value("common.never-set", ""), "");
}

TEST_F(ComponentManager, ImporterTrialReportsTheSource)
{
    load();
    const auto info = find(impt, any_code);
    ASSERT_TRUE(info);
    RComponentManager* manager = RComponentManager::getDefault();
    const int loaded = manager->getLoadedCount();
    struct {
        const char* name;
        std::string content;
        bool accepted;
    } cases[] = {
        {"test source", "kxtest-media\nduration 2\nvideo 25\ntimecode 10:00:00:00@25\n", true},
        {"other file", "RIFF....WAVE", false},
        {"bad timecode", "kxtest-media\nvideo 25\ntimecode 99:99\n", false},
    };
    for (const auto& c : cases) {
        write("trial.kxm", c.content);
        KX::RPtr<RComponent> component = manager->loadComponent(info, any_code, any_code);
        auto importer = rptr_cast<RImporter>(component);
        ASSERT_TRUE(importer) << c.name;
        CStreamP stream = RStream::getStream(RURI(test_support::file_url(path("trial.kxm"))), 0, 0);
        ASSERT_TRUE(stream) << c.name;
        ASSERT_EQ(stream->open(2, 1000), 0) << c.name;
        importer->init(stream, {});
        const bool accepted = importer->preconfigure(RImporterConfiguration::NullConfiguration()) == 0;
        EXPECT_EQ(accepted, c.accepted) << c.name;
        if (accepted) {
            const KX::RPtr<RMovieInfo> movie = importer->getMovieInfo();
            ASSERT_TRUE(movie);
            EXPECT_DOUBLE_EQ(movie->getDuration(), 2.0);
            const auto video = movie->getTracksForMedia(0x76696465u);
            ASSERT_EQ(video.size(), 1u);
            EXPECT_EQ(video[0]->getTimecode().hour(), 10u);
            EXPECT_TRUE(movie->getTracksForMedia(0x61756469u).empty());
        }
        component->destroy();
        manager->unloadComponent(component);
    }
    EXPECT_EQ(manager->getLoadedCount(), loaded);
}

TEST_F(ComponentManager, StreamsForFilesOnly)
{
    write("plain.bin", "abc");
    struct {
        std::string url;
        bool stream;
        int open_result;
    } cases[] = {
        {test_support::file_url(path("plain.bin")), true, 0},
        {path("plain.bin"), true, 0},
        {test_support::file_url(path("missing.bin")), true, result_stream_not_found},
        {test_support::file_url(path("components")), true, result_stream_is_folder},
        {"http://example.invalid/a.mov", false, 0},
        // A file: URL names a file of this machine only.
        {"file://elsewhere.invalid" + test_support::file_url(path("plain.bin")).substr(7), false, 0},
    };
    for (const auto& c : cases) {
        CStreamP stream = RStream::getStream(RURI(c.url), 0, 0);
        ASSERT_EQ(static_cast<bool>(stream), c.stream) << c.url;
        if (stream) {
            EXPECT_EQ(stream->open(2, 1000), c.open_result) << c.url;
        }
    }
    EXPECT_EQ(stringWithResultCode(result_stream_not_found), "stream not found");
    EXPECT_EQ(stringWithResultCode(9999), "unknown result code 9999");
}

} // namespace
