// Frames holding libav's reference-counted pictures and packets: a decoder
// hands its pictures to an encoder, and a demuxer or an encoder its packets
// on, by reference instead of by copy. A consumer that knows these frames
// takes the libav object itself; any other reads data(), which gives the
// bytes as a standard frame would hold them.
#pragma once

#include "av_support.h"

#include "mxcore/frame.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace mxav {

// The libav references these frames hand out (to an encoder, a decoder, a
// muxer) hold the frame itself, so that the frame's own count says when
// libav's buffers go back, whichever thread lets go last: libav counts its
// references with atomics of its own, which a race detector does not see.

// A decoded picture. data() is the picture packed in its planar layout
// (planes one after another, rows without padding): the decoder's own
// buffer where the planes already lie so, else a packed copy made at the
// first call and kept. The picture is released with the frame's last
// reference.
class av_picture_frame : public mxcore::frame_base {
public:
    // Takes over the references of `picture`, which is left empty. The
    // picture must be reference counted and of a known pixel format.
    explicit av_picture_frame(AVFrame& picture);

    std::size_t data_size() const override { return size_; }
    const uint8_t* data() const override;
    // A standard frame with the packed bytes, the properties and the signal.
    mxbase::ptr_refcount<mxcore::frame_base> clone() const override;

    // The picture as decoded: planes, strides, format and size.
    const AVFrame& picture() const { return *picture_; }
    // A new picture referring to these planes, read-only, with the format
    // and size only (no timing, side data or other fields). Null when there
    // is no memory.
    frame_ptr shared_planes() const;
    // Whether data() points into the picture's own buffer.
    bool is_packed_in_place() const { return in_place_ != nullptr; }

private:
    frame_ptr picture_;
    std::size_t size_ = 0;
    const uint8_t* in_place_ = nullptr;
    // Readers on several threads may ask for the bytes at once.
    mutable std::once_flag packing_;
    mutable std::unique_ptr<uint8_t[]> packed_;
};

// A coded packet: data() is the packet's own bytes.
class av_packet_frame : public mxcore::frame_base {
public:
    // Takes over the reference of `packet`, which is left empty. The
    // packet must be reference counted.
    explicit av_packet_frame(AVPacket& packet);

    std::size_t data_size() const override { return std::size_t(packet_->size); }
    const uint8_t* data() const override { return packet_->data; }
    // A standard frame with a copy of the bytes, the properties and the signal.
    mxbase::ptr_refcount<mxcore::frame_base> clone() const override;

    const AVPacket& packet() const { return *packet_; }

private:
    packet_ptr packet_;
};

// A frame of the bytes of `packet`, a reference counted one, sharing them;
// no timing or side data. Null when the packet is not reference counted or
// there is no memory.
mxbase::ptr_refcount<av_packet_frame> packet_frame_of(const AVPacket& packet);

// Makes the empty `into` hold the bytes of `frame` (no timing or side
// data): a read-only reference to them when the frame holds a libav
// packet, else a padded copy. False when there is no memory.
bool packet_bytes_of(const mxcore::frame_base& frame, AVPacket& into);


} // namespace mxav
