/*
 * Wraps libav pictures and packets as frames and lends their bytes back to libav, copying only
 * where sharing is not possible. The constructors move the references out of the caller's object,
 * and data() then reads libav's own memory or a packed copy. In the other direction,
 * shared_planes() and packet_bytes_of() build libav objects whose shared buffers each retain the
 * frame, so it outlives whatever libav still holds.
 */
#include "av_frames.h"

extern "C" {
#include <libavutil/imgutils.h>
}

#include <cstring>
#include <limits>

namespace mxav {

namespace {

// The picture's bytes when its planes already lie packed in its first
// buffer, null otherwise.
const uint8_t* packed_in_place(const AVFrame& picture, std::size_t size)
{
    const AVBufferRef* buffer = picture.buf[0];
    if (!buffer || !picture.data[0])
        return nullptr;
    uint8_t* planes[4] = {};
    int strides[4] = {};
    // Alignment 1 gives rows without padding: a 640x480 yuv420p picture expects planes at offsets
    // 0, 307200 and 384000 with strides 640, 320 and 320, so a decoder's stride of 704 fails the
    // comparison below.
    if (av_image_fill_arrays(planes, strides, picture.data[0], AVPixelFormat(picture.format), picture.width,
                             picture.height, 1) < 0)
        return nullptr;
    for (int i = 0; i < 4; ++i)
        if (planes[i] && (planes[i] != picture.data[i] || strides[i] != picture.linesize[i]))
            return nullptr;
    // Adjacent planes may still belong to separate buffers, so the whole span must also lie within
    // the first one.
    if (picture.data[0] < buffer->data || picture.data[0] + size > buffer->data + buffer->size)
        return nullptr;
    return picture.data[0];
}

// The properties and signal of `from` on `to`.
void copy_description(const mxcore::frame_base& from, mxcore::frame_base& to)
{
    to.set_signal(from.get_signal());
    for (const auto& [key, value] : from.get_properties())
        to.set_property(key, value);
}

// A read-only libav buffer over `buffer`'s bytes that holds `owner` until
// libav releases it.
AVBufferRef* buffer_holding(const mxcore::frame_base& owner, const AVBufferRef& buffer)
{
    // Retained first because the buffer's free callback gives this reference back; when creation
    // fails the callback never runs, and the release below balances the count.
    owner.retain();
    AVBufferRef* ref = av_buffer_create(
        buffer.data, buffer.size,
        [](void* opaque, uint8_t*) { static_cast<const mxcore::frame_base*>(opaque)->release(); },
        const_cast<mxcore::frame_base*>(&owner), AV_BUFFER_FLAG_READONLY);
    if (!ref)
        owner.release();
    return ref;
}

mxbase::ptr_refcount<mxcore::frame_base> standard_copy(const mxcore::frame_base& from)
{
    auto copy = mxbase::make_ref<mxcore::standard_frame>(from.data_size());
    if (from.data_size())
        std::memcpy(copy->mutable_data(), from.data(), from.data_size());
    copy_description(from, *copy);
    return copy;
}

} // namespace

av_picture_frame::av_picture_frame(AVFrame& picture) : picture_(av_frame_alloc())
{
    if (picture_)
        av_frame_move_ref(picture_.get(), &picture);
    // An error code, as for an unknown format, becomes size 0, and data() then returns null.
    const int size = picture_ ? av_image_get_buffer_size(AVPixelFormat(picture_->format), picture_->width,
                                                         picture_->height, 1)
                              : 0;
    size_ = size > 0 ? std::size_t(size) : 0;
    if (size_)
        in_place_ = packed_in_place(*picture_, size_);
}

const uint8_t* av_picture_frame::data() const
{
    if (!size_)
        return nullptr;
    if (in_place_)
        return in_place_;
    // Other threads wait here until the copy is complete. If the allocation throws, the flag stays
    // unset and the next call tries again.
    std::call_once(packing_, [this] {
        packed_.reset(new uint8_t[size_]);
        av_image_copy_to_buffer(packed_.get(), int(size_), picture_->data, picture_->linesize,
                                AVPixelFormat(picture_->format), picture_->width, picture_->height, 1);
    });
    return packed_.get();
}

mxbase::ptr_refcount<mxcore::frame_base> av_picture_frame::clone() const
{
    return standard_copy(*this);
}

av_packet_frame::av_packet_frame(AVPacket& packet) : packet_(av_packet_alloc())
{
    if (packet_)
        av_packet_move_ref(packet_.get(), &packet);
}

mxbase::ptr_refcount<mxcore::frame_base> av_packet_frame::clone() const
{
    return standard_copy(*this);
}

mxbase::ptr_refcount<av_packet_frame> packet_frame_of(const AVPacket& packet)
{
    if (!packet.buf || packet.size <= 0)
        return nullptr;
    packet_ptr bytes(av_packet_alloc());
    if (!bytes)
        return nullptr;
    // A second reference to the same memory, which the frame's constructor moves out of `bytes`;
    // only the emptied packet is freed on return.
    bytes->buf = av_buffer_ref(packet.buf);
    if (!bytes->buf)
        return nullptr;
    bytes->data = packet.data;
    bytes->size = packet.size;
    return mxbase::make_ref<av_packet_frame>(*bytes);
}

bool packet_bytes_of(const mxcore::frame_base& frame, AVPacket& into)
{
    if (const auto* shared = dynamic_cast<const av_packet_frame*>(&frame); shared && shared->packet().buf) {
        const AVPacket& from = shared->packet();
        into.buf = buffer_holding(frame, *from.buf);
        if (!into.buf)
            return false;
        // The payload may cover just part of its buffer, so its start and length come from the
        // packet, not the buffer.
        into.data = from.data;
        into.size = from.size;
        return true;
    }
    const std::size_t size = frame.data_size();
    // av_new_packet() adds the padding to an int size, so larger frames are refused before the
    // cast.
    if (size > std::size_t(std::numeric_limits<int>::max() - AV_INPUT_BUFFER_PADDING_SIZE) ||
        av_new_packet(&into, int(size)) < 0)
        return false;
    if (size)
        std::memcpy(into.data, frame.data(), size);
    return true;
}

frame_ptr av_picture_frame::shared_planes() const
{
    const AVFrame& picture = *picture_;
    frame_ptr out(av_frame_alloc());
    if (!out)
        return nullptr;
    out->format = picture.format;
    out->width = picture.width;
    out->height = picture.height;
    for (int i = 0; i < AV_NUM_DATA_POINTERS; ++i) {
        // On failure `out` is freed with the buffers attached so far, each giving back its hold on
        // this frame.
        if (picture.buf[i] && !(out->buf[i] = buffer_holding(*this, *picture.buf[i])))
            return nullptr;
        out->data[i] = picture.data[i];
        out->linesize[i] = picture.linesize[i];
    }
    out->extended_data = out->data;
    return out;
}

} // namespace mxav
