/*
 * Drains the input queues until a stop is requested or popAny returns false, reporting each
 * frame's end time.
 */
#include "null_exporter.h"

namespace KX::CM {

int null_exporter::run(RRunContext& context)
{
    RPtr<RMediaFrame> frame;
    std::size_t index = 0;
    while (!context.stopRequested() && RFrameQueue::popAny(context.inputs(), frame, index))
        context.reportTime(frame->getTime() + frame->getDuration());
    return 0;
}

} // namespace KX::CM
