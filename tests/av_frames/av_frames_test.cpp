// The frames holding libav's pictures and packets: the bytes consumers
// read, the references taken by the codecs, and the release of the libav
// buffers with the frame's last reader.
#include "av/av_frames.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "mxcore/names.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using mxav::av_packet_frame;
using mxav::av_picture_frame;

// Counts the libav buffers whose memory was given back.
std::atomic<int> buffers_freed{0};

// libav calls this when the last reference to a buffer is dropped, so the count rises once for
// each buffer however many references it had. The counter is atomic because that last reference
// may be dropped on any thread.
void count_free(void*, uint8_t* data)
{
    buffers_freed.fetch_add(1);
    av_free(data);
}

// The returned reference owns the memory, which starts zeroed. When av_buffer_create fails it has
// not taken the bytes over, so they are freed here instead of by count_free.
AVBufferRef* counted_buffer(std::size_t size)
{
    auto* bytes = static_cast<uint8_t*>(av_mallocz(size));
    AVBufferRef* buffer = av_buffer_create(bytes, size, count_free, nullptr, 0);
    if (!buffer)
        av_free(bytes);
    return buffer;
}

struct layout_case {
    const char* name;
    AVPixelFormat format;
    int width, height;
    // Bytes after every row (0: the planes lie packed in one buffer).
    int row_padding;
};

// A picture whose sample at byte n of its packed form is n * 7 + 1 (mod 256):
// each plane in a buffer of its own when rows are padded, else all planes
// packed in one buffer.
mxav::frame_ptr make_picture(const layout_case& c, std::string& packed)
{
    mxav::frame_ptr picture(av_frame_alloc());
    picture->format = c.format;
    picture->width = c.width;
    picture->height = c.height;
    // Alignment 1 means no bytes between rows, which is the packed form the frames must give back.
    // For 33x17 in 4:2:0 the chroma planes round up to 17x9, so the size is 561 + 2 * 153 = 867
    // bytes.
    const int size = av_image_get_buffer_size(c.format, c.width, c.height, 1);
    packed.resize(std::size_t(size));
    // Since 7 is odd the pattern repeats only after 256 bytes, and neighbouring bytes differ. A
    // row or plane copied from the wrong offset therefore shows up in a comparison, unless it is
    // off by a multiple of 256.
    for (std::size_t n = 0; n < packed.size(); ++n)
        packed[n] = char(uint8_t(n * 7 + 1));
    uint8_t* planes[4] = {};
    int strides[4] = {};
    // One buffer backs all the planes here: only buf[0] is set, and the other data pointers point
    // further into the same memory.
    if (c.row_padding == 0) {
        picture->buf[0] = counted_buffer(std::size_t(size));
        av_image_fill_arrays(planes, strides, picture->buf[0]->data, c.format, c.width, c.height, 1);
        for (int i = 0; i < 4; ++i) {
            picture->data[i] = planes[i];
            picture->linesize[i] = strides[i];
        }
        std::memcpy(picture->buf[0]->data, packed.data(), packed.size());
        return picture;
    }
    // No bytes are copied by this call. It sets the plane pointers into the packed string, which
    // then serves as the source for the padded copies below.
    av_image_fill_arrays(planes, strides, reinterpret_cast<const uint8_t*>(packed.data()), c.format, c.width,
                         c.height, 1);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(c.format);
    // A format with fewer than four planes leaves the remaining pointers null, which ends the
    // loop: gray stops after one plane, 4:2:0 after three.
    for (int i = 0; i < 4 && planes[i]; ++i) {
        // Chroma rows round up, so an odd height keeps its last line: 17 rows in 4:2:0 give 9
        // chroma rows. In 4:2:2 the vertical shift is 0 and all 10 rows stay.
        const int rows = i == 1 || i == 2 ? AV_CEIL_RSHIFT(c.height, desc->log2_chroma_h) : c.height;
        // Strides are in bytes, not samples. The 10-bit 4:2:2 case, 20 samples wide, has 40 bytes
        // of luma in a row and 56 with its padding.
        const int stride = strides[i] + c.row_padding;
        picture->buf[i] = counted_buffer(std::size_t(stride) * std::size_t(rows));
        picture->data[i] = picture->buf[i]->data;
        picture->linesize[i] = stride;
        for (int row = 0; row < rows; ++row)
            std::memcpy(picture->data[i] + row * stride, planes[i] + row * strides[i], std::size_t(strides[i]));
    }
    return picture;
}

// Counts the references from the front up to the first empty slot: 3 for the padded 4:2:0 and
// 4:2:2 pictures, 1 for gray and for the packed ones.
int buffers_of(const AVFrame& picture)
{
    int n = 0;
    while (n < AV_NUM_DATA_POINTERS && picture.buf[n])
        ++n;
    return n;
}

const layout_case layouts[] = {
    {"padded 4:2:0", AV_PIX_FMT_YUV420P, 64, 48, 32},
    {"padded odd size 4:2:0", AV_PIX_FMT_YUV420P, 33, 17, 15},
    {"padded 4:2:2 10 bits", AV_PIX_FMT_YUV422P10LE, 20, 10, 16},
    {"padded gray", AV_PIX_FMT_GRAY8, 16, 4, 48},
    {"packed 4:2:0", AV_PIX_FMT_YUV420P, 64, 48, 0},
    {"packed 4:4:4", AV_PIX_FMT_YUV444P, 8, 6, 0},
};

TEST(av_picture_frame, gives_the_picture_packed_in_its_layout)
{
    for (const layout_case& c : layouts) {
        SCOPED_TRACE(c.name);
        std::string packed;
        mxav::frame_ptr picture = make_picture(c, packed);
        // The address is noted before the frame is made, because the frame's constructor takes the
        // references out of the picture.
        const uint8_t* own = picture->data[0];
        auto frame = mxbase::make_ref<av_picture_frame>(*picture);
        EXPECT_FALSE(picture->buf[0]) << "the references are taken over";
        ASSERT_EQ(frame->data_size(), packed.size());
        ASSERT_NE(frame->data(), nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(frame->data()), frame->data_size()), packed);
        // Packed planes are read where they are; padded ones copied once.
        EXPECT_EQ(frame->is_packed_in_place(), c.row_padding == 0);
        EXPECT_EQ(frame->data() == own, c.row_padding == 0);
        EXPECT_EQ(frame->data(), frame->data()) << "one copy, kept";
    }
}

TEST(av_picture_frame, is_released_with_its_last_reader_on_any_thread)
{
    for (const layout_case& c : layouts) {
        SCOPED_TRACE(c.name);
        std::string packed;
        mxav::frame_ptr picture = make_picture(c, packed);
        // This has to be counted while the picture still holds its references; after the next
        // make_ref it would be 0.
        const int buffers = buffers_of(*picture);
        // The counter is shared by all cases and tests, so it starts again from 0 for each
        // picture.
        buffers_freed = 0;
        auto frame = mxbase::make_ref<av_picture_frame>(*picture);
        frame->set_property(mxcore::names::play_time, mxbase::make_ref<mxcore::property_real>(1.5));
        // Readers on several threads ask for the bytes at once and let go.
        std::vector<std::thread> readers;
        // Each thread writes its own int. A vector<bool> would pack the flags into shared words,
        // and the concurrent writes would race.
        std::vector<int> right(4, 0);
        for (std::size_t i = 0; i < right.size(); ++i) {
            // The reference is taken on this thread before the reader starts, so the frame can't
            // go away between the thread's start and its first read. The lambda is mutable because
            // it drops its own copy.
            mxbase::ptr_refcount<const mxcore::frame_base> reader = frame;
            readers.emplace_back([reader, &packed, &right, i]() mutable {
                right[i] = std::memcmp(reader->data(), packed.data(), packed.size()) == 0;
                reader.reset();
            });
        }
        for (std::thread& t : readers)
            t.join();
        EXPECT_EQ(right, std::vector<int>(right.size(), 1));
        EXPECT_EQ(buffers_freed.load(), 0) << "still held by the writer";
        // An encoder's reference to the planes outlives the frame.
        mxav::frame_ptr encoder_side = frame->shared_planes();
        ASSERT_TRUE(encoder_side);
        frame.reset();
        EXPECT_EQ(buffers_freed.load(), 0) << "still held by the encoder";
        encoder_side.reset();
        // The frame is gone and the last plane reference has just been dropped, so every buffer
        // must be back by now: 3 for a padded 4:2:0 picture, 1 for a packed one.
        EXPECT_EQ(buffers_freed.load(), buffers);
    }
}

TEST(av_picture_frame, planes_are_shared_without_the_decoders_fields)
{
    std::string packed;
    mxav::frame_ptr picture = make_picture(layouts[0], packed);
    // These fields get values that differ from libav's defaults, so the checks below can tell
    // fields left behind from fields carried over.
    picture->pts = 77;
    picture->pict_type = AV_PICTURE_TYPE_I;
    picture->sample_aspect_ratio = AVRational{4, 3};
    ASSERT_TRUE(av_frame_new_side_data(picture.get(), AV_FRAME_DATA_A53_CC, 8));
    auto frame = mxbase::make_ref<av_picture_frame>(*picture);
    const mxav::frame_ptr shared = frame->shared_planes();
    ASSERT_TRUE(shared);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(shared->data[i], frame->picture().data[i]);
        EXPECT_EQ(shared->linesize[i], frame->picture().linesize[i]);
    }
    EXPECT_FALSE(av_frame_is_writable(shared.get())) << "the decoder's planes are read-only";
    EXPECT_EQ(frame->refcount(), 1u + 3u) << "each shared plane holds the frame";
    EXPECT_EQ(shared->format, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(shared->width, 64);
    EXPECT_EQ(shared->height, 48);
    EXPECT_EQ(shared->pts, AV_NOPTS_VALUE);
    EXPECT_EQ(shared->pict_type, AV_PICTURE_TYPE_NONE);
    EXPECT_EQ(shared->sample_aspect_ratio.num, 0);
    EXPECT_EQ(shared->nb_side_data, 0);
}

TEST(av_picture_frame, a_clone_is_a_standard_frame_of_its_own)
{
    std::string packed;
    mxav::frame_ptr picture = make_picture(layouts[0], packed);
    auto frame = mxbase::make_ref<av_picture_frame>(*picture);
    frame->set_property(mxcore::names::duration, mxbase::make_ref<mxcore::property_real>(0.04));
    // Reset before cloning, so that the count shows the original's three plane buffers go when the
    // frame is released while the clone is still in use.
    buffers_freed = 0;
    mxbase::ptr_refcount<mxcore::frame_base> copy = frame->clone();
    frame.reset();
    EXPECT_EQ(buffers_freed.load(), 3) << "the clone holds no libav buffer";
    auto* standard = dynamic_cast<mxcore::standard_frame*>(copy.get());
    ASSERT_NE(standard, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(standard->data()), standard->data_size()), packed);
    EXPECT_DOUBLE_EQ(copy->get_properties().get_real_value(mxcore::names::duration, 0.0), 0.04);
}

// The buffer is longer than the packet's size by the zeroed padding libav expects behind coded
// data. With an empty string it still exists, giving a packet that has a buffer but no bytes.
mxav::packet_ptr counted_packet(const std::string& bytes)
{
    mxav::packet_ptr packet(av_packet_alloc());
    packet->buf = counted_buffer(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE);
    packet->data = packet->buf->data;
    packet->size = int(bytes.size());
    std::memcpy(packet->data, bytes.data(), bytes.size());
    // A timestamp that the frame's own packet is expected not to carry.
    packet->pts = 5;
    return packet;
}

TEST(av_packet_frame, shares_the_packets_bytes_until_the_last_reference)
{
    const std::string bytes = "coded bytes of one packet";
    mxav::packet_ptr packet = counted_packet(bytes);
    buffers_freed = 0;
    mxbase::ptr_refcount<av_packet_frame> frame = mxav::packet_frame_of(*packet);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->data(), packet->data);
    EXPECT_EQ(frame->data_size(), bytes.size());
    EXPECT_EQ(frame->packet().pts, AV_NOPTS_VALUE) << "bytes only";
    // The frame must hold a buffer reference of its own: without one, this reset would free the
    // bytes.
    packet.reset();
    EXPECT_EQ(buffers_freed.load(), 0);
    // A decoder's or muxer's packet refers to the same bytes.
    mxav::packet_ptr taken(av_packet_alloc());
    ASSERT_TRUE(mxav::packet_bytes_of(*frame, *taken));
    EXPECT_EQ(taken->data, frame->data());
    EXPECT_EQ(taken->size, int(bytes.size()));
    // The frame and the taken packet both refer to the buffer here, and libav reports a buffer as
    // writable only with a single reference.
    EXPECT_FALSE(av_buffer_is_writable(taken->buf));
    mxbase::ptr_refcount<mxcore::frame_base> copy = frame->clone();
    frame.reset();
    EXPECT_EQ(buffers_freed.load(), 0);
    taken.reset();
    // The clone is still alive when the buffer is freed, which shows that it holds a copy and not
    // a reference.
    EXPECT_EQ(buffers_freed.load(), 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(copy->data()), copy->data_size()), bytes);
}

TEST(av_packet_frame, packets_without_a_shared_buffer_are_not_wrapped)
{
    AVPacket* plain = av_packet_alloc();
    uint8_t bytes[4] = {1, 2, 3, 4};
    plain->data = bytes;
    plain->size = 4;
    EXPECT_FALSE(mxav::packet_frame_of(*plain)) << "not reference counted";
    // The bytes belong to the stack array and the packet never owned them, so the pointer is
    // cleared before the packet is freed.
    plain->data = nullptr;
    plain->size = 0;
    av_packet_free(&plain);
    mxav::packet_ptr empty = counted_packet("");
    EXPECT_FALSE(mxav::packet_frame_of(*empty)) << "no bytes";
}

// A standard frame has no libav buffer to share, so packet_bytes_of has to allocate one and copy,
// unlike the packet frame case above.
TEST(av_packet_frame, bytes_of_a_standard_frame_are_copied_with_zero_padding)
{
    auto frame = mxbase::make_ref<mxcore::standard_frame>(std::size_t(5));
    std::memcpy(frame->mutable_data(), "abcde", 5);
    mxav::packet_ptr packet(av_packet_alloc());
    ASSERT_TRUE(mxav::packet_bytes_of(*frame, *packet));
    EXPECT_NE(packet->data, frame->data());
    ASSERT_EQ(packet->size, 5);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(packet->data), 5), "abcde");
    // The padding lies beyond the packet's size and isn't counted in it. libav's bitstream readers
    // may read past the end of the data, so these bytes must exist and be zero.
    for (int i = 0; i < AV_INPUT_BUFFER_PADDING_SIZE; ++i)
        ASSERT_EQ(packet->data[5 + i], 0) << i;
}

} // namespace
