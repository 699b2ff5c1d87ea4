/*
 * Holds one step of a processing chain: a component description, its configuration, the queues it
 * reads and writes, and media information to fall back on. copy() makes a second item from the
 * stored settings, while getMovieInformation() prefers what an attached component reports.
 */
#include "kx/chain.h"

namespace KX::CM::Sys {

RComponentChainItem::RComponentChainItem(RPtr<RComponentInfo> info, uint32_t media,
                                         RPtr<RComponentConfiguration> configuration,
                                         std::vector<QueueEntry> in_queues, std::vector<QueueEntry> out_queues,
                                         CString source_url, CString destination_url, RPtr<RMovieInfo> movie_info)
    : info_(std::move(info)), media_(media), configuration_(std::move(configuration)),
      in_queues_(std::move(in_queues)), out_queues_(std::move(out_queues)), source_url_(std::move(source_url)),
      destination_url_(std::move(destination_url)), movie_info_(std::move(movie_info))
{
}

RPtr<RComponentChainItem> RComponentChainItem::copy() const
{
    // The configuration goes through its own copy(), with a null one kept null, while info_ and
    // movie_info_ are handed over as the same pointers. component_ is not passed on.
    return RPtr<RComponentChainItem>(new RComponentChainItem(
        info_, media_, configuration_ ? configuration_->copy() : RPtr<RComponentConfiguration>(), in_queues_,
        out_queues_, source_url_, destination_url_, movie_info_));
}

RPtr<RMovieInfo> RComponentChainItem::getMovieInformation() const
{
    if (component_)
        if (RPtr<RMovieInfo> info = component_->getMovieInformation())
            return info;
    return movie_info_;
}

CString RComponentChainItem::describe() const
{
    if (!info_)
        return "(no component)";
    return "'" + info_->getName() + "' (" + fourccText(info_->getType()) + ":" + fourccText(info_->getSubType()) + ")";
}

} // namespace KX::CM::Sys
