// og_chain::run_CCD: a chain description runs pass by pass on a fresh copy,
// polled for progress, until its multi-pass objects need no further pass.
#include "mxencode/og_chain.h"

#include "og_chain_common.h"

#include "kx/dot_generator.h"
#include "kx/exception.h"
#include "kx/multipass.h"

#include "mxbase/file.h"
#include "mxbase/string.h"
#include "mxbase/thread.h"
#include "mxbase/time.h"

#include <atomic>
#include <filesystem>
#include <random>

namespace mxencode {

using namespace og_chain_detail;

namespace {

// Searched for in caught messages: it decides whether run_CCD rethrows an error as it is, and
// where without_marker cuts.
const char* const error_marker = "*** ERROR ***: ";

// Keeps the host's progress display alive while the chain finishes, which
// reports no progress. stop() wakes it at once.
class internal_progress_reporter : public mxbase::thread_base {
public:
    internal_progress_reporter(mxcore::progress_callback* callback, double interval)
        : callback_(callback), interval_(interval)
    {
    }

    void run() override
    {
        // The mutex is held from the check of running_ until wait_for releases it, so a stop()
        // cannot slip in between and have its wake-up lost. The callback is also called under the
        // lock, so stop() waits for a call in progress to return.
        mxbase::mutex::scoped_lock lock(mutex_);
        while (callback_ != nullptr && running_.load()) {
            callback_->done_updating(false);
            // The interval is scaled by a million for the wait, so 0.5 becomes 500000. A wake-up
            // before that only leads back to the loop's check.
            wake_.wait_for(mutex_, static_cast<uint64_t>(interval_ * 1e6));
        }
    }

    void stop()
    {
        // The flag changes under the same mutex that run() checks it with. If the thread has not
        // reached its loop yet, it finds the flag cleared and makes no callback at all.
        mxbase::mutex::scoped_lock lock(mutex_);
        running_.store(false);
        wake_.broadcast();
    }

private:
    mxcore::progress_callback* callback_;
    double interval_;
    std::atomic<bool> running_{true};
    mxbase::mutex mutex_;
    mxbase::condition wake_;
};

// Runs the reporter for as long as it lives.
class reporter_thread {
public:
    reporter_thread(mxcore::progress_callback* callback, double interval) : reporter_(callback, interval)
    {
        // Without a callback there is nobody to keep informed, so no thread is started.
        if (callback != nullptr)
            thread_.start(&reporter_);
    }
    ~reporter_thread()
    {
        // stop() has to come before join(), or the join would wait for a loop that nothing ends.
        reporter_.stop();
        thread_.join();
    }
    // Not copyable, because the running thread holds a pointer to this object's own reporter_.
    reporter_thread(const reporter_thread&) = delete;
    reporter_thread& operator=(const reporter_thread&) = delete;

private:
    // Declared before thread_, so it is destroyed after it and outlives the thread that uses it.
    internal_progress_reporter reporter_;
    mxbase::thread thread_;
};

// A folder of the user's own for one run, removed with everything in it when
// the run ends, however it ends.
class private_run_folder {
public:
    private_run_folder()
    {
        const std::filesystem::path base = mxbase::fileutil::path_from_utf8(mxbase::env::user_temp_directory());
        std::random_device seed;
        std::mt19937_64 random(seed());
        // An empty path_ means no folder yet. The loop ends at the first folder made, or gives up
        // after 100 names, for instance when the base folder does not exist.
        for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            const std::filesystem::path candidate =
                base / mxbase::string_with_format("chain-%016llx", static_cast<unsigned long long>(random()));
            std::error_code ec;
            // create_directory returns false for a folder that is already there, so a run does not
            // adopt, and later delete, a folder it did not make.
            if (std::filesystem::create_directory(candidate, ec)) {
                std::filesystem::permissions(candidate, std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::replace, ec);
                path_ = candidate;
            }
        }
        if (path_.empty())
            mxbase::es::call::raise(source_path, __LINE__, "cannot make a folder for the run in '%s'",
                                    mxbase::fileutil::path_to_utf8(base).c_str());
    }
    ~private_run_folder()
    {
        // The error_code overload reports a failed removal without throwing, which a destructor
        // must not do while another exception is unwinding.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    private_run_folder(const private_run_folder&) = delete;
    private_run_folder& operator=(const private_run_folder&) = delete;
    std::string path() const { return mxbase::fileutil::path_to_utf8(path_); }

private:
    std::filesystem::path path_;
};

// Wall clock time, to be compared with the host's start time in report_progress; the stall check
// uses monotonic_seconds instead.
double utc_seconds()
{
    const mxbase::timestamp now = mxbase::timestamp_with_utc(0, 0);
    return static_cast<double>(now.count) / static_cast<double>(now.per_second);
}

double monotonic_seconds()
{
    return static_cast<double>(mxbase::time_now()) / static_cast<double>(mxbase::time_resolution());
}

[[noreturn]] void raise_call(const char* file, int line, const std::string& message)
{
    mxcore::report(file, line, category, 2, mxcore::severity_error, "%s", message.c_str());
    mxbase::es::call::raise(file, line, "%s", message.c_str());
}

// Drops the marker and everything before it: "x *** ERROR ***: no disk" becomes "no disk". A
// message without the marker is returned unchanged.
std::string without_marker(const std::string& message)
{
    const auto at = message.find(error_marker);
    return at == std::string::npos ? message : message.substr(at + std::string(error_marker).size());
}

void report_progress(mxcore::progress_callback& callback, const KX::CM::Sys::CMProgressStruct& progress)
{
    // The chain counts in percent and the host in fractions: 42 becomes 0.42.
    callback.set_fraction(static_cast<float>(progress.percentage * 0.01));
    callback.set_timestamp(progress.time_stamp);
    callback.set_constant_timestamp(progress.constant_time_stamp);
    // No ratio until time has passed since the host's start.
    const double elapsed = utc_seconds() - callback.get_start_time();
    // Media seconds per second of waiting: a time stamp of 30 reached 10 seconds after the start
    // gives a ratio of 3. The check also avoids a division by zero.
    if (elapsed > 0.0)
        callback.set_realtime_ratio(static_cast<float>(progress.time_stamp / elapsed));
    callback.done_updating(false);
}

// Optimizes the given chain once, then loads, initializes, preflights, configures and starts a new
// copy of it for each pass, in that order; a non-zero result from any step that returns one ends
// the run. The multipass object is shared by the passes, which is how one pass finds the analysis
// of the earlier ones done. The pass that finds nothing pending is the last, and its copy supplies
// the movie infos.
og_chain::movie_infos run_passes(const KX::RPtr<KX::CM::Sys::RComponentChainDescription>& chain, uint32_t a,
                                 uint32_t b, mxcore::progress_callback* callback, const std::string& dot_name,
                                 const og_run_limits& limits)
{
    using KX::CM::Sys::RComponentChainDescription;
    if (!chain)
        raise_call(source_path, __LINE__, "Failed to optimize");
    if (chain->optimize() != 0)
        raise_call(source_path, __LINE__, "Failed to optimize");
    chain->print();

    // Declared before the multipass object and the copy, so it is destroyed after both and the
    // work directory exists as long as they do.
    private_run_folder folder;
    KX::RPtr<KX::CM::RMultipass> multipass(new KX::CM::RMultipass);
    multipass->set_work_directory(folder.path());
    KX::RPtr<RComponentChainDescription> copy;
    KX::CM::Sys::CMProgressStruct last;
    bool have_last = false;
    for (uint32_t pass = 1;; ++pass) {
        if (callback != nullptr) {
            callback->set_active(mxcore::progress_info_multipass_pass, true);
            callback->set_multipass_pass(pass);
        }
        // The previous pass's copy lets its components go first.
        copy = nullptr;
        copy = KX::RPtr<RComponentChainDescription>(new RComponentChainDescription(*chain));
        if (copy->load() != 0)
            raise_call(source_path, __LINE__, "Failed to load");
        if (copy->init(a, b) != 0)
            raise_call(source_path, __LINE__, "Failed to initialize");
        if (copy->preflight() != 0)
            raise_call(source_path, __LINE__, "Failed to preflight");
        copy->config(multipass.get());

        // The need for a further pass is settled before this one starts: an object whose analysis
        // is not done makes this an analysis pass. The search stops at the first such object, so
        // visited only tells whether there are objects at all.
        uint32_t visited = 0;
        bool another_pass = false;
        std::string pending;
        for (const auto& [name, object] : multipass->get_object_map()) {
            ++visited;
            if (!object->get_analysis_done()) {
                another_pass = true;
                pending = name;
                break;
            }
        }
        // Raised before the pass starts, so only pass - 1 passes have run. With max_passes 3,
        // passes 1 and 2 may analyse, and pass 3 must be the final one or the run fails "after 2
        // passes".
        if (another_pass && pass >= limits.max_passes)
            raise_call(source_path, __LINE__,
                       mxbase::string_with_format("The analysis of '%s' is not done after %u passes", pending.c_str(),
                                                  pass - 1));
        // An analysis pass gives up its exporter here; only the final pass keeps the real one.
        if (another_pass)
            copy->switchExporterToNull(multipass.get());
        // The pass number keeps the graphs apart: the name "graph" gives "graph_pass_1", then
        // "graph_pass_2".
        if (!dot_name.empty())
            KX::CM::DotGenerator::CreateAndDisplayDOTGraph(chain,
                                                            mxbase::string_with_format("%s_pass_%u", dot_name.c_str(), pass));
        if (callback != nullptr) {
            if (visited > 0) {
                callback->set_active(mxcore::progress_info_multipass_enabled, true);
                callback->set_multipass_enabled(true);
            }
            if (!another_pass) {
                callback->set_active(mxcore::progress_info_multipass_last, true);
                callback->set_multipass_last(true);
            }
        }
        multipass->set_restart(false);
        if (copy->start() != 0)
            raise_call(source_path, __LINE__, "Failed to start");
        if (callback != nullptr)
            for (int info : {mxcore::progress_info_constant_timestamp, mxcore::progress_info_fraction,
                             mxcore::progress_info_timestamp, mxcore::progress_info_realtime_ratio})
                callback->set_active(info, true);

        KX::CM::Sys::CMProgressStruct progress;
        // Restarted for each pass, so time spent on loading and preflighting does not count as a
        // stall.
        double changed_at = monotonic_seconds();
        // A non-zero result means the chain is still running; zero ends the polling and leads to
        // the join below.
        while (copy->poll_progress(progress) != 0) {
            // last is kept across passes, and have_last guards the very first comparison, when
            // there is nothing to compare with. A stall can therefore only be found after last was
            // filled, and the message below can rely on it.
            if (!have_last || progress != last) {
                last = progress;
                have_last = true;
                changed_at = monotonic_seconds();
                if (callback != nullptr)
                    report_progress(*callback, progress);
            } else if (monotonic_seconds() - changed_at >= limits.stall_time) {
                // The chain is joined before raising, because the copy is destroyed as the
                // exception leaves. An exception from this join must not replace the stall
                // message.
                try {
                    copy->join(true);
                } catch (const std::exception&) {
                    // The stall is the failure to report; the components were stopped.
                }
                raise_call(source_path, __LINE__,
                           mxbase::string_with_format("The chain stalled in pass %u: no progress for %g seconds "
                                                      "(at %g of %g seconds, %g%%)",
                                                      pass, limits.stall_time, last.time_stamp,
                                                      last.constant_time_stamp, last.percentage));
            }
            mxbase::sleep_seconds(limits.poll_interval);
        }
        {
            // The inner scope ends the reporter right after the join, also when the join throws,
            // so no callback comes from that thread once this block is left.
            reporter_thread reporter(callback, limits.reporter_interval);
            copy->join(false);
        }
        if (!another_pass)
            break;
    }

    // copy still holds the final pass's chain here, since the loop resets it only at the start of
    // another pass.
    og_chain::movie_infos result;
    for (const auto& item : copy->getItems(importer_type))
        result.importer_infos.push_back(item->getMovieInformation());
    for (const auto& item : copy->getItems(exporter_type))
        result.exporter_infos.push_back(item->getMovieInformation());
    return result;
}

} // namespace

og_chain::movie_infos og_chain::run_CCD(KX::RPtr<KX::CM::Sys::RComponentChainDescription> chain, uint32_t a,
                                        uint32_t b, mxcore::progress_callback* callback,
                                        const std::string& dot_name) const
{
    // Whatever goes wrong leaves as a "call" error. Errors of other kinds, or with the marker in
    // their text, are reported and raised again with the marker cut off but with the file and line
    // they came from. A raise inside one handler is not caught by the handlers after it.
    try {
        return run_passes(chain, a, b, callback, dot_name, limits_);
    } catch (const mxbase::es::error& e) {
        // The run's own failures were reported when raised.
        if (e.kind() == "call" && e.message().find(error_marker) == std::string::npos)
            throw;
        raise_call(e.file().c_str(), e.line(), without_marker(e.message()));
    } catch (const KX::CException& e) {
        raise_call(e.getFile().c_str(), e.getLine(), without_marker(e.getMessage()));
    } catch (const std::exception& e) {
        raise_call(source_path, __LINE__, e.what());
    } catch (...) {
        raise_call(source_path, __LINE__, "Unknown error");
    }
}

} // namespace mxencode
