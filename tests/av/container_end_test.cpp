// The container facts the importer checks a file's end against: the end of a
// Matroska segment, of a RIFF chunk and the length of an MPEG audio frame,
// from their headers.
#include "av/matroska_end.h"
#include "av/mpeg_audio_frame.h"
#include "av/riff_end.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// `end` is the offset just past the segment, counted from the start of the file. The negative
// values differ: -1 marks rows where the head gives no end, being open, cut short or not EBML,
// while -2 marks rows where a complete header is followed by something that cannot lead to a
// segment.
struct segment_case {
    const char* name;
    std::vector<uint8_t> head;
    int64_t end;
};

// An EBML header holding DocTypeVersion 1, then what follows it.
std::vector<uint8_t> after_ebml_header(const std::vector<uint8_t>& rest)
{
    // Four id bytes, 0x84 for a body of four bytes, then the id 0x42 0x87, size 0x81 and value 1.
    // That makes nine bytes, which the offsets in the cases below build on.
    std::vector<uint8_t> head = {0x1A, 0x45, 0xDF, 0xA3, 0x84, 0x42, 0x87, 0x81, 0x01};
    for (const uint8_t byte : rest)
        head.push_back(byte);
    return head;
}

TEST(matroska_segment_end, from_the_header)
{
    // The expected ends are header plus content. In the first row 9 bytes, the 4-byte segment id
    // and 1 size byte make 14, and 0x82 without its length marker bit is 2. In the void row 9 + 3
    // + 4 + 2 make 18, and the two-byte size 0x40 0x10 is 16. A size whose value bits are all ones
    // means unknown.
    const std::vector<segment_case> cases = {
        {"one-byte size", after_ebml_header({0x18, 0x53, 0x80, 0x67, 0x82}), 14 + 2},
        {"eight-byte size", after_ebml_header({0x18, 0x53, 0x80, 0x67, 0x01, 0, 0, 0, 0, 0, 0x01, 0x00}), 21 + 256},
        {"void before the segment", after_ebml_header({0xEC, 0x81, 0x00, 0x18, 0x53, 0x80, 0x67, 0x40, 0x10}),
         18 + 16},
        {"unknown size", after_ebml_header({0x18, 0x53, 0x80, 0x67, 0xFF}), -1},
        {"unknown eight-byte size",
         after_ebml_header({0x18, 0x53, 0x80, 0x67, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), -1},
        {"size cut off", after_ebml_header({0x18, 0x53, 0x80, 0x67, 0x40}), -1},
        {"no segment yet", after_ebml_header({}), -1},
        {"header longer than the head", {0x1A, 0x45, 0xDF, 0xA3, 0x90, 0x42, 0x87}, -1},
        {"no EBML header", {0x18, 0x53, 0x80, 0x67, 0x82}, -1},
        {"no length marker at the start", {0x00, 0x45, 0xDF, 0xA3}, -1},
        {"empty", {}, -1},
        {"other element before the segment", after_ebml_header({0x15, 0x49, 0xA9, 0x66, 0x80}), -2},
        {"damaged segment id", after_ebml_header({0x18, 0x00, 0x00, 0x00, 0x80}), -2},
        {"no length marker after the header", after_ebml_header({0x00, 0x53, 0x80, 0x67, 0x82}), -2},
        {"void of unknown size", after_ebml_header({0xEC, 0xFF}), -2},
    };
    for (const segment_case& c : cases)
        EXPECT_EQ(mxav::matroska_segment_end(c.head.data(), c.head.size()), c.end) << c.name;
}

// `end` counts the eight bytes of id and size as well, since the RIFF size field covers what
// follows them; -1 means the head gives no end.
struct riff_case {
    const char* name;
    std::vector<uint8_t> head;
    int64_t end;
};

TEST(riff_chunk_end, from_the_header)
{
    // The size is little-endian, which the row with four different bytes pins down. The largest
    // one ends at 4294967302, beyond 32 bits, hence the int64_t in the sum.
    const std::vector<riff_case> cases = {
        {"small", {'R', 'I', 'F', 'F', 0x10, 0x00, 0x00, 0x00, 'A', 'V', 'I', ' '}, 8 + 16},
        {"all four size bytes", {'R', 'I', 'F', 'F', 0x04, 0x03, 0x02, 0x01}, 8 + 0x01020304},
        {"largest", {'R', 'I', 'F', 'F', 0xFE, 0xFF, 0xFF, 0xFF}, 8 + int64_t(0xFFFFFFFE)},
        {"size left open", {'R', 'I', 'F', 'F', 0xFF, 0xFF, 0xFF, 0xFF}, -1},
        {"size zero", {'R', 'I', 'F', 'F', 0x00, 0x00, 0x00, 0x00}, -1},
        {"size cut off", {'R', 'I', 'F', 'F', 0x10, 0x00, 0x00}, -1},
        {"no RIFF", {'R', 'I', 'F', 'X', 0x10, 0x00, 0x00, 0x00}, -1},
    };
    for (const riff_case& c : cases)
        EXPECT_EQ(mxav::riff_chunk_end(c.head.data(), c.head.size()), c.end) << c.name;
}

// A size of 0 alone is ambiguous: a free-bitrate header is valid but does not tell its length,
// while a damaged one is no header at all. `header_valid` separates the two.
struct frame_case {
    const char* name;
    std::vector<uint8_t> header;
    std::size_t size;
    bool header_valid = true;
};

TEST(mpeg_audio_frame_size, from_the_header)
{
    const std::vector<frame_case> cases = {
        {"MPEG-1 layer III 128 kbit/s 44.1 kHz", {0xFF, 0xFB, 0x90, 0x64}, 417},
        {"the same, padded", {0xFF, 0xFB, 0x92, 0x64}, 418},
        {"MPEG-1 layer III 32 kbit/s 32 kHz", {0xFF, 0xFB, 0x18, 0x64}, 144},
        {"MPEG-2 layer III 32 kbit/s 16 kHz", {0xFF, 0xF3, 0x48, 0xC4}, 144},
        {"MPEG-2.5 layer III 8 kbit/s 8 kHz", {0xFF, 0xE3, 0x18, 0xC4}, 72},
        {"MPEG-1 layer II 192 kbit/s 48 kHz", {0xFF, 0xFD, 0xA4, 0x00}, 576},
        {"MPEG-1 layer I 288 kbit/s 44.1 kHz", {0xFF, 0xFF, 0x90, 0x00}, 312},
        {"MPEG-2 layer I 32 kbit/s 24 kHz", {0xFF, 0xF7, 0x14, 0x00}, 64},
        {"free bitrate", {0xFF, 0xFB, 0x00, 0x64}, 0},
        {"bad bitrate", {0xFF, 0xFB, 0xF0, 0x64}, 0, false},
        {"reserved rate", {0xFF, 0xFB, 0x9C, 0x64}, 0, false},
        {"reserved version", {0xFF, 0xEB, 0x90, 0x64}, 0, false},
        {"reserved layer", {0xFF, 0xF9, 0x90, 0x64}, 0, false},
        {"no sync", {0xFF, 0x1B, 0x90, 0x64}, 0, false},
        {"header cut off", {0xFF, 0xFB, 0x90}, 0, false},
    };
    for (const frame_case& c : cases) {
        EXPECT_EQ(mxav::mpeg_audio_frame_size(c.header.data(), c.header.size()), c.size) << c.name;
        EXPECT_EQ(mxav::is_mpeg_audio_header(c.header.data(), c.header.size()), c.header_valid) << c.name;
    }
}

} // namespace
