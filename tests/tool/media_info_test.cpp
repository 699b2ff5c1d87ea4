// The description `mxencode info` gives: streams from the importers'
// properties, the file from its first stream, and the JSON of it.
#include "info_writers.h"
#include "media_info.h"

#include "mxcore/names.h"
#include "mxcore/property.h"

#include <gtest/gtest.h>

namespace {

using mxencode_tool::media_info;
using mxencode_tool::stream_info;

// Describes decoded audio as an importer would: it has a sample format and a bit depth but no
// codec entry, so the codec name has to be worked out. The mask has six bits set, one for each of
// the six channels.
mxcore::properties raw_audio(int64_t bits, const char* format)
{
    return mxcore::properties{
        {mxcore::names::media_type, new mxcore::property_fourcc(mxcore::names::media_audio)},
        {mxcore::names::sample_rate, new mxcore::property_int(48000)},
        {mxcore::names::channel_count, new mxcore::property_int(6)},
        {mxcore::names::channel_mask, new mxcore::property_int(0x60F)},
        {mxcore::names::bit_depth, new mxcore::property_int(bits)},
        {mxcore::names::sample_format, new mxcore::property_string(format)},
    };
}

// The name is put together from the format and the bits: int with 16 gives pcm_s16le, float with
// 32 gives pcm_f32le. Eight bits are the exception, being unsigned and without a byte order:
// pcm_u8.
TEST(media_info, a_raw_stream_is_named_by_its_sample_layout)
{
    const struct {
        int64_t bits;
        const char* format;
        const char* codec;
    } cases[] = {{8, "int", "pcm_u8"}, {16, "int", "pcm_s16le"}, {24, "int", "pcm_s24le"}, {32, "float", "pcm_f32le"},
                 {64, "float", "pcm_f64le"}};
    for (const auto& c : cases) {
        // A new object for each row keeps values of the row before from hiding a field that was
        // not set.
        stream_info s;
        ASSERT_TRUE(mxencode_tool::describe_stream(raw_audio(c.bits, c.format), s));
        EXPECT_EQ(s.codec, c.codec);
        EXPECT_EQ(s.bit_depth, c.bits);
        EXPECT_EQ(s.sample_format, c.format);
        EXPECT_EQ(s.channel_layout, "5.1");
    }
}

// There is no plain bit depth here, so the source's 24 bits are reported, and no sample format, so
// that stays empty. There is no channel mask either: the name stereo comes from the count of 2
// alone.
TEST(media_info, a_coded_stream_keeps_its_codec_and_source_bits)
{
    mxcore::properties props{
        {mxcore::names::media_type, new mxcore::property_fourcc(mxcore::names::media_audio)},
        {"codec", new mxcore::property_string("flac")},
        {mxcore::names::channel_count, new mxcore::property_int(2)},
        {mxcore::names::source_bit_depth, new mxcore::property_int(24)},
    };
    stream_info s;
    ASSERT_TRUE(mxencode_tool::describe_stream(props, s));
    EXPECT_EQ(s.codec, "flac");
    EXPECT_EQ(s.bit_depth, 24);
    EXPECT_EQ(s.sample_format, "");
    EXPECT_EQ(s.channel_layout, "stereo");
    // A node that is no stream is left out.
    EXPECT_FALSE(mxencode_tool::describe_stream(mxcore::properties(), s));
}

TEST(media_info, the_file_takes_the_container_and_tags_of_its_first_stream_and_else_the_longest_stream)
{
    mxcore::properties audio = raw_audio(16, "int");
    audio.set(mxcore::names::container_format, new mxcore::property_string("matroska,webm"));
    audio.set(mxcore::names::source_duration, new mxcore::property_real(1.5));
    // The quotes and the tab are there for the JSON check below, which needs characters that must
    // be escaped.
    audio.set(mxcore::names::tag_title, new mxcore::property_string("A \"quoted\"\ttitle"));
    mxcore::properties video{{mxcore::names::media_type, new mxcore::property_fourcc(mxcore::names::media_video)},
                             {mxcore::names::source_duration, new mxcore::property_real(2.25)}};
    // The empty set in the middle is skipped and uses up no number, so the video becomes stream 1
    // and not 2. The duration is the longer one, 2.25 and not the 1.5 of the first stream.
    const media_info info = mxencode_tool::describe_media("a.mkv", {audio, mxcore::properties(), video});
    EXPECT_EQ(info.container, "matroska,webm");
    // An optional must hold a value before it is read, so the test stops here if it is empty.
    ASSERT_TRUE(info.duration);
    EXPECT_DOUBLE_EQ(*info.duration, 2.25);
    ASSERT_EQ(info.streams.size(), 2u);
    EXPECT_EQ(info.streams[1].index, 1);
    EXPECT_EQ(info.streams[1].type, "video");
    ASSERT_EQ(info.tags.size(), 1u);
    EXPECT_EQ(info.tags[0].first, "title");

    const std::string json = mxencode_tool::info_json({info});
    EXPECT_NE(json.find("\"title\": \"A \\\"quoted\\\"\\ttitle\""), std::string::npos) << json;
    // Seconds are written with six decimals. Values nobody set, such as the size, are written as
    // null and keep their keys, so a reader finds the same keys for each file.
    EXPECT_NE(json.find("\"duration\": 2.250000"), std::string::npos) << json;
    EXPECT_NE(json.find("\"size\": null"), std::string::npos) << json;
    EXPECT_NE(json.find("\"frame_rate\": null"), std::string::npos) << json;
    EXPECT_EQ(mxencode_tool::info_json({}), "{\n  \"files\": []\n}\n");
}

} // namespace
