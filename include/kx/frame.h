// The media packets that flow between chain components, and the bounded
// queues that carry them.
#pragma once

#include "kx/export.h"
#include "kx/ptr.h"
#include "kx/string.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

namespace KX::CM {

// One frame or packet: a media code, its time in seconds, payload bytes and
// text properties.
class KX_API RMediaFrame : public RObject {
public:
    RMediaFrame(uint32_t media, double time, double duration) : media_(media), time_(time), duration_(duration) {}
    uint32_t getMedia() const noexcept { return media_; }
    double getTime() const noexcept { return time_; }
    double getDuration() const noexcept { return duration_; }
    std::vector<uint8_t>& payload() noexcept { return payload_; }
    const std::vector<uint8_t>& payload() const noexcept { return payload_; }
    void setProperty(const CString& key, const CString& value) { properties_[key] = value; }
    CString getProperty(const CString& key) const;
    const std::map<CString, CString>& getProperties() const noexcept { return properties_; }
    // Binary properties beside the payload (a codec's parameters, say).
    void setData(const CString& key, std::vector<uint8_t> value) { data_[key] = std::move(value); }
    // Null when the frame has no such property.
    const std::vector<uint8_t>* getData(const CString& key) const;

private:
    uint32_t media_;
    double time_;
    double duration_;
    std::vector<uint8_t> payload_;
    std::map<CString, CString> properties_;
    std::map<CString, std::vector<uint8_t>> data_;
};

// The lock and condition that the queues of one chain share, so that a
// component can wait on all its inputs at once.
class KX_API RQueueLock : public RObject {
public:
    std::mutex mutex;
    std::condition_variable changed;
};

// A bounded queue from one writer to one reader. The writer waits while it is
// full; the reader waits while it is empty. finish() ends the stream after the
// frames already queued; abort() wakes both sides at once and drops what is
// queued; a reader that leaves early closes it so the writer stops waiting.
class KX_API RFrameQueue : public RObject {
public:
    explicit RFrameQueue(std::size_t capacity, RPtr<RQueueLock> lock = RPtr<RQueueLock>(new RQueueLock));
    // False when the queue was aborted or its reader left: the frame is dropped.
    bool push(RPtr<RMediaFrame> frame);
    // False at the end of the stream or after abort().
    bool pop(RPtr<RMediaFrame>& frame);
    // Waits for a frame on any of `queues` (which share one lock) and gives it
    // with its queue's index; false once every queue ended or one was aborted.
    static bool popAny(const std::vector<RPtr<RFrameQueue>>& queues, RPtr<RMediaFrame>& frame, std::size_t& index);
    // As popAny, the first queue's frames before the others', but false as
    // soon as the first queue ended, whatever the others still hold.
    static bool popAnyUntilFirstEnds(const std::vector<RPtr<RFrameQueue>>& queues, RPtr<RMediaFrame>& frame,
                                     std::size_t& index);
    void finish();
    void abort();
    void closeReader();
    bool isAborted() const;

private:
    // popAny, or popAnyUntilFirstEnds with `until_first_ends`.
    static bool takeFromAny(const std::vector<RPtr<RFrameQueue>>& queues, RPtr<RMediaFrame>& frame,
                            std::size_t& index, bool until_first_ends);

    RPtr<RQueueLock> lock_;
    std::deque<RPtr<RMediaFrame>> frames_;
    std::size_t capacity_;
    bool finished_ = false;
    bool aborted_ = false;
    bool reader_closed_ = false;
};

// The writing end of one queue number: every reader of the number has its own
// RFrameQueue and gets every frame.
class KX_API RFrameOutput {
public:
    RFrameOutput() = default;
    RFrameOutput(int32_t number, uint32_t media, std::vector<RPtr<RFrameQueue>> readers)
        : number_(number), media_(media), readers_(std::move(readers))
    {
    }
    int32_t getNumber() const noexcept { return number_; }
    uint32_t getMedia() const noexcept { return media_; }
    // False when no reader takes frames any more.
    bool push(const RPtr<RMediaFrame>& frame) const;
    void finish() const;

private:
    int32_t number_ = -1;
    uint32_t media_ = 0;
    std::vector<RPtr<RFrameQueue>> readers_;
};

} // namespace KX::CM
