// The proxy's sample operations: a sample reader per in node and a sample
// writer per out node, made on request and made again when the node's
// connection changed.
#include "mxencode/media_proxy.h"

#include "graph/media_proxy_report.h"
#include "graph/media_proxy_step.h"
#include "graph/sample_reader.h"
#include "graph/sample_writer.h"

#include "mxcore/names.h"
#include "mxencode/graph.h"
#include "mxencode/graph_buffer.h"

#include <cstdint>
#include <limits>
#include <utility>

// Every sample report is a warning: the plugin goes on.
#define MXENCODE_SAMPLES_REPORT(...) MXENCODE_PROXY_REPORT(::mxcore::severity_warning, __VA_ARGS__)

namespace mxencode {

namespace {

// The sample layout of a node: channel count, bits per sample of one channel
// and samples per second.
struct sample_layout {
    uint32_t channel_count = 0;
    uint32_t bit_depth = 0;
    uint32_t sample_rate = 0;

    // The product is taken in 64 bits, since two 32-bit factors could wrap. The division rounds
    // down: 2 channels of 16 bits make 4 bytes, and 1 channel of 4 bits makes 0, which both init
    // methods refuse. 65536 channels of 524288 bits make 4294967296, one more than the reader's
    // limit.
    uint64_t bytes_per_sample() const { return uint64_t(channel_count) * bit_depth / 8; }
};

// Reads one layout value; false when it is not an int within 32 bits.
bool layout_value(const mxcore::properties& props, const char* key, uint32_t& value)
{
    // The key must be present, because the result of find is dereferenced without a test for the
    // end. Callers check is_present first.
    const auto found = props.find(key);
    // The cast gives null for a property of another type, so such a value is refused instead of
    // converted.
    const auto* number = dynamic_cast<const mxcore::property_int*>(found->second.get());
    // Range is checked before the narrowing cast, which would turn -1 into 4294967295. Zero passes
    // here, so callers must refuse it where they divide by the value. On false, value keeps what
    // it held.
    if (!number || number->get_value() < 0 || number->get_value() > std::numeric_limits<uint32_t>::max())
        return false;
    value = static_cast<uint32_t>(number->get_value());
    return true;
}

} // namespace

// Makes a reader for the node's present connection and replaces an earlier one. True means that
// the reader exists; what the first peek found is not checked. Each false return comes before the
// peek, so time is then left as the caller set it.
bool media_proxy::init_sample_reader(const std::string& in, double& time)
{
    // Its first peek waits for a frame.
    const frame_wait waiting(*this);
    if (!is_running()) {
        MXENCODE_SAMPLES_REPORT("%s is trying to init a sample reader on node '%s' while it's in a non-running state",
                                get_id().c_str(), in.c_str());
        return false;
    }
    const mxcore::in_media_node* node = plugin_->get_in_node_const(in);
    if (!node || !node->is_connected()) {
        MXENCODE_SAMPLES_REPORT("%s is trying to read samples from an unconnected in_node (%s)", get_id().c_str(),
                                in.c_str());
        return false;
    }
    // Dropped only once the node is known to be connected. A refusal above keeps the old entry, so
    // a later read_samples can see the changed connection and try again. A refusal below leaves no
    // entry, and reads then report a missing reader until this method succeeds.
    sample_readers_.erase(in);

    const mxcore::properties& props = node->get_connection_props();
    // All three keys are tested before any is read, as layout_value relies on their presence.
    for (const char* key : {mxcore::names::channel_count, mxcore::names::bit_depth, mxcore::names::sample_rate}) {
        if (!props.is_present(key)) {
            MXENCODE_SAMPLES_REPORT("%s can't init sample_reader on in_node: '%s' since no '%s' property exists",
                                    get_id().c_str(), in.c_str(), key);
            return false;
        }
    }
    sample_layout layout;
    // Each key is paired with the address of its field, so the loop below fills layout in place.
    const std::pair<const char*, uint32_t*> values[] = {{mxcore::names::channel_count, &layout.channel_count},
                                                        {mxcore::names::bit_depth, &layout.bit_depth},
                                                        {mxcore::names::sample_rate, &layout.sample_rate}};
    for (const auto& [key, value] : values) {
        if (!layout_value(props, key, *value)) {
            MXENCODE_SAMPLES_REPORT("%s can't init sample_reader on in_node: '%s' since its '%s' property is not a "
                                    "whole number from 0 to 4294967295",
                                    get_id().c_str(), in.c_str(), key);
            return false;
        }
    }
    // Samples are counted in whole bytes, and durations divide by the rate.
    if (layout.bytes_per_sample() == 0 || layout.bytes_per_sample() > std::numeric_limits<uint32_t>::max()) {
        MXENCODE_SAMPLES_REPORT("%s can't init sample_reader on in_node: '%s' since %u channel(s) of %u bit(s) do "
                                "not make a whole number of bytes per sample",
                                get_id().c_str(), in.c_str(), layout.channel_count, layout.bit_depth);
        return false;
    }
    if (layout.sample_rate == 0) {
        MXENCODE_SAMPLES_REPORT("%s can't init sample_reader on in_node: '%s' since its 'sample-rate' is 0",
                                get_id().c_str(), in.c_str());
        return false;
    }

    // Kept beside the reader so that read_samples can tell when the node has been reconnected.
    const std::string connection_id = node->connection_id();
    auto reader = mxbase::make_ref<sample_reader>(get_id(), get_read_buffer(connection_id, in),
                                                  layout.channel_count, layout.bit_depth, layout.sample_rate, in);
    sample_readers_[in] = sample_reader_entry{connection_id, reader};
    reader->peek_time(time);
    return true;
}

// Needs an earlier init_sample_reader for the node. When no reader can be used, it returns 0 with
// status_no_frame and leaves dst, time and duration untouched.
uint32_t media_proxy::read_samples(uint8_t* dst, uint32_t count, uint32_t& status, const std::string& in,
                                   double& time, double& duration)
{
    auto entry = sample_readers_.find(in);
    if (entry == sample_readers_.end()) {
        MXENCODE_SAMPLES_REPORT("can't find sample_reader for plugin:node '%s':'%s', has it been init'ed?",
                                get_id().c_str(), in.c_str());
        status = sample_reader::status_no_frame;
        return 0;
    }
    const mxcore::in_media_node* node = plugin_->get_in_node_const(in);
    // A missing node counts as an empty id. If that differs from the stored id, init_sample_reader
    // refuses the missing node and the read ends without a frame.
    const std::string current_id = node ? node->connection_id() : std::string();
    if (current_id != entry->second.connection_id) {
        // Reconnected: the old reader reads a buffer the node left.
        double ignored_time = 0.0;
        if (!init_sample_reader(in, ignored_time)) {
            status = sample_reader::status_no_frame;
            return 0;
        }
        // The init erased the old entry and stored a new one, so the earlier iterator is no longer
        // valid.
        entry = sample_readers_.find(in);
    }
    // A counted reference of its own keeps the reader alive through the read, even if its map
    // entry is replaced meanwhile.
    const mxbase::ptr_refcount<sample_reader> reader = entry->second.reader;
    const frame_wait waiting(*this);
    return reader->read(dst, count, status, time, duration);
}

uint32_t media_proxy::read_samples(uint8_t* dst, uint32_t count, uint32_t& status, const std::string& in)
{
    double time = 0.0;
    double duration = 0.0;
    return read_samples(dst, count, status, in, time, duration);
}

// Unlike the reader's init, this takes the layout from the node's current properties, not the
// connection's, and does not ask whether the proxy is running. On failure sample_writer_time_ is
// unchanged.
bool media_proxy::init_sample_writer(const std::string& out, double start_time)
{
    const mxcore::out_media_node* node = plugin_->get_out_node_const(out);
    if (!node || !node->is_connected()) {
        MXENCODE_SAMPLES_REPORT("%s can't init sample_writer on an unconnected node (%s)", get_id().c_str(),
                                out.c_str());
        return false;
    }
    // As with readers, a refusal below leaves the node without a writer, while the refusal above
    // keeps the old one for a later retry.
    sample_writers_.erase(out);

    const mxcore::properties& props = node->get_current();
    for (const char* key : {mxcore::names::channel_count, mxcore::names::bit_depth, mxcore::names::sample_rate}) {
        if (!props.is_present(key)) {
            MXENCODE_SAMPLES_REPORT("'%s' can't init sample_writer on node '%s' since no '%s' properties exist.",
                                    get_id().c_str(), out.c_str(), key);
            return false;
        }
    }
    sample_layout layout;
    const std::pair<const char*, uint32_t*> values[] = {{mxcore::names::channel_count, &layout.channel_count},
                                                        {mxcore::names::bit_depth, &layout.bit_depth},
                                                        {mxcore::names::sample_rate, &layout.sample_rate}};
    for (const auto& [key, value] : values) {
        if (!layout_value(props, key, *value)) {
            MXENCODE_SAMPLES_REPORT("'%s' can't init sample_writer on node '%s' since its '%s' property is not a "
                                    "whole number from 0 to 4294967295.",
                                    get_id().c_str(), out.c_str(), key);
            return false;
        }
    }
    // The limit applies to a whole default frame, not to one sample, because the writer is made
    // with that frame size.
    const uint64_t frame_bytes = layout.bytes_per_sample() * sample_writer::default_samples_per_frame;
    if (layout.bytes_per_sample() == 0 || frame_bytes > std::numeric_limits<uint32_t>::max()) {
        MXENCODE_SAMPLES_REPORT("'%s' can't init sample_writer on node '%s' since %u channel(s) of %u bit(s) do "
                                "not make a whole number of bytes per sample.",
                                get_id().c_str(), out.c_str(), layout.channel_count, layout.bit_depth);
        return false;
    }
    if (layout.sample_rate == 0) {
        MXENCODE_SAMPLES_REPORT("'%s' can't init sample_writer on node '%s' since its 'sample-rate' is 0.",
                                get_id().c_str(), out.c_str());
        return false;
    }

    const std::string connection_id = node->connection_id();
    mxbase::ptr_refcount<graph_buffer> buffer = connected_buffer(connection_id);
    note_written_buffer(buffer);
    // One time serves the whole proxy, not one per node: a writer made on any out node sets it,
    // and write_samples on any of them advances it.
    sample_writer_time_ = start_time;
    auto writer = mxbase::make_ref<sample_writer>(get_id(), buffer, layout.channel_count, layout.bit_depth,
                                                  start_time, layout.sample_rate,
                                                  sample_writer::default_samples_per_frame);
    sample_writers_[out] = sample_writer_entry{connection_id, writer};
    return true;
}

// Returns nothing, so a report is the only sign that samples were dropped for want of a writer;
// the proxy's time then stays put. Otherwise it advances before the write: 480 samples at 48000
// per second add 481 / 48000, about 0.01002 seconds. The count becomes a double before 1 is added,
// so the largest count cannot wrap.
void media_proxy::write_samples(const uint8_t* src, uint32_t count, mxcore::frame_signal signal,
                                const std::string& out)
{
    auto entry = sample_writers_.find(out);
    if (entry == sample_writers_.end()) {
        MXENCODE_SAMPLES_REPORT("can't find sample_writer for plugin:node '%s':'%s', has it been init'ed?",
                                get_id().c_str(), out.c_str());
        return;
    }
    const mxcore::out_media_node* node = plugin_->get_out_node_const(out);
    const std::string current_id = node ? node->connection_id() : std::string();
    if (current_id != entry->second.connection_id) {
        // Reconnected: a new writer on the new buffer goes on at the proxy's time.
        if (!init_sample_writer(out, sample_writer_time_))
            return;
        // Looked up again because the init replaced the entry.
        entry = sample_writers_.find(out);
    }
    const mxbase::ptr_refcount<sample_writer> writer = entry->second.writer;

    // The node's rate now, or the writer's when the node no longer has a usable one.
    uint32_t rate = 0;
    // The order matters: layout_value may only run on a present key, and it accepts 0, which must
    // not reach the division below. The writer's own rate is a sound fallback, since
    // init_sample_writer refuses 0.
    if (!node->get_current().is_present(mxcore::names::sample_rate) ||
        !layout_value(node->get_current(), mxcore::names::sample_rate, rate) || rate == 0)
        rate = writer->get_sample_rate();
    // (count + 1), not count, on purpose: this is the start time a writer made
    // after a reconnection is meant to get.
    sample_writer_time_ += (double(count) + 1.0) / double(rate);
    writer->write(src, count, signal);
}

} // namespace mxencode
