// Recycled frames: a writer that makes a frame for every write takes them
// from its pool, and a frame goes back to the pool it came from when its last
// holder (the last reader of a buffer, as a rule on another thread) releases
// it. In the steady state a hand-off then allocates and frees nothing.
//
// The pool keeps at most max_frames ready frames and max_bytes of their
// blocks; a frame beyond that, or one asked for with more than
// max_frame_bytes, is allocated and freed as any other. Only the standard
// frames a pool made go back to it.
//
// A pool is shared: the frames it made hold it, so a frame may outlive the
// pool's owner. After close() (or once no one else holds the pool) frames
// coming back are freed as usual.
#pragma once

#include "mxcore/export.h"

#include "mxbase/refcount.h"
#include "mxcore/frame.h"

#include <cstddef>
#include <mutex>
#include <vector>

namespace mxcore {

// What the bytes of a new frame hold.
enum class frame_bytes {
    zero,   // zero bytes, as a new standard_frame(size)
    unset,  // whatever a recycled block held: the caller writes every byte
};

class MXCORE_API frame_pool : public mxbase::object_refcount {
public:
    static constexpr std::size_t default_max_frames = 512;
    static constexpr std::size_t default_max_bytes = std::size_t(64) << 20;
    static constexpr std::size_t default_max_frame_bytes = std::size_t(4) << 20;

    explicit frame_pool(std::size_t max_frames = default_max_frames, std::size_t max_bytes = default_max_bytes,
                        std::size_t max_frame_bytes = default_max_frame_bytes);
    ~frame_pool() override;
    frame_pool(const frame_pool&) = delete;
    frame_pool& operator=(const frame_pool&) = delete;

    // A data frame without properties and with a block of `size` bytes: a
    // ready one when there is one, else a new one that comes back here.
    mxbase::ptr_refcount<standard_frame> make(std::size_t size, frame_bytes bytes = frame_bytes::zero);

    // Frames ready to be handed out again.
    std::size_t ready_count() const;
    // Frees the ready frames and takes no frame back from now on.
    void close();
    bool is_closed() const;

    // The pool of the calling thread (see scope); null when it has none.
    static frame_pool* current();
    // Makes `pool` the calling thread's pool while it lives.
    class MXCORE_API scope {
    public:
        explicit scope(frame_pool* pool);
        ~scope();
        scope(const scope&) = delete;
        scope& operator=(const scope&) = delete;

    private:
        frame_pool* previous_;
    };

private:
    friend class standard_frame;
    // Keeps a frame its last holder released; false when the pool is closed
    // or full, and the caller frees the frame.
    bool take_back(standard_frame* frame, std::size_t block_bytes);

    const std::size_t max_frames_;
    const std::size_t max_bytes_;
    const std::size_t max_frame_bytes_;
    mutable std::mutex mutex_;
    std::vector<standard_frame*> ready_;  // guarded by mutex_, as the two below
    std::size_t ready_bytes_ = 0;
    bool closed_ = false;
};

// A standard frame of `size` bytes from the calling thread's pool, or a new
// one when the thread has no pool. Plugins make their frames with it, so that
// frames written from a proxy's thread are recycled.
MXCORE_API mxbase::ptr_refcount<standard_frame> make_standard_frame(std::size_t size,
                                                                     frame_bytes bytes = frame_bytes::zero);

} // namespace mxcore
