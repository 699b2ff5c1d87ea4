// Component chains: items (a component description with its configuration
// and queues) joined by numbered queues, loaded, initialised and run with one
// thread per component.
//
// The life of a chain: add the items and setNumQueues; optimize; load; init;
// preflight; config; start; poll_progress until it gives 0; join. Each step
// returns 0 or a result code for a chain in the wrong state, and raises
// KX::CException naming the component when a component fails. A copy of a
// chain copies its items (and their configurations), never its components.
#pragma once

#include "kx/component.h"
#include "kx/component_info.h"
#include "kx/configuration.h"
#include "kx/export.h"
#include "kx/metadata.h"
#include "kx/multipass.h"
#include "kx/progress.h"
#include "kx/queue_entry.h"

#include <memory>
#include <vector>

namespace KX::CM::Sys {

class KX_API RComponentChainItem : public RObject {
public:
    RComponentChainItem(RPtr<RComponentInfo> info, uint32_t media, RPtr<RComponentConfiguration> configuration,
                        std::vector<QueueEntry> in_queues, std::vector<QueueEntry> out_queues, CString source_url,
                        CString destination_url, RPtr<RMovieInfo> movie_info);
    // A copy with a copy of the configuration and without the component.
    RPtr<RComponentChainItem> copy() const;

    const RPtr<RComponentInfo>& getInfo() const noexcept { return info_; }
    uint32_t getMedia() const noexcept { return media_; }
    const RPtr<RComponentConfiguration>& getConfiguration() const noexcept { return configuration_; }
    const std::vector<QueueEntry>& getInQueues() const noexcept { return in_queues_; }
    const std::vector<QueueEntry>& getOutQueues() const noexcept { return out_queues_; }
    const CString& getSourceURL() const noexcept { return source_url_; }
    const CString& getDestinationURL() const noexcept { return destination_url_; }
    // The component's movie information once it ran, otherwise what add was given.
    RPtr<RMovieInfo> getMovieInformation() const;
    const RPtr<RComponent>& getComponent() const noexcept { return component_; }
    void setComponent(RPtr<RComponent> component) { component_ = std::move(component); }
    // "name (type:subtype)", for messages.
    CString describe() const;

private:
    RPtr<RComponentInfo> info_;
    uint32_t media_;
    RPtr<RComponentConfiguration> configuration_;
    std::vector<QueueEntry> in_queues_;
    std::vector<QueueEntry> out_queues_;
    CString source_url_;
    CString destination_url_;
    RPtr<RMovieInfo> movie_info_;
    RPtr<RComponent> component_;
};

class KX_API RComponentChainDescription : public RObject {
public:
    RComponentChainDescription();
    RComponentChainDescription(const RComponentChainDescription& other);
    RComponentChainDescription& operator=(const RComponentChainDescription& other);
    // Stops a running chain and releases its components.
    ~RComponentChainDescription() override;

    // 0; the two flags are reserved (all bits set).
    int add(const RPtr<RComponentInfo>& info, uint32_t media, uint32_t flags, uint32_t options,
            const RPtr<RComponentConfiguration>& configuration, const std::vector<QueueEntry>& in_queues,
            const std::vector<QueueEntry>& out_queues, const CString& source_url, const CString& destination_url,
            const RPtr<RMovieInfo>& movie_info);
    void setNumQueues(uint32_t count);
    uint32_t getNumQueues() const;
    void setMetaData(const CMetaData& meta);
    const CMetaData& getMetaData() const;

    // Checks the queues: every number used below the count, one writer per
    // number, a writer for every number read. 0 or result_bad_configuration,
    // the reason in getLastError().
    int optimize();
    // Makes every item's component; raises when one is not compiled in.
    int load();
    int init(uint32_t a, uint32_t b);
    int preflight();
    int config(RMultipass* multipass);
    // Replaces the exporters by a null exporter that takes every frame and
    // writes nothing.
    int switchExporterToNull(RMultipass* multipass);
    // Starts one thread per component.
    int start();
    // Non-zero while a component runs; fills `progress`.
    int poll_progress(CMProgressStruct& progress);
    // Waits for the components; with `abandon` they are stopped first. Raises
    // when a component failed, naming the first one in item order.
    void join(bool abandon);

    // The items whose component type is `type` ("impt", "expt"...), in order.
    std::vector<RPtr<RComponentChainItem>> getItems(uint32_t type) const;
    const std::vector<RPtr<RComponentChainItem>>& getAllItems() const;
    // The chain as text through the trace sink (mxcore::trace).
    void print() const;
    CString toText() const;
    CString getLastError() const;

private:
    struct state;
    std::unique_ptr<state> state_;
};

} // namespace KX::CM::Sys
