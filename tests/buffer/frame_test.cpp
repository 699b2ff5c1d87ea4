/*
 * Pins down the standard frame that the buffers pass around: its signal, its byte block and its
 * properties. A frame holds a reference to the block it is built over, while a clone gets bytes of
 * its own and shares the property values.
 */
#include "mxcore/frame.h"

#include <gtest/gtest.h>

#include <cstring>

using mxbase::make_ref;
using mxbase::ptr_refcount;
using mxcore::frame_base;
using mxcore::property_binary;
using mxcore::property_real;
using mxcore::standard_frame;

TEST(FrameTest, DefaultFrameIsAnEmptyDataFrame)
{
    auto frame = make_ref<standard_frame>();
    EXPECT_EQ(frame->get_signal(), mxcore::frame_signal_data);
    EXPECT_TRUE(frame->is_data());
    EXPECT_EQ(frame->data_size(), 0u);
    EXPECT_EQ(frame->data(), nullptr);
    EXPECT_TRUE(frame->get_properties().empty());

    frame->set_signal(mxcore::frame_signal_end_of_stream);
    // The expected value is written as a number, so renumbering the signal makes the test fail.
    EXPECT_EQ(frame->get_signal(), 2u);
    EXPECT_FALSE(frame->is_data());
}

TEST(FrameTest, FrameRetainsTheByteBlockItIsBuiltOver)
{
    // The count goes from 1 to 2 while the frame lives and back to 1 after it. The equal data
    // pointers show that the bytes were not copied.
    ptr_refcount<property_binary> bytes(new property_binary("abc", 3));
    {
        auto frame = make_ref<standard_frame>(bytes.get());
        EXPECT_EQ(bytes->refcount(), 2u);
        EXPECT_EQ(frame->data(), bytes->data());
        EXPECT_EQ(frame->data_size(), 3u);
    }
    EXPECT_EQ(bytes->refcount(), 1u);

    auto zeros = make_ref<standard_frame>(std::size_t(16));
    ASSERT_EQ(zeros->data_size(), 16u);
    for (std::size_t i = 0; i < 16; ++i)
        EXPECT_EQ(zeros->data()[i], 0);
    // A null block is accepted and gives a frame without data.
    EXPECT_EQ(make_ref<standard_frame>(nullptr)->data(), nullptr);
}

// A frame with signal 1 or 2 is a signal frame even when it carries data.
TEST(FrameTest, SignalDecidesWhetherAFrameIsData)
{
    auto frame = make_ref<standard_frame>(std::size_t(8));
    frame->set_signal(mxcore::frame_signal_properties_changed);
    EXPECT_FALSE(frame->is_data());
}

TEST(FrameTest, CloneCopiesBytesAndSharesPropertyValues)
{
    auto frame = make_ref<standard_frame>(std::size_t(4));
    std::memcpy(frame->mutable_data(), "wxyz", 4);
    ptr_refcount<const mxcore::property> time(new property_real(1.5));
    frame->set_property("play-time", time);
    frame->set_signal(mxcore::frame_signal_properties_changed);

    ptr_refcount<frame_base> copy = frame->clone();
    ASSERT_TRUE(copy);
    EXPECT_NE(copy.get(), static_cast<frame_base*>(frame.get()));
    EXPECT_EQ(copy->get_signal(), mxcore::frame_signal_properties_changed);
    ASSERT_EQ(copy->data_size(), 4u);
    EXPECT_NE(copy->data(), frame->data());
    EXPECT_EQ(std::memcmp(copy->data(), "wxyz", 4), 0);
    // Compares pointers, not values: the copy refers to the same property object. That works
    // because property values are held as const.
    EXPECT_EQ(copy->get_properties()["play-time"], time);

    // The copy's bytes are its own.
    static_cast<standard_frame&>(*copy).mutable_data()[0] = 'W';
    EXPECT_EQ(frame->data()[0], 'w');

    // A clone of a frame without data has no data either.
    EXPECT_EQ(make_ref<standard_frame>()->clone()->data(), nullptr);
}

TEST(FrameTest, SettingANullPropertyErasesIt)
{
    auto frame = make_ref<standard_frame>();
    frame->set_property("duration", new property_real(0.5));
    EXPECT_DOUBLE_EQ(frame->get_properties().get_real_value("duration", 0.0), 0.5);
    // Null is not stored as a value. The key goes away, so a later lookup falls back to the
    // caller's default.
    frame->set_property("duration", nullptr);
    EXPECT_FALSE(frame->get_properties().is_present("duration"));
}
