#include "run_controller.h"

#include "mxencode/runtimecontroller_prop_change.h"
#include "mxencode/runtimecontroller_push.h"

namespace mxencode_tool {

namespace {

// One of the library's controllers behind the command's interface; both
// controllers offer the same calls.
template <class Controller>
class library_run_controller : public run_controller {
public:
    mxencode::runtimecontroller& controller() override { return controller_; }
    void stop() override { controller_.stop(); }
    std::string failure() const override { return controller_.get_failure(); }
    uint64_t max_memory() const override { return controller_.get_max_memory(); }
    double max_stall_time() const override { return controller_.get_max_stall_time(); }

private:
    Controller controller_;
};

using push_run_controller = library_run_controller<mxencode::runtimecontroller_push>;
// Serves time requests and property changes: play windows and changes.
using prop_change_run_controller = library_run_controller<mxencode::runtimecontroller_prop_change>;

} // namespace

std::unique_ptr<run_controller> make_run_controller(const std::string& name)
{
    if (name == push_controller_name)
        return std::make_unique<push_run_controller>();
    if (name == prop_change_controller_name)
        return std::make_unique<prop_change_run_controller>();
    return nullptr;
}

std::vector<std::string> run_controller_names()
{
    return {push_controller_name, prop_change_controller_name};
}

} // namespace mxencode_tool
