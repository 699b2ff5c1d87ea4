// Two plugins that move audio only through the proxy's sample operations: a
// source writing its samples in chunks of given sizes, and a sink reading them
// in chunks of other sizes. Their out node's layout comes from the
// configuration ("channel-count", "bit-depth", "sample-rate"; a key left out
// stays out). A test sets the script fields before the run and reads the
// results after the graph, and with it the plugin's thread, has ended.
#pragma once

#include "mxcore/media.h"
#include "mxcore/plugin_db.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sampletest {

inline constexpr const char* source_id = "test/samples/source";
inline constexpr const char* sink_id = "test/samples/sink";

void register_sample_plugins(mxcore::plugin_db& db);

// Distinct bytes, so that any loss, repeat or reordering shows.
std::vector<uint8_t> pattern(std::size_t size, std::size_t offset = 0);

class chunk_source : public mxcore::media {
public:
    chunk_source(const std::string& db_id, const std::string& graph_id);
    void update() override;
    // One chunk per step; the last chunk carries the end of the stream.
    bool process() override;

    // Script.
    std::vector<uint8_t> samples;     // every sample to write, interleaved
    std::vector<uint32_t> chunks;     // sizes in samples, used in turn
    uint32_t bytes_per_sample = 4;
    double start_time = 0.0;

    // Results.
    bool init_failed = false;

private:
    bool initialised_ = false;
    std::size_t written_ = 0;  // samples
    std::size_t next_chunk_ = 0;
};

class chunk_sink : public mxcore::media {
public:
    chunk_sink(const std::string& db_id, const std::string& graph_id);
    // One read per step, until a read ends with a status other than 0.
    bool process() override;

    struct read_record {
        uint32_t samples;
        double time;
        double duration;
    };

    // Script.
    std::vector<uint32_t> chunks;
    uint32_t bytes_per_sample = 4;

    // Results.
    bool init_failed = false;
    double init_time = -1.0;
    std::vector<uint8_t> received;
    std::vector<read_record> reads;
    uint32_t final_status = 0;

private:
    bool initialised_ = false;
    std::size_t next_chunk_ = 0;
};

} // namespace sampletest
