// Frames: the units of media that flow from an out node to the in nodes
// connected to it, through a graph buffer.
//
// A frame is either a data frame (signal 0), carrying bytes and the real
// properties "play-time" and "duration" in seconds, or a signal frame (any
// other signal) such as the end of a stream. Whether a frame is a data frame
// depends on its signal only, whatever data it holds.
//
// Frames are shared between reader threads and are treated as read-only once
// written to a buffer; a reader that must change one asks for clone().
#pragma once

#include "mxcore/export.h"

#include "mxbase/refcount.h"
#include "mxcore/properties.h"
#include "mxcore/property.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace mxcore {

enum frame_signal : uint32_t {
    frame_signal_data = 0,
    frame_signal_properties_changed = 1,
    frame_signal_end_of_stream = 2,
};

// The base of every frame. It holds the signal and the properties; the data is
// left to the derived class (none by default).
class MXCORE_API frame_base : public mxbase::object_refcount {
public:
    virtual frame_signal get_signal() const { return signal_; }
    virtual void set_signal(frame_signal signal) { signal_ = signal; }
    // True for a data frame (signal 0).
    bool is_data() const { return get_signal() == frame_signal_data; }

    virtual const properties& get_properties() const { return properties_; }
    // Inserts or replaces; a null value erases the key.
    virtual void set_property(const std::string& key, mxbase::ptr_refcount<const property> value);

    // Size of the data in bytes, 0 without data.
    virtual std::size_t data_size() const { return 0; }
    // The data, null without data.
    virtual const uint8_t* data() const { return nullptr; }

    // A private copy: data copied, properties copied (sharing their values),
    // same signal.
    virtual mxbase::ptr_refcount<frame_base> clone() const = 0;

protected:
    frame_base() = default;
    frame_base(const frame_base&) = default;
    frame_base& operator=(const frame_base&) = default;
    ~frame_base() override = default;
    // Back to a data frame without properties, as a frame is made.
    void reset_frame_base()
    {
        signal_ = frame_signal_data;
        properties_.clear();
    }

private:
    frame_signal signal_ = frame_signal_data;
    properties properties_;
};

class frame_pool;

// A frame whose data is a shared block of bytes. One made by a frame_pool
// goes back to it when its last holder releases it.
class MXCORE_API standard_frame : public frame_base {
public:
    // No data, signal 0.
    standard_frame();
    // The frame's data becomes `data`, which the frame retains; null means no data.
    explicit standard_frame(property_binary* data);
    // A new block of `size` zero bytes. (Pass nullptr, not 0, for no data.)
    explicit standard_frame(std::size_t size);
    // A copy shares the block and belongs to no pool.
    standard_frame(const standard_frame& other);
    standard_frame& operator=(const standard_frame&) = delete;
    ~standard_frame() override;

    std::size_t data_size() const override { return data_ ? data_->size() : 0; }
    const uint8_t* data() const override { return data_ ? data_->data() : nullptr; }
    // The bytes to fill before the frame is written; null without data.
    uint8_t* mutable_data() { return data_ ? data_->data() : nullptr; }
    // The byte block itself, null without data.
    const mxbase::ptr_refcount<property_binary>& get_binary() const { return data_; }

    mxbase::ptr_refcount<frame_base> clone() const override;

protected:
    void last_release() const noexcept override;

private:
    friend class frame_pool;
    mxbase::ptr_refcount<property_binary> data_;
    // The pool the frame goes back to; null for a frame of no pool.
    mxbase::ptr_refcount<frame_pool> pool_;
};

} // namespace mxcore
