// Inputs read one after the other while their writers never wait on the
// reader: the frames of inputs whose turn has not come are kept.
#include "kxcomponents/turn_reader.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using KX::CM::RFrameQueue;
using KX::CM::RMediaFrame;

KX::RPtr<RMediaFrame> frame_at(double time)
{
    return KX::RPtr<RMediaFrame>(new RMediaFrame(0, time, 1.0));
}

struct two_inputs {
    KX::RPtr<KX::CM::RQueueLock> lock{new KX::CM::RQueueLock};
    // 0: the main media, 1: a clip; one frame of room each.
    std::vector<KX::RPtr<RFrameQueue>> queues{KX::RPtr<RFrameQueue>(new RFrameQueue(1, lock)),
                                              KX::RPtr<RFrameQueue>(new RFrameQueue(1, lock))};
};

// The times `reader` gives for input `index` until its end.
std::vector<double> read_all(kxcomponents::turn_reader& reader, std::size_t index)
{
    std::vector<double> times;
    KX::RPtr<RMediaFrame> frame;
    while (reader.next(index, frame))
        times.push_back(frame->getTime());
    return times;
}

TEST(TurnReader, OneWriterOfTwoInputsIsNeverLeftWaiting)
{
    two_inputs in;
    // As an importer of two media: three frames for the main media first,
    // more than its queue holds, then the clip's.
    std::thread writer([&] {
        for (double time : {0.0, 1.0, 2.0})
            in.queues[0]->push(frame_at(time));
        for (double time : {10.0, 11.0})
            in.queues[1]->push(frame_at(time));
        in.queues[0]->finish();
        in.queues[1]->finish();
    });
    kxcomponents::turn_reader reader(in.queues, {1, 0});
    EXPECT_EQ(read_all(reader, 1), (std::vector<double>{10.0, 11.0}));
    EXPECT_EQ(read_all(reader, 0), (std::vector<double>{0.0, 1.0, 2.0}));
    writer.join();
}

TEST(TurnReader, KeptFramesComeBeforeTheQueuedOnesAndUnusedInputsAreLeftAlone)
{
    two_inputs in;
    KX::RPtr<RFrameQueue> unused(new RFrameQueue(1, in.lock));
    std::vector<KX::RPtr<RFrameQueue>> queues{in.queues[0], unused, in.queues[1]};
    unused->push(frame_at(99.0));
    in.queues[0]->push(frame_at(0.0));
    in.queues[1]->push(frame_at(10.0));
    kxcomponents::turn_reader reader(queues, {2, 0});
    std::thread writer([&] {
        // Waits for room: the reader keeps 0.0 while the clip's turn lasts.
        in.queues[0]->push(frame_at(1.0));
        in.queues[1]->finish();
        in.queues[0]->finish();
    });
    EXPECT_EQ(read_all(reader, 2), (std::vector<double>{10.0}));
    writer.join();
    EXPECT_EQ(read_all(reader, 0), (std::vector<double>{0.0, 1.0}));
    KX::RPtr<RMediaFrame> frame;
    ASSERT_TRUE(unused->pop(frame));
    EXPECT_EQ(frame->getTime(), 99.0);
}

TEST(TurnReader, AnAbortedChainEndsEveryTurn)
{
    two_inputs in;
    in.queues[1]->push(frame_at(10.0));
    kxcomponents::turn_reader reader(in.queues, {0, 1});
    std::thread stopper([&] {
        // As a chain stops: every queue aborted, what they held dropped.
        for (const auto& queue : in.queues)
            queue->abort();
    });
    KX::RPtr<RMediaFrame> frame;
    EXPECT_FALSE(reader.next(0, frame));
    stopper.join();
    EXPECT_FALSE(reader.next(1, frame));
}

} // namespace
