// Shows how far a job is while it runs: a bar redrawn on stderr when stderr
// is a terminal, otherwise one line at the end.
#pragma once

#include <functional>
#include <string>

#include "mxbase/thread.h"

namespace mxencode_tool {

class progress_bar : private mxbase::thread_base {
public:
    // `fraction` is read from the bar's own thread; it gives 0 to 1. `label`,
    // when given, is drawn before the bar ("pass 2 ").
    progress_bar(std::function<double()> fraction, bool enabled, std::function<std::string()> label = {});
    ~progress_bar() override;
    progress_bar(const progress_bar&) = delete;
    progress_bar& operator=(const progress_bar&) = delete;

    // Stops redrawing and prints the final state.
    void finish(bool succeeded);

private:
    void run() override;
    void draw(double fraction, bool final_line);

    std::function<double()> fraction_;
    std::function<std::string()> label_;
    bool enabled_;
    bool terminal_;
    bool stopping_ = false;
    bool finished_ = false;
    mxbase::mutex lock_;
    mxbase::condition wake_;
    mxbase::thread thread_;
};

} // namespace mxencode_tool
