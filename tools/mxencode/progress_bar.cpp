#include "progress_bar.h"

#include <algorithm>
#include <cstdio>

#include "mxbase/console.h"

namespace mxencode_tool {

namespace {
constexpr int bar_width = 40;
constexpr uint64_t redraw_microseconds = 100000;
} // namespace

progress_bar::progress_bar(std::function<double()> fraction, bool enabled, std::function<std::string()> label)
    : fraction_(std::move(fraction)), label_(std::move(label)), enabled_(enabled), terminal_(mxbase::env::stderr_is_terminal())
{
    if (enabled_ && terminal_)
        thread_.start(this);
}

progress_bar::~progress_bar() { finish(false); }

void progress_bar::finish(bool succeeded)
{
    {
        mxbase::mutex::scoped_lock lock(lock_);
        if (finished_)
            return;
        finished_ = true;
        stopping_ = true;
    }
    wake_.broadcast();
    thread_.join();
    if (!enabled_)
        return;
    const double fraction = succeeded ? 1.0 : std::clamp(fraction_(), 0.0, 1.0);
    draw(fraction, true);
}

void progress_bar::run()
{
    mxbase::mutex::scoped_lock lock(lock_);
    while (!stopping_) {
        lock_.unlock();
        draw(std::clamp(fraction_(), 0.0, 1.0), false);
        lock_.lock();
        if (!stopping_)
            wake_.wait_for(lock_, redraw_microseconds);
    }
}

void progress_bar::draw(double fraction, bool final_line)
{
    const int filled = static_cast<int>(fraction * bar_width + 0.5);
    const int percent = static_cast<int>(fraction * 100.0 + 0.5);
    const std::string label = label_ ? label_() : std::string();
    if (terminal_) {
        std::string bar(static_cast<std::size_t>(filled), '#');
        bar.append(static_cast<std::size_t>(bar_width - filled), '-');
        std::fprintf(stderr, "\r%s[%s] %3d%%%s", label.c_str(), bar.c_str(), percent, final_line ? "\n" : "");
    } else if (final_line) {
        std::fprintf(stderr, "progress: %s%d%%\n", label.c_str(), percent);
    }
    std::fflush(stderr);
}

} // namespace mxencode_tool
