// Chains of the test components, run end to end on their threads.
#include "kx/kx_fixture.h"

#include "kx/chain.h"
#include "kx/dot_generator.h"
#include "kx/exception.h"
#include "kx/result_codes.h"

#include "mxbase/file.h"
#include "mxcore/report.h"

#include <fstream>
#include <sstream>

namespace {

using namespace KX::CM;
using KX::RPtr;
using Sys::QueueEntry;
using Sys::RComponentChainDescription;

constexpr uint32_t impt = 0x696D7074u, conv = 0x636F6E76u, expt = 0x65787074u;
constexpr uint32_t vide = 0x76696465u, audi = 0x61756469u;

class Chain : public kx_test::kx_fixture {
protected:
    void SetUp() override
    {
        kx_fixture::SetUp();
        ASSERT_EQ(load(), 0);
    }

    // Importer (video and audio) -> pass (video) -> exporter, with options for each.
    RPtr<RComponentChainDescription> chain(const std::map<std::string, std::string>& importer_options = {},
                                           const std::map<std::string, std::string>& pass_options = {})
    {
        RPtr<RComponentChainDescription> c(new RComponentChainDescription);
        auto importer_config = createConfiguration(impt);
        for (const auto& [k, v] : importer_options)
            importer_config->setString(k, v);
        auto pass_config = createConfiguration(conv);
        for (const auto& [k, v] : pass_options)
            pass_config->setString(k, v);
        c->add(find(impt, any_code), any_code, any_code, any_code, importer_config, {QueueEntry(-1, any_code, "")},
               {QueueEntry(0, vide, "video_0"), QueueEntry(1, audi, "audio_1")}, test_support::file_url(path("source.kxm")), "",
               nullptr);
        c->add(find(conv, any_code), vide, any_code, any_code, pass_config, {QueueEntry(0, vide, "video_0")},
               {QueueEntry(2, vide, "video_2")}, "", "", nullptr);
        c->add(find(expt, any_code), any_code, any_code, any_code, createConfiguration(expt),
               {QueueEntry(2, vide, "video_2"), QueueEntry(1, audi, "audio_1")},
               {QueueEntry(-1, any_code, ""), QueueEntry(-1, any_code, "")}, "", test_support::file_url(path("out.txt")), nullptr);
        c->setNumQueues(3);
        return c;
    }

    static void prepare(RComponentChainDescription& c, RMultipass* multipass)
    {
        ASSERT_EQ(c.optimize(), 0) << c.getLastError();
        ASSERT_EQ(c.load(), 0);
        ASSERT_EQ(c.init(0, 0), 0);
        ASSERT_EQ(c.preflight(), 0);
        ASSERT_EQ(c.config(multipass), 0);
    }

    std::vector<std::string> output_lines() const
    {
        std::ifstream in(path("out.txt"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
};

std::string failure_of(const std::function<void()>& step)
{
    try {
        step();
    } catch (const KX::CException& e) {
        return e.what();
    }
    return "";
}

TEST_F(Chain, RunsEndToEnd)
{
    auto c = chain();
    RPtr<RMultipass> multipass(new RMultipass);
    prepare(*c, multipass.get());
    ASSERT_EQ(c->start(), 0);
    c->join(false);
    Sys::CMProgressStruct progress;
    EXPECT_EQ(c->poll_progress(progress), 0);
    EXPECT_DOUBLE_EQ(progress.constant_time_stamp, 2.0);
    EXPECT_DOUBLE_EQ(progress.percentage, 100.0);

    const auto lines = output_lines();
    EXPECT_EQ(lines.size(), 50u + 20u);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("vide ", 0) == 0; }), 50);
    // The two streams arrive on their own queues: their order in the file is
    // the order the exporter took them in, which the threads decide.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("audi ", 0) == 0; }), 20);

    const auto exporters = c->getItems(expt);
    ASSERT_EQ(exporters.size(), 1u);
    const RPtr<RMovieInfo> written = exporters[0]->getMovieInformation();
    ASSERT_TRUE(written);
    EXPECT_DOUBLE_EQ(written->getDuration(), 2.0);
    EXPECT_EQ(written->getTracks().size(), 2u);
    const auto importers = c->getItems(impt);
    ASSERT_EQ(importers.size(), 1u);
    ASSERT_TRUE(importers[0]->getMovieInformation());
    EXPECT_EQ(importers[0]->getMovieInformation()->getTracksForMedia(vide).size(), 1u);
}

TEST_F(Chain, ComponentsAreReturnedToTheManager)
{
    const int before = RComponentManager::getDefault()->getLoadedCount();
    {
        auto c = chain();
        prepare(*c, nullptr);
        EXPECT_EQ(RComponentManager::getDefault()->getLoadedCount(), before + 3);
    }
    EXPECT_EQ(RComponentManager::getDefault()->getLoadedCount(), before);
}

TEST_F(Chain, FailuresRaiseNamingTheComponent)
{
    struct {
        const char* name;
        std::map<std::string, std::string> importer, pass;
        std::string reason;
    } cases[] = {
        {"init", {}, {{"fail-init", "1"}}, "component 'Test pass' (conv:kxps) failed to initialise: initialisation refused"},
        {"preflight", {}, {{"fail-preflight", "1"}},
         "component 'Test pass' (conv:kxps) failed its preflight: preflight refused"},
        {"mid-run", {{"fail-at", "1"}}, {},
         "component 'Test importer' (impt:kxim) failed while running: read error at 1 seconds"},
    };
    for (const auto& c : cases) {
        auto ch = chain(c.importer, c.pass);
        const std::string what = failure_of([&] {
            ch->optimize();
            ch->load();
            ch->init(0, 0);
            ch->preflight();
            ch->config(nullptr);
            ch->start();
            ch->join(false);
        });
        EXPECT_EQ(what, "*** ERROR ***: " + c.reason) << c.name;
    }
    EXPECT_FALSE(std::filesystem::exists(path("out.txt")));
}

TEST_F(Chain, MissingSourceFailsInitNamingTheImporter)
{
    std::filesystem::remove(path("source.kxm"));
    auto c = chain();
    c->load();
    EXPECT_NE(failure_of([&] { c->init(0, 0); }).find("component 'Test importer' (impt:kxim): stream not found: 'file://"),
              std::string::npos);
}

TEST_F(Chain, AbandonedJoinStopsWithoutError)
{
    write("source.kxm", "kxtest-media\nduration 100000\nvideo 25\naudio 10\n");
    auto c = chain();
    prepare(*c, nullptr);
    ASSERT_EQ(c->start(), 0);
    EXPECT_NO_THROW(c->join(true));
    EXPECT_FALSE(std::filesystem::exists(path("out.txt")));
}

TEST_F(Chain, StepsOutOfOrderAreRefused)
{
    auto c = chain();
    EXPECT_EQ(c->init(0, 0), result_bad_state);
    EXPECT_EQ(c->start(), result_bad_state);
    EXPECT_EQ(c->load(), 0);
    EXPECT_EQ(c->load(), result_bad_state);
}

TEST_F(Chain, OptimizeChecksTheQueues)
{
    struct {
        const char* name;
        std::vector<QueueEntry> pass_in, pass_out;
        uint32_t queues;
        const char* reason;
    } cases[] = {
        {"beyond the count", {QueueEntry(0, vide, "")}, {QueueEntry(2, vide, "")}, 2, "beyond the 2 queues"},
        {"two writers", {QueueEntry(0, vide, "")}, {QueueEntry(1, vide, "")}, 3, "written by both"},
        {"no writer", {QueueEntry(7, vide, "")}, {QueueEntry(2, vide, "")}, 8, "queue 7 read by 'Test pass' (conv:kxps) has no writer"},
    };
    for (const auto& c : cases) {
        RPtr<RComponentChainDescription> ch(new RComponentChainDescription);
        ch->add(find(impt, any_code), any_code, any_code, any_code, nullptr, {}, {QueueEntry(0, vide, ""), QueueEntry(1, audi, "")},
                "", "", nullptr);
        ch->add(find(conv, any_code), vide, any_code, any_code, nullptr, c.pass_in, c.pass_out, "", "", nullptr);
        ch->setNumQueues(c.queues);
        EXPECT_EQ(ch->optimize(), result_bad_configuration) << c.name;
        EXPECT_NE(ch->getLastError().find(c.reason), std::string::npos) << c.name << ": " << ch->getLastError();
    }
}

TEST_F(Chain, AnalysisPassWithNullExporterThenFinalPass)
{
    RPtr<RMultipass> multipass(new RMultipass);
    auto first = chain({}, {{"analysis", "1"}});
    prepare(*first, multipass.get());
    const auto objects = multipass->get_object_map();
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_FALSE(objects.begin()->second->get_analysis_done());
    ASSERT_EQ(first->switchExporterToNull(multipass.get()), 0);
    ASSERT_EQ(first->start(), 0);
    first->join(false);
    EXPECT_TRUE(objects.begin()->second->get_analysis_done());
    EXPECT_FALSE(std::filesystem::exists(path("out.txt")));

    RComponentChainDescription second(*first);
    prepare(second, multipass.get());
    ASSERT_EQ(second.start(), 0);
    second.join(false);
    EXPECT_EQ(output_lines().size(), 70u);
}

TEST_F(Chain, CopiesHaveTheirOwnItemsAndConfigurations)
{
    auto original = chain();
    RComponentChainDescription copy(*original);
    ASSERT_EQ(copy.getAllItems().size(), 3u);
    EXPECT_NE(copy.getAllItems()[0].get(), original->getAllItems()[0].get());
    copy.getAllItems()[0]->getConfiguration()->setString("fail-at", "1");
    EXPECT_FALSE(original->getAllItems()[0]->getConfiguration()->hasOption("fail-at"));
    EXPECT_EQ(copy.getAllItems()[0]->getInfo(), original->getAllItems()[0]->getInfo());
}

TEST_F(Chain, PrintGoesThroughTheTraceSinkWithoutPasswords)
{
    RPtr<RComponentChainDescription> c(new RComponentChainDescription);
    c->add(find(expt, any_code), any_code, any_code, any_code, nullptr, {QueueEntry(0, vide, "video_0")}, {}, "",
           "ftp://user:secret@host/out.mov", nullptr);
    mxcore::report_capture capture;
    c->print();
    ASSERT_EQ(capture.traces().size(), 1u);
    const std::string text = capture.traces()[0];
    EXPECT_NE(text.find("'Test exporter' (expt:kxex)"), std::string::npos) << text;
    EXPECT_NE(text.find("0 video_0"), std::string::npos) << text;
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
}

TEST_F(Chain, DrawingGoesToTheDebugFolderUnderASafeName)
{
    const std::string folder = path("drawings");
    std::filesystem::create_directories(folder);
    const std::string before = mxbase::env::get_env("MXENCODE_DEBUG_DIR");
    mxbase::env::set_env("MXENCODE_DEBUG_DIR", folder);
    struct {
        const char* name;
        const char* file;
    } cases[] = {{"job_pass_1", "job_pass_1.dot"}, {"../../etc/passwd", "passwd.dot"},
                 {"a/..b", "_b.dot"},            {"..", "chain.dot"},
                 {"x y;rm", "x_y_rm.dot"}};
    auto c = chain();
    for (const auto& k : cases) {
        const KX::CString written = DotGenerator::CreateAndDisplayDOTGraph(c, k.name);
        EXPECT_EQ(written, (std::filesystem::path(folder) / k.file).string()) << k.name;
        std::ifstream in(written);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_NE(text.str().find("n0 -> n1 [label=\"video_0\"]"), std::string::npos) << k.name;
    }
    mxbase::env::set_env("MXENCODE_DEBUG_DIR", before);
}

} // namespace
