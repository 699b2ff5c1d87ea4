/*
 * Connects the media plugins to their sources and outputs and reports what goes wrong there.
 * Importers find their URL, open a reader for it and can wrap that reader in a source_stream,
 * whose buffer serves lines, blocks and moves. Exporters get a file or a writer-backed stream from
 * their URL and keep running counts of what they consumed. The failure helpers report first and
 * raise afterwards, so they do not return to their caller.
 */
#include "plugin_support.h"
#include "importer_base.h"
#include "media_plugins.h"

#include "mxbase/es.h"
#include "mxbase/string.h"
#include "mxbase/url.h"
#include "mxcore/frame.h"
#include "mxcore/names.h"
#include "mxcore/plugin_db.h"
#include "mxcore/report.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace mxmedia {

namespace {

constexpr std::size_t stream_buffer_size = 64 * 1024;

} // namespace

std::string importer_url(const mxcore::media& plugin, const std::string& in_node)
{
    const mxcore::in_media_node* node = plugin.get_in_node_const(in_node);
    // A connected node with an empty connection id falls through to the configured url.
    if (node && node->is_connected() && !node->connection_id().empty())
        return node->connection_id();
    return plugin.get_configuration().get_string_value(mxcore::names::url, std::string());
}

mxbase::ptr_refcount<mxcore::reader> open_reader(const mxcore::media& plugin, const std::string& url)
{
    if (mxcore::media_proxy* proxy = plugin.get_media_proxy())
        return proxy->get_reader(url, nullptr);
    // ioutil's handlers do not look into the database; an empty one serves.
    static const mxcore::plugin_db no_plugins;
    // Static, so that the empty database is built once and shared by later calls.
    return mxcore::ioutil::get_reader_for_url(url, no_plugins);
}

void fail_source(const char* source_path, int line, const char* what, const std::string& url,
                 const std::string& problem)
{
    // Both the report and the exception text use this form, so a password in the URL reaches
    // neither.
    const std::string shown = mxbase::url_without_password(url);
    mxcore::report(source_path, line, report_category, 3, mxcore::severity_error, "%s: '%s': %s", what,
                   shown.c_str(), problem.c_str());
    mxbase::es::arg::raise(source_path, line, "%s: '%s': %s", what, shown.c_str(), problem.c_str());
}

void check_seek_time(const char* source_path, int line, const char* what, const std::string& url, double seconds)
{
    // Not a number fails this comparison too, so it is refused along with negative times.
    if (seconds >= 0.0)
        return;
    fail_source(source_path, line, what, url,
                mxbase::string_with_format("cannot seek to %g s: the time is before the start", seconds));
}

void request_input_time(const mxcore::media& plugin, const std::string& in_node, double seconds)
{
    mxcore::media_proxy* proxy = plugin.get_media_proxy();
    const mxcore::in_media_node* node = plugin.get_in_node_const(in_node);
    if (proxy && node && node->is_connected())
        proxy->request_time(seconds, node->connection_id());
}

uint64_t unit_at_time(double seconds, double units_per_second)
{
    const double units = seconds * units_per_second;
    // The negated test also catches a product that is not a number, which would otherwise reach
    // the integer conversion below.
    if (!(units > 0.0))
        return 0;
    // Converting a double beyond the integer's range is undefined, so huge times become the
    // largest index. Callers have to clamp it to their own unit count.
    if (units >= 9.0e18)
        return std::numeric_limits<uint64_t>::max();
    // Picture 7 at 30000/1001 a second starts at 7 * 1001 / 30000 s; multiplied back this may give
    // 6.9999999999, which floor alone would turn into picture 6. A time in mid-unit, such as 12.5
    // units, still goes down to 12.
    const double nearest = std::round(units);
    if (std::abs(units - nearest) < 1e-6)
        return uint64_t(nearest);
    return uint64_t(std::floor(units));
}

void fail_stream(mxcore::media_proxy* proxy, const std::string& out, const char* source_path, int line,
                 const std::string& message)
{
    mxcore::report(source_path, line, report_category, 3, mxcore::severity_error, "%s", message.c_str());
    if (proxy) {
        // The end frame has to be written before the raise below leaves the function, or readers
        // of `out` would go on waiting for data.
        mxbase::ptr_refcount<mxcore::standard_frame> end(new mxcore::standard_frame);
        end->set_signal(mxcore::frame_signal_end_of_stream);
        end->set_property(mxcore::names::stream_error, new mxcore::property_string(message));
        proxy->write_frame(end, out);
    }
    mxbase::es::call::raise(source_path, line, "%s", message.c_str());
}

source_stream::source_stream(mxbase::ptr_refcount<mxcore::reader> reader)
    : reader_(std::move(reader)), buffer_(stream_buffer_size)
{
}

bool source_stream::seek(uint64_t offset)
{
    // Buffered bytes belong to the old place, so they are dropped before the reader moves.
    begin_ = end_ = 0;
    if (!reader_ || reader_->seek(int64_t(offset), mxcore::seek_from_start) != int64_t(offset))
        return false;
    position_ = offset;
    return true;
}

source_stream::move_result source_stream::move_to(uint64_t offset)
{
    // The buffer still holds the bytes from position_ - begin_ on.
    const uint64_t buffered_from = position_ - begin_;
    if (offset >= buffered_from && offset - buffered_from <= end_) {
        begin_ = std::size_t(offset - buffered_from);
        position_ = offset;
        return move_result::moved;
    }
    // The range check comes first because the reader takes a signed offset, and a larger value
    // would turn negative in the cast.
    if (reader_ && offset <= uint64_t(std::numeric_limits<int64_t>::max()) &&
        reader_->seek(int64_t(offset), mxcore::seek_from_start) == int64_t(offset)) {
        begin_ = end_ = 0;
        position_ = offset;
        return move_result::moved;
    }
    if (offset < position_)
        return move_result::cannot_go_back;
    // Without a seek the bytes in between are read and dropped. Going 70000 bytes ahead with an
    // empty buffer and full reads takes 65536 bytes from the first fill and 4464 from the second.
    while (position_ < offset) {
        if (!fill())
            return move_result::ended;
        const std::size_t n = std::size_t(std::min<uint64_t>(offset - position_, end_ - begin_));
        begin_ += n;
        position_ += n;
    }
    return move_result::moved;
}

// Reads only once the buffer is drained, so unread bytes are not overwritten. A read of 0 bytes,
// or no reader at all, counts as the end.
bool source_stream::fill()
{
    if (begin_ < end_)
        return true;
    begin_ = 0;
    end_ = reader_ ? reader_->read(buffer_.data(), buffer_.size()) : 0;
    return end_ > 0;
}

std::size_t source_stream::read(void* dst, std::size_t size)
{
    auto* out = static_cast<uint8_t*>(dst);
    std::size_t done = 0;
    // Large blocks go straight from the reader once the buffer is drained.
    while (done < size) {
        if (begin_ == end_ && size - done >= buffer_.size() && reader_) {
            const std::size_t n = reader_->read(out + done, size - done);
            if (n == 0)
                break;
            done += n;
            continue;
        }
        if (!fill())
            break;
        const std::size_t n = std::min(size - done, end_ - begin_);
        std::memcpy(out + done, buffer_.data() + begin_, n);
        begin_ += n;
        done += n;
    }
    position_ += done;
    return done;
}

// Collects a line piece by piece, since it may span several fills of the buffer. A '\r' before the
// '\n' stays in the line.
bool source_stream::read_line(std::string& line, std::size_t max_size, bool& too_long)
{
    line.clear();
    too_long = false;
    bool any = false;
    while (fill()) {
        any = true;
        const uint8_t* start = buffer_.data() + begin_;
        const auto* found = static_cast<const uint8_t*>(std::memchr(start, '\n', end_ - begin_));
        const std::size_t n = found ? std::size_t(found - start) : end_ - begin_;
        // The '\n' counts towards the limit: with max_size 10 a line of 9 characters passes and
        // one of 10 is refused. The piece that breaks the limit is neither appended nor consumed.
        if (line.size() + n >= max_size) {
            too_long = true;
            return false;
        }
        line.append(reinterpret_cast<const char*>(start), n);
        begin_ += n;
        position_ += n;
        if (found) {
            // Steps over the '\n', so that the next call starts on the following line.
            ++begin_;
            ++position_;
            return true;
        }
    }
    // A last line without '\n' counts as a line.
    return any && !line.empty();
}

bool open_url_output(mxbase::fileutil::output_file& file, const std::string& url, std::string& error)
{
    if (url.empty()) {
        error = "no url configured";
        return false;
    }
    // A URL that maps to a file path takes precedence; only the others are looked up among the
    // registered writers.
    const std::string path = mxcore::ioutil::file_path_of_url(url);
    if (!path.empty())
        return file.open(path, error);
    const std::string shown = mxbase::url_without_password(url);
    mxbase::ptr_refcount<mxcore::writer> writer;
    if (mxcore::ioutil::has_registered_writer(url)) {
        static const mxcore::plugin_db no_plugins;
        writer = mxcore::ioutil::get_writer_for_url(url, no_plugins);
    }
    if (!writer) {
        error = "'" + shown + "' is not a file";
        return false;
    }
    // Both functions hold a counted reference to the writer, which keeps it alive for as long as
    // `file` keeps either of them.
    file.open_stream(
        shown,
        [writer, shown](const void* data, std::size_t size, std::string& why) {
            if (writer->write(data, size))
                return true;
            why = "cannot write '" + shown + "'";
            return false;
        },
        [writer, shown](std::string& why) {
            if (writer->close())
                return true;
            why = "cannot complete '" + shown + "'";
            return false;
        });
    return true;
}

int64_t source_size(const mxcore::reader& reader)
{
    const auto size = reader.get_properties()[mxcore::names::file_size];
    // The kind is checked before the cast below, which does no check of its own.
    if (!size || size->kind() != mxcore::property::kind_int)
        return -1;
    return static_cast<const mxcore::property_int&>(*size).get_value();
}

} // namespace mxmedia

namespace mxmedia {

void exporter_counts::reset_counts()
{
    frames_ = 0;
    pictures_ = 0;
    audio_frames_ = 0;
    bytes_ = 0;
    media_seconds_ = 0.0;
    ended_ = false;
}

// The counters are independent of each other, so relaxed order is enough. A frame whose stream has
// no media type still adds to the frames and bytes.
void exporter_counts::count_frame(const mxcore::frame_base& frame, const mxcore::properties& stream)
{
    frames_.fetch_add(1, std::memory_order_relaxed);
    if (const auto type = stream[mxcore::names::media_type]) {
        if (*type == *video_media_type())
            pictures_.fetch_add(1, std::memory_order_relaxed);
        else if (*type == *audio_media_type())
            audio_frames_.fetch_add(1, std::memory_order_relaxed);
    }
    bytes_.fetch_add(int64_t(frame.data_size()), std::memory_order_relaxed);
    const auto& props = frame.get_properties();
    // The furthest end seen so far is kept: a frame at 2.0 s lasting 0.25 s gives 2.25, and a
    // later one ending at 2.1 does not pull it back. A missing property counts as 0.
    const double end = props.get_real_value(mxcore::names::play_time, 0.0) +
                       props.get_real_value(mxcore::names::duration, 0.0);
    if (end > media_seconds_.load(std::memory_order_relaxed))
        media_seconds_.store(end, std::memory_order_relaxed);
}

} // namespace mxmedia
