/*
 * Scripted source and sink for tests of the proxy's sample operations, registered under their ids
 * with factories that build a new plugin per request. The source's update publishes the layout of
 * its out node from the configuration; its process then sends one slice of the scripted samples
 * per call. The sink's process reads in its own chunk sizes and appends what arrives to its result
 * fields. Both set up their proxy on the first process call and stop for good, with init_failed
 * set, if that fails.
 */
#include "sample_plugins.h"

#include "mxcore/names.h"
#include "mxcore/proxy.h"

#include <algorithm>

namespace sampletest {

namespace {

template <class T>
mxcore::plugin_db::factory factory_of()
{
    return [](const std::string& db_id, const std::string& graph_id) {
        return mxbase::ptr_refcount<mxcore::plugin>(new T(db_id, graph_id));
    };
}

} // namespace

void register_sample_plugins(mxcore::plugin_db& db)
{
    db.register_plugin(source_id, factory_of<chunk_source>());
    db.register_plugin(sink_id, factory_of<chunk_sink>());
}

std::vector<uint8_t> pattern(std::size_t size, std::size_t offset)
{
    std::vector<uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>((offset + i) % 251);
    return bytes;
}

chunk_source::chunk_source(const std::string& db_id, const std::string& graph_id) : mxcore::media(db_id, graph_id)
{
    set_info_value(mxcore::names::interface_type, "filter");
    add_out_node("audio");
}

void chunk_source::update()
{
    mxcore::properties current;
    current.set(mxcore::names::media_type, new mxcore::property_fourcc(mxcore::names::media_audio));
    // Copies the configured value under the same key, so the node offers what the test configured.
    for (const char* key : {mxcore::names::channel_count, mxcore::names::bit_depth, mxcore::names::sample_rate})
        current.set(key, get_configuration()[key]);
    set_current("audio", current);
}

bool chunk_source::process()
{
    mxcore::media_proxy* proxy = get_media_proxy();
    // Done here and not in the constructor, because the proxy is needed and the test sets
    // start_time only after construction.
    if (!initialised_) {
        if (!proxy->init_sample_writer("audio", start_time)) {
            init_failed = true;
            return false;
        }
        initialised_ = true;
    }
    const std::size_t total = samples.size() / bytes_per_sample;
    const uint32_t chunk = chunks.empty() ? uint32_t(total) : chunks[next_chunk_++ % chunks.size()];
    // Cut to what is left: 10 samples in chunks of 4 go out as 4, 4 and 2, and the 2 carry the
    // end. With no samples at all, the first call sends 0 samples and the end.
    const uint32_t n = static_cast<uint32_t>(std::min<std::size_t>(chunk, total - written_));
    const bool last = written_ + n == total;
    proxy->write_samples(samples.data() + written_ * bytes_per_sample, n,
                         last ? mxcore::frame_signal_end_of_stream : mxcore::frame_signal_data, "audio");
    written_ += n;
    return !last;
}

chunk_sink::chunk_sink(const std::string& db_id, const std::string& graph_id) : mxcore::media(db_id, graph_id)
{
    set_info_value(mxcore::names::interface_type, mxcore::names::interface_exporter);
    add_in_node("in");
}

bool chunk_sink::process()
{
    mxcore::media_proxy* proxy = get_media_proxy();
    if (!initialised_) {
        if (!proxy->init_sample_reader("in", init_time)) {
            init_failed = true;
            return false;
        }
        initialised_ = true;
    }
    const uint32_t chunk = chunks.empty() ? 1600 : chunks[next_chunk_++ % chunks.size()];
    std::vector<uint8_t> buffer(std::size_t(chunk) * bytes_per_sample);
    uint32_t status = 0;
    double time = 0.0, duration = 0.0;
    const uint32_t n = proxy->read_samples(buffer.data(), chunk, status, "in", time, duration);
    // Stored before the status is looked at, since the read that meets the end may still bring
    // samples.
    received.insert(received.end(), buffer.begin(), buffer.begin() + std::size_t(n) * bytes_per_sample);
    reads.push_back(read_record{n, time, duration});
    final_status = status;
    return status == mxcore::frame_signal_data;
}

} // namespace sampletest
