/*
 * Reads a YUV4MPEG2 source and emits its pictures as timed frames on the "video" node. update()
 * parses the stream header into header_, estimates the picture count and publishes the video
 * properties. process() or set_time() opens the source again through start(), after which each
 * successful step reads one FRAME line and one picture. frames_ is the index of the next picture
 * and frame_starts_ the byte offsets found so far, which let set_time() return to earlier
 * pictures. update() must have stored a url before a run can start.
 */
#include "factories.h"
#include "importer_base.h"
#include "plugin_support.h"
#include "y4m_format.h"

#include "mxbase/string.h"
#include "mxbase/url.h"
#include "mxbase/es.h"
#include "mxcore/frame.h"
#include "mxcore/frame_pool.h"
#include "mxcore/names.h"

#include <algorithm>
#include <memory>
#include <string_view>
#include <vector>

namespace mxmedia {

namespace {

const char* const source_path = "plugins/media/y4m_importer";
const char* const out_node = "video";

// Null for '?' or any other letter, in which case update() publishes no interlace property.
const char* interlace_name(char code)
{
    switch (code) {
    case 'p': return "progressive";
    case 't': return "top-first";
    case 'b': return "bottom-first";
    case 'm': return "mixed";
    default: return nullptr;
    }
}

// Reads up to `size` bytes into a block that grows with what arrives (1 MiB
// first, then doubling), so a stream cut short costs no more memory than it
// holds; fewer bytes at the end of the source.
std::vector<uint8_t> read_growing(source_stream& stream, uint64_t size)
{
    constexpr uint64_t first_block = uint64_t(1) << 20;
    std::vector<uint8_t> bytes;
    uint64_t done = 0;
    while (done < size) {
        // For a picture of 5 MiB the block grows to 1, 2, 4 and then 5 MiB. The first size covers
        // done being 0, where doubling would ask for nothing.
        const uint64_t want = std::min(size, std::max(first_block, 2 * done));
        bytes.resize(std::size_t(want));
        done += stream.read(bytes.data() + done, std::size_t(want - done));
        // A short read is taken as the end of the source; the caller sees it from the size
        // returned.
        if (done < want)
            break;
    }
    bytes.resize(std::size_t(done));
    return bytes;
}

// Reads and parses the stream header; the stream stays after its line.
bool read_header(source_stream& stream, y4m_header& header, std::string& error)
{
    std::string line;
    bool too_long = false;
    // Goes back to the start first, because preflight() has already read the signature from the
    // same stream.
    if (!stream.seek(0) || !stream.read_line(line, y4m_max_header_line, too_long)) {
        error = too_long ? "stream header line too long" : "empty or unreadable";
        return false;
    }
    return parse_y4m_header(line, header, error);
}

// Whether the source starts with the stream signature "YUV4MPEG2".
bool has_signature(source_stream& stream)
{
    constexpr std::string_view signature = "YUV4MPEG2";
    char head[signature.size()];
    // A source shorter than the 9 characters fails the length test, so the unset part of head is
    // never compared.
    return stream.seek(0) && stream.read(head, sizeof head) == sizeof head &&
           std::string_view(head, sizeof head) == signature;
}

class y4m_importer : public importer_base {
public:
    y4m_importer(const std::string& db_id, const std::string& graph_id) : importer_base(db_id, graph_id)
    {
        add_out_node(out_node);
        update();
    }

    bool preflight(const std::string&, const mxbase::ptr_refcount<mxcore::reader>& r) override
    {
        // Drops the refusal of a source checked earlier, so that a plain false does not carry an
        // old message. A source without the signature is turned down without a text.
        set_refusal(std::string());
        if (!r)
            return false;
        source_stream stream(r);
        if (!has_signature(stream))
            return false;
        y4m_header header;
        std::string error;
        if (read_header(stream, header, error))
            return true;
        // A stream that names itself YUV4MPEG2 is this importer's to judge:
        // no other importer should read a header it found wrong.
        set_refusal("y4m file: '" + mxbase::url_without_password(r->get_url()) + "': " + error);
        return false;
    }

    void update() override
    {
        const std::string url = source_url();
        if (url.empty()) {
            parsed_url_.clear();
            set_current(out_node, mxcore::properties{{mxcore::names::media_type, video_media_type()}});
            return;
        }
        if (url != parsed_url_) {
            // Cleared until everything below has succeeded. If the header cannot be read, no url
            // stays paired with a stale header_, and the next update() tries again.
            parsed_url_.clear();
            source_stream stream(open_reader(*this, url));
            std::string error;
            if (!read_header(stream, header_, error))
                fail_source(source_path, __LINE__, "y4m file", url, error);
            // Pictures without parameters after "FRAME" are 6 bytes more each.
            const int64_t size = source_size(*open_reader(*this, url));
            // The bytes after the header divided by those of one picture and its "FRAME" line.
            // With 180 bytes left and 12-byte pictures, 180 / (12 + 6) is 10; a partial picture at
            // the end is dropped. Frame lines with parameters are longer, so the count is then an
            // estimate.
            pictures_ = size >= 0 && uint64_t(size) >= stream.position()
                            ? int64_t((uint64_t(size) - stream.position()) / (header_.frame_size() + 6))
                            : -1;
            parsed_url_ = url;
        }
        mxcore::properties props{
            {mxcore::names::media_type, video_media_type()},
            {mxcore::names::width, new mxcore::property_int(header_.width)},
            {mxcore::names::height, new mxcore::property_int(header_.height)},
            {mxcore::names::pixel_format, new mxcore::property_string(header_.pixel_format)},
            {mxcore::names::frame_rate, new mxcore::property_real(header_.frame_rate())},
            {mxcore::names::frame_rate_num, new mxcore::property_int(header_.rate_num)},
            {mxcore::names::frame_rate_den, new mxcore::property_int(header_.rate_den)},
        };
        // Left out when the header gave no aspect or "0:0", which also avoids dividing by zero.
        if (header_.aspect_num && header_.aspect_den) {
            props.set(mxcore::names::aspect,
                      new mxcore::property_real(double(header_.aspect_num) / double(header_.aspect_den)));
            props.set(mxcore::names::aspect_num, new mxcore::property_int(header_.aspect_num));
            props.set(mxcore::names::aspect_den, new mxcore::property_int(header_.aspect_den));
        }
        if (const char* interlace = interlace_name(header_.interlace))
            props.set(mxcore::names::interlace, new mxcore::property_string(interlace));
        if (!header_.chroma_siting.empty())
            props.set(mxcore::names::chroma_siting, new mxcore::property_string(header_.chroma_siting));
        if (!header_.color_range.empty())
            props.set(mxcore::names::color_range, new mxcore::property_string(header_.color_range));
        props.set(mxcore::names::container_format, new mxcore::property_string("y4m"));
        // 10 pictures at 25:1 last 0.4 s. A count of -1 publishes no duration.
        if (pictures_ >= 0 && header_.frame_rate() > 0.0) {
            const double seconds = double(pictures_) / header_.frame_rate();
            props.set(mxcore::names::container_duration, new mxcore::property_real(seconds));
            props.set(mxcore::names::source_duration, new mxcore::property_real(seconds));
        }
        set_current(out_node, props);
    }

    bool init() override
    {
        // Without a stream the next process() or set_time() calls start(), which also fills
        // frame_starts_ again. The two are reset together because set_time() needs at least one
        // entry.
        stream_.reset();
        frame_starts_.clear();
        frames_ = 0;
        ended_ = false;
        set_progress(0.0);
        return true;
    }

    bool process() override
    {
        mxcore::media_proxy* proxy = get_media_proxy();
        if (!proxy || ended_)
            return false;
        if (!stream_)
            start();

        // Entry i holds the offset of picture i. After a seek back frames_ is below the size, so
        // offsets already known are not added twice. At the end of the source this adds the end
        // position as a last entry.
        if (frames_ == frame_starts_.size())
            frame_starts_.push_back(stream_->position());
        std::string line;
        bool too_long = false;
        // False means a line over the limit or no more data. Running out exactly where a FRAME
        // line would begin is the regular end of the stream.
        if (!stream_->read_line(line, y4m_max_frame_line, too_long)) {
            if (too_long)
                fail(proxy, "FRAME line too long");
            ended_ = true;
            set_progress(1.0);
            proxy->write_signal(out_node, mxcore::frame_signal_end_of_stream);
            return false;
        }
        std::string error;
        if (!parse_y4m_frame_line(line, error))
            fail(proxy, error);

        const uint64_t size = header_.frame_size();
        mxbase::ptr_refcount<mxcore::standard_frame> frame;
        // A negative size_ means that the source could not tell its size.
        if (size_ >= 0) {
            // Checked before allocating: a cut file must not make a
            // picture-sized allocation for bytes that are not there.
            if (stream_->position() + size > uint64_t(size_))
                fail(proxy, "truncated");
            frame = mxcore::make_standard_frame(std::size_t(size));
            // The size was compared above, but the read itself can still come up short, for
            // example if the file shrank meanwhile.
            if (stream_->read(frame->mutable_data(), std::size_t(size)) != size)
                fail(proxy, "truncated");
        } else {
            // A source of unknown size (a pipe) cannot be checked first: the
            // picture's block grows with the bytes that arrive instead.
            std::vector<uint8_t> bytes = read_growing(*stream_, size);
            if (bytes.size() != size)
                fail(proxy, "truncated");
            // Moves the bytes into the frame, so the picture is not copied again.
            frame = new mxcore::standard_frame(new mxcore::property_binary(std::move(bytes)));
        }

        const double period = double(header_.rate_den) / double(header_.rate_num);
        // Multiplied from the index rather than summed up, so rounding errors do not build up over
        // a long stream. At 25:1 the period is 0.04 s and picture 50 plays at 2 s.
        frame->set_property(mxcore::names::play_time, new mxcore::property_real(double(frames_) * period));
        frame->set_property(mxcore::names::duration, new mxcore::property_real(period));
        // Counted only after the picture is complete, because fail() names the picture at fault by
        // frames_, starting at 0.
        ++frames_;
        // Measured in bytes read, not pictures. Without a known size it stays at 0 until the end
        // of the stream sets 1.
        const double part = size_ > 0 ? std::min(1.0, double(stream_->position()) / double(size_)) : 0.0;
        frame->set_property(mxcore::names::progress, new mxcore::property_real(part));
        set_progress(part);
        proxy->write_frame(frame, out_node);
        return true;
    }

    // Moves to the picture that plays at `seconds`. Pictures already passed
    // are found again by where they started; later ones by stepping over
    // their frame lines and bytes. Past the last picture the next step ends
    // the stream.
    void set_time(double seconds) override
    {
        check_seek_time(source_path, __LINE__, "y4m file", parsed_url_, seconds);
        mxcore::media_proxy* proxy = get_media_proxy();
        if (!stream_)
            start();
        const uint64_t target = unit_at_time(seconds, double(header_.rate_num) / double(header_.rate_den));
        // start() has put in the first offset, so size() - 1 does not wrap below zero. With
        // offsets for pictures 0 to 9 and a target of 50, the move goes to picture 9 and the loop
        // below steps over 41 more.
        const uint64_t known = std::min<uint64_t>(target, frame_starts_.size() - 1);
        if (stream_->move_to(frame_starts_[known]) == source_stream::move_result::cannot_go_back) {
            ended_ = true;
            fail_stream(proxy, out_node, source_path, __LINE__,
                        mxbase::string_with_format("y4m file '%s': cannot seek back to %g s: the source cannot "
                                                   "seek (a pipe)",
                                                   parsed_url_.c_str(), seconds));
        }
        // From here frames_ matches the stream's position again, and the loop advances both
        // together. Clearing ended_ lets a finished run go on.
        frames_ = known;
        ended_ = false;
        const uint64_t size = header_.frame_size();
        while (frames_ < target) {
            std::string line;
            bool too_long = false;
            if (!stream_->read_line(line, y4m_max_frame_line, too_long)) {
                if (too_long)
                    fail(proxy, "FRAME line too long");
                // The source ended before the target. The stream stays there, so the next
                // process() finds no line and signals the end.
                break;
            }
            std::string error;
            if (!parse_y4m_frame_line(line, error))
                fail(proxy, error);
            // The position is now behind the FRAME line, so adding the picture's bytes gives the
            // start of the next one. Reading the line is what finds this point, since its
            // parameters can vary in length.
            const uint64_t next = stream_->position() + size;
            if ((size_ >= 0 && next > uint64_t(size_)) ||
                stream_->move_to(next) != source_stream::move_result::moved)
                fail(proxy, "truncated");
            ++frames_;
            // Remembers offsets passed while stepping, so a later seek into this range needs no
            // walk.
            if (frames_ == frame_starts_.size())
                frame_starts_.push_back(next);
        }
        if (size_ > 0)
            set_progress(std::min(1.0, double(stream_->position()) / double(size_)));
    }

private:
    void start()
    {
        if (parsed_url_.empty())
            mxbase::es::arg::raise(source_path, __LINE__, "y4m importer '%s' has no url", get_id().c_str());
        mxbase::ptr_refcount<mxcore::reader> r = open_reader(*this, parsed_url_);
        // Asked again for this run's reader; process() and set_time() choose their checks by it.
        size_ = source_size(*r);
        stream_ = std::make_unique<source_stream>(r);
        y4m_header header;
        std::string error;
        // Parsed into a local header that is then dropped: the purpose is to place the stream just
        // after the header line. The pictures are still read by the header_ from update().
        if (!read_header(*stream_, header, error))
            fail_source(source_path, __LINE__, "y4m file", parsed_url_, error);
        // Replaces the whole list, leaving the offset of picture 0 as its single entry.
        frame_starts_.assign(1, stream_->position());
    }

    // Ends the stream for a fault of the current frame.
    [[noreturn]] void fail(mxcore::media_proxy* proxy, const std::string& what)
    {
        // Has to come first, because fail_stream() does not return here. Callers rely on that too:
        // they go on without checking after a call to fail().
        ended_ = true;
        fail_stream(proxy, out_node, source_path, __LINE__,
                    "y4m file '" + parsed_url_ + "': frame " + std::to_string(frames_) + ": " + what);
    }

    std::string parsed_url_;
    // Describes parsed_url_; it is set by update() and not changed during a run.
    y4m_header header_;
    std::unique_ptr<source_stream> stream_;
    int64_t size_ = -1;
    // Pictures emitted or stepped over, which is also the index of the next one.
    uint64_t frames_ = 0;
    // Where each picture read so far starts (its frame line), the first one
    // right after the stream header.
    std::vector<uint64_t> frame_starts_;
    // The pictures the source's size holds; -1 when its size is unknown.
    int64_t pictures_ = -1;
    bool ended_ = false;
};

} // namespace

plugin_ptr make_y4m_importer(const std::string& db_id, const std::string& graph_id)
{
    return plugin_ptr(new y4m_importer(db_id, graph_id));
}

} // namespace mxmedia
