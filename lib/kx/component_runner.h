// Runs one chain item's component on a thread of its own. When the component
// ends, its outputs are finished and its inputs closed; when it fails, every
// queue of the chain is aborted and the other components are asked to stop,
// so that no component waits for frames that never come.
#pragma once

#include "kx/chain.h"

#include "mxbase/thread.h"

#include <atomic>
#include <memory>
#include <vector>

namespace KX::CM::Sys {

class component_runner : public mxbase::thread_base {
public:
    component_runner(RPtr<RComponentChainItem> item, std::vector<RPtr<RFrameQueue>> inputs,
                     std::vector<RFrameOutput> outputs, std::vector<RPtr<RFrameQueue>> all_queues);
    ~component_runner() override;

    void set_peers(std::vector<component_runner*> peers) { peers_ = std::move(peers); }
    void start();
    // Asks the component to stop; then abort_all() wakes it.
    void request_stop() { context_.requestStop(); }
    // Aborts every queue of the chain.
    void abort_all();
    // Both: every runner of a chain is asked first, so that no component
    // mistakes the aborted queues for the end of its input.
    void stop();
    void join();
    void run() override;

    bool is_running() const { return running_.load(); }
    // Whether the component writes to no queue (an exporter).
    bool is_terminal() const { return terminal_; }
    double reached_time() const { return context_.reachedTime(); }
    const RPtr<RComponentChainItem>& item() const { return item_; }
    // Valid after join(): whether the component failed on its own, not
    // because it was stopped.
    bool failed() const { return failed_; }
    const CString& failure() const { return failure_; }

private:

    RPtr<RComponentChainItem> item_;
    RRunContext context_;
    std::vector<RPtr<RFrameQueue>> all_queues_;
    std::vector<component_runner*> peers_;
    bool terminal_;
    std::atomic<bool> running_{false};
    bool failed_ = false;
    CString failure_;
    mxbase::thread thread_;
};

} // namespace KX::CM::Sys
