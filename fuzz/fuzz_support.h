// What the fuzz targets share: silent reports, an in-memory source for the
// importers, an importer run through a small in-process media proxy, and the
// check that turns a broken promise into a crash the fuzzer sees.
//
// Every target is one LLVMFuzzerTestOneInput. A raised mxbase::es error is an
// answer (bad input, told clearly); anything else that leaves the target, a
// sanitizer finding or a failed check is a fault.
#pragma once

#include "mxcore/plugin_db.h"
#include "mxcore/properties.h"

#include <cstddef>
#include <filesystem>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace mxfuzz {

// Stops the default report sink from writing every rejected input on stderr.
// Called once by every target; cheap on later calls.
void quiet_reports();

// Prints `what` and aborts when `condition` is false.
void check(bool condition, const char* what);
void check(bool condition, const std::string& what);

// The private folder of this process for files a target writes: made on
// first use, removed when the process exits.
const std::filesystem::path& folder();
// The names of what the folder holds now.
std::vector<std::string> folder_entries();
// Removes everything the folder holds.
void empty_folder();

// The plugins the command offers (media, converters, containers and codecs
// where the build has them), registered once.
const mxcore::plugin_db& media_db();

// Makes the bytes readable as the URL returned ("fuzz-input:<name>") until
// the next call. With `tell_size` the reader gives "file-size", as a file
// does; without it the source behaves as a pipe whose size is unknown.
std::string serve_input(const uint8_t* data, std::size_t size, const std::string& name, bool tell_size = true);

// One data frame an importer wrote: its node, its bytes (as a hash) and the
// timing properties it carries (0 when absent).
struct frame_record {
    std::string node;
    uint64_t size = 0;
    uint64_t hash = 0;
    double play_time = 0.0;
    double duration = 0.0;
    bool key_frame = false;

    bool operator==(const frame_record&) const = default;
};

// What running an importer over a source gave.
struct import_run {
    bool preflight = false;   // the importer recognised the source
    bool updated = false;     // update() accepted the source
    bool finished = false;    // the stream ended with end-of-stream and no error
    std::string error;        // the raised message, when one was raised
    std::vector<uint64_t> frame_sizes;  // bytes of every data frame written
    uint64_t bytes = 0;       // their sum
    std::vector<frame_record> frames;  // every data frame written, in order
    uint64_t process_calls = 0;
    // Per out node: its properties after update() and the payload of its
    // data frames, in order.
    std::map<std::string, mxcore::properties> nodes;
    std::map<std::string, std::string> payloads;
};

// Creates the importer `db_id` through the plugin database and takes it
// where a graph would: preflight with a reader of `url`, the in node
// connected with the URL, update() and its out node properties (encoded as
// text), every out node connected, then init() and process() until the
// stream ends, collecting the frames. At most `max_process_calls` process()
// calls are made; more is a hang and fails the check. The database is
// media_db() unless `db` is given (it must serve the "fuzz-input" scheme
// too: media_db() registers it).
import_run run_importer(const char* db_id, const std::string& url, uint64_t max_process_calls);
import_run run_importer(const mxcore::plugin_db& db, const char* db_id, const std::string& url,
                        uint64_t max_process_calls);

// The input split at every `separator` byte, at most `max_parts` parts (the
// last one keeps the rest).
std::vector<std::string> split_input(const uint8_t* data, std::size_t size, char separator, std::size_t max_parts);

} // namespace mxfuzz
