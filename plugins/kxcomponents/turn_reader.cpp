/*
 * Hands out the frames of one chosen input while it stores those arriving on the other used
 * inputs, in order, for later calls.
 */
#include "kxcomponents/turn_reader.h"

namespace kxcomponents {

// The queue list is held by reference and must outlive the reader; kept_ has a slot per input, so
// input numbers index it directly.
turn_reader::turn_reader(const std::vector<KX::RPtr<KX::CM::RFrameQueue>>& inputs, const std::vector<std::size_t>& used)
    : inputs_(inputs), used_(used), kept_(inputs.size())
{
}

bool turn_reader::next(std::size_t index, KX::RPtr<KX::CM::RMediaFrame>& frame)
{
    if (inputs_[index]->isAborted())
        return false;
    if (!kept_[index].empty()) {
        frame = std::move(kept_[index].front());
        kept_[index].pop_front();
        return true;
    }
    // The wanted queue goes first, since its end stops the wait. For index 2 and used {0, 2},
    // owners is {2, 0}.
    std::vector<KX::RPtr<KX::CM::RFrameQueue>> queues{inputs_[index]};
    std::vector<std::size_t> owners{index};
    for (const std::size_t other : used_)
        if (other != index) {
            queues.push_back(inputs_[other]);
            owners.push_back(other);
        }
    for (;;) {
        std::size_t from = 0;
        KX::RPtr<KX::CM::RMediaFrame> taken;
        if (!KX::CM::RFrameQueue::popAnyUntilFirstEnds(queues, taken, from))
            return false;
        if (from == 0) {
            frame = std::move(taken);
            return true;
        }
        kept_[owners[from]].push_back(std::move(taken));
    }
}

} // namespace kxcomponents
