#include "component_runner.h"

#include "kx/exception.h"
#include "kx/result_codes.h"

#include <exception>

namespace KX::CM::Sys {

component_runner::component_runner(RPtr<RComponentChainItem> item, std::vector<RPtr<RFrameQueue>> inputs,
                                   std::vector<RFrameOutput> outputs, std::vector<RPtr<RFrameQueue>> all_queues)
    : item_(std::move(item)), context_(std::move(inputs), std::move(outputs)), all_queues_(std::move(all_queues)),
      terminal_(context_.outputs().empty())
{
}

component_runner::~component_runner()
{
    stop();
    join();
}

void component_runner::start()
{
    running_.store(true);
    thread_.start(this);
}

void component_runner::stop()
{
    context_.requestStop();
    abort_all();
}

void component_runner::join()
{
    thread_.join();
}

void component_runner::abort_all()
{
    for (const auto& queue : all_queues_)
        queue->abort();
}

void component_runner::run()
{
    int result = result_failed;
    CString reason;
    try {
        result = item_->getComponent()->run(context_);
        if (result != 0) {
            reason = item_->getComponent()->getError();
            if (reason.empty())
                reason = stringWithResultCode(result);
        }
    } catch (const CException& e) {
        reason = e.getReason();
    } catch (const std::exception& e) {
        reason = e.what();
    } catch (...) {
        reason = "unknown error";
    }
    // A failure asks the others to stop before this component's outputs end:
    // a reader that finds its input ended early then fails after the stop
    // request, and is not taken for the component that failed first.
    if (result != 0 || !reason.empty()) {
        // A failure after a stop request follows from the stop, not from the component.
        failed_ = !context_.stopRequested();
        failure_ = reason;
        for (component_runner* peer : peers_)
            peer->context_.requestStop();
        abort_all();
    }
    for (const auto& output : context_.outputs())
        output.finish();
    for (const auto& input : context_.inputs())
        input->closeReader();
    running_.store(false);
}

} // namespace KX::CM::Sys
