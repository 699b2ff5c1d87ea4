// Chains of the test components run pass by pass: progress flags, passes,
// drawings, and how failures, stalls and endless analyses leave.
#include "chain/chain_fixture.h"

#include "kx/component_info.h"

#include "mxbase/file.h"
#include "mxcore/report.h"

namespace {

using chain_test::error_of;
using mxencode::og_chain;
using mxencode::og_component;
using mxencode::og_exporter;
using mxencode::og_input;

// Records the pass numbers and flags as they are set.
class recording_callback : public mxcore::progress_callback {
public:
    void set_multipass_pass(uint32_t pass) override
    {
        passes.push_back(pass);
        progress_callback::set_multipass_pass(pass);
    }
    void set_active(int info, bool on) override
    {
        flags.push_back(info);
        progress_callback::set_active(info, on);
    }
    std::vector<uint32_t> passes;
    std::vector<int> flags;
};

class Run : public chain_test::chain_fixture {
protected:
    void SetUp() override
    {
        chain_fixture::SetUp();
        mxbase::env::set_env("MXENCODE_DEBUG_DIR", path("drawings"));
        std::filesystem::create_directories(path("drawings"));
    }

    // av.kxm -> pass (video) -> exporter writing out.txt.
    KX::RPtr<KX::CM::Sys::RComponentChainDescription> build(std::map<std::string, std::string> pass_options = {},
                                                            std::map<std::string, std::string> importer_fail = {})
    {
        auto pass = mxbase::make_ref<og_component>("kxps");
        pass->options = std::move(pass_options);
        auto chain_built = chain().build_CCD({}, {input("av.kxm", og_input::usage_video_audio)}, {pass}, {}, nullptr,
                                             nullptr, nullptr, nullptr, mxbase::make_ref<og_exporter>("kxex", url("out.txt")));
        for (const auto& [key, value] : importer_fail)
            chain_built->getAllItems().front()->getConfiguration()->setString(key, value);
        return chain_built;
    }

    bool output_exists() const { return std::filesystem::exists(path("out.txt")); }

    mxcore::report_capture quiet_;
};

TEST_F(Run, OnePassWithoutMultipassObjects)
{
    recording_callback callback;
    const og_chain::movie_infos result = chain().run_CCD(build(), 0, 0, &callback, "");
    EXPECT_EQ(callback.passes, std::vector<uint32_t>{1});
    EXPECT_TRUE(callback.is_active(mxcore::progress_info_multipass_last));
    EXPECT_FALSE(callback.is_active(mxcore::progress_info_multipass_enabled));
    const std::vector<int> start_flags{16, 4, 8, 64};
    ASSERT_GE(callback.flags.size(), 4u);
    EXPECT_EQ(std::vector<int>(callback.flags.end() - 4, callback.flags.end()), start_flags);
    EXPECT_EQ(callback.flags.front(), 512);
    ASSERT_EQ(result.importer_infos.size(), 1u);
    ASSERT_TRUE(result.importer_infos[0]);
    EXPECT_DOUBLE_EQ(result.importer_infos[0]->getDuration(), 2.0);
    ASSERT_EQ(result.exporter_infos.size(), 1u);
    ASSERT_TRUE(result.exporter_infos[0]);
    EXPECT_DOUBLE_EQ(result.exporter_infos[0]->getDuration(), 2.0);
    EXPECT_TRUE(output_exists());
}

TEST_F(Run, AnAnalysisPassThenTheLastOne)
{
    for (const bool with_callback : {true, false}) {
        std::filesystem::remove(path("out.txt"));
        recording_callback callback;
        chain().run_CCD(build({{"analysis", "1"}}), 0, 0, with_callback ? &callback : nullptr, "abc");
        if (with_callback) {
            EXPECT_EQ(callback.passes, (std::vector<uint32_t>{1, 2}));
            EXPECT_TRUE(callback.multipass_enabled());
            EXPECT_TRUE(callback.multipass_last());
        }
        EXPECT_TRUE(std::filesystem::exists(path("drawings/abc_pass_1.dot")));
        EXPECT_TRUE(std::filesystem::exists(path("drawings/abc_pass_2.dot")));
        EXPECT_TRUE(output_exists());
        // The analysis wrote into the run's private folder, which is gone.
        const std::string work = kxtestkit::last_work_directory();
        ASSERT_FALSE(work.empty());
        EXPECT_FALSE(std::filesystem::exists(work));
    }
}

TEST_F(Run, FailuresLeaveAsCallErrorsNamingTheComponent)
{
    component("z-unloadable", "Unloadable", "filter", "audio", "kxun", "kxtest.unloadable");
    reload();
    struct {
        const char* name;
        std::map<std::string, std::string> pass, importer;
        std::string message;
    } cases[] = {
        {"init", {{"fail-init", "1"}}, {}, "component 'Test pass' (conv:kxps) failed to initialise: initialisation refused"},
        {"preflight", {{"fail-preflight", "1"}}, {}, "component 'Test pass' (conv:kxps) failed its preflight: preflight refused"},
        {"mid-run", {{"fail-run", "1"}}, {}, "component 'Test pass' (conv:kxps) failed while running: run refused"},
        {"importer mid-run", {}, {{"fail-at", "1"}},
         "component 'Test importer' (impt:kxim) failed while running: read error at 1 seconds"},
        {"last pass", {{"analysis", "1"}}, {{"fail-at", "1.5"}},
         "component 'Test importer' (impt:kxim) failed while running: read error at 1.5 seconds"},
    };
    for (const auto& c : cases) {
        try {
            chain().run_CCD(build(c.pass, c.importer), 0, 0, nullptr, "");
            ADD_FAILURE() << c.name << " did not fail";
        } catch (const mxbase::es::call& e) {
            EXPECT_EQ(e.message(), c.message) << c.name;
            EXPECT_EQ(e.file(), "lib/kx/chain") << c.name;
        }
        EXPECT_FALSE(output_exists()) << c.name;
        const std::string work = kxtestkit::last_work_directory();
        if (!work.empty()) {
            EXPECT_FALSE(std::filesystem::exists(work)) << c.name;
        }
    }

    // A component whose code makes no component fails the load.
    auto chain_built = chain().build_CCD({}, {input("audio.kxm", og_input::usage_audio)},
                                         {}, {mxbase::make_ref<og_component>("kxun")}, nullptr, nullptr, nullptr,
                                         nullptr, mxbase::make_ref<og_exporter>("kxex", url("out.txt")));
    EXPECT_EQ(error_of([&] { chain().run_CCD(chain_built, 0, 0, nullptr, ""); }),
              "component 'Unloadable' (conv:kxun): the implementation 'kxtest.unloadable' is not compiled in");
}

TEST_F(Run, ALegacyExceptionKeepsItsFileAndLine)
{
    component("0-broken", "Broken importer", "importer", "movie", "kxbr", "kxtest.broken-importer");
    reload();
    auto accepted = input("av.kxm", og_input::usage_video_audio);
    auto broken = mxbase::make_ref<og_input>(og_input::usage_video_audio, accepted->url, accepted->movie_info,
                                             mxcore::property_fourcc("kxbr"), -1.0, -1.0);
    auto chain_built = chain().build_CCD({}, {broken}, {mxbase::make_ref<og_component>("kxps")}, {}, nullptr, nullptr,
                                         nullptr, nullptr, mxbase::make_ref<og_exporter>("kxex", url("out.txt")));
    try {
        chain().run_CCD(chain_built, 0, 0, nullptr, "");
        ADD_FAILURE() << "the run did not fail";
    } catch (const mxbase::es::call& e) {
        EXPECT_EQ(e.message(), "component 'Broken importer' cannot take a stream");
        EXPECT_NE(e.file().find("broken_importer.cpp"), std::string::npos) << e.file();
        EXPECT_GT(e.line(), 0);
    }
}

TEST_F(Run, AStalledChainIsStopped)
{
    auto limits = chain().get_run_limits();
    limits.stall_time = 0.1;
    chain().set_run_limits(limits);
    const std::string message = error_of([&] { chain().run_CCD(build({{"stall", "1"}}), 0, 0, nullptr, ""); });
    EXPECT_EQ(message.rfind("The chain stalled in pass 1: no progress for 0.1 seconds (at ", 0), 0u) << message;
    EXPECT_NE(message.find(" of 2 seconds, "), std::string::npos) << message;
    EXPECT_FALSE(output_exists());
}

TEST_F(Run, NoRealtimeRatioBeforeTimeHasPassed)
{
    // A host whose clock says it starts later than now.
    class future_start : public recording_callback {
    public:
        double get_start_time() const override { return 1e12; }
        void set_realtime_ratio(float ratio) override
        {
            ++ratios;
            recording_callback::set_realtime_ratio(ratio);
        }
        int ratios = 0;
    } callback;
    auto limits = chain().get_run_limits();
    limits.stall_time = 0.05;
    chain().set_run_limits(limits);
    // The stalled chain reports its first progress record, then ends.
    error_of([&] { chain().run_CCD(build({{"stall", "1"}}), 0, 0, &callback, ""); });
    EXPECT_GT(callback.update_count(), 0u);
    EXPECT_EQ(callback.ratios, 0);
}

TEST_F(Run, AnAnalysisThatNeverEndsIsCapped)
{
    auto limits = chain().get_run_limits();
    limits.max_passes = 3;
    chain().set_run_limits(limits);
    recording_callback callback;
    EXPECT_EQ(error_of([&] { chain().run_CCD(build({{"analysis", "never"}}), 0, 0, &callback, ""); }),
              "The analysis of 'Test pass' is not done after 2 passes");
    EXPECT_EQ(callback.passes, (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_FALSE(output_exists());
}

TEST_F(Run, TheChainIsPrintedThroughTheTraceSink)
{
    chain().run_CCD(build(), 0, 0, nullptr, "");
    const auto traces = quiet_.traces();
    ASSERT_FALSE(traces.empty());
    EXPECT_EQ(traces.front().rfind("chain: 3 items, 3 queues", 0), 0u) << traces.front();
}

TEST_F(Run, AnUnbuildableChainFailsToOptimize)
{
    KX::RPtr<KX::CM::Sys::RComponentChainDescription> broken(new KX::CM::Sys::RComponentChainDescription);
    broken->add(build()->getAllItems().back()->getInfo(), KX::CM::any_code, KX::CM::any_code, KX::CM::any_code,
                nullptr, {KX::CM::Sys::QueueEntry(7, KX::CM::any_code, "video_7")}, {}, "", url("out.txt"), nullptr);
    EXPECT_EQ(error_of([&] { chain().run_CCD(broken, 0, 0, nullptr, ""); }), "Failed to optimize");
}

} // namespace
