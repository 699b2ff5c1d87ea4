/*
 * Reads a wav source and emits its samples as timed frames on the "audio" node. update() scans the
 * chunks through a reader of its own, keeps the result in format_ and publishes the audio
 * properties. A run opens a second reader at the first process() or set_time() after init(), and
 * process() then turns the next bytes of the data chunk into one frame. done_ counts the sample
 * frames passed and, together with format_, yields byte offsets, play times and progress. update()
 * has to succeed before a run, because start() works from the url and format it stored.
 */
#include "factories.h"
#include "importer_base.h"
#include "pcm_frames.h"
#include "plugin_support.h"
#include "wav_format.h"

#include "mxbase/string.h"
#include "mxbase/es.h"
#include "mxcore/frame.h"
#include "mxcore/frame_pool.h"
#include "mxcore/names.h"
#include "mxcore/report.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

namespace mxmedia {

namespace {

const char* const source_path = "plugins/media/wav_importer";
const char* const out_node = "audio";
// Sample frames per emitted frame, and the most bytes one frame may hold.

// The source size from "file-size", else by seeking to the end.
int64_t size_of(mxcore::reader& r)
{
    // The fallback leaves the reader at its end. That does no harm here, since the scan seeks to
    // an absolute offset before each read.
    const int64_t known = source_size(r);
    return known >= 0 ? known : r.seek(0, mxcore::seek_from_end);
}

bool scan_reader(mxcore::reader& r, wav_format& format, std::string& error)
{
    int64_t size = size_of(r);
    if (size < 0) {
        if (r.seek(0, mxcore::seek_from_start) != 0) {
            error = "cannot be read";
            return false;
        }
        // A stream of unknown length (a pipe): its chunks are taken as
        // declared, and a short one shows when the samples are read.
        size = std::numeric_limits<int64_t>::max();
    }
    // Gives scan_wav random access: seek to the offset, then read until n bytes are there or the
    // source ends. The loop is needed because one read may return fewer bytes than asked for. A
    // failed seek counts as 0 bytes, so the scanner sees it as a short read.
    const wav_read_at read = [&r](uint64_t offset, void* dst, std::size_t n) -> std::size_t {
        if (r.seek(int64_t(offset), mxcore::seek_from_start) != int64_t(offset))
            return 0;
        std::size_t done = 0;
        while (done < n) {
            const std::size_t got = r.read(static_cast<uint8_t*>(dst) + done, n - done);
            if (got == 0)
                break;
            done += got;
        }
        return done;
    };
    return scan_wav(read, uint64_t(size), format, error);
}

class wav_importer : public importer_base {
public:
    wav_importer(const std::string& db_id, const std::string& graph_id) : importer_base(db_id, graph_id)
    {
        add_out_node(out_node);
        update();
    }

    // Accepts a source whose chunks scan without error; the error text is dropped. data_clamped is
    // not looked at here, so a cut file can pass and still be refused by load().
    bool preflight(const std::string&, const mxbase::ptr_refcount<mxcore::reader>& r) override
    {
        if (!r)
            return false;
        wav_format format;
        std::string error;
        return scan_reader(*r, format, error);
    }

    void update() override
    {
        const std::string url = source_url();
        if (url.empty()) {
            // Forgetting the url makes start() refuse to run, and makes the same url load afresh
            // if it is set again.
            parsed_url_.clear();
            set_current(out_node, mxcore::properties{{mxcore::names::media_type, audio_media_type()}});
            return;
        }
        if (url != parsed_url_) {
            // Cleared before loading, so that a load which throws leaves no url paired with a
            // half-filled format_. The next update() then tries again.
            parsed_url_.clear();
            load(url);
            parsed_url_ = url;
        }
        mxcore::properties props = audio_properties(format_.sample_rate, format_.channels, format_.bits_per_sample,
                                                    format_.is_float, format_.channel_mask);
        props.set(mxcore::names::container_format, new mxcore::property_string("wav"));
        // Bytes per second times 8: 48000 Hz with a block_align of 4 gives 1536000 bits per
        // second. The cast makes the product 64 bits wide.
        const int64_t bit_rate = int64_t(format_.sample_rate) * format_.block_align * 8;
        props.set(mxcore::names::container_bit_rate, new mxcore::property_int(bit_rate));
        props.set(mxcore::names::source_bit_rate, new mxcore::property_int(bit_rate));
        // With a placeholder size the sample count is not known yet, so no duration is published.
        // The rate test keeps the division from zero.
        if (!format_.data_size_unknown && format_.sample_rate > 0) {
            const double seconds = double(format_.sample_frames()) / format_.sample_rate;
            props.set(mxcore::names::container_duration, new mxcore::property_real(seconds));
            props.set(mxcore::names::source_duration, new mxcore::property_real(seconds));
        }
        set_current(out_node, props);
    }

    bool init() override
    {
        // A null reader_ is what makes the next process() or set_time() call start(). stream_ can
        // stay as it is, because start() replaces it before it is used again.
        reader_ = nullptr;
        done_ = 0;
        ended_ = false;
        set_progress(0.0);
        return true;
    }

    bool process() override
    {
        mxcore::media_proxy* proxy = get_media_proxy();
        if (!proxy || ended_)
            return false;
        if (!reader_)
            start();
        const uint64_t total = format_.sample_frames();
        const uint64_t per_chunk = pcm_frame_samples(format_.sample_rate, format_.block_align);
        // The last frame is shorter: with 1000 sample frames left and a per_chunk of 4096, count
        // is 1000. The subtraction is unsigned and relies on done_ not exceeding total, which
        // set_time() keeps by clamping its target.
        uint64_t count = std::min(per_chunk, total - done_);
        std::size_t bytes = std::size_t(count * format_.block_align);
        mxbase::ptr_refcount<mxcore::standard_frame> frame;
        if (count > 0) {
            frame = mxcore::make_standard_frame(bytes);
            const std::size_t got = stream_->read(frame->mutable_data(), bytes);
            if (got != bytes && !format_.data_size_unknown) {
                // Set before fail_stream(), so that later steps return false even if that call
                // leaves by an exception.
                ended_ = true;
                fail_stream(proxy, out_node, source_path, __LINE__,
                            mxbase::string_with_format("wav file '%s': cannot read the samples at byte %llu",
                                                       parsed_url_.c_str(),
                                                       static_cast<unsigned long long>(stream_->position())));
            }
            if (got != bytes) {
                // A data chunk of placeholder size (a stream's) ends where
                // the source does, after its last whole sample frame.
                count = got / format_.block_align;
                // Records where the data really ended, so the following step finds nothing left
                // and ends the stream. With 1003 bytes read and a block_align of 4, count is 250,
                // bytes is 1000 and the 3 odd bytes are dropped.
                format_.data_size = (done_ + count) * format_.block_align;
                bytes = std::size_t(count * format_.block_align);
                if (count > 0) {
                    // The first frame was allocated for the full request, so its tail holds bytes
                    // that were not read. Receivers go by the frame's size, hence the copy into
                    // one of exact length.
                    mxbase::ptr_refcount<mxcore::standard_frame> whole(new mxcore::standard_frame(bytes));
                    std::memcpy(whole->mutable_data(), frame->data(), bytes);
                    frame = whole;
                }
            }
        }
        // Reached when done_ equals total, or when a source of placeholder size had no whole
        // sample frame left. The signal goes out once, as ended_ stops the steps after it.
        if (count == 0) {
            ended_ = true;
            set_progress(1.0);
            proxy->write_signal(out_node, mxcore::frame_signal_end_of_stream);
            return false;
        }
        const double rate = format_.sample_rate;
        // Uses done_ before it is advanced, so the time is that of the frame's first sample: 4800
        // sample frames passed at 48000 Hz give 0.1 s.
        frame->set_property(mxcore::names::play_time, new mxcore::property_real(double(done_) / rate));
        frame->set_property(mxcore::names::duration, new mxcore::property_real(double(count) / rate));
        done_ += count;
        // total is above zero here, since count was taken from total - done_ and is not zero.
        const double part = double(done_) / double(total);
        frame->set_property(mxcore::names::progress, new mxcore::property_real(part));
        set_progress(part);
        proxy->write_frame(frame, out_node);
        return true;
    }

    // Moves to the sample frame that plays at `seconds`; past the end the
    // next step ends the stream.
    void set_time(double seconds) override
    {
        check_seek_time(source_path, __LINE__, "wav file", parsed_url_, seconds);
        if (!reader_)
            start();
        const uint64_t total = format_.sample_frames();
        // Clamping to total makes a time past the end land exactly at the end, where the next
        // process() finds count 0.
        const uint64_t target = std::min(total, unit_at_time(seconds, format_.sample_rate));
        // Sample frames become bytes counted from the start of the source: with data_offset 44 and
        // block_align 4, target 100 is byte 444.
        const auto moved = stream_->move_to(format_.data_offset + target * format_.block_align);
        if (moved == source_stream::move_result::cannot_go_back) {
            ended_ = true;
            fail_stream(get_media_proxy(), out_node, source_path, __LINE__,
                        mxbase::string_with_format("wav file '%s': cannot seek back to %g s: the source cannot "
                                                   "seek (a pipe)",
                                                   parsed_url_.c_str(), seconds));
        }
        // A source that ends early fails on the next read, as it would without the seek.
        done_ = target;
        // Lets a seek revive a run that had already reached its end.
        ended_ = false;
        // A file without samples counts as complete, which also avoids dividing by zero.
        set_progress(total ? double(done_) / double(total) : 1.0);
    }

private:
    void load(const std::string& url)
    {
        // This reader serves the scan alone and is released on return; the run opens its own in
        // start().
        mxbase::ptr_refcount<mxcore::reader> r = open_reader(*this, url);
        std::string error;
        if (!scan_reader(*r, format_, error))
            fail_source(source_path, __LINE__, "wav file", url, error);
        // A declared size past the end means the file was cut short; only a
        // placeholder size means "up to the end".
        if (format_.data_clamped && !format_.data_size_unknown)
            fail_source(source_path, __LINE__, "wav file", url,
                        mxbase::string_with_format("truncated: the data chunk declares more bytes than the "
                                                   "file holds (%llu are there)",
                                                   static_cast<unsigned long long>(format_.data_size)));
        if (format_.data_clamped)
            mxcore::report(source_path, __LINE__, report_category, 3, mxcore::severity_warning,
                           "wav file '%s': data chunk runs past the end of the file; reading the %llu bytes there",
                           url.c_str(), static_cast<unsigned long long>(format_.data_size));
    }

    // Opens the source for the run and moves to the first sample.
    void start()
    {
        // parsed_url_ is empty when no url is set or the last load did not finish. format_ then
        // describes nothing that could be played.
        if (parsed_url_.empty())
            mxbase::es::arg::raise(source_path, __LINE__, "wav importer '%s' has no url", get_id().c_str());
        reader_ = open_reader(*this, parsed_url_);
        stream_ = std::make_unique<source_stream>(reader_);
        // The chunks are not parsed again: the offset found by load() is used, so the source must
        // still have the same layout.
        if (!stream_->seek(format_.data_offset))
            fail_source(source_path, __LINE__, "wav file", parsed_url_, "cannot be read");
    }

    // The url that format_ was read from; empty while there is none.
    std::string parsed_url_;
    // Filled by load(). process() lowers data_size once the true end of a placeholder-sized chunk
    // is known.
    wav_format format_;
    mxbase::ptr_refcount<mxcore::reader> reader_;
    std::unique_ptr<source_stream> stream_;
    // Sample frames emitted or skipped so far, which is also the index of the next one to read.
    uint64_t done_ = 0;
    // Set at the end of the stream or on a failure; init() and a successful seek clear it.
    bool ended_ = false;
};

} // namespace

mxbase::ptr_refcount<mxcore::plugin> make_wav_importer(const std::string& db_id, const std::string& graph_id)
{
    return mxbase::ptr_refcount<mxcore::plugin>(new wav_importer(db_id, graph_id));
}

} // namespace mxmedia
