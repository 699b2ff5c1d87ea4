// Reads a component's inputs one after the other. While the input whose turn
// it is has no frame, the frames waiting on the others are taken and kept
// until their turn: their writers never wait on this reader. Two joins fed by
// the same two importers (video and audio of a clip and of the main media)
// would otherwise wait on each other: one for the main media the importer
// cannot send while the other still reads the clip.
#pragma once

#include "kx/frame.h"

#include <deque>
#include <vector>

namespace kxcomponents {

class turn_reader {
public:
    // `inputs` share one lock (as a chain's queues do); `used` are the
    // indices of those read, the others are never touched.
    turn_reader(const std::vector<KX::RPtr<KX::CM::RFrameQueue>>& inputs, const std::vector<std::size_t>& used);

    // The next frame of input `index`: a kept one first, then its queue's.
    // False at its end or once its queue was aborted (kept frames dropped).
    bool next(std::size_t index, KX::RPtr<KX::CM::RMediaFrame>& frame);

private:
    const std::vector<KX::RPtr<KX::CM::RFrameQueue>>& inputs_;
    std::vector<std::size_t> used_;
    std::vector<std::deque<KX::RPtr<KX::CM::RMediaFrame>>> kept_;
};

} // namespace kxcomponents
