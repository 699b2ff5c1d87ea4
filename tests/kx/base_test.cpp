// The framework's base types: shared pointers, errors, configurations and
// progress records.
#include "kx/configuration.h"
#include "kx/exception.h"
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
