// Components: the working objects a chain runs, each on a thread of its own.
//
// The chain calls, in order: initialize (with the item's configuration and
// queues), preflight, config (multi-pass), then run on the component's
// thread, and destroy when it lets the component go.
#pragma once

#include "kx/component_info.h"
#include "kx/configuration.h"
#include "kx/export.h"
#include "kx/frame.h"
#include "kx/movie_info.h"
#include "kx/multipass.h"
#include "kx/queue_entry.h"
#include "kx/stream.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace KX::CM {

// What a chain item hands its component.
struct KX_API RComponentSetup {
    RPtr<RComponentConfiguration> configuration;
    std::vector<Sys::QueueEntry> in_queues;
    std::vector<Sys::QueueEntry> out_queues;
    CString source_url;
    CString destination_url;
    RPtr<RMovieInfo> movie_info;
};

// The component's view of its run: its queues, a stop request, and where it
// reports the media time it has reached.
class KX_API RRunContext {
public:
    RRunContext(std::vector<RPtr<RFrameQueue>> inputs, std::vector<RFrameOutput> outputs)
        : inputs_(std::move(inputs)), outputs_(std::move(outputs))
    {
    }
    const std::vector<RPtr<RFrameQueue>>& inputs() const noexcept { return inputs_; }
    const std::vector<RFrameOutput>& outputs() const noexcept { return outputs_; }
    bool stopRequested() const noexcept { return stop_.load(); }
    void requestStop() noexcept { stop_.store(true); }
    void reportTime(double seconds) noexcept { time_.store(seconds); }
    double reachedTime() const noexcept { return time_.load(); }

private:
    std::vector<RPtr<RFrameQueue>> inputs_;
    std::vector<RFrameOutput> outputs_;
    std::atomic<bool> stop_{false};
    std::atomic<double> time_{0.0};
};

class KX_API RComponent : public RObject {
public:
    explicit RComponent(RPtr<RComponentInfo> info) : info_(std::move(info)) {}
    const RPtr<RComponentInfo>& getInfo() const noexcept { return info_; }

    // 0 or a result code; the reason through setError.
    virtual int initialize(const RComponentSetup& setup);
    virtual int preflight() { return 0; }
    // Registers multi-pass objects; nothing by default.
    virtual void config(RMultipass* multipass);
    // Runs to the end of the input on the component's own thread; 0 or a
    // result code. The chain finishes the outputs afterwards.
    virtual int run(RRunContext& context) = 0;
    // What the component read or wrote; null by default.
    virtual RPtr<RMovieInfo> getMovieInformation() const;

    // The reason of the last failure, "" when none.
    CString getError() const;
    // Releases what the component holds; it is not used afterwards.
    void destroy();
    bool isDestroyed() const noexcept { return destroyed_.load(); }

protected:
    void setError(const CString& reason);
    const RComponentSetup& setup() const noexcept { return setup_; }
    virtual void onDestroy() {}

private:
    RPtr<RComponentInfo> info_;
    RComponentSetup setup_;
    mutable std::mutex error_mutex_;
    CString error_;
    std::atomic<bool> destroyed_{false};
};

// Importers read a stream. Before a chain uses one, it is tried: init with
// the opened stream, preconfigure, then getMovieInfo.
class KX_API RImporter : public RComponent {
public:
    using RComponent::RComponent;
    // Takes the stream to read; 0 or a result code.
    virtual int init(const CStreamP& stream, const std::vector<Sys::QueueEntry>& queues);
    // 0 when the importer can read the stream.
    virtual int preconfigure(const RImporterConfiguration& configuration) = 0;
    // What the source holds; null before a successful preconfigure.
    virtual RPtr<RMovieInfo> getMovieInfo() const = 0;
    RPtr<RMovieInfo> getMovieInformation() const override { return getMovieInfo(); }

protected:
    const CStreamP& stream() const noexcept { return stream_; }

private:
    CStreamP stream_;
};

} // namespace KX::CM
