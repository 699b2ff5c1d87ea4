// The run controllers a job can name. A job stores the controller's name;
// this is the one place that turns a name into a controller.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mxencode/runtimecontroller.h"
#include "options.h"

namespace mxencode_tool {

// The controller every job runs on unless it names another.
inline constexpr const char* push_controller_name = "push";
// The controller that serves time requests and property changes.
inline constexpr const char* prop_change_controller_name = play_controller_name;

class run_controller {
public:
    virtual ~run_controller() = default;
    virtual mxencode::runtimecontroller& controller() = 0;
    // Ends a run in progress; safe from any thread.
    virtual void stop() = 0;
    // Why the last run failed ("" when the controller does not say).
    virtual std::string failure() const = 0;
    // The limits the next run uses: the defaults until they are set.
    virtual uint64_t max_memory() const = 0;
    virtual double max_stall_time() const = 0;
};

// The controller of that name; null when there is none. A further controller
// is added here and in run_controller_names.
std::unique_ptr<run_controller> make_run_controller(const std::string& name);

// The names make_run_controller knows, for messages.
std::vector<std::string> run_controller_names();

} // namespace mxencode_tool
