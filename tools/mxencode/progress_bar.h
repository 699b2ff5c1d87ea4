// Shows how far a job is while it runs: a line redrawn in place on stderr
// when stderr is a terminal (and the line is wanted), and key=value blocks
// written to a progress file every half second, the last one with
// progress=end. Off a terminal and without a file it shows nothing.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "mxbase/thread.h"
#include "progress_report.h"

namespace mxencode_tool {

class progress_bar : private mxbase::thread_base {
public:
    // `sample` is called from the bar's own thread. `line`: draw the line on
    // a terminal; `blocks` (may be null, not owned): where the blocks go.
    progress_bar(std::function<progress_state()> sample, bool line, std::FILE* blocks);
    ~progress_bar() override;
    progress_bar(const progress_bar&) = delete;
    progress_bar& operator=(const progress_bar&) = delete;

    // Stops redrawing and shows the final state: the input read in all when
    // the run `succeeded`.
    void finish(bool succeeded);

private:
    void run() override;
    void show(progress_state state, bool final_state);

    std::function<progress_state()> sample_;
    bool line_;
    std::FILE* blocks_;
    unsigned ticks_ = 0;
    bool stopping_ = false;
    bool finished_ = false;
    mxbase::mutex lock_;
    mxbase::condition wake_;
    mxbase::thread thread_;
};

} // namespace mxencode_tool
