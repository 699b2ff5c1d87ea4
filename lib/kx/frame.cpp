/*
 * Passes media frames between threads through bounded queues. push() waits while a queue is full
 * and pop() while it is empty; finish(), abort() and closeReader() set flags that end one or both
 * of these waits. A queue's state is guarded by its lock object, which several queues may share so
 * that one reader can wait on them together.
 */
#include "kx/frame.h"

namespace KX::CM {

CString RMediaFrame::getProperty(const CString& key) const
{
    auto found = properties_.find(key);
    return found != properties_.end() ? found->second : CString();
}

const std::vector<uint8_t>* RMediaFrame::getData(const CString& key) const
{
    auto found = data_.find(key);
    return found != data_.end() ? &found->second : nullptr;
}

RFrameQueue::RFrameQueue(std::size_t capacity, RPtr<RQueueLock> lock)
    : lock_(lock ? std::move(lock) : RPtr<RQueueLock>(new RQueueLock)), capacity_(capacity == 0 ? 1 : capacity)
{
}

bool RFrameQueue::push(RPtr<RMediaFrame> frame)
{
    std::unique_lock lock(lock_->mutex);
    lock_->changed.wait(lock, [&] { return aborted_ || reader_closed_ || frames_.size() < capacity_; });
    if (aborted_ || reader_closed_ || finished_)
        return false;
    frames_.push_back(std::move(frame));
    lock_->changed.notify_all();
    return true;
}

bool RFrameQueue::pop(RPtr<RMediaFrame>& frame)
{
    std::unique_lock lock(lock_->mutex);
    lock_->changed.wait(lock, [&] { return aborted_ || finished_ || !frames_.empty(); });
    // finished_ alone is no reason to refuse: frames queued before finish() are still handed out,
    // and false follows once they are gone.
    if (aborted_ || frames_.empty())
        return false;
    frame = std::move(frames_.front());
    frames_.pop_front();
    lock_->changed.notify_all();
    return true;
}

bool RFrameQueue::popAny(const std::vector<RPtr<RFrameQueue>>& queues, RPtr<RMediaFrame>& frame, std::size_t& index)
{
    return takeFromAny(queues, frame, index, false);
}

bool RFrameQueue::popAnyUntilFirstEnds(const std::vector<RPtr<RFrameQueue>>& queues, RPtr<RMediaFrame>& frame,
                                       std::size_t& index)
{
    return takeFromAny(queues, frame, index, true);
}

bool RFrameQueue::takeFromAny(const std::vector<RPtr<RFrameQueue>>& queues, RPtr<RMediaFrame>& frame,
                              std::size_t& index, bool until_first_ends)
{
    if (queues.empty())
        return false;
    // Only the first queue's lock is taken, so all queues in the list have to share one
    // RQueueLock. Otherwise the others would be read unguarded, and their pushes would not wake
    // the wait below.
    RQueueLock& shared = *queues.front()->lock_;
    std::unique_lock lock(shared.mutex);
    for (;;) {
        bool all_ended = true;
        // The scan starts at index 0 each time, so earlier queues win when several hold frames.
        for (std::size_t i = 0; i < queues.size(); ++i) {
            RFrameQueue& q = *queues[i];
            if (q.aborted_)
                return false;
            if (!q.frames_.empty()) {
                frame = std::move(q.frames_.front());
                q.frames_.pop_front();
                index = i;
                shared.changed.notify_all();
                return true;
            }
            // Reached only when queue 0 is empty, so its last frames are delivered before the end
            // is reported.
            if (until_first_ends && i == 0 && q.finished_)
                return false;
            all_ended = all_ended && q.finished_;
        }
        if (all_ended)
            return false;
        shared.changed.wait(lock);
    }
}

void RFrameQueue::finish()
{
    std::lock_guard lock(lock_->mutex);
    finished_ = true;
    lock_->changed.notify_all();
}

void RFrameQueue::abort()
{
    std::lock_guard lock(lock_->mutex);
    aborted_ = true;
    frames_.clear();
    lock_->changed.notify_all();
}

void RFrameQueue::closeReader()
{
    std::lock_guard lock(lock_->mutex);
    reader_closed_ = true;
    // These frames have lost their reader. A writer blocked in push() wakes up and gets false.
    frames_.clear();
    lock_->changed.notify_all();
}

bool RFrameQueue::isAborted() const
{
    std::lock_guard lock(lock_->mutex);
    return aborted_;
}

bool RFrameOutput::push(const RPtr<RMediaFrame>& frame) const
{
    bool taken = false;
    // push() stands left of || so that later readers still get the frame after one has taken it.
    // The result is false when all refuse or there are no readers.
    for (const auto& reader : readers_)
        taken = reader->push(frame) || taken;
    return taken;
}

void RFrameOutput::finish() const
{
    for (const auto& reader : readers_)
        reader->finish();
}

} // namespace KX::CM
