/*
 * A thread samples the progress and shows it about every tenth of a second, until finish stops and
 * joins it and shows the last state itself. The lock guards the stop flags.
 */
#include "progress_bar.h"

#include "mxbase/console.h"

namespace mxencode_tool {

namespace {
constexpr uint64_t redraw_microseconds = 100000;
// A block every fifth redraw: every half second.
constexpr unsigned ticks_per_block = 5;
} // namespace

progress_bar::progress_bar(std::function<progress_state()> sample, bool line, std::FILE* blocks)
    : sample_(std::move(sample)), line_(line && mxbase::env::stderr_is_terminal()), blocks_(blocks)
{
    if (line_ || blocks_)
        thread_.start(this);
}

progress_bar::~progress_bar() { finish(false); }

void progress_bar::finish(bool succeeded)
{
    {
        mxbase::mutex::scoped_lock lock(lock_);
        // Makes a second call harmless, as when the destructor follows an explicit finish.
        if (finished_)
            return;
        finished_ = true;
        stopping_ = true;
    }
    wake_.broadcast();
    // Joined with the lock released, because run needs it to leave its loop. Afterwards no other
    // thread samples or draws.
    thread_.join();
    if (!line_ && !blocks_)
        return;
    progress_state state = sample_();
    if (succeeded)
        state.fraction = 1.0;
    show(state, true);
}

void progress_bar::run()
{
    mxbase::mutex::scoped_lock lock(lock_);
    while (!stopping_) {
        // Sampling and drawing happen unlocked, so finish can set its flags meanwhile; hence the
        // check before waiting.
        lock_.unlock();
        show(sample_(), false);
        lock_.lock();
        if (!stopping_)
            wake_.wait_for(lock_, redraw_microseconds);
    }
}

void progress_bar::show(progress_state state, bool final_state)
{
    if (line_) {
        // Erases what a longer line before left.
        std::fprintf(stderr, "\r%s\033[K%s", progress_line(state).c_str(), final_state ? "\n" : "");
        std::fflush(stderr);
    }
    if (blocks_ && (final_state || ticks_ % ticks_per_block == 0)) {
        std::fputs(progress_block(state, final_state).c_str(), blocks_);
        std::fflush(blocks_);
    }
    ++ticks_;
}

} // namespace mxencode_tool
