/*
 * Lets a source that cannot seek be read again from its start, by keeping its first bytes, up to
 * keep_limit, as they are read. The first seek or non-empty read asks the source whether it seeks;
 * if it does, calls go straight to it and nothing is kept. Otherwise seek() moves position_ within
 * what was kept or reads forward through read(), which serves kept bytes first and then goes on
 * with the source. set_url() starts all of this over.
 */
#include "mxcore/ioutil.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace mxcore {

namespace {

// What a replay reader knows of its source's seeking, found at first use.
enum class seeking { unknown, works, fails };

class replay_reader : public reader {
public:
    replay_reader(mxbase::ptr_refcount<reader> source, std::size_t keep_limit)
        : reader("io/reader/replay", std::string()), source_(std::move(source)), keep_limit_(keep_limit)
    {
        // Asks the member, because `source` has been moved from. The source must not be null.
        store_url(source_->get_url());
    }

    void set_url(const std::string& url) override
    {
        source_->set_url(url);
        store_url(url);
        kept_.clear();
        kept_.shrink_to_fit();
        seeking_ = seeking::unknown;
        position_ = consumed_ = 0;
        ended_ = false;
    }

    const properties& get_properties() const override { return source_->get_properties(); }

    void set_context(void* context) override
    {
        reader::set_context(context);
        source_->set_context(context);
    }

    int64_t seek(int64_t offset, int origin) override
    {
        if (source_seeks())
            return source_->seek(offset, origin);
        int64_t target;
        switch (origin) {
        case seek_from_start: target = offset; break;
        case seek_from_current: target = int64_t(position_) + offset; break;
        case seek_from_end:
            // The length is known only once a read has met the end; then it is consumed_.
            if (!ended_)
                return -1;
            target = int64_t(consumed_) + offset;
            break;
        default: return -1;
        }
        if (target < 0)
            return -1;
        const uint64_t wanted = uint64_t(target);
        // With 4 bytes kept and 10 read, offsets 0 to 3 and 10 can be reached, 4 to 9 cannot.
        if (wanted < kept_.size() || wanted == consumed_) {
            position_ = wanted;
            return target;
        }
        if (wanted < consumed_)
            return -1; // Read once and not kept: gone.
        // Forward past what was read: read on (keeping what fits) up to there.
        position_ = consumed_;
        uint8_t scratch[16384];
        // If the source ends before the target, the seek fails and position_ stays at the end.
        while (position_ < wanted) {
            const std::size_t want = std::size_t(std::min<uint64_t>(sizeof scratch, wanted - position_));
            if (read(scratch, want) != want)
                return -1;
        }
        return target;
    }

    std::size_t read(void* dst, std::size_t size) override
    {
        if (size == 0)
            return 0;
        if (source_seeks())
            return source_->read(dst, size);
        auto* out = static_cast<uint8_t*>(dst);
        std::size_t done = 0;
        if (position_ < kept_.size()) {
            done = std::min(size, std::size_t(kept_.size() - position_));
            std::memcpy(out, kept_.data() + position_, done);
            position_ += done;
        }
        // The source can only go on at consumed_. Asking it from any other position would return
        // later bytes as if they belonged here.
        if (done == size || position_ != consumed_ || ended_)
            return done;
        while (done < size) {
            const std::size_t got = source_->read(out + done, size - done);
            if (got == 0) {
                ended_ = true;
                break;
            }
            // The kept bytes are always the source's first ones.
            if (kept_.size() == consumed_ && consumed_ < keep_limit_) {
                // With a limit of 10, 8 consumed and 5 got, 2 are kept. From then on kept_ holds
                // 10 against 13 consumed, so nothing is appended after the gap.
                const std::size_t keep = std::size_t(std::min<uint64_t>(got, keep_limit_ - consumed_));
                kept_.insert(kept_.end(), out + done, out + done + keep);
            }
            consumed_ += got;
            position_ += got;
            done += got;
        }
        return done;
    }

private:
    // Whether the source seeks by itself; asked once, at the first use, when
    // nothing was read yet.
    bool source_seeks()
    {
        if (seeking_ == seeking::unknown)
            seeking_ = source_->seek(0, seek_from_current) >= 0 ? seeking::works : seeking::fails;
        return seeking_ == seeking::works;
    }

    mxbase::ptr_refcount<reader> source_;
    const std::size_t keep_limit_;
    seeking seeking_ = seeking::unknown;
    std::vector<uint8_t> kept_;
    // Where the next read starts, and how many bytes the source gave so far.
    uint64_t position_ = 0;
    uint64_t consumed_ = 0;
    bool ended_ = false;
};

} // namespace

namespace ioutil {

mxbase::ptr_refcount<reader> make_replay_reader(mxbase::ptr_refcount<reader> source, std::size_t keep_limit)
{
    return mxbase::ptr_refcount<reader>(new replay_reader(std::move(source), keep_limit));
}

} // namespace ioutil

} // namespace mxcore
