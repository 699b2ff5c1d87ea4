/*
 * Passes frames through unchanged and can play an analysing filter or one that fails at a chosen
 * step. config picks up the multi-pass object and work directory, and run uses them at both ends:
 * before the first frame it checks for the statistics of a finished analysis, after the last it
 * writes them. Without config having found an analysis option, run only forwards or fails as told.
 */
#include "kxtestkit/test_pass.h"

#include "kxtestkit/kxtestkit.h"

#include "kx/result_codes.h"

#include "mxbase/file.h"
#include "mxbase/time.h"

#include <filesystem>
#include <mutex>

namespace kxtestkit {

namespace {

// A missing configuration counts as not set, as does any value but exactly "1".
bool option_set(const KX::RPtr<KX::CM::RComponentConfiguration>& config, const char* key)
{
    return config && config->getString(key) == "1";
}

// Guards work_directory_seen, which config writes on any filter and last_work_directory copies out
// under the lock.
std::mutex work_directory_mutex;
std::string work_directory_seen;

} // namespace

std::string last_work_directory()
{
    std::lock_guard lock(work_directory_mutex);
    return work_directory_seen;
}

int test_pass::initialize(const KX::CM::RComponentSetup& setup)
{
    RComponent::initialize(setup);
    if (option_set(setup.configuration, "fail-init")) {
        setError("initialisation refused");
        return KX::CM::result_bad_configuration;
    }
    return 0;
}

int test_pass::preflight()
{
    if (option_set(setup().configuration, "fail-preflight")) {
        setError("preflight refused");
        return KX::CM::result_bad_configuration;
    }
    return 0;
}

void test_pass::config(KX::CM::RMultipass* multipass)
{
    const auto& config = setup().configuration;
    const bool analyses = config && (config->getString("analysis") == "1" || config->getString("passes") == "2");
    // Returning here leaves analysis_ null, which switches off both analysis steps in run.
    if (multipass == nullptr || !config || (!analyses && config->getString("analysis") != "never"))
        return;
    analysis_ = multipass->get_object(getInfo()->getName());
    never_done_ = config->getString("analysis") == "never";
    work_directory_ = multipass->get_work_directory();
    std::lock_guard lock(work_directory_mutex);
    work_directory_seen = work_directory_;
}

int test_pass::run(KX::CM::RRunContext& context)
{
    const auto stats = mxbase::fileutil::path_from_utf8(work_directory_) / (getInfo()->getName() + ".stats");
    // Holds only in a pass after the analysis; the analysing pass itself goes straight on.
    if (analysis_ && analysis_->get_analysis_done() && !work_directory_.empty()) {
        std::error_code ec;
        if (!std::filesystem::exists(stats, ec)) {
            setError("the statistics of the analysis are missing");
            return KX::CM::result_failed;
        }
    }
    KX::RPtr<KX::CM::RMediaFrame> frame;
    std::size_t index = 0;
    while (!context.stopRequested() && KX::CM::RFrameQueue::popAny(context.inputs(), frame, index)) {
        // Tested after a frame was taken, so an empty input does not fail.
        if (option_set(setup().configuration, "fail-run")) {
            setError("run refused");
            return KX::CM::result_failed;
        }
        if (option_set(setup().configuration, "stall")) {
            // Holds the chain until it is stopped, as a component stuck on a device would.
            while (!context.stopRequested())
                mxbase::sleep_seconds(0.001);
            return 0;
        }
        for (const auto& output : context.outputs())
            output.push(frame);
        context.reportTime(frame->getTime() + frame->getDuration());
    }
    // A stopped pass has not seen the whole input, so it neither writes the statistics nor marks
    // the analysis done.
    if (analysis_ && !context.stopRequested() && !analysis_->get_analysis_done()) {
        if (!work_directory_.empty())
            mxbase::fileutil::set_file_content(mxbase::fileutil::path_to_utf8(stats), "analysed\n");
        // Marked after the file is written, because a later pass that sees the mark looks for the
        // file.
        if (!never_done_)
            analysis_->set_analysis_done(true);
    }
    return 0;
}

} // namespace kxtestkit
