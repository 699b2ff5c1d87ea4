// The framework's base types: shared pointers, errors, configurations, frames,
// multi-pass objects and progress records.
#include "kx/configuration.h"
#include "kx/exception.h"
#include "kx/frame.h"
#include "kx/multipass.h"
#include "kx/progress.h"
#include "kx/ptr.h"

#include <gtest/gtest.h>

namespace {

struct counted : KX::RObject {
    explicit counted(int* deleted) : deleted_(deleted) {}
    ~counted() override { ++*deleted_; }
    int* deleted_;
};

TEST(KxBase, SharedPointerDeletesWithTheLastReference)
{
    int deleted = 0;
    {
        KX::RPtr<counted> first(new counted(&deleted));
        KX::RPtr<counted> second = first;
        EXPECT_EQ(first->getRefCount(), 2u);
        first = nullptr;
        EXPECT_EQ(deleted, 0);
        EXPECT_EQ(second->getRefCount(), 1u);
    }
    EXPECT_EQ(deleted, 1);
}

TEST(KxBase, ExceptionTextStartsWithTheErrorMark)
{
    const KX::CException e("component 'x' failed", "lib/kx/chain", 12);
    EXPECT_STREQ(e.what(), "*** ERROR ***: component 'x' failed");
    EXPECT_EQ(e.getReason(), "component 'x' failed");
    EXPECT_EQ(e.getFile(), "lib/kx/chain");
    EXPECT_EQ(e.getLine(), 12);
}

TEST(KxBase, ConfigurationsByType)
{
    const struct {
        uint32_t type;
        bool known;
    } cases[] = {{0x65787074u, true}, {0x666C7472u, true}, {0x696D7074u, true}, {0x70636B74u, true},
                 {0x636D7072u, true}, {0x636F6E76u, true}, {0x64636D70u, true}, {0x12345678u, false}};
    for (const auto& c : cases) {
        const auto config = KX::CM::createConfiguration(c.type);
        ASSERT_EQ(static_cast<bool>(config), c.known) << std::hex << c.type;
        if (config) {
            EXPECT_EQ(config->getType(), c.type);
        }
    }
    auto config = KX::CM::createConfiguration(0x696D7074u);
    ASSERT_TRUE(KX::rptr_cast<KX::CM::RImporterConfiguration>(config));
    config->setInt("video", -1);
    config->setString("start-time", "5");
    EXPECT_EQ(config->getString("video"), "-1");
    EXPECT_EQ(config->getInt("start-time", 0), 5);
    EXPECT_EQ(config->getInt("missing", 7), 7);
    const auto copy = config->copy();
    copy->setString("video", "0");
    EXPECT_EQ(config->getString("video"), "-1");
    EXPECT_TRUE(KX::CM::RImporterConfiguration::NullConfiguration().getOptions().empty());
}

TEST(KxBase, ProgressRecordsCompareByEveryField)
{
    KX::CM::Sys::CMProgressStruct a, b;
    EXPECT_FALSE(a != b);
    b.percentage = 50.0;
    EXPECT_TRUE(a != b);
    b = a;
    b.time_stamp = 1.0;
    EXPECT_TRUE(a != b);
}

} // namespace

TEST(KxBase, FramesCarryBinaryPropertiesBesideTheirTexts)
{
    KX::CM::RMediaFrame frame(0x76696465u, 0.0, 0.04);
    EXPECT_EQ(frame.getData("codec-parameters"), nullptr);
    frame.setData("codec-parameters", {1, 2, 3});
    frame.setData("codec-parameters", {4, 0});
    ASSERT_NE(frame.getData("codec-parameters"), nullptr);
    EXPECT_EQ(*frame.getData("codec-parameters"), (std::vector<uint8_t>{4, 0}));
    EXPECT_EQ(frame.getProperty("codec-parameters"), "");
}

TEST(KxBase, PopUntilFirstEndsStopsAtTheFirstQueuesEndWhateverTheOthersHold)
{
    using KX::CM::RFrameQueue;
    using KX::CM::RMediaFrame;
    KX::RPtr<KX::CM::RQueueLock> lock(new KX::CM::RQueueLock);
    const std::vector<KX::RPtr<RFrameQueue>> queues{KX::RPtr<RFrameQueue>(new RFrameQueue(4, lock)),
                                                    KX::RPtr<RFrameQueue>(new RFrameQueue(4, lock))};
    for (double time : {0.0, 1.0})
        queues[1]->push(KX::RPtr<RMediaFrame>(new RMediaFrame(0, time, 1.0)));
    queues[0]->push(KX::RPtr<RMediaFrame>(new RMediaFrame(0, 5.0, 1.0)));
    queues[0]->finish();
    KX::RPtr<RMediaFrame> frame;
    std::size_t index = 9;
    // The first queue's frame comes before the others', then the others' until it ends.
    ASSERT_TRUE(RFrameQueue::popAnyUntilFirstEnds(queues, frame, index));
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(frame->getTime(), 5.0);
    EXPECT_FALSE(RFrameQueue::popAnyUntilFirstEnds(queues, frame, index));
    // The others' frames stay queued.
    ASSERT_TRUE(RFrameQueue::popAny(queues, frame, index));
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(frame->getTime(), 0.0);
    queues[1]->abort();
    EXPECT_FALSE(RFrameQueue::popAnyUntilFirstEnds({queues[1]}, frame, index));
}

TEST(KxBase, MultipassKeepsTheFirstObjectAddedUnderAName)
{
    KX::CM::RMultipass multipass;
    KX::RPtr<KX::CM::RMultipassObject> first(new KX::CM::RMultipassObject);
    KX::RPtr<KX::CM::RMultipassObject> second(new KX::CM::RMultipassObject);
    EXPECT_EQ(multipass.add_object("enc", first), first);
    EXPECT_EQ(multipass.add_object("enc", second), first);
    EXPECT_EQ(multipass.get_object("enc"), first);
    EXPECT_EQ(multipass.get_object_map().size(), 1u);
}
